#pragma once
// How the simulated module writes a byte into its log, its fault texts and
// its final state.

#include <string>

namespace SimText {

// Two upper-case hex digits. Every logged report is 65 of these: a formatted
// print each would cost the module more time per report than the tool spends
// on it.
inline std::string Hex2(unsigned value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

} // namespace SimText
