#pragma once
// The simulated module's FPGA as the EFB commands reach it: its user code,
// its status word, its configuration mode and its configuration memory, and
// the faults of the configuration interface a test can ask for.

#include "sim/SimWire.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class SimFpga {
public:
    using Line = std::array<uint8_t, SimWire::kFpgaLineBytes>;

    uint8_t user_code[4] = {};
    bool cfg_mode = false; // transparent configuration mode is on
    bool done = false;     // the DONE bit
    bool security = false;
    std::vector<Line> lines; // programmed lines from address 0; lines beyond read as erased

    // Faults of the configuration interface (see sim/README.md).
    int busy_after_erase = 0;       // status reads that still show busy after an erase
    int busy_after = -1;            // from this opcode's first acknowledged command on, busy shows
    bool fail_after_erase = false;  // the erase ends with the fail bit set
    bool done_stays_clear = false;  // programming DONE does not set the DONE bit
    int line_differs = -1;          // the line programmed at this address is stored altered
    bool user_code_differs = false; // the user code is stored altered
    bool cfg_never_enabled = false; // the status word never shows configuration mode

    // A state-file line of the FPGA's own; false when the key is not one.
    bool LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok);
    void WriteState(std::FILE *out) const;

    // Answers one EFB frame (frame[0] is '#'): fills the 64-byte reply,
    // reply[0] the reply code. False when the command gets no reply at all.
    // A command out of the interface's order is refused and named in fault.
    bool Handle(const uint8_t *frame, uint8_t *reply, std::string &fault);
    // Whether a refresh has been taken since the last call: the FPGA then
    // reloads, and the module is away for a while once the host closes.
    bool TakeRefresh();

private:
    std::size_t address = 0; // line address of the next line program or read-back
    int busy_reads = 0;      // status reads left that show busy
    bool busy_stuck = false; // the busy_after command has been taken since the last reload
    bool fail = false;       // the fail bit
    // Lines are programmed and read back only after an erase and then an
    // address reset, both since configuration mode came on.
    bool erased = false;
    bool address_set = false;
    bool refreshed = false;

    bool Carry(const uint8_t *frame, uint8_t *reply, std::string &fault);
    void Erase();
    void Reload();
    uint8_t StatusBits() const;
};
