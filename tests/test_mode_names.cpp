// The operating-mode names of the front end: the two maps, the listing, the
// name check and the mode change by name, against the simulated module
// linked in directly.

#include "cli/ModeNames.h"
#include "device/VorqDevice.h"
#include "sim/SimModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// One device shared by every test here. The fixture's TearDown closes it and clears
// firmware_is_rx, so each test starts from a closed TX view.
extern VorqDevice Vorq; // the front end's one module

namespace {

using ModeTable = std::vector<std::pair<std::string, uint8_t>>;

// Each name with its code, in std::map key order. There '_' sorts before lower-case letters, so
// No_Low_Speed_Mode comes before Normal. Each Temp_Comp_Off variant is its partner's code without
// the 0x40 bit, as in 0xC0 and 0x80.
const ModeTable kTxModes = {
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
// The RX map holds only two of the TX names, with Normal under a different code than on TX.
const ModeTable kRxModes = {
    {"Normal", 0x80},
    {"Only_Low_Speed", 0x05},
};

// Copies the map into a vector in its iteration order, so the comparison checks the key order as
// well as the pairs.
ModeTable Entries(const std::map<std::string, uint8_t> &map)
{
    return ModeTable(map.begin(), map.end());
}

// Builds one state line in upper-case hex: address 4 with bytes 05 01 0A FF gives "eeprom 04 05 01
// 0A FF" and a newline. The 8-byte buffer holds each byte's piece, a space and two digits, plus
// the NUL.
std::string EepromState(int address, const std::vector<uint8_t> &bytes)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", address);
    std::string line = std::string("eeprom ") + text;
    for (const uint8_t b : bytes) {
        std::snprintf(text, sizeof text, " %02X", b);
        line += text;
    }
    return line + "\n";
}

// The module of the given kind, opened through the front end's device, its
// firmware version read as main reads it first. Reports start counting after
// that read.
void OpenModule(bool rx, const std::string &extra = "")
{
    // Resets first, so no EEPROM contents or traffic from the previous case carry over.
    TheSimModule().Reset();
    // The mode field at addresses 0 to 2. Its third byte is the complement of the second (0x80 and
    // 0x7F), the form every field written in UpdateWritesTheNamedField takes too.
    const std::vector<uint8_t> mode = {0x61, 0x80, 0x7F};
    const std::vector<uint8_t> tx_version = {0x05, 0x01, 0x0A, 0xFF};
    const std::vector<uint8_t> rx_version = {0x85, 0x00, 0x02, 0x00};
    ASSERT_TRUE(TheSimModule().LoadStateText(EepromState(0, mode) +
                                             EepromState(4, rx ? rx_version : tx_version) + extra));
    ASSERT_TRUE(Vorq.VorqOpen());
    // Reading the version is what sets firmware_is_rx, which the next line checks against the kind
    // asked for.
    Vorq.BB_Version();
    ASSERT_EQ(Vorq.firmware_is_rx, rx);
    // Clearing the received traffic lets a test check what the call under test alone sent.
    TheSimModule().received.clear();
}

class ModeNames : public testing::Test {
protected:
    // Runs after every test and also checks that the module recorded no protocol fault during it.
    void TearDown() override
    {
        Vorq.VorqClose();
        Vorq.firmware_is_rx = false;
        EXPECT_EQ(TheSimModule().protocol_faults, std::vector<std::string>{});
    }
};

// Reads the mode field straight from the simulated EEPROM, with no traffic.
std::vector<uint8_t> ModeField()
{
    const uint8_t *e = TheSimModule().eeprom;
    return {e[0], e[1], e[2]};
}

} // namespace

TEST_F(ModeNames, MapsHoldTheNamesAndCodesInKeyOrder)
{
    EXPECT_EQ(Entries(Mode_Name2Code_TX), kTxModes);
    EXPECT_EQ(Entries(Mode_Name2Code_RX), kRxModes);
}

TEST_F(ModeNames, DumpListsTheNamesThatFitTheModuleWithoutAddressingIt)
{
    for (const bool rx : {false, true}) {
        SCOPED_TRACE(rx ? "RX" : "TX");
        Vorq.firmware_is_rx = rx;
        std::string expected = "Available Modes\nMode Name:\n";
        for (const auto &entry : rx ? kRxModes : kTxModes)
            expected += "  " + entry.first + "\n";
        expected += "Available Mode Map Complete.\n";
        testing::internal::CaptureStdout();
        DumpModeMap();
        // No connection is open: any command would print its fault line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
}

TEST_F(ModeNames, CheckMatchesWholeNamesOfTheFittingMap)
{
    struct Case {
        std::string name;
        bool on_tx;
        bool on_rx;
    };
    // Matching is whole-name and case-sensitive. TX holds Normal_Temp_Comp_OFF, so the "Off"
    // spelling fits neither map, and padded, shortened or empty names fail too.
    const Case cases[] = {
        {"Normal", true, true},
        {"Only_Low_Speed", true, true},
        {"Normal_Temp_Comp_OFF", true, false},
        {"Normal_Temp_Comp_Off", false, false},
        {"Only_780nm", true, false},
        {"No_Low_Speed_Mode_Temp_Comp_Off", true, false},
        {"normal", false, false},
        {" Normal", false, false},
        {"Normal ", false, false},
        {"Norm", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        // The flag is read on every call.
        Vorq.firmware_is_rx = false;
        EXPECT_EQ(CheckModeName(c.name), c.on_tx);
        Vorq.firmware_is_rx = true;
        EXPECT_EQ(CheckModeName(c.name), c.on_rx);
    }
}

TEST_F(ModeNames, UpdateWritesTheNamedField)
{
    struct Case {
        std::string name;
        bool rx;
        std::vector<uint8_t> field;
        std::string after; // the mode the module shows once it holds the field
    };
    // On TX the Normal text is followed by an extra newline, as the first case and the before text
    // show. The test-mode texts and the RX texts are not.
    const std::string tx_on = "TX Module (Temp Comp On):   ";
    const std::string tx_off = "TX Module (Temp Comp Off):  ";
    const std::string rx = "RX Module:   ";
    const std::string normal = "Normal Mode (Open Fiber Control Enabled).";
    // Every written field is 0x61, the map's code, then the code's complement. For example,
    // Only_850nm has code 0x44, so its field is 61 44 BB.
    const Case cases[] = {
        {"Normal", false, {0x61, 0xC0, 0x3F}, tx_on + normal + "\n"},
        {"Normal", true, {0x61, 0x80, 0x7F}, rx + normal},
        {"Only_Low_Speed",
         false,
         {0x61, 0x05, 0xFA},
         tx_off + "Test Mode with only 10-MBit Laser On."},
        {"Only_Low_Speed", true, {0x61, 0x05, 0xFA}, rx + "Test Mode with only 10-MBit Laser On."},
        {"No_Low_Speed_Mode_Temp_Comp_Off",
         false,
         {0x61, 0x00, 0xFF},
         tx_off + "Test Mode with All High Speed Lasers On."},
        {"Only_850nm", false, {0x61, 0x44, 0xBB}, tx_on + "Test Mode with only 850nm Laser On."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + (c.rx ? " on RX" : " on TX"));
        OpenModule(c.rx);
        // Every case starts from field 61 80 7F, which TX shows as Normal with temperature
        // compensation off and RX shows as Normal.
        const std::string before = c.rx ? rx + normal : tx_off + normal + "\n";
        testing::internal::CaptureStdout();
        EXPECT_TRUE(UpdateMode(c.name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Current Vorq Mode is:  " + before + "\nCurrent Vorq Mode is:  " + c.after +
                      "\n");
        EXPECT_EQ(ModeField(), c.field);
        // Closed here because the next case's OpenModule opens it again.
        Vorq.VorqClose();
    }
}

TEST_F(ModeNames, UpdateRefusesUnfittingNamesSilently)
{
    // Names outside the map of the module's kind: Only_780nm on RX, the lower-case "Off" spelling
    // on TX, the empty name, and NORMAL on RX.
    const std::pair<std::string, bool> cases[] = {
        {"Only_780nm", true}, {"Normal_Temp_Comp_Off", false}, {"", false}, {"NORMAL", true}};
    for (const auto &[name, rx] : cases) {
        SCOPED_TRACE("'" + name + "'");
        OpenModule(rx);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(UpdateMode(name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The name is refused before any command is sent, so not even the current mode is read.
        EXPECT_TRUE(TheSimModule().received.empty());
        EXPECT_EQ(ModeField(), std::vector<uint8_t>({0x61, 0x80, 0x7F}));
        Vorq.VorqClose();
    }
}

TEST_F(ModeNames, UpdateShowsTheModeBeforeAndAfter)
{
    OpenModule(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(UpdateMode("Only_Low_Speed"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Current Vorq Mode is:  RX Module:   Normal Mode (Open Fiber Control Enabled).\n"
              "Current Vorq Mode is:  RX Module:   Test Mode with only 10-MBit Laser On.\n");
}

// The corruption keeps the field from reading back as written. UpdateMode returns false, and only
// the before line is printed, with no after line.
TEST_F(ModeNames, UpdateFailsWhenTheFieldDoesNotReadBack)
{
    OpenModule(false, "eeprom_write_corrupt 02");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UpdateMode("Normal"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Current Vorq Mode is:  TX Module (Temp Comp Off):  Normal Mode (Open Fiber "
              "Control Enabled).\n\n");
}
