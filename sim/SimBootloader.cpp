/*
 * Simulates the module's bootloader, both for the state file and for command frames. LoadLine
 * reads the bootloader's state-file keys, and WriteState writes them as lines that LoadLine takes
 * back. Handle passes each frame's command and data to Carry, which walks the stage from Entered
 * through Identified and SetUp, where erase, write and verify are allowed, to Leaving after
 * run-application. OnClose then ends the bootloader and copies app_version into the EEPROM. A
 * flash byte can be written only once after its page is erased, which the writable array tracks.
 */
#include "sim/SimBootloader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace SimWire;

namespace {

constexpr int kVerifyDataCount = 6; // start, end, CRC, two bytes each
constexpr unsigned kCrcPolynomial = 0x1021;
constexpr uint8_t kErased = 0xFF;
constexpr int kStateRow = 16; // flash bytes per line of the final state

// The whole word must be hex and no larger than max: "1G" stops at the G and fails, and "100"
// fails against a max of 0xFF.
bool ParseHex(const std::string &word, unsigned long max, unsigned long &value)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    value = std::strtoul(word.c_str(), &end, 16);
    return *end == '\0' && value <= max;
}

// The count is compared first, so memcmp never reads past the end of expected.
bool Matches(const uint8_t *data, int count, const uint8_t *expected, int expected_count)
{
    return count == expected_count && std::memcmp(data, expected, expected_count) == 0;
}

// CRC-16/XMODEM, bit by bit: computed apart from the tool's table so that a
// fault in either shows up as a refused verify.
unsigned Crc16Xmodem(const uint8_t *bytes, int count)
{
    unsigned crc = 0;
    for (int i = 0; i < count; i++) {
        crc ^= static_cast<unsigned>(bytes[i]) << 8;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        // The unsigned shifts carry bits above bit 15, so masking after each byte keeps crc a
        // 16-bit value.
        crc &= 0xFFFF;
    }
    return crc;
}

} // namespace

SimBootloader::SimBootloader()
{
    // Flash starts erased while writable starts all false, so a write before any page erase is
    // refused.
    std::fill(flash, flash + kFlashSize, kErased);
}

bool SimBootloader::LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok)
{
    unsigned long v = 0;
    if (key == "bootloader_active") {
        // Any load of this key resets the stage to Entered, and an argument other than 0 or 1
        // leaves the bootloader inactive.
        ok = args.size() == 1 && (args[0] == "0" || args[0] == "1");
        active = ok && args[0] == "1";
        stage = Stage::Entered;
        return true;
    }
    if (key == "app_version") {
        ok = args.size() == 4;
        // The loop stops at the first bad byte. app_version_given then stays false, so WriteState
        // and OnClose ignore the partly filled version.
        for (std::size_t i = 0; ok && i < 4; i++) {
            ok = ParseHex(args[i], 0xFF, v);
            app_version[i] = static_cast<uint8_t>(v);
        }
        app_version_given = ok;
        return true;
    }
    if (key == "flash") {
        // The first argument is the address and the rest are bytes for consecutive addresses:
        // "flash 10 AA BB" sets 0x10 and 0x11. Loading stops at a bad byte or at the end of flash,
        // keeps the bytes before that point, and leaves writable untouched.
        ok = !args.empty() && ParseHex(args[0], kFlashSize - 1, v);
        unsigned long address = v;
        for (std::size_t i = 1; ok && i < args.size(); i++, address++) {
            ok = address < static_cast<unsigned long>(kFlashSize) && ParseHex(args[i], 0xFF, v);
            if (ok)
                flash[address] = static_cast<uint8_t>(v);
        }
        return true;
    }
    return false;
}

void SimBootloader::WriteState(std::FILE *out) const
{
    std::fprintf(out, "bootloader_active %d\n", active ? 1 : 0);
    if (app_version_given)
        std::fprintf(out, "app_version %02X %02X %02X %02X\n", app_version[0], app_version[1],
                     app_version[2], app_version[3]);
    // Rows of sixteen 0xFF bytes are skipped, so a flash that was never written produces no flash
    // lines.
    for (int row = 0; row < kFlashSize; row += kStateRow) {
        bool erased = true;
        for (int i = 0; i < kStateRow; i++)
            erased = erased && flash[row + i] == kErased;
        if (erased)
            continue;
        std::fprintf(out, "flash %04X", row);
        for (int i = 0; i < kStateRow; i++)
            std::fprintf(out, " %02X", flash[row + i]);
        std::fprintf(out, "\n");
    }
}

bool SimBootloader::Takes(uint8_t command) const
{
    // While the application runs, only the bootloader-start command comes here.
    return active || command == kAppStartBootloader;
}

void SimBootloader::Handle(const uint8_t *frame, uint8_t *reply, uint8_t * /*eeprom*/)
{
    // frame[1] counts the command byte and its data, so the data has length - 1 bytes; a length of
    // 0 is refused.
    const int length = frame[1];
    reply[0] = length >= 1 && Carry(frame[2], frame + 3, length - 1) ? kReplyAck : kReplyNak;
}

bool SimBootloader::OnClose(uint8_t *eeprom)
{
    // Only a close after an acknowledged run-application returns control. The stage goes back to
    // Entered for the next entry.
    if (!active || stage != Stage::Leaving)
        return false;
    active = false;
    stage = Stage::Entered;
    if (app_version_given)
        std::memcpy(eeprom + kEepromVersionAt, app_version, sizeof app_version);
    return true;
}

bool SimBootloader::Carry(uint8_t command, const uint8_t *data, int count)
{
    if (command == kAppStartBootloader) {
        // Only the application knows this command.
        if (active || count != 0)
            return false;
        active = true;
        stage = Stage::Entered;
        return true;
    }
    // After run-application, every command is refused until the connection closes.
    if (stage == Stage::Leaving)
        return false;
    switch (command) {
    case kBootIdentify:
        if (!Matches(data, count, kBootIdentifyData, sizeof kBootIdentifyData))
            return false;
        // Identify can be repeated and never moves a later stage back.
        if (stage == Stage::Entered)
            stage = Stage::Identified;
        return true;
    case kBootSetup:
        // Setup needs a prior identify, and it is accepted again while in SetUp.
        if (stage == Stage::Entered || !Matches(data, count, kBootSetupData, sizeof kBootSetupData))
            return false;
        stage = Stage::SetUp;
        return true;
    case kBootErasePage:
        return stage == Stage::SetUp && ErasePage(data, count);
    case kBootWriteLine:
        return stage == Stage::SetUp && WriteLine(data, count);
    case kBootVerify:
        return stage == Stage::SetUp && VerifySegment(data, count);
    case kBootRunApp:
        if (stage == Stage::Entered || count != 0)
            return false;
        stage = Stage::Leaving;
        return true;
    default:
        return false; // the application's EEPROM commands among them
    }
}

bool SimBootloader::ErasePage(const uint8_t *data, int count)
{
    if (count != 2)
        return false;
    // Addresses are big-endian: data 01 00 gives 256, which must be the start of a page.
    const int address = data[0] << 8 | data[1];
    if (address % kFlashPageBytes != 0 || address >= kFlashSize)
        return false;
    std::fill(flash + address, flash + address + kFlashPageBytes, kErased);
    std::fill(writable + address, writable + address + kFlashPageBytes, true);
    return true;
}

bool SimBootloader::WriteLine(const uint8_t *data, int count)
{
    if (count < 2 || count > 2 + kBootLineMax)
        return false;
    const int address = data[0] << 8 | data[1];
    const int n = count - 2;
    if (address >= kFlashSize || address + n > kFlashSize)
        return false;
    for (int i = 0; i < n; i++) {
        // The whole line is refused before any byte is copied, so a refused write changes nothing.
        // Written bytes stay locked until their page is erased again.
        if (!writable[address + i])
            return false;
    }
    std::memcpy(flash + address, data + 2, n);
    std::fill(writable + address, writable + address + n, false);
    return true;
}

bool SimBootloader::VerifySegment(const uint8_t *data, int count) const
{
    if (count != kVerifyDataCount)
        return false;
    const int start = data[0] << 8 | data[1];
    const int end = data[2] << 8 | data[3];
    const unsigned crc = static_cast<unsigned>(data[4] << 8 | data[5]);
    // A segment of one empty data record ends just below its start: an
    // empty range, whose CRC is 0.
    if (end + 1 < start || end >= kFlashSize)
        return false;
    // The end is inclusive: a start of 0000 and an end of 00FF give 256 bytes.
    return Crc16Xmodem(flash + start, end - start + 1) == crc;
}
