#pragma once
// The simulated module's Deza Zaz bootloader: entered from the application
// with the bootloader-start command, it answers on the same connection,
// erases, writes and checks its flash, and hands control back to the
// application at the first close after the run-application command.

#include "sim/SimWire.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class SimBootloader {
public:
    static constexpr int kFlashSize = SimWire::kFlashPageCount * SimWire::kFlashPageBytes;

    // How far the host has brought the bootloader; each command needs its
    // predecessors, so a host that skips a step is refused.
    enum class Stage { Entered, Identified, SetUp, Leaving };

    bool active = false; // the module runs its bootloader, not the application
    Stage stage = Stage::Entered;
    uint8_t flash[kFlashSize];
    // A byte may be written once after the erase of its page; what the state
    // file loads counts as written.
    bool writable[kFlashSize] = {};
    // The version the application reports once it has been restarted.
    bool app_version_given = false;
    uint8_t app_version[4] = {};

    SimBootloader();

    // A state-file line of the bootloader's own; false when the key is not one.
    bool LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok);
    void WriteState(std::FILE *out) const;

    // Whether a Deza Zaz command goes to the bootloader rather than to the
    // application's EEPROM commands.
    bool Takes(uint8_t command) const;
    // Answers one Deza Zaz frame (frame[0] is '$'); fills the 64-byte reply.
    void Handle(const uint8_t *frame, uint8_t *reply, uint8_t *eeprom);
    // The connection was closed; true when that restarts the application
    // (after an acknowledged run-application command).
    bool OnClose(uint8_t *eeprom);

private:
    // Carries out one command; false when the bootloader refuses it.
    bool Carry(uint8_t command, const uint8_t *data, int count);
    bool ErasePage(const uint8_t *data, int count);
    bool WriteLine(const uint8_t *data, int count);
    bool VerifySegment(const uint8_t *data, int count) const;
};
