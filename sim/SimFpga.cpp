#include "sim/SimFpga.h"

#include "sim/SimText.h"

#include <cstdlib>
#include <cstring>

using namespace SimWire;
using SimText::Hex2;

namespace {

// Frame positions of an EFB command (frame[0] is the start byte).
constexpr int kPosLength = 1;
constexpr int kPosFlags = 2;
constexpr int kPosOpcode = 3;
constexpr int kPosOperands = 4;
constexpr int kPosData = 7; // with three operands, the only kind that carries data here

// How the FPGA expects each command of its configuration interface: a frame
// that differs in length, flags or operands is not one the FPGA takes.
struct FrameLayout {
    uint8_t opcode;
    uint8_t length;
    uint8_t flags;
    int operand_count;
    uint8_t operands[3];
};

constexpr FrameLayout kLayouts[] = {
    {kFpgaConfigOn, 0, kEfbWriteThree, 3, {kFpgaTransparent, 0x00, 0x00}},
    {kFpgaLeave, 0, kEfbWriteTwo, 2, {0x00, 0x00}},
    {kFpgaBypass, 0, kEfbWriteTwo, 2, {0xFF, 0xFF}},
    {kFpgaStatus, 5, kEfbReadThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaErase, 0, kEfbWriteThree, 3, {kFpgaEraseConfig, 0x00, 0x00}},
    {kFpgaAddressReset, 0, kEfbWriteThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaLineProgram, kFpgaLineBytes, kEfbWriteThree, 3, {0x00, 0x00, kFpgaOneLine}},
    {kFpgaLineRead, kFpgaLineBytes + 1, kEfbReadThree, 3, {0x00, 0x00, kFpgaOneLine}},
    {kFpgaDoneProgram, 0, kEfbWriteThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaUserCodeProgram, 4, kEfbWriteThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaUserCodeRead, 5, kEfbReadThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaSecurity, 0, kEfbWriteThree, 3, {0x00, 0x00, 0x00}},
    {kFpgaRefresh, 0, kEfbWriteTwo, 2, {0x00, 0x00}},
};

// The layout of a command the FPGA knows, or none.
const FrameLayout *LayoutOf(uint8_t opcode)
{
    for (const FrameLayout &layout : kLayouts) {
        if (layout.opcode == opcode)
            return &layout;
    }
    return nullptr;
}

bool WellFormed(const uint8_t *frame)
{
    const FrameLayout *layout = LayoutOf(frame[kPosOpcode]);
    if (layout == nullptr)
        return false;
    if (frame[kPosLength] != layout->length || frame[kPosFlags] != layout->flags)
        return false;
    return std::memcmp(frame + kPosOperands, layout->operands, layout->operand_count) == 0;
}

// Whether the FPGA ever answers a command with this opcode; the refresh it never answers.
bool Answered(uint8_t opcode)
{
    return LayoutOf(opcode) != nullptr && opcode != kFpgaRefresh;
}

bool ParseDecimal(const std::string &word, long &value)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return *end == '\0';
}

bool ParseBytes(const std::vector<std::string> &words, std::size_t first, uint8_t *bytes,
                std::size_t count)
{
    if (words.size() != first + count)
        return false;
    for (std::size_t i = 0; i < count; i++) {
        const std::string &word = words[first + i];
        char *end = nullptr;
        const unsigned long value = std::strtoul(word.c_str(), &end, 16);
        if (word.empty() || *end != '\0' || value > 0xFF)
            return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// The altered copy a faulty memory keeps: the last byte's low bit flipped, so
// a comparison that stops short of the last byte does not see it.
void Alter(uint8_t *bytes, std::size_t count)
{
    bytes[count - 1] ^= 0x01;
}

} // namespace

bool SimFpga::LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok)
{
    if (key == "fpga_user_code") {
        ok = ParseBytes(args, 0, user_code, 4);
        return true;
    }
    if (key == "fpga_cfg_line") {
        long index = 0;
        Line line{};
        ok = !args.empty() && ParseDecimal(args[0], index) && index >= 0 &&
             static_cast<std::size_t>(index) < kFpgaLines &&
             ParseBytes(args, 1, line.data(), kFpgaLineBytes);
        if (ok) {
            if (lines.size() <= static_cast<std::size_t>(index))
                lines.resize(index + 1, Line{});
            lines[index] = line;
        }
        return true;
    }
    if (key == "fpga_busy_after") {
        uint8_t opcode = 0;
        ok = ParseBytes(args, 0, &opcode, 1) && Answered(opcode);
        if (ok)
            busy_after = opcode;
        return true;
    }
    struct Setting {
        const char *key;
        bool *flag;
        int *number;
    };
    const Setting settings[] = {
        {"fpga_cfg_mode", &cfg_mode, nullptr},
        {"fpga_done", &done, nullptr},
        {"fpga_security", &security, nullptr},
        {"fpga_fail_after_erase", &fail_after_erase, nullptr},
        {"fpga_done_stays_clear", &done_stays_clear, nullptr},
        {"fpga_user_code_differs", &user_code_differs, nullptr},
        {"fpga_cfg_never_enabled", &cfg_never_enabled, nullptr},
        {"fpga_busy_after_erase", nullptr, &busy_after_erase},
        {"fpga_line_differs", nullptr, &line_differs},
    };
    for (const Setting &setting : settings) {
        if (key != setting.key)
            continue;
        long value = 0;
        ok = args.size() == 1 && ParseDecimal(args[0], value) && value >= 0;
        if (ok && setting.flag != nullptr)
            *setting.flag = value != 0;
        if (ok && setting.number != nullptr)
            *setting.number = static_cast<int>(value);
        return true;
    }
    return false;
}

void SimFpga::WriteState(std::FILE *out) const
{
    std::fprintf(out, "fpga_user_code %02X %02X %02X %02X\n", user_code[0], user_code[1],
                 user_code[2], user_code[3]);
    std::fprintf(out, "fpga_cfg_mode %d\n", cfg_mode ? 1 : 0);
    std::fprintf(out, "fpga_done %d\n", done ? 1 : 0);
    std::fprintf(out, "fpga_security %d\n", security ? 1 : 0);
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::fprintf(out, "fpga_cfg_line %zu", i);
        for (const uint8_t b : lines[i])
            std::fprintf(out, " %02X", b);
        std::fprintf(out, "\n");
    }
}

bool SimFpga::Handle(const uint8_t *frame, uint8_t *reply, std::string &fault)
{
    reply[0] = kReplyNak;
    if (!WellFormed(frame))
        return true;
    if (frame[kPosOpcode] == kFpgaRefresh) {
        Reload();
        return false; // the FPGA reloads; it never answers this command
    }
    // While the erase runs the FPGA takes nothing but status reads.
    if (busy_reads > 0 && frame[kPosOpcode] != kFpgaStatus)
        return true;
    if (!Carry(frame, reply, fault))
        return true;
    reply[0] = kReplyAck;
    // This busy only shows in the status word: the FPGA goes on taking
    // every command, unlike while an erase runs.
    if (frame[kPosOpcode] == busy_after)
        busy_stuck = true;
    return true;
}

bool SimFpga::TakeRefresh()
{
    const bool taken = refreshed;
    refreshed = false;
    return taken;
}

// Carries out one well-formed command; false when the FPGA refuses it in its
// present state. A host that breaks the interface's order is told in fault.
bool SimFpga::Carry(const uint8_t *frame, uint8_t *reply, std::string &fault)
{
    const uint8_t opcode = frame[kPosOpcode];
    switch (opcode) {
    case kFpgaStatus:
        reply[3] = StatusBits();
        if (busy_reads > 0)
            busy_reads--;
        return true;
    case kFpgaUserCodeRead:
        std::memcpy(reply + 1, user_code, 4);
        return true;
    case kFpgaConfigOn:
        cfg_mode = true;
        erased = false;
        address_set = false;
        return true;
    case kFpgaLeave:
    case kFpgaBypass:
        cfg_mode = false;
        return true;
    default:
        break;
    }

    // Everything else reaches the configuration memory, only in configuration mode.
    if (!cfg_mode) {
        fault = "efb:" + Hex2(opcode) + " outside configuration mode";
        return false;
    }
    if ((opcode == kFpgaLineProgram || opcode == kFpgaLineRead) && !(erased && address_set)) {
        fault = "efb:" + Hex2(opcode) + (erased ? " before an address reset" : " before an erase");
        return false;
    }
    switch (opcode) {
    case kFpgaErase:
        Erase();
        return true;
    case kFpgaAddressReset:
        address = 0;
        address_set = true;
        return true;
    case kFpgaLineProgram: {
        if (address >= kFpgaLines)
            return false;
        Line line{};
        std::memcpy(line.data(), frame + kPosData, kFpgaLineBytes);
        if (static_cast<long>(address) == line_differs)
            Alter(line.data(), kFpgaLineBytes);
        if (lines.size() <= address)
            lines.resize(address + 1, Line{});
        lines[address++] = line;
        return true;
    }
    case kFpgaLineRead:
        if (address >= kFpgaLines)
            return false;
        if (address < lines.size())
            std::memcpy(reply + 1, lines[address].data(), kFpgaLineBytes);
        address++;
        return true;
    case kFpgaDoneProgram:
        done = !done_stays_clear;
        return true;
    case kFpgaUserCodeProgram:
        std::memcpy(user_code, frame + kPosData, 4);
        if (user_code_differs)
            Alter(user_code, 4);
        return true;
    case kFpgaSecurity:
        security = true;
        return true;
    default:
        return false;
    }
}

void SimFpga::Erase()
{
    lines.clear();
    address = 0;
    done = false;
    security = false;
    busy_reads = busy_after_erase;
    fail = fail_after_erase;
    erased = true;
    address_set = false;
}

// A refresh reloads the configuration from its memory, which ends
// configuration mode and whatever the interface was in the middle of.
void SimFpga::Reload()
{
    cfg_mode = false;
    address = 0;
    busy_reads = 0;
    busy_stuck = false;
    fail = false;
    erased = false;
    address_set = false;
    refreshed = true;
}

// Status bits 15..8, reply byte 3; the other bytes of the word stay 0.
uint8_t SimFpga::StatusBits() const
{
    uint8_t bits = 0;
    if (done)
        bits |= kStatusDone;
    if (cfg_mode && !cfg_never_enabled)
        bits |= kStatusConfigMode;
    if (busy_reads > 0 || busy_stuck)
        bits |= kStatusBusy;
    if (fail)
        bits |= kStatusFail;
    return bits;
}
