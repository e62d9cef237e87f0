// VorqDevice: the Deza Zaz firmware update through the module's bootloader.

#include "device/VorqDevice.h"

#include "device/MilliSleep.h"
#include "device/VorqProtocol.h"
#include "files/IntelHexParser.h"

#include <iostream>

using namespace VorqProtocol;

namespace {

// Waited after Run App before closing, and again before reopening, so the restarted module can be
// opened again.
constexpr unsigned int kRestartPauseMs = 200;

} // namespace

// No data bytes, so the length field is 1.
bool VorqDevice::BB_StartBootLoader()
{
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
    // Example: page 3 gives bytes 0x06, 0x00, address 0x0600 = 3 × 512. The last page, 14, gives
    // 0x1C.
    bb_data[0] = static_cast<uint8_t>(page * 2);
    bb_data[1] = 0x00;
    return ExecDezaZazCmd();
}

// Sends the record's 16-bit address and its data. Example: a 16-byte record has data_count 18 and
// length field 19.
bool VorqDevice::BB_FlashWriteLine(const IntelHexParser &image, unsigned int record)
{
    const HexRecord &r = image.records[record];
    StageDezaZaz(kCmdFlashWriteLine, r.length + 2);
    bb_data[0] = r.address_hi;
    bb_data[1] = r.address_lo;
    for (int i = 0; i < r.length; i++)
        bb_data[2 + i] = r.data[i];
    return ExecDezaZazCmd();
}

// Six data bytes: segment start, inclusive end and CRC, each high byte first, as built by the
// parser.
bool VorqDevice::BB_VerifyFlashSegment(const IntelHexParser &image, unsigned char segment)
{
    const HexSegment &s = image.segments[segment];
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

// Steps in order: identify, set up the flash write, erase pages 0 to 14, write each data record in
// file order, then verify every segment. Non-data records, extended-address ones included, are
// skipped, so only each record's own 16-bit address reaches the module. The first failure ends the
// run without retry.
bool VorqDevice::BB_ProgramFlash(const IntelHexParser &image)
{
    if (!BB_Identify() || !BB_SetupFlashWrite())
        return false;
    for (int page = 0; page < kFlashPages; page++)
        if (!BB_FlashErasePage(static_cast<unsigned char>(page)))
            return false;
    for (unsigned int i = 0; i < image.record_count; i++)
        if (image.records[i].type == kHexDataRecord && !BB_FlashWriteLine(image, i))
            return false;
    for (unsigned int s = 0; s < image.segment_count; s++)
        if (!BB_VerifyFlashSegment(image, static_cast<unsigned char>(s)))
            return false;
    return true;
}

// The image arrives by value, a whole copy of the fixed-size parser. The version is read through
// the application's EEPROM commands before the bootloader starts, and again after the module has
// been reopened.
bool VorqDevice::BB_Update(IntelHexParser image)
{
    const std::string current = BB_Version();
    std::cout << "Current Deza Zaz Firmware Version:   " << current << std::endl;
    if (!BB_StartBootLoader())
        return false;
    // The bootloader answers on the same connection at once.
    if (!BB_Identify())
        return false;
    // Only a programming failure prints a message here; earlier failures return with just what the
    // Exec methods printed.
    if (!BB_ProgramFlash(image)) {
        std::cout << "Deza Zaz Update Failed." << std::endl;
        return false;
    }
    std::cout << "Deza Zaz Update Successful." << std::endl;
    std::cout << "Starting Normal Application." << std::endl;
    if (!BB_RunApp())
        return false;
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
