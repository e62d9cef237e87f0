// The service tool's front end: one run serves one module. The steps run in
// one fixed order whatever the order of the options; the first refused or
// failed step closes the module and ends the run with its own exit code.

#include "cli/InputParser.h"
#include "cli/ModeNames.h"
#include "device/VorqDevice.h"
#include "device/VorqProtocol.h"
#include "files/IntelHexParser.h"
#include "files/JedecParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

// Process-wide objects, constructed in this order before main runs.
std::map<std::string, uint8_t> Mode_Name2Code_TX = {
    {"No_Low_Speed_Mode", 0x40},
    {"No_Low_Speed_Mode_Temp_Comp_Off", 0x00},
    {"Normal", 0xC0},
    {"Normal_Temp_Comp_OFF", 0x80},
    {"Only_780nm", 0x41},
    {"Only_780nm_Temp_Comp_Off", 0x01},
    {"Only_800nm", 0x42},
    {"Only_800nm_Temp_Comp_Off", 0x02},
    {"Only_825nm", 0x43},
    {"Only_825nm_Temp_Comp_Off", 0x03},
    {"Only_850nm", 0x44},
    {"Only_850nm_Temp_Comp_Off", 0x04},
    {"Only_Low_Speed", 0x05},
};
std::map<std::string, uint8_t> Mode_Name2Code_RX = {
    {"Normal", 0x80},
    {"Only_Low_Speed", 0x05},
};
JedecParser JedecIn;
IntelHexParser HexIn;
VorqDevice Vorq;
std::string sReadSerialNumber;
std::string sReadLabelNumber;
std::string sBB_Version;
std::string sFPGA_Version;
bool DuplicateUserCode = false;
int32_t iExitCode = 0;

namespace {

// Exit codes of a refused or failed step.
constexpr int kExitNotOpened = 1;
constexpr int kExitKindMismatch = 1;
constexpr int kExitNotQuarlen = 2;
constexpr int kExitLabel = 3;
constexpr int kExitFirmware = 4;
constexpr int kExitConfiguration = 5;

// A request either lets the run go on or has closed the module and names
// the exit code the run ends with.
constexpr int kGoOn = 0;

// The firmware update erases these pages and writes every data record at
// its 16-bit address: this is the first address it cannot hold.
constexpr uint32_t kFlashEnd = VorqProtocol::kFlashPages * VorqProtocol::kFlashPageSize;

void Say(const std::string &line)
{
    std::cout << line << std::endl;
}

void PrintOptions()
{
    Say(" '-h'                        Display this list.");
    Say(" '-i'                        Disaplay Module Information.");
    Say(" '-l' <LabelNumber>          Set Module Label Number.");
    Say(" '-x' <FileName>             Use 'FileName' to program Deza Zaz Firmware Hex File.");
    Say(" '-j' <FileName>             Use 'FileName' to program FPGA Configuration JEDEC File.");
}

// "-ec": digits only; a value beyond 32 bits is held at the largest
// unsigned 32-bit value, whatever the width of the platform's long.
void TakeExitCode(const InputParser &input)
{
    iExitCode = 0;
    if (!input.cmdOptionExists("-ec"))
        return;
    const std::string value = input.getCmdOption("-ec");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return;
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    const uint32_t saturated = number > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(number);
    iExitCode = static_cast<int32_t>(saturated);
}

// Whether a firmware image has a byte to write: a data record of length 0
// writes nothing.
bool HasDataToWrite(const IntelHexParser &image)
{
    for (uint32_t i = 0; i < image.record_count; i++) {
        if (image.records[i].type == kHexDataRecord && image.records[i].length > 0)
            return true;
    }
    return false;
}

// The update writes each data record at its 16-bit address and applies no
// extended address record, so a file that means another place for its data
// (configuration words behind a linear base, a larger flash) would land on
// top of the application. Finds the first data record whose bytes would not
// land in the erased pages at the address the file means, and says why.
bool FindRecordOutsideFlash(const IntelHexParser &image, std::string &why)
{
    uint32_t base = 0;
    bool base_known = true;
    for (uint32_t i = 0; i < image.record_count; i++) {
        const HexRecord &r = image.records[i];
        if (r.type == kHexExtendedSegmentAddress || r.type == kHexExtendedLinearAddress) {
            // Any other length leaves the place of the data that follows unknown.
            base_known = r.length == 2;
            const uint32_t value = base_known ? (uint32_t{r.data[0]} << 8) | r.data[1] : 0;
            base = r.type == kHexExtendedSegmentAddress ? value << 4 : value << 16;
            continue;
        }
        if (r.type != kHexDataRecord || r.length == 0)
            continue;
        const uint32_t address = (uint32_t{r.address_hi} << 8) | r.address_lo;
        char text[128];
        if (!base_known) {
            std::snprintf(text, sizeof text,
                          "ERROR:  Hex File Data Record at 0x%04X follows an Extended Address "
                          "Record of the wrong length.",
                          static_cast<unsigned>(address));
        } else if (base != 0) {
            std::snprintf(text, sizeof text,
                          "ERROR:  Hex File Data Record at 0x%08X lies behind a nonzero Extended "
                          "Address Record.",
                          static_cast<unsigned>(base + address));
        } else if (address + r.length > kFlashEnd) {
            std::snprintf(text, sizeof text,
                          "ERROR:  Hex File Data Record of %u bytes at 0x%04X does not fit in "
                          "the Deza Zaz Flash (0x0000 to 0x%04X).",
                          static_cast<unsigned>(r.length), static_cast<unsigned>(address),
                          static_cast<unsigned>(kFlashEnd - 1));
        } else {
            continue;
        }
        why = text;
        return true;
    }
    return false;
}

void PrintSerialNumber()
{
    if (sReadSerialNumber.empty())
        Say("Serial Number Invalid or Not Available.");
    else
        Say("Serial Number:  " + sReadSerialNumber);
}

void PrintModuleInformation()
{
    Say("FPGA Configuration Version:   " + sFPGA_Version);
    Say("Deza Zaz Firmware Version:   " + sBB_Version);
    PrintSerialNumber();
    const std::string mode = Vorq.Vorq_Mode();
    Say("Vorq Operating Mode:  " + mode);
    if (sReadLabelNumber.empty())
        Say("Label Number Invalid or Not Available.");
    else
        Say("Label Number:  " + sReadLabelNumber);
}

void PrintClosingListing()
{
    sFPGA_Version = Vorq.FPGA_Version();
    sBB_Version = Vorq.BB_Version();
    Say("FPGA Configuration Version:   " + sFPGA_Version);
    Say("Deza Zaz Firmware Version:   " + sBB_Version);
    sReadSerialNumber = Vorq.Vorq_SerialNumber();
    PrintSerialNumber();
    const std::string mode = Vorq.Vorq_Mode();
    Say("Vorq Operating Mode:  " + mode);
}

// Ends a request: close the module and hand back the run's exit code.
int Refuse(int exit_code)
{
    Vorq.VorqClose();
    return exit_code;
}

// "-l": write the module's label number.
int LabelNumberRequest(const InputParser &input)
{
    const std::string label = input.getCmdOption("-l");
    if (label.empty()) {
        Say("Error: No Label Number present.");
        return kGoOn;
    }
    // A module's label is set once; changing it has to be asked for.
    if (!sReadLabelNumber.empty() && !input.cmdOptionExists("-f")) {
        Say("ERROR:  Label Number already set.");
        Say("Use '-f' to option overwrite Label Number.");
        return Refuse(kExitLabel);
    }
    if (!Vorq.Vorq_SetLabelNumber(label)) {
        Say("Error:  Vorq set Label Number failed.");
        return Refuse(kExitLabel);
    }
    if (input.cmdOptionExists("-v"))
        Say("Updating Label Number.");
    return kGoOn;
}

// "-x": update the Deza Zaz firmware from an Intel HEX file.
int FirmwareUpdateRequest(const InputParser &input)
{
    const std::string name = input.getCmdOption("-x");
    if (name.empty()) {
        Say("ERROR:  Deza Zaz Update File Name missing.");
        return kGoOn;
    }
    // The name tells the module kind and variant the file is for:
    // "VorqRx"/"VorqTx", any character, then the tag.
    const bool rx_file = name.compare(0, 6, "VorqRx") == 0;
    const bool tx_file = name.compare(0, 6, "VorqTx") == 0;
    if (!rx_file && !tx_file) {
        Say("ERROR:  Deza Zaz Update Filename is incorrect.");
        return Refuse(kExitFirmware);
    }
    const bool application_tag = name.size() >= 18 && name.compare(7, 11, "Application") == 0;
    const bool quarlen_tag = name.size() >= 17 && name.compare(7, 10, "QuarlenApp") == 0;
    if (!application_tag && !quarlen_tag) {
        Say("ERROR:  Deza Zaz Update File is not an update file.");
        return Refuse(kExitFirmware);
    }
    const bool force = input.cmdOptionExists("-f");
    if (rx_file && !Vorq.firmware_is_rx) {
        Say("ERROR:  Attempt to load Deza Zaz RX Update into TX Module.");
        return Refuse(kExitFirmware);
    }
    if (tx_file && Vorq.firmware_is_rx) {
        Say("ERROR:  Attempt to load Deza Zaz TX Update into RX Module.");
        return Refuse(kExitFirmware);
    }
    if (quarlen_tag && !Vorq.quarlen_tx && !force) {
        Say("ERROR:  Attempt to load Deza Zaz Quarlen TX Update in to Dranvel TX Module.");
        return Refuse(kExitFirmware);
    }
    if (application_tag && Vorq.quarlen_tx && !force) {
        Say("ERROR:  Attempt to load Deza Zaz Dranvel TX Update in to Quarlen TX Module.");
        return Refuse(kExitFirmware);
    }
    if (HexIn.ImportHexFile(name) != 0) {
        Say("ERROR:  Hex File Import detected error in " + name + ".");
        return Refuse(kExitFirmware);
    }
    // The update erases the whole flash first: a file without a byte to
    // write would leave it empty.
    if (!HasDataToWrite(HexIn)) {
        Say("ERROR:  Hex File does not have any Data Records.");
        return Refuse(kExitFirmware);
    }
    std::string outside;
    if (FindRecordOutsideFlash(HexIn, outside)) {
        Say(outside);
        return Refuse(kExitFirmware);
    }
    if (!Vorq.BB_Update(HexIn)) {
        Say("Deza Zaz Firmware Update Failed.");
        return Refuse(kExitFirmware);
    }
    if (input.cmdOptionExists("-v"))
        Say("Deza Zaz Firware Update Success.");
    return kGoOn;
}

// "-j": update the FPGA configuration from a JEDEC fuse file.
int ConfigurationUpdateRequest(const InputParser &input)
{
    const std::string name = input.getCmdOption("-j");
    if (name.empty()) {
        Say("ERROR:  FPGA Configuration File Name missing.");
        return kGoOn;
    }
    // "vorq_src" files configure TX modules, "vorq_sink" files RX modules.
    const bool tx_file = name.compare(0, 8, "vorq_src") == 0;
    const bool rx_file = name.compare(0, 9, "vorq_sink") == 0;
    if (!tx_file && !rx_file) {
        Say("ERROR:  FPGA Update Filename is incorrect.");
        return Refuse(kExitConfiguration);
    }
    if (rx_file && !Vorq.fpga_is_rx) {
        Say("ERROR:  Attempt to load FPGA RX Update into TX Module.");
        return Refuse(kExitConfiguration);
    }
    if (tx_file && Vorq.fpga_is_rx) {
        Say("ERROR:  Attempt to load FPGA TX Update into RX Module.");
        return Refuse(kExitConfiguration);
    }
    if (JedecIn.ImportJedecFile(name) != 0) {
        Say("ERROR:  Jedec File Import detected error in " + name + ".");
        Say("FPGA Configuration Update Aborted.");
        return Refuse(kExitConfiguration);
    }
    DuplicateUserCode = JedecIn.user_code_present &&
                        std::equal(JedecIn.user_code, JedecIn.user_code + 4, Vorq.fpga_version);
    if (DuplicateUserCode) {
        Say("Update FPGA detected New Version same as Old Version.");
        Say("FPGA update not necessary.");
    }
    if (!JedecIn.user_code_present) {
        Say("ERROR:  JEDEC File does not have FPGA Version Information.");
        return Refuse(kExitConfiguration);
    }
    // The update erases the configuration memory first: an image without a
    // fuse row, whether its fuse list is empty or missing (a truncated file,
    // another format), would leave it empty or put the FPGA in configuration
    // mode for nothing.
    if (JedecIn.fuse_line_count == 0) {
        Say("ERROR:  JEDEC File does not have any Fuse Lines.");
        Say("FPGA Configuration Update Aborted.");
        return Refuse(kExitConfiguration);
    }
    if (DuplicateUserCode && !input.cmdOptionExists("-f"))
        return kGoOn;
    if (!Vorq.FPGA_Update(JedecIn)) {
        Say("ERROR:  FPGA Configuration Update Failed.");
        return Refuse(kExitConfiguration);
    }
    if (input.cmdOptionExists("-v"))
        Say("Update FPGA Configuration Success.");
    return kGoOn;
}

} // namespace

// ---------------------------------------------------------------------------
// Operating-mode names

namespace {

// Chosen afresh on every call: the kind follows the firmware last read.
const std::map<std::string, uint8_t> &ModeMapOfModule()
{
    return Vorq.firmware_is_rx ? Mode_Name2Code_RX : Mode_Name2Code_TX;
}

} // namespace

void DumpModeMap()
{
    Say("Available Modes");
    Say("Mode Name:");
    for (const auto &entry : ModeMapOfModule())
        Say("  " + entry.first);
    Say("Available Mode Map Complete.");
}

bool CheckModeName(std::string name)
{
    if (name.empty())
        return false;
    return ModeMapOfModule().count(name) != 0;
}

bool UpdateMode(std::string name)
{
    if (!CheckModeName(name))
        return false;
    const uint8_t code = ModeMapOfModule().at(name);
    const uint8_t mode_field[3] = {VorqProtocol::kModeMarker, code, static_cast<uint8_t>(~code)};
    return Vorq.Vorq_SetMode(mode_field);
}

int main(int argc, char **argv)
{
    InputParser input(argc, argv);
    if (input.noCmdOption() || input.cmdOptionExists("-h")) {
        PrintOptions();
        return 0;
    }

    if (!Vorq.VorqOpen()) {
        Say("Could not open Vorq Device.");
        return kExitNotOpened;
    }
    if (input.cmdOptionExists("-v"))
        Say("Successful Vorq Open.");
    TakeExitCode(input);

    sBB_Version = Vorq.BB_Version();
    sFPGA_Version = Vorq.FPGA_Version();
    if (Vorq.fpga_is_rx != Vorq.firmware_is_rx) {
        Say(Vorq.firmware_is_rx ? "ERROR:  Deza Zaz RX Firmware with FPGA TX Configuration."
                                : "ERROR:  Deza Zaz TX Firmware with FPGA RX Configuration.");
        return Refuse(kExitKindMismatch);
    }
    sReadSerialNumber = Vorq.Vorq_SerialNumber();
    sReadLabelNumber = Vorq.Vorq_LabelNumber();

    if (input.cmdOptionExists("-i"))
        PrintModuleInformation();
    if (input.cmdOptionExists("-d") && !Vorq.Vorq_DumpEeprom())
        Say("Error:  EEPROM Dump Failed.");
    if (input.cmdOptionExists("-qt") && !Vorq.quarlen_tx) {
        Say("ERROR:  This is not a Vorq Quarlen TX Module.");
        return Refuse(kExitNotQuarlen);
    }

    if (input.cmdOptionExists("-l")) {
        const int exit_code = LabelNumberRequest(input);
        if (exit_code != kGoOn)
            return exit_code;
    }
    if (input.cmdOptionExists("-x")) {
        const int exit_code = FirmwareUpdateRequest(input);
        if (exit_code != kGoOn)
            return exit_code;
    }
    if (input.cmdOptionExists("-j")) {
        const int exit_code = ConfigurationUpdateRequest(input);
        if (exit_code != kGoOn)
            return exit_code;
    }

    if (input.cmdOptionExists("-v"))
        PrintClosingListing();
    Vorq.VorqClose();
    return iExitCode;
}
