#pragma once
// The module's operating modes by name. Each module kind has its own names;
// the map that fits is chosen by the kind of the firmware last read. No
// option of the tool reaches these: they are for code that links the front
// end and wants to set a mode by name.

#include <cstdint>
#include <map>
#include <string>

extern std::map<std::string, uint8_t> Mode_Name2Code_TX;
extern std::map<std::string, uint8_t> Mode_Name2Code_RX;

// Lists the names that fit the module; the module is not addressed.
void DumpModeMap();
// True when the name fits the module, matched whole and case included.
bool CheckModeName(std::string name);
// Writes the named mode into the module's mode field; true once it reads
// back unchanged.
bool UpdateMode(std::string name);
