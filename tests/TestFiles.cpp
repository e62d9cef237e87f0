/*
 * Builds test input text: Intel HEX record lines with their checksum, simulated-module EEPROM
 * lines, and helpers that overlay, split and join strings.
 */
#include "TestFiles.h"

#include <cstdio>
#include <sstream>

std::string HexRecordLine(uint8_t type, unsigned address, const std::vector<uint8_t> &data,
                          int checksum_error)
{
    // Byte count, address high and low byte, and type lead the data; only the low 16 bits of
    // address are used.
    std::vector<unsigned> fields = {static_cast<unsigned>(data.size()), (address >> 8) & 0xFF,
                                    address & 0xFF, type};
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    char pair[3];
    for (const unsigned field : fields) {
        sum += field;
        std::snprintf(pair, sizeof pair, "%02X", field & 0xFF);
        line += pair;
    }
    // The checksum is the two's complement of the byte sum: 04 00 00 00 01 02 03 04 sums to 0x0E,
    // giving F2; checksum_error is added afterwards, so 1 gives F3.
    std::snprintf(pair, sizeof pair, "%02X", (0x100u - (sum & 0xFFu) + checksum_error) & 0xFFu);
    return line + pair;
}

std::string EepromLine(int address, const std::string &bytes)
{
    char text[8];
    // %02X prints at least two digits, so an address above 0xFF takes more.
    std::snprintf(text, sizeof text, "%02X", address);
    std::string line = std::string("eeprom ") + text;
    for (const unsigned char c : bytes) {
        std::snprintf(text, sizeof text, " %02X", c);
        line += text;
    }
    return line + "\n";
}

std::string Overlay(std::string base, const std::string &text)
{
    // A text longer than base replaces all of it, so the result is then text itself.
    base.replace(0, text.size(), text);
    return base;
}

std::string Chars(int count, char first)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += static_cast<char>(first + i % 26);
    return text;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string Join(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}
