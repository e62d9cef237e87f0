// VorqDevice: what the module tells about itself (versions, module kind,
// serial number, label number, operating mode) and the EEPROM dump.

#include "device/VorqDevice.h"

#include "device/VorqProtocol.h"

#include <cstdio>
#include <iomanip>
#include <iostream>

using namespace VorqProtocol;

namespace {

// Four bytes as "HH.HH.HH.HH", 11 characters plus the terminator, exactly filling text. Example:
// {0x01, 0x02, 0x0A, 0xFF} gives "01.02.0A.FF".
std::string VersionText(const uint8_t *bytes)
{
    char text[12];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

bool IsSerialCharacter(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// fpga_is_rx is cleared first, so a failed read leaves it false. The four user-code bytes follow
// the ACK in the reply, and bit 7 of the first one sets fpga_is_rx.
std::string VorqDevice::FPGA_Version()
{
    fpga_is_rx = false;
    StageEfb(5, kEfbRead3, kOpReadUserCode, 0, 0, 0);
    if (ExecVorqEfbCmd() == 0)
        return "";
    for (int i = 0; i < 4; i++)
        fpga_version[i] = in_report[1 + i];
    fpga_is_rx = (fpga_version[0] & 0x80) != 0;
    return VersionText(fpga_version);
}

std::string VorqDevice::BB_Version()
{
    // Cleared first so a failed read leaves both flags false. Vorq_Mode later reads
    // firmware_is_rx.
    firmware_is_rx = false;
    quarlen_tx = false;
    if (!BB_EE_SetAddr(kEeVersionAddr))
        return "";
    const std::vector<uint8_t> v = BB_EE_Read(4);
    if (v.empty()) {
        std::cout << "Error:  The Version Vector is empty." << std::endl;
        return "";
    }
    firmware_is_rx = (v[0] & 0x80) != 0;
    // The mask requires bit 7 clear and a low nibble of 5, ignoring bits 4 to 6. Example: 0x35 &
    // 0x8F = 0x05 sets it. With 0x85 the first test fails and, being RX, so does the second. v
    // holds four bytes here, so v[1] exists.
    quarlen_tx = (v[0] & 0x8F) == 0x05 || (v[1] == 0x01 && !firmware_is_rx);
    return VersionText(v.data());
}

// Keeps the leading letters and digits of 16 EEPROM bytes. The first other byte must be CR, LF or
// space, with at least kSerialTextMin characters before it, or the result is empty. Example:
// "AB12345678\r" gives "AB12345678", but "AB123\r" gives "". Sixteen alphanumerics in a row are
// returned with no terminator check.
std::string VorqDevice::Vorq_SerialNumber()
{
    std::string serial;
    if (!BB_EE_SetAddr(kEeSerialAddr))
        return serial;
    const std::vector<uint8_t> block = BB_EE_Read(16);
    if (block.empty())
        return serial;
    for (const uint8_t c : block) {
        if (IsSerialCharacter(c)) {
            serial += static_cast<char>(c);
            continue;
        }
        const bool terminated = c == '\r' || c == '\n' || c == ' ';
        if (serial.size() < kSerialTextMin || !terminated)
            serial.clear();
        return serial;
    }
    return serial;
}

// Joins 16 bytes from address 32 and 8 from address 48 into 24, keeping leading printable ASCII.
// Space is printable here, so only CR or LF ends the label. Fewer than kLabelTextMin characters,
// or another ending byte, gives "". All 24 printable bytes are returned as they are.
std::string VorqDevice::Vorq_LabelNumber()
{
    std::string label;
    if (!BB_EE_SetAddr(kEeLabelAddr))
        return label;
    std::vector<uint8_t> block = BB_EE_Read(16);
    if (block.empty())
        return label;
    if (!BB_EE_SetAddr(kEeLabelAddr2))
        return label;
    const std::vector<uint8_t> rest = BB_EE_Read(8);
    if (rest.empty())
        return label;
    block.insert(block.end(), rest.begin(), rest.end());
    for (const uint8_t c : block) {
        if (c >= 0x20 && c <= 0x7E) {
            label += static_cast<char>(c);
            continue;
        }
        const bool terminated = c == '\r' || c == '\n';
        if (label.size() < kLabelTextMin || !terminated)
            label.clear();
        return label;
    }
    return label;
}

std::string VorqDevice::Vorq_Mode()
{
    if (!BB_EE_SetAddr(kEeModeAddr))
        return "";
    const std::vector<uint8_t> m = BB_EE_Read(3);
    if (m.empty())
        return "";
    if (m[0] == 0xFF && m[1] == 0xFF && m[2] == 0xFF)
        return "Not Initialized ==> Normal Mode with Temperature Compensation Enabled.";
    // A valid field is the marker, a code and the code's complement. Example: 0x61, 0x80, 0x7F
    // passes.
    if (m[0] != kModeMarker || m[1] != static_cast<uint8_t>(~m[2]))
        return "Mode Field Invalid ==> Normal Mode with Temperature Compensation Enabled.";
    const uint8_t code = m[1];
    // Depends on firmware_is_rx from an earlier BB_Version call; without that call every module is
    // described as TX.
    if (firmware_is_rx) {
        if (code == 0x05)
            return "RX Module:   Test Mode with only 10-MBit Laser On.";
        if (code == 0x80)
            return "RX Module:   Normal Mode (Open Fiber Control Enabled).";
        return "RX Module:   Unknown Test Mode.";
    }
    // Bit 6 picks temperature compensation and bit 7 normal mode; otherwise the low three bits
    // index the test mode. Example: code 0x43 reads "Temp Comp On" and then the 825nm test mode
    // (index 3).
    std::string text =
        (code & 0x40) ? "TX Module (Temp Comp On):   " : "TX Module (Temp Comp Off):  ";
    if (code & 0x80)
        return text + "Normal Mode (Open Fiber Control Enabled).\n";
    static const char *const kTestModes[8] = {
        "Test Mode with All High Speed Lasers On.",
        "Test Mode with only 780nm Laser On.",
        "Test Mode with only 800nm Laser On.",
        "Test Mode with only 825nm Laser On.",
        "Test Mode with only 850nm Laser On.",
        "Test Mode with only 10-MBit Laser On.",
        "Unknown Test Mode.",
        "Unknown Test Mode.",
    };
    return text + kTestModes[code & 0x07];
}

// Prints 16 rows of 16 bytes. A row's address is row × 16, at most 240, so it fits the one-byte
// address. The row label is printed before the read, so a failed row leaves a partial line. The
// stream flags and fill are restored even after a failed row.
bool VorqDevice::Vorq_DumpEeprom()
{
    const std::ios_base::fmtflags saved_flags = std::cout.flags();
    const char saved_fill = std::cout.fill();
    bool complete = true;
    std::cout << std::hex << std::uppercase << std::setfill('0');
    for (int row = 0; row < 16; row++) {
        const uint8_t address = static_cast<uint8_t>(row * 16);
        std::cout << std::setw(2) << static_cast<int>(address) << ": ";
        if (!BB_EE_SetAddr(address)) {
            complete = false;
            break;
        }
        const std::vector<uint8_t> bytes = BB_EE_Read(16);
        if (bytes.size() != 16) {
            complete = false;
            break;
        }
        for (const uint8_t b : bytes)
            std::cout << std::setw(2) << static_cast<int>(b) << ' ';
        std::cout << std::endl;
    }
    std::cout.flags(saved_flags);
    std::cout.fill(saved_fill);
    return complete;
}
