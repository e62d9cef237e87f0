/*
 * Drives the module over one HID connection: each command is staged into member fields (bb_* for
 * Deza Zaz commands, efb_* for EFB commands), built into out_report, written, and answered by one
 * input report in in_report whose first byte must be ACK. Readers and writers of EEPROM fields,
 * the firmware update from an IntelHexParser image and the FPGA configuration from a JedecParser
 * image are all chains of such exchanges. The kind flags fpga_is_rx, firmware_is_rx and quarlen_tx
 * are set by FPGA_Version and BB_Version and read elsewhere, so those reads must come first.
 * VorqOpen must succeed before any command, and each EEPROM read or write needs BB_EE_SetAddr
 * before it.
 */
#include "device/VorqDevice.h"

#include "device/MilliSleep.h"
#include "device/VorqProtocol.h"
#include "files/IntelHexParser.h"
#include "files/JedecParser.h"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>

using namespace VorqProtocol;

namespace {

// A module that stops answering must not hold a service script for ever:
// an exchange gives up after this long without a finished write or a reply.
constexpr std::chrono::seconds kExchangeTimeout{5};
// Pause between hid_write attempts that sent nothing, so the retry loop does not spin for the
// whole 5 seconds.
constexpr unsigned int kWriteRetryPauseMs = 10;

// A module that stays busy after an erase ends the erase as failed. A real
// erase is done well within this.
constexpr std::chrono::seconds kBusyTimeout{60};

// Used twice in BB_Update, once before closing and once before reopening, while the module
// restarts into its application.
constexpr unsigned int kRestartPauseMs = 200;
// Wait between closing after CFG_Refresh and reopening the connection.
constexpr unsigned int kRefreshPauseMs = 1000;
// The counters start at this value, so a progress line is printed for row 0 and then for rows 250,
// 500 and so on.
constexpr unsigned int kProgressEvery = 250;

// Uses the steady clock, so a change of the wall clock cannot cut a wait short or stretch it.
bool TimedOut(std::chrono::steady_clock::time_point started, std::chrono::seconds limit)
{
    return std::chrono::steady_clock::now() - started >= limit;
}

// hid_error may return null; the empty wide string keeps %ls in printf from being given a null
// pointer.
const wchar_t *ErrorText(hid_device *handle)
{
    const wchar_t *text = hid_error(handle);
    return text != nullptr ? text : L"";
}

std::string VersionText(const uint8_t *bytes)
{
    char text[12];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3]);
    return text;
}

// Only ASCII letters and digits count as serial characters; any other byte ends the serial.
bool IsSerialCharacter(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads the two characters at pos as one byte; the caller must have checked they exist and are hex
// digits, or std::stoul throws.
uint8_t HexPair(const std::string &text, std::size_t pos)
{
    return static_cast<uint8_t>(std::stoul(text.substr(pos, 2), nullptr, 16));
}

// Prints e.g. "Programmed 00250 of 01000 JEDEC Lines."; the fill is set back to space afterwards
// because it stays on cout, unlike the width.
void PrintProgress(const char *verb, unsigned int index, unsigned int count)
{
    std::cout << verb << std::setw(5) << std::setfill('0') << index << " of " << std::setw(5)
              << count << " JEDEC Lines." << std::setfill(' ') << std::endl;
}

} // namespace

// ---------------------------------------------------------------------------
// Connection and command exchange

bool VorqDevice::VorqOpen()
{
    // Opens the first device with this vendor and product id; nullptr accepts any serial number.
    hid_handle = hid_open(kVendorId, kProductId, nullptr);
    if (hid_handle == nullptr)
        return false;
    // Non-blocking mode makes hid_write and hid_read return 0 instead of waiting, which Exchange
    // needs in order to apply its own timeouts.
    return hid_set_nonblocking(hid_handle, 1) == 0;
}

void VorqDevice::VorqClose()
{
    // The null check makes a second close harmless, and clearing the handle makes later commands
    // report "HID not open" instead of using a closed handle.
    if (hid_handle != nullptr) {
        hid_close(hid_handle);
        hid_handle = nullptr;
    }
}

void VorqDevice::BuildDezaZazReport()
{
    // bb_length counts the command byte plus the data bytes, so data_length is the data alone.
    data_length = bb_length - 1;
    // out_report[0] is never written here; hidapi takes the first byte of a written buffer as the
    // report number.
    out_report[1] = bb_start;
    out_report[2] = bb_length;
    out_report[3] = bb_command;
    copy_bound = data_length;
    for (copy_index = 0; copy_index < copy_bound; copy_index++)
        out_report[4 + copy_index] = bb_data[copy_index];
}

void VorqDevice::BuildEfbReport()
{
    // With the read flag set no data bytes follow, even though efb_length is still sent in byte 2.
    data_length = (efb_flags & kEfbReadFlag) ? 0 : efb_length;
    out_report[1] = efb_start;
    out_report[2] = efb_length;
    out_report[3] = efb_flags;
    out_report[4] = efb_opcode;
    out_report[5] = efb_operands[0];
    out_report[6] = efb_operands[1];
    // All bits of kEfbThreeOperands must be set; then a third operand takes byte 7 and data begins
    // at byte 8, otherwise data begins at byte 7.
    if ((efb_flags & kEfbThreeOperands) == kEfbThreeOperands) {
        out_report[7] = efb_operands[2];
        efb_write_pos = 8;
    } else {
        efb_write_pos = 7;
    }
    copy_bound = data_length;
    for (copy_index = 0; copy_index < copy_bound; copy_index++) {
        out_report[efb_write_pos] = efb_data[copy_index];
        efb_write_pos++;
    }
}

// Write the built report, then poll for the one input report that answers it.
void VorqDevice::Exchange()
{
    // After one exchange has timed out, every later one in the run is refused at once, so a silent
    // module costs one 5-second wait instead of one per remaining command.
    if (stopped_answering) {
        std::printf("!!!!:\tCOMMAND NOT SENT; MODULE STOPPED ANSWERING EARLIER IN THIS RUN\n");
        std::fflush(stdout);
        exchange_result = 0;
        return;
    }
    // First phase: a write that sent nothing (0) is retried every 10 ms until 5 seconds pass; a
    // negative result fails at once without setting stopped_answering.
    write_done = 0;
    auto started = std::chrono::steady_clock::now();
    while (write_done == 0) {
        hid_result = hid_write(hid_handle, out_report, kReportSize);
        if (hid_result > 0) {
            write_done = 1;
        } else if (hid_result == 0) {
            if (TimedOut(started, kExchangeTimeout)) {
                std::printf("!!!!:\tCALL TO hid_write() NOT FINISHED AFTER 5 SECONDS; MODULE "
                            "NOT ANSWERING\n");
                std::fflush(stdout);
                stopped_answering = true;
                exchange_result = 0;
                return;
            }
            MilliSleep(kWriteRetryPauseMs);
        } else {
            std::printf("!!!!:\tFAILED CALL TO hid_write():\t%ls\n", ErrorText(hid_handle));
            std::fflush(stdout);
            exchange_result = 0;
            return;
        }
    }

    // Second phase: polls without pausing until a report arrives, and its first byte decides: ACK
    // succeeds and leaves the reply in in_report, NAK or any other byte fails. Only silence sets
    // stopped_answering.
    reply_received = 0;
    started = std::chrono::steady_clock::now();
    while (reply_received == 0) {
        hid_result = hid_read(hid_handle, in_report, kInReportSize);
        if (hid_result == 0) {
            if (TimedOut(started, kExchangeTimeout)) {
                std::printf("!!!!:\tNO RESPONSE FROM MODULE WITHIN 5 SECONDS\n");
                std::fflush(stdout);
                stopped_answering = true;
                exchange_result = 0;
                return;
            }
        } else if (hid_result < 0) {
            std::printf("!!!!:\tFAILED CALL TO hid_read():\t%ls\n", ErrorText(hid_handle));
            std::fflush(stdout);
            exchange_result = 0;
            return;
        } else if (in_report[0] == kAck) {
            reply_received = 1;
        } else if (in_report[0] == kNak) {
            std::cout << "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD"
                      << std::endl;
            exchange_result = 0;
            return;
        } else {
            std::printf("!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x%02X "
                        "INSTEAD\n",
                        in_report[0]);
            std::fflush(stdout);
            exchange_result = 0;
            return;
        }
    }
}

bool VorqDevice::ExecDezaZazCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Deza Zaz command failed:  HID not open." << std::endl;
        exchange_result = 0;
        return false;
    }
    // Exchange only ever clears exchange_result, so it must be set to 1 before each exchange for
    // success to show.
    exchange_result = 1;
    BuildDezaZazReport();
    Exchange();
    return exchange_result != 0;
}

int VorqDevice::ExecVorqEfbCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Vorq EFB command failed:  HID not open." << std::endl;
        exchange_result = 0;
        return 0;
    }
    exchange_result = 1;
    BuildEfbReport();
    Exchange();
    return exchange_result;
}

int VorqDevice::OnlyXmtVorqEfbCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Vorq EFB command failed:  HID not open." << std::endl;
        return 0;
    }
    BuildEfbReport();
    // Sends without waiting for a reply, and returns 1 whatever hid_write reports; CFG_Refresh is
    // its caller, and the connection is reopened afterwards.
    hid_write(hid_handle, out_report, kReportSize);
    return 1;
}

void VorqDevice::StageDezaZaz(uint8_t command, int data_count)
{
    bb_start = kDezaZazStart;
    // The length byte counts the command plus its data, e.g. 2 data bytes give 3; the caller fills
    // bb_data before executing.
    bb_length = static_cast<uint8_t>(1 + data_count);
    bb_command = command;
}

void VorqDevice::StageEfb(uint8_t length, uint8_t flags, uint8_t opcode, uint8_t op1,
                          uint8_t op2, uint8_t op3)
{
    // Stages the header fields only; for a write the caller fills efb_data with length bytes
    // before ExecVorqEfbCmd.
    efb_start = kEfbStart;
    efb_length = length;
    efb_flags = flags;
    efb_opcode = opcode;
    efb_operands[0] = op1;
    efb_operands[1] = op2;
    efb_operands[2] = op3;
}

bool VorqDevice::BB_EE_SetAddr(uint8_t address)
{
    StageDezaZaz(kCmdEeSetAddr, 1);
    bb_data[0] = address;
    return ExecDezaZazCmd();
}

std::vector<uint8_t> VorqDevice::BB_EE_Read(int count)
{
    std::vector<uint8_t> bytes;
    StageDezaZaz(kCmdEeRead, 1);
    // Only the low byte of count is sent; the data follows the ACK byte, so in_report[1..count] is
    // copied. A failed exchange gives an empty vector, which callers treat as failure.
    bb_data[0] = static_cast<uint8_t>(count & 0xFF);
    if (ExecDezaZazCmd())
        bytes.assign(in_report + 1, in_report + 1 + count);
    return bytes;
}

bool VorqDevice::BB_EE_Write(const std::vector<uint8_t> &bytes)
{
    // Splits the bytes into frames of at most kEeWriteFrameMax, each sent as its own command; an
    // empty vector sends nothing and returns true.
    bb_start = kDezaZazStart;
    bb_command = kCmdEeWrite;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t frame =
            bytes.size() - pos > kEeWriteFrameMax ? kEeWriteFrameMax : bytes.size() - pos;
        bb_length = static_cast<uint8_t>(frame + 1);
        for (std::size_t i = 0; i < frame; i++)
            bb_data[i] = bytes[pos + i];
        pos += frame;
        // Stops at the first failed frame; frames already sent stay written.
        if (!ExecDezaZazCmd())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Identity, information and EEPROM dump

std::string VorqDevice::FPGA_Version()
{
    // The flag is cleared first so a failed read leaves the module counted as TX rather than
    // keeping an earlier result.
    fpga_is_rx = false;
    StageEfb(5, kEfbRead3, kOpReadUserCode, 0, 0, 0);
    if (ExecVorqEfbCmd() == 0)
        return "";
    for (int i = 0; i < 4; i++)
        fpga_version[i] = in_report[1 + i];
    // The top bit of the first user-code byte marks an RX configuration; FPGA_Update tests the
    // JEDEC image's first byte the same way.
    fpga_is_rx = (fpga_version[0] & 0x80) != 0;
    return VersionText(fpga_version);
}

std::string VorqDevice::BB_Version()
{
    // Both flags are cleared first so a failed read counts the firmware as plain TX.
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
    // Quarlen TX when the first byte with bits 4 to 6 masked off is 0x05, or the second byte is
    // 0x01 on TX firmware. The mask keeps bit 7, so 0x85 masks to 0x85: RX firmware is never
    // Quarlen TX.
    quarlen_tx = (v[0] & 0x8F) == 0x05 || (v[1] == 0x01 && !firmware_is_rx);
    return VersionText(v.data());
}

std::string VorqDevice::Vorq_SerialNumber()
{
    std::string serial;
    if (!BB_EE_SetAddr(kEeSerialAddr))
        return serial;
    const std::vector<uint8_t> block = BB_EE_Read(16);
    if (block.empty())
        return serial;
    // Collects letters and digits up to the first other byte, and keeps them only if at least 10
    // were read and that byte is CR, LF or space. A block of 16 valid characters with no
    // terminator is returned whole.
    for (const uint8_t c : block) {
        if (IsSerialCharacter(c)) {
            serial += static_cast<char>(c);
            continue;
        }
        const bool terminated = c == '\r' || c == '\n' || c == ' ';
        if (serial.size() < 10 || !terminated)
            serial.clear();
        return serial;
    }
    return serial;
}

std::string VorqDevice::Vorq_LabelNumber()
{
    std::string label;
    if (!BB_EE_SetAddr(kEeLabelAddr))
        return label;
    // The label spans two reads, 16 bytes and then 8 from kEeLabelAddr2, so up to 24 bytes are
    // scanned; any failed step gives an empty label.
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
        // Printable ASCII, space included, is label text; the terminator must be CR or LF after at
        // least 4 characters. 24 printable bytes with no terminator are returned whole.
        if (c >= 0x20 && c <= 0x7E) {
            label += static_cast<char>(c);
            continue;
        }
        const bool terminated = c == '\r' || c == '\n';
        if (label.size() < 4 || !terminated)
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
    // An erased field (three 0xFF bytes) and a malformed one are both reported as the default
    // normal mode rather than as an error.
    if (m[0] == 0xFF && m[1] == 0xFF && m[2] == 0xFF)
        return "Not Initialized ==> Normal Mode with Temperature Compensation Enabled.";
    // A valid field is marker, code, then the code's complement: code 0x44 needs 0xBB as its third
    // byte.
    if (m[0] != kModeMarker || m[1] != static_cast<uint8_t>(~m[2]))
        return "Mode Field Invalid ==> Normal Mode with Temperature Compensation Enabled.";
    const uint8_t code = m[1];
    // The meaning of a code depends on firmware_is_rx, so BB_Version must have run before this.
    if (firmware_is_rx) {
        if (code == 0x05)
            return "RX Module:   Test Mode with only 10-MBit Laser On.";
        if (code == 0x80)
            return "RX Module:   Normal Mode (Open Fiber Control Enabled).";
        return "RX Module:   Unknown Test Mode.";
    }
    // For TX, bit 6 means temperature compensation on, bit 7 means normal mode, and otherwise bits
    // 0 to 2 pick the test mode: 0x43 gives Temp Comp On with only 825nm, 0xC0 gives normal mode.
    std::string text = (code & 0x40) ? "TX Module (Temp Comp On):   " : "TX Module (Temp Comp Off):  ";
    if (code & 0x80)
        return text + "Normal Mode (Open Fiber Control Enabled).\n";
    static const char *const kTestModes[8] = {
        "Test Mode with All High Speed Lasers On.", "Test Mode with only 780nm Laser On.",
        "Test Mode with only 800nm Laser On.",      "Test Mode with only 825nm Laser On.",
        "Test Mode with only 850nm Laser On.",      "Test Mode with only 10-MBit Laser On.",
        "Unknown Test Mode.",                       "Unknown Test Mode.",
    };
    return text + kTestModes[code & 0x07];
}

bool VorqDevice::Vorq_DumpEeprom()
{
    // cout's flags and fill are saved and restored so the hex, uppercase and zero fill used here
    // do not carry into later output.
    const std::ios_base::fmtflags saved_flags = std::cout.flags();
    const char saved_fill = std::cout.fill();
    bool complete = true;
    std::cout << std::hex << std::uppercase << std::setfill('0');
    // 16 rows of 16 bytes cover addresses 0x00 to 0xFF; a failed row ends the dump with its
    // address prefix on an unfinished line and returns false.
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

// ---------------------------------------------------------------------------
// EEPROM writers

namespace {

constexpr std::size_t kLabelTextMin = 4;
// 23 characters plus the CR make 24 bytes, the 16 plus 8 that the label reader scans.
constexpr std::size_t kLabelTextMax = 23;
constexpr std::size_t kLabelPartMax = 16; // bytes 32..47; the rest goes from 48
constexpr std::size_t kSerialTextMin = 10;
// 15 characters plus the CR fill the 16-byte serial block with no fill byte left.
constexpr std::size_t kSerialTextMax = 15;
constexpr std::size_t kSerialBlockSize = 16;
constexpr uint8_t kTextEnd = 0x0D; // CR ends a label or serial number in the EEPROM
constexpr uint8_t kSerialFill = 0xFF;
constexpr std::size_t kModeFieldSize = 3;

// A write counts only once the module gives the same bytes back.
bool WriteAndReadBack(VorqDevice &device, uint8_t address, const std::vector<uint8_t> &bytes)
{
    // The address is set again before reading back so the read starts where the write did.
    if (!device.BB_EE_SetAddr(address) || !device.BB_EE_Write(bytes))
        return false;
    if (!device.BB_EE_SetAddr(address))
        return false;
    // Vector equality also fails when the read returned nothing or a different number of bytes.
    return device.BB_EE_Read(static_cast<int>(bytes.size())) == bytes;
}

} // namespace

// No character is tested: the label reader decides later what it accepts.
bool VorqDevice::Vorq_SetLabelNumber(std::string label)
{
    if (label.size() < kLabelTextMin || label.size() > kLabelTextMax)
        return false;
    std::vector<uint8_t> bytes(label.begin(), label.end());
    bytes.push_back(kTextEnd);
    // Splits at 16 bytes: a 20-character label is 21 bytes with its CR, written as 16 at
    // kEeLabelAddr and 5 at kEeLabelAddr2; a label of 15 characters or fewer needs only the first
    // write.
    const std::size_t first = bytes.size() < kLabelPartMax ? bytes.size() : kLabelPartMax;
    if (!WriteAndReadBack(*this, kEeLabelAddr,
                          std::vector<uint8_t>(bytes.begin(), bytes.begin() + first)))
        return false;
    if (first == bytes.size())
        return true;
    return WriteAndReadBack(*this, kEeLabelAddr2,
                            std::vector<uint8_t>(bytes.begin() + first, bytes.end()));
}

// The serial number always fills its whole block and is not read back.
bool VorqDevice::Vorq_SetSerialNumber(std::string serial)
{
    if (serial.size() < kSerialTextMin || serial.size() > kSerialTextMax)
        return false;
    if (!BB_EE_SetAddr(kEeSerialAddr))
        return false;
    std::vector<uint8_t> bytes(serial.begin(), serial.end());
    bytes.push_back(kTextEnd);
    // A 12-character serial becomes 12 bytes, the CR, then three 0xFF fill bytes.
    bytes.resize(kSerialBlockSize, kSerialFill);
    return BB_EE_Write(bytes);
}

bool VorqDevice::Vorq_SetMode(const uint8_t *mode_field)
{
    // The current mode is printed before the field is checked, so a refused field still shows what
    // the module holds.
    const std::string before = Vorq_Mode();
    std::cout << "Current Vorq Mode is:  " << before << std::endl;
    if (mode_field[0] != kModeMarker || mode_field[1] != static_cast<uint8_t>(~mode_field[2])) {
        std::cout << "Proposed new Vorq Mode is not properly formatted." << std::endl;
        return false;
    }
    if (!WriteAndReadBack(*this, kEeModeAddr,
                          std::vector<uint8_t>(mode_field, mode_field + kModeFieldSize)))
        return false;
    const std::string after = Vorq_Mode();
    std::cout << "Current Vorq Mode is:  " << after << std::endl;
    return true;
}

// Text: count, start address, then the bytes, each as two hex digits. The
// range is not held to the EEPROM's size: the module decides what a run past
// its end does.
bool VorqDevice::WriteEeprom(std::string hex_text)
{
    // Characters are checked before length, so an empty string passes here and is refused by the
    // size test below.
    for (const char c : hex_text) {
        if (!IsHexDigit(c))
            return false;
    }
    if (hex_text.size() < 4)
        return false;
    const std::size_t count = HexPair(hex_text, 0);
    // The length must match the count exactly: "0210ABCD" is count 2 at address 0x10 with bytes AB
    // CD, 4 + 2*2 = 8 characters. "0010" sets the address and writes nothing.
    if (hex_text.size() != 4 + 2 * count)
        return false;
    if (!BB_EE_SetAddr(HexPair(hex_text, 2)))
        return false;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < count; i++)
        bytes.push_back(HexPair(hex_text, 4 + 2 * i));
    return BB_EE_Write(bytes);
}

// ---------------------------------------------------------------------------
// Deza Zaz firmware update

bool VorqDevice::BB_StartBootLoader()
{
    // The command carries no data, so the length byte is 1.
    StageDezaZaz(kCmdStartBootLoader, 0);
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_Identify()
{
    StageDezaZaz(kCmdIdentify, 2);
    bb_data[0] = kIdentifyData[0];
    bb_data[1] = kIdentifyData[1];
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_SetupFlashWrite()
{
    StageDezaZaz(kCmdSetupFlashWrite, 3);
    bb_data[0] = kSetupFlashWriteData[0];
    bb_data[1] = kSetupFlashWriteData[1];
    bb_data[2] = kSetupFlashWriteData[2];
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_FlashErasePage(unsigned char page)
{
    // The page's first address, high byte first: 512-byte pages.
    StageDezaZaz(kCmdFlashErasePage, 2);
    // Page 3 sends 0x06 0x00, its first address 0x0600.
    bb_data[0] = static_cast<uint8_t>(page * 2);
    bb_data[1] = 0x00;
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_FlashWriteLine(const IntelHexParser &image, unsigned int record)
{
    const HexRecord &r = image.records[record];
    // The length byte covers the command, the address pair and the data: a 16-byte record gives
    // 19.
    StageDezaZaz(kCmdFlashWriteLine, r.length + 2);
    bb_data[0] = r.address_hi;
    bb_data[1] = r.address_lo;
    for (int i = 0; i < r.length; i++)
        bb_data[2 + i] = r.data[i];
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_VerifyFlashSegment(const IntelHexParser &image, unsigned char segment)
{
    const HexSegment &s = image.segments[segment];
    // Asks the module to check one address range against the segment's CRC, each value high byte
    // first.
    StageDezaZaz(kCmdVerifyFlashSegment, 6);
    bb_data[0] = s.start_hi;
    bb_data[1] = s.start_lo;
    bb_data[2] = s.end_hi;
    bb_data[3] = s.end_lo;
    bb_data[4] = s.crc_hi;
    bb_data[5] = s.crc_lo;
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_RunApp()
{
    StageDezaZaz(kCmdRunApp, 0);
    return ExecDezaZazCmd();
}

bool VorqDevice::BB_ProgramFlash(const IntelHexParser &image)
{
    // Identifies and sets up, erases every page, writes the data records (type 0) in file order,
    // then verifies each segment; the first failure stops the run, with the flash as far as it
    // got.
    if (!BB_Identify() || !BB_SetupFlashWrite())
        return false;
    for (int page = 0; page < kFlashPages; page++)
        if (!BB_FlashErasePage(static_cast<unsigned char>(page)))
            return false;
    for (unsigned int i = 0; i < image.record_count; i++)
        if (image.records[i].type == 0 && !BB_FlashWriteLine(image, i))
            return false;
    for (unsigned int s = 0; s < image.segment_count; s++)
        if (!BB_VerifyFlashSegment(image, static_cast<unsigned char>(s)))
            return false;
    return true;
}

bool VorqDevice::BB_Update(IntelHexParser image)
{
    // Also refreshes firmware_is_rx and quarlen_tx from the running firmware before the bootloader
    // starts.
    const std::string current = BB_Version();
    std::cout << "Current Deza Zaz Firmware Version:   " << current << std::endl;
    if (!BB_StartBootLoader())
        return false;
    // The bootloader answers on the same connection at once.
    if (!BB_Identify())
        return false;
    if (!BB_ProgramFlash(image)) {
        std::cout << "Deza Zaz Update Failed." << std::endl;
        return false;
    }
    std::cout << "Deza Zaz Update Successful." << std::endl;
    std::cout << "Starting Normal Application." << std::endl;
    if (!BB_RunApp())
        return false;
    // The connection is closed and reopened around the restart into the application; the version
    // read afterwards sets the kind flags from the new firmware.
    MilliSleep(kRestartPauseMs);
    VorqClose();
    MilliSleep(kRestartPauseMs);
    if (!VorqOpen()) {
        std::cout << "Open Vorq failed after Run App Command." << std::endl;
        return false;
    }
    const std::string updated = BB_Version();
    std::cout << "New Deza Zaz Firmware Version:   " << updated << std::endl;
    return true;
}

// ---------------------------------------------------------------------------
// FPGA configuration update

bool VorqDevice::CFG_ReadStatReg()
{
    StageEfb(5, kEfbRead3, kOpReadStatus, 0, 0, 0);
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Status word, most significant byte first in reply bytes 1..4.
    const uint8_t b1 = in_report[1];
    const uint8_t b2 = in_report[2];
    const uint8_t b3 = in_report[3];
    // Flags come from the third byte; the error code joins bits 1 and 0 of the first byte with bit
    // 7 of the second: b1 0x02 and b2 0x80 give (2 << 1) | 1 = 5.
    status_done = (b3 & kStatDone) ? 1 : 0;
    status_cfg_enabled = (b3 & kStatCfgEnabled) ? 1 : 0;
    status_busy = (b3 & kStatBusy) ? 1 : 0;
    status_fail = (b3 & kStatFail) ? 1 : 0;
    status_error_code = static_cast<uint8_t>(((b1 & 0x03) << 1) | (b2 >> 7));
    status_bit27 = (b1 & 0x08) ? 1 : 0;
    return true;
}

bool VorqDevice::CFG_WaitBusy()
{
    const auto started = std::chrono::steady_clock::now();
    // Reads the status at least once; a failed read ends the wait as failed rather than being
    // retried.
    do {
        if (!CFG_ReadStatReg())
            return false;
        if (status_busy == 0)
            return true;
    } while (!TimedOut(started, kBusyTimeout));
    std::cout << "FPGA still busy after 60 seconds." << std::endl;
    return false;
}

bool VorqDevice::CFG_TransparentCfgModeEn()
{
    StageEfb(0, kEfbWrite3, kOpTransparentEnable, 0x08, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_TransparentCfgModeDis()
{
    StageEfb(0, kEfbWrite2, kOpDisable, 0x00, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Only opcode and operands change for the second command.
    efb_opcode = kOpBypass;
    efb_operands[0] = 0xFF;
    efb_operands[1] = 0xFF;
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_EraseNvcmFlash_0()
{
    StageEfb(0, kEfbWrite3, kOpErase, 0x04, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    if (!CFG_WaitBusy())
        return false;
    // The erase is judged by the fail flag from the status read that found the FPGA no longer
    // busy.
    return status_fail == 0;
}

bool VorqDevice::CFG_ResetNvcmFlashAddress_0()
{
    StageEfb(0, kEfbWrite3, kOpResetAddress, 0x00, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_ProgramNvcmFlashLine_0(const JedecParser &image, unsigned int line)
{
    // The 16 bytes of one fuse row follow the three operands.
    StageEfb(16, kEfbWrite3, kOpProgramLine, 0x00, 0x00, 0x01);
    for (int i = 0; i < 16; i++)
        efb_data[i] = image.fuse_lines[line][i];
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_VerifyNvcmFlashLine_0(const JedecParser &image, unsigned int line)
{
    StageEfb(17, kEfbRead3, kOpReadLine, 0x00, 0x00, 0x01);
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Compares reply bytes 1 to 16, after the ACK byte, with the row; the first difference fails
    // the row.
    for (int i = 0; i < 16; i++)
        if (in_report[1 + i] != image.fuse_lines[line][i])
            return false;
    return true;
}

bool VorqDevice::CFG_ProgramNvcmFlash_0(const JedecParser &image)
{
    unsigned int progress = kProgressEvery;
    for (unsigned int i = 0; i < image.fuse_line_count; i++) {
        if (!CFG_ProgramNvcmFlashLine_0(image, i))
            return false;
        // Prints the zero-based index, so the lines show 0, 250, 500 and never the last row.
        if (++progress > kProgressEvery - 1) {
            progress = 0;
            PrintProgress("Programmed ", i, image.fuse_line_count);
        }
    }
    return true;
}

bool VorqDevice::CFG_VerifyNvcmFlash_0(const JedecParser &image)
{
    unsigned int progress = kProgressEvery;
    for (unsigned int i = 0; i < image.fuse_line_count; i++) {
        if (!CFG_VerifyNvcmFlashLine_0(image, i))
            return false;
        if (++progress > kProgressEvery - 1) {
            progress = 0;
            PrintProgress("Verified ", i, image.fuse_line_count);
        }
    }
    return true;
}

bool VorqDevice::CFG_ProgramUserCode(const JedecParser &image)
{
    StageEfb(4, kEfbWrite3, kOpProgramUserCode, 0x00, 0x00, 0x00);
    // The four user-code bytes go out in the image's order.
    for (int i = 0; i < 4; i++)
        efb_data[i] = image.user_code[i];
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_VerifyUserCode(const JedecParser &image)
{
    StageEfb(5, kEfbRead3, kOpReadUserCode, 0x00, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    for (int i = 0; i < 4; i++)
        if (in_report[1 + i] != image.user_code[i])
            return false;
    return true;
}

bool VorqDevice::CFG_ProgramDone()
{
    StageEfb(0, kEfbWrite3, kOpProgramDone, 0x00, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    if (!CFG_ReadStatReg())
        return false;
    // Succeeds only if the status read after the command shows the done bit.
    return status_done == 1;
}

bool VorqDevice::CFG_ProgramSecurity()
{
    StageEfb(0, kEfbWrite3, kOpProgramSecurity, 0x00, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_Refresh()
{
    StageEfb(0, kEfbWrite2, kOpRefresh, 0x00, 0x00, 0x00);
    return OnlyXmtVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_ProgramFPGA(const JedecParser &image)
{
    // Each step runs only while no earlier one failed; whatever failed, the
    // FPGA is then taken out of configuration mode again.
    bool failed = !CFG_ReadStatReg();
    failed = failed || !CFG_TransparentCfgModeEn();
    failed = failed || !CFG_ReadStatReg();
    failed = failed || status_cfg_enabled != 1;
    // An image whose fuse list never started is refused before anything is erased.
    failed = failed || !image.fuse_data_started;
    if (!failed) {
        std::cout << " Starting NVCM/Flash Erase." << std::endl;
        failed = !CFG_EraseNvcmFlash_0();
    }
    if (!failed) {
        std::cout << "FPGA Erase Complete.  Starting NVCM/Flash Write." << std::endl;
        failed = !CFG_ResetNvcmFlashAddress_0();
    }
    // Each chained line is skipped once failed is set, so the first failure decides and later
    // steps never run.
    failed = failed || !CFG_ProgramNvcmFlash_0(image);
    failed = failed || !CFG_ProgramDone();
    failed = failed || !CFG_ResetNvcmFlashAddress_0();
    if (!failed) {
        std::cout << "FPGA Write Complete.  Starting NVCM/Flash Verify." << std::endl;
        failed = !CFG_VerifyNvcmFlash_0(image) || !CFG_ReadStatReg();
    }
    if (!failed && image.user_code_present) {
        std::cout << "FPGA Verify Complete. Writing FPGA Version Information." << std::endl;
        failed = !CFG_ProgramUserCode(image) || !CFG_ReadStatReg();
    }
    // The user code is written and checked only when the image has one.
    if (!failed && image.user_code_present)
        failed = !CFG_VerifyUserCode(image) || !CFG_ReadStatReg();
    if (failed) {
        CFG_TransparentCfgModeDis();
        return false;
    }

    // The security flag is written only after everything verified; if that write fails the method
    // returns false at once.
    if (image.security_set) {
        std::cout << "Setting the Security Flag." << std::endl;
        if (!CFG_ProgramSecurity())
            return false;
    }

    std::cout << "FPGA Program Successful.  Refreshing FPGA." << std::endl;
    // The refresh is sent without awaiting a reply, then the connection is closed and reopened
    // after 1 second; success needs both to succeed.
    const bool refreshed = CFG_Refresh();
    VorqClose();
    MilliSleep(kRefreshPauseMs);
    const bool reopened = VorqOpen();
    // The handle itself is tested, so a reopen whose non-blocking setup failed still goes on, and
    // non-blocking mode is requested again.
    if (hid_handle == nullptr) {
        std::cout << "HID could not be reopened." << std::endl;
        return false;
    }
    std::cout << "HID successfully reopened." << std::endl;
    hid_set_nonblocking(hid_handle, 1);
    return refreshed && reopened;
}

bool VorqDevice::FPGA_Update(JedecParser image)
{
    // Reads the current version first so fpga_is_rx reflects the module, then compares it with the
    // top bit of the image's first user-code byte.
    const std::string current = FPGA_Version();
    std::cout << "Current FPGA Version:   " << current << std::endl;
    const bool image_is_rx = (image.user_code[0] & 0x80) != 0;
    if (image_is_rx != fpga_is_rx) {
        std::cout << (fpga_is_rx ? "Attempt to update RX FPGA with TX JEDEC File."
                                 : "Attempt to update TX FPGA with RX JEDEC File.")
                  << std::endl;
        return false;
    }
    if (!CFG_ProgramFPGA(image))
        return false;
    // Read again after the refresh so the printed version, and fpga_is_rx, come from the new
    // configuration.
    const std::string updated = FPGA_Version();
    std::cout << "New FPGA Version:   " << updated << std::endl;
    return true;
}
