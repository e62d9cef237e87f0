#pragma once
// Builders for the files and module states that tests and benchmarks write.

#include <cstdint>
#include <string>
#include <vector>

// One Intel HEX record line, upper case, without its line end; a non-zero
// checksum_error spoils the checksum by that much.
std::string HexRecordLine(uint8_t type, unsigned address, const std::vector<uint8_t> &data,
                          int checksum_error = 0);

// A simulated module's state line "eeprom AA bb bb ..." for bytes stored from an address.
std::string EepromLine(int address, const std::string &bytes);

// base with text written over its beginning.
std::string Overlay(std::string base, const std::string &text);
// count letters that tell their positions apart: the alphabet from first
// on, over and over.
std::string Chars(int count, char first = 'a');

// The lines of a text, without their ends.
std::vector<std::string> SplitLines(const std::string &text);
// The blank-separated words of a text, and words joined by single blanks.
std::vector<std::string> Words(const std::string &text);
std::string Join(const std::vector<std::string> &words);
