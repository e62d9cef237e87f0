#pragma once
// The simulated module's FPGA as the EFB commands reach it: its user code,
// its status word and its configuration memory.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class SimFpga {
public:
    uint8_t user_code[4] = {};

    // A state-file line of the FPGA's own; false when the key is not one.
    bool LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok);
    void WriteState(std::FILE *out) const;

    // Answers one EFB frame (frame[0] is '#'): fills the 64-byte reply,
    // reply[0] the reply code. False when the command gets no reply at all.
    bool Handle(const uint8_t *frame, uint8_t *reply);
};
