#pragma once
// The simulated module's Deza Zaz bootloader: entered from the application
// with the bootloader-start command, it answers on the same connection.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class SimBootloader {
public:
    bool active = false; // the module runs its bootloader, not the application

    // A state-file line of the bootloader's own; false when the key is not one.
    bool LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok);
    void WriteState(std::FILE *out) const;

    // Whether a Deza Zaz command goes to the bootloader rather than to the
    // application's EEPROM commands.
    bool Takes(uint8_t command) const;
    // Answers one Deza Zaz frame (frame[0] is '$'); fills the 64-byte reply.
    void Handle(const uint8_t *frame, uint8_t *reply, uint8_t *eeprom);
    // The connection was closed (the application restarts after run-app).
    void OnClose(uint8_t *eeprom);
};
