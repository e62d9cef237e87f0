// The device layer against the simulated module linked in directly: report
// layouts, the exchange's fault lines, and the decoding of what the module
// tells about itself.

#include "TestFiles.h"
#include "device/VorqDevice.h"
#include "files/JedecParser.h"
#include "sim/SimModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The line printed when the module refuses an exchange; the fault scripts below produce it with a
// 0x90 reply byte.
const std::string kNakLine = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n";

// A fresh module with the given state, and a device connected to it.
struct Bench {
    // Value-initialised, so report positions no frame has written yet read as zero, which the
    // layout tests rely on.
    VorqDevice dev{};
    // Every Bench resets the one shared simulated module, so a second Bench built while another is
    // alive wipes the first one's state; the tests finish with the earlier Bench before making the
    // next. An empty state leaves the module at its reset contents, and open=false keeps the
    // device unconnected for the not-open paths.
    explicit Bench(const std::string &state = "", bool open = true)
    {
        TheSimModule().Reset();
        EXPECT_TRUE(TheSimModule().LoadStateText(state));
        if (open) {
            EXPECT_TRUE(dev.VorqOpen());
        }
    }
    // Closing here and then requiring an empty protocol_faults list makes every test also check
    // that no exchange broke a rule the simulator enforces.
    ~Bench()
    {
        dev.VorqClose();
        EXPECT_EQ(TheSimModule().protocol_faults, std::vector<std::string>{});
    }
    // Reports are numbered in the order the module received them; at() throws if fewer arrived,
    // which fails the test instead of reading past the end.
    const std::array<uint8_t, 65> &Report(std::size_t i) const
    {
        return TheSimModule().received.at(i);
    }
    std::size_t Reports() const { return TheSimModule().received.size(); }
};

// Turns a string into its bytes without a terminator, for comparing with what an EEPROM read
// returns.
Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace

// A Deza Zaz frame puts start at byte 1, length at byte 2, command at byte 3, and length minus one
// data bytes from byte 4; here that is 18 data bytes in positions 4 to 21.
TEST(Frames, DezaZazFrameTakesOnlyItsOwnPositions)
{
    Bench bench;
    // A 19-byte frame first, so the shorter one after it shows what stays.
    VorqDevice &dev = bench.dev;
    dev.bb_start = 0x24;
    dev.bb_length = 19;
    dev.bb_command = 0x77;
    // Length 19 counts the command byte, so 18 data bytes follow it.
    for (int i = 0; i < 18; i++)
        dev.bb_data[i] = static_cast<uint8_t>(0xA0 + i);
    dev.ExecDezaZazCmd();
    dev.bb_length = 1;
    dev.bb_command = 0x36;
    dev.ExecDezaZazCmd();

    // Report 0 is the 19-byte frame and report 1 the 1-byte frame, which carries only its command.
    const auto &longer = bench.Report(0);
    const auto &shorter = bench.Report(1);
    EXPECT_EQ(longer[0], 0);
    EXPECT_EQ(longer[1], 0x24);
    EXPECT_EQ(longer[2], 19);
    EXPECT_EQ(longer[3], 0x77);
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(longer[4 + i], 0xA0 + i);
    // Position 22 lies past the 18 data bytes and was never written, so it keeps the zero of the
    // freshly initialised device.
    EXPECT_EQ(longer[22], 0);
    EXPECT_EQ(shorter[2], 1);
    EXPECT_EQ(shorter[3], 0x36);
    // Stale bytes of the earlier frame still go out behind the short one.
    for (int i = 4; i < 22; i++)
        EXPECT_EQ(shorter[i], longer[i]);
}

// An EFB frame puts start, length, flags and opcode at bytes 1 to 4, then as many operands as the
// flags' low bits give, then the data for a write. In the two-operand case, bytes 1 to 10 hold
// 0x23, 4, 0x02, 0x70, 0x11, 0x22, 0, 1, 2, 3, and from byte 11 on the marker frame's bytes
// remain.
TEST(Frames, EfbLayouts)
{
    struct Case {
        const char *name;
        uint8_t length, flags;
        Bytes expected; // report bytes 1 onward that must hold
        // For the first case this is 24, so the stale loop, which stops before position 23, checks
        // nothing there.
        int stale_from; // first position that must still hold the previous report's byte
    };
    // With flags 0x83 the three operands fill bytes 5 to 7 and no data follows even though length
    // is 17, so position 8 onward must be untouched.
    const Case cases[] = {
        {"write, three operands, 16 bytes",
         16,
         0x03,
         {0x23, 16,   0x03, 0x70, 0x11, 0x22, 0x33, 0x00, 0x01, 0x02, 0x03, 0x04,
          0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
         24},
        {"write, two operands, 4 bytes",
         4,
         0x02,
         {0x23, 4, 0x02, 0x70, 0x11, 0x22, 0x00, 0x01, 0x02, 0x03},
         11},
        {"read sends no data", 17, 0x83, {0x23, 17, 0x83, 0x70, 0x11, 0x22, 0x33}, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        VorqDevice &dev = bench.dev;
        // Fill the report with a marker so untouched positions show.
        dev.bb_start = 0x24;
        dev.bb_length = 19;
        dev.bb_command = 0xEE;
        for (uint8_t &b : dev.bb_data)
            b = 0xEE;
        dev.ExecDezaZazCmd();
        dev.efb_start = 0x23;
        dev.efb_length = c.length;
        dev.efb_flags = c.flags;
        dev.efb_opcode = 0x70;
        dev.efb_operands[0] = 0x11;
        dev.efb_operands[1] = 0x22;
        dev.efb_operands[2] = 0x33;
        for (int i = 0; i < 16; i++)
            dev.efb_data[i] = static_cast<uint8_t>(i);
        dev.ExecVorqEfbCmd();
        // Report 1 is the EFB frame under test; each position is compared with report 0, the
        // marker frame.
        const auto &report = bench.Report(1);
        for (std::size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(report[1 + i], c.expected[i]) << "byte " << 1 + i;
        for (int i = c.stale_from; i < 23; i++)
            EXPECT_EQ(report[i], bench.Report(0)[i]) << "byte " << i;
    }
}

// Each fault script is aimed by frame kind, command byte and occurrence, so bb:54@1 hits the first
// Deza Zaz frame with command 0x54, which BB_EE_SetAddr sends. A reply byte that is neither the
// acknowledge nor 0x90 is printed in hex. A reply that returns nothing 1000 times, or a write that
// is unfinished 3 times, still ends in success.
TEST(Exchange, FaultLinesAndResults)
{
    struct Case {
        const char *fault;
        std::string line;
        bool result;
    };
    const Case cases[] = {
        {"", "", true},
        {"fault reply bb:54@1 0x90", kNakLine, false},
        {"fault reply bb:54@1 0x00",
         "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x00 INSTEAD\n", false},
        {"fault reply bb:54@1 0x41",
         "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x41 INSTEAD\n", false},
        {"fault read_fail bb:54@1", "!!!!:\tFAILED CALL TO hid_read():\tSimulated read failure\n",
         false},
        {"fault write_fail bb:54@1",
         "!!!!:\tFAILED CALL TO hid_write():\tSimulated write failure\n", false},
        {"fault read_zero bb:54@1 1000", "", true},
        {"fault write_zero bb:54@1 3", "", true},
        // The 5 s for the reply count from the finished write, not from the
        // first attempt: 400 attempts 10 ms apart leave it unfinished for 4 s
        // first, on the virtual clock.
        {"virtual_clock 1000\nfault write_zero bb:54@1 400\nfault late bb:54@1 4900", "", true},
        {"virtual_clock 1000\nfault write_zero bb:54@1 400\nfault late bb:54@1 5100",
         "!!!!:\tNO RESPONSE FROM MODULE WITHIN 5 SECONDS\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Bench bench(c.fault);
        // Capture starts after the Bench has opened the device, so only what the exchange itself
        // prints is compared.
        testing::internal::CaptureStdout();
        const bool result = bench.dev.BB_EE_SetAddr(0x10);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(result, c.result);
        // A failed write never reaches the module; nothing is sent twice.
        EXPECT_EQ(bench.Reports(),
                  std::string(c.fault).find("write_fail") != std::string::npos ? 0u : 1u);
    }
}

// Without a virtual clock the 10 ms waits are real, so three unfinished writes must take at least
// 30 ms of wall time and still deliver exactly one report.
TEST(Exchange, WriteNotFinishedIsRetriedEvery10ms)
{
    Bench bench("fault write_zero bb:54@1 3");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(bench.dev.BB_EE_SetAddr(1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
    EXPECT_EQ(bench.Reports(), 1u);
}

// Without a connection each kind of call prints one line naming its own path and returns failure:
// the Deza Zaz line for the EEPROM address, the Vorq EFB line for both EFB calls.
TEST(Exchange, NoConnection)
{
    Bench bench("", false);
    VorqDevice &dev = bench.dev;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.BB_EE_SetAddr(0));
    EXPECT_EQ(dev.ExecVorqEfbCmd(), 0);
    EXPECT_EQ(dev.OnlyXmtVorqEfbCmd(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Deza Zaz command failed:  HID not open.\n"
                                                      "Vorq EFB command failed:  HID not open.\n"
                                                      "Vorq EFB command failed:  HID not open.\n");
    EXPECT_EQ(bench.Reports(), 0u);
    // Closing twice, plus the Bench destructor's third close, must be harmless and leave the
    // handle null.
    dev.VorqClose();
    dev.VorqClose();
    EXPECT_EQ(dev.hid_handle, nullptr);
}

// CFG_Refresh sends an EFB frame with opcode 0x79 and expects no reply; even a failed write leaves
// it returning true with nothing printed.
TEST(Exchange, SendWithoutReplyIgnoresAFailedWrite)
{
    Bench bench("fault write_fail efb:79@1");
    VorqDevice &dev = bench.dev;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dev.CFG_Refresh());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// With no module present, opening fails and leaves no handle.
TEST(Open, NoModuleAndFailedNonblockingSwitch)
{
    Bench absent("present 0", false);
    EXPECT_FALSE(absent.dev.VorqOpen());
    EXPECT_EQ(absent.dev.hid_handle, nullptr);

    // Here the device opens, but switching it to non-blocking fails, so VorqOpen reports failure.
    Bench stubborn("nonblocking_fail 1", false);
    EXPECT_FALSE(stubborn.dev.VorqOpen());
    // The device stays open so that a later close closes it.
    EXPECT_NE(stubborn.dev.hid_handle, nullptr);
}

// Writes go out four bytes per frame, so the frame count rounds count/4 up: 9 bytes make 4+4+1 = 3
// frames, and 0 bytes make none but still succeed. Each run also counts the one address frame.
TEST(Eeprom, WritesGoInFramesOfFour)
{
    const std::pair<int, int> cases[] = {{0, 0}, {3, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {16, 4}};
    for (const auto &[count, frames] : cases) {
        SCOPED_TRACE(count);
        Bench bench;
        Bytes bytes;
        for (int i = 0; i < count; i++)
            bytes.push_back(static_cast<uint8_t>(0x30 + i));
        EXPECT_TRUE(bench.dev.BB_EE_SetAddr(0x40));
        EXPECT_TRUE(bench.dev.BB_EE_Write(bytes));
        EXPECT_EQ(bench.Reports(), 1u + frames);
        EXPECT_EQ(Bytes(TheSimModule().eeprom + 0x40, TheSimModule().eeprom + 0x40 + count), bytes);
    }
}

// The second data frame is refused, so the write stops there. The first frame's bytes 0x40 to 0x43
// are stored, and 0x44 keeps its reset value because the refused frame stored nothing.
TEST(Eeprom, RefusedFrameEndsTheWrite)
{
    Bench bench("fault reply bb:55@2 0x90");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bench.dev.BB_EE_SetAddr(0x40));
    EXPECT_FALSE(bench.dev.BB_EE_Write(Bytes(16, 0x5A)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNakLine);
    EXPECT_EQ(bench.Reports(), 3u); // the address and two frames
    EXPECT_EQ(TheSimModule().eeprom[0x43], 0x5A);
    EXPECT_EQ(TheSimModule().eeprom[0x44], 0x00);
}

// The 16 bytes preset at 0x20 come back in order once the address is set to 0x20.
TEST(Eeprom, ReadTakesReplyBytesByPosition)
{
    Bench bench(EepromLine(0x20, "ABCDEFGHIJKLMNOP"));
    EXPECT_TRUE(bench.dev.BB_EE_SetAddr(0x20));
    EXPECT_EQ(bench.dev.BB_EE_Read(16), Text("ABCDEFGHIJKLMNOP"));
    // This Bench resets the module again; a refused read returns an empty vector instead of
    // partial data.
    Bench refused("fault reply bb:56@1 0x90");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(refused.dev.BB_EE_Read(16).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNakLine);
}

// The version is the four EEPROM bytes at 4 to 7, printed as uppercase two-digit hex joined by
// dots. In these cases a first byte with 0x80 set marks RX firmware and never a Quarlen TX. Of the
// rest, 0x0D is the one that is not Quarlen.
TEST(Identity, FirmwareVersionAndKind)
{
    struct Case {
        Bytes version;
        std::string text;
        bool rx, quarlen;
    };
    const Case cases[] = {
        {{0x05, 0x01, 0x0A, 0xFF}, "05.01.0A.FF", false, true},
        {{0x75, 0x00, 0x00, 0x00}, "75.00.00.00", false, true},
        {{0x0D, 0x00, 0x00, 0x00}, "0D.00.00.00", false, false},
        {{0x01, 0x01, 0x00, 0x00}, "01.01.00.00", false, true},
        {{0x85, 0x01, 0x00, 0x00}, "85.01.00.00", true, false},
        {{0x80, 0x00, 0x00, 0x00}, "80.00.00.00", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Four bytes written at EEPROM address 4.
        Bench bench(EepromLine(4, std::string(c.version.begin(), c.version.end())));
        EXPECT_EQ(bench.dev.BB_Version(), c.text);
        EXPECT_EQ(bench.dev.firmware_is_rx, c.rx);
        EXPECT_EQ(bench.dev.quarlen_tx, c.quarlen);
    }
}

// A refused address gives only the NAK line. A refused read adds the empty-vector line, because
// the read returned no bytes.
TEST(Identity, FailedFirmwareVersionReads)
{
    const std::pair<const char *, std::string> cases[] = {
        {"fault reply bb:54@1 0x90", kNakLine},
        {"fault reply bb:56@1 0x90", kNakLine + "Error:  The Version Vector is empty.\n"},
    };
    for (const auto &[fault, lines] : cases) {
        Bench bench(std::string(fault) + "\n" + EepromLine(4, std::string("\x85\x01\x00\x00", 4)));
        // Both flags are set beforehand, so a failed read is seen to clear them and not merely
        // leave them false.
        bench.dev.firmware_is_rx = true;
        bench.dev.quarlen_tx = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(bench.dev.BB_Version(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
        EXPECT_FALSE(bench.dev.firmware_is_rx);
        EXPECT_FALSE(bench.dev.quarlen_tx);
    }
}

// The first FPGA_Version call succeeds and sets fpga_is_rx from the 0x80 first byte. The second C0
// frame is refused, so the call returns an empty string and clears the flag, but fpga_version
// keeps the four bytes of the last good read.
TEST(Identity, FpgaVersionKeepsLastGoodUserCode)
{
    Bench bench("fpga_user_code 80 12 34 56\nfault reply efb:C0@2 0x90");
    VorqDevice &dev = bench.dev;
    EXPECT_EQ(dev.FPGA_Version(), "80.12.34.56");
    EXPECT_TRUE(dev.fpga_is_rx);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.FPGA_Version(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNakLine);
    EXPECT_FALSE(dev.fpga_is_rx);
    EXPECT_EQ(Bytes(dev.fpga_version, dev.fpga_version + 4), (Bytes{0x80, 0x12, 0x34, 0x56}));
    EXPECT_EQ(bench.Report(0)[2], 5);    // four bytes wanted, plus one
    EXPECT_EQ(bench.Report(0)[3], 0x83); // a read with three operands
    EXPECT_EQ(bench.Report(0)[4], 0xC0);
}

// A serial number needs at least ten characters from 0-9, A-Z and a-z, ended by CR, LF or a blank,
// or sixteen such characters filling the block. Nine characters, or any other byte ending the run,
// give an empty result. For example, "VQ24110387\rXYZ" stops at the CR after ten characters and
// yields "VQ24110387".
TEST(Identity, SerialNumberRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"123456789\r", ""},
        {"1234567890\r", "1234567890"},
        {"1234567890\n", "1234567890"},
        {"1234567890 ", "1234567890"},
        {std::string("123456789012\xFF", 13), ""},
        {"1234567890-", ""},
        {"\xFF", ""},
        {"AbCdEfGh12345678", "AbCdEfGh12345678"},
        {"VQ24110387\rXYZ", "VQ24110387"},
        // The edges of the three ranges taken, and the neighbours just outside them.
        {"09AZaz0000\r", "09AZaz0000"},
        {"1234567890/\r", ""},
        {"1234567890:\r", ""},
        {"1234567890@\r", ""},
        {"1234567890[\r", ""},
        {"1234567890`\r", ""},
        {"1234567890{\r", ""},
    };
    for (const auto &[block, serial] : cases) {
        SCOPED_TRACE(block);
        // The 16-byte serial block starts at EEPROM address 16.
        Bench bench(EepromLine(16, block));
        EXPECT_EQ(bench.dev.Vorq_SerialNumber(), serial);
    }
}

// A label is at least four bytes from 0x20 to 0x7E, blanks included, ended by CR or LF or by
// filling all 24 bytes. A NUL, 0xFF or other control byte before the end gives an empty result.
TEST(Identity, LabelNumberRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"ABC\r", ""},
        {"ABCD\n", "ABCD"},
        {"AB CD\r", "AB CD"},
        {"ABCDEFGHIJKLMNOPQRSTUVW\r", "ABCDEFGHIJKLMNOPQRSTUVW"},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {std::string("ABCDE\0", 6), ""},
        {"ABCDE\xFF", ""},
        {"ABCDEFGHIJKLMNOP\r", "ABCDEFGHIJKLMNOP"},
        // 0x20 and 0x7E are the edges of the characters taken.
        {" BC~\r", " BC~"},
        {"ABCD\x1F\r", ""},
        {"ABCD\x7F\r", ""},
    };
    for (const auto &[block, label] : cases) {
        SCOPED_TRACE(block);
        Bench bench(EepromLine(32, block));
        EXPECT_EQ(bench.dev.Vorq_LabelNumber(), label);
    }
    // A failing read of bytes 48 to 55 loses a label wholly in 32 to 47.
    Bench bench(EepromLine(32, "ABCDEFGH\r") + "fault reply bb:56@2 0x90");
    testing::internal::CaptureStdout();
    EXPECT_EQ(bench.dev.Vorq_LabelNumber(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNakLine);
}

// The field at EEPROM 0 is a marker byte 0x61, a code, and the code's complement, so code plus
// inverse is 0xFF. All three 0xFF reads as not initialised; any other mismatch is invalid. On TX
// the cases read as: 0x40 set gives Temp Comp On, 0x80 set gives normal mode, and the other bits
// pick a test mode.
TEST(Identity, ModeTexts)
{
    struct Case {
        bool rx;
        Bytes field;
        std::string text;
    };
    // The two TX prefixes pad differently so the mode text starts in the same column; only the TX
    // normal-mode text ends with a newline.
    const std::string on = "TX Module (Temp Comp On):   ";
    const std::string off = "TX Module (Temp Comp Off):  ";
    const std::string normal = "Normal Mode (Open Fiber Control Enabled).";
    const Case cases[] = {
        {false,
         {0xFF, 0xFF, 0xFF},
         "Not Initialized ==> Normal Mode with Temperature Compensation Enabled."},
        {true,
         {0xFF, 0xFF, 0xFF},
         "Not Initialized ==> Normal Mode with Temperature Compensation Enabled."},
        {false,
         {0xFF, 0xFF, 0x00},
         "Mode Field Invalid ==> Normal Mode with Temperature Compensation Enabled."},
        {false,
         {0x60, 0x80, 0x7F},
         "Mode Field Invalid ==> Normal Mode with Temperature Compensation Enabled."},
        {false,
         {0x61, 0x80, 0x80},
         "Mode Field Invalid ==> Normal Mode with Temperature Compensation Enabled."},
        {false, {0x61, 0xC0, 0x3F}, on + normal + "\n"},
        {false, {0x61, 0x80, 0x7F}, off + normal + "\n"},
        {false, {0x61, 0xFF, 0x00}, on + normal + "\n"},
        {false, {0x61, 0x40, 0xBF}, on + "Test Mode with All High Speed Lasers On."},
        {false, {0x61, 0x01, 0xFE}, off + "Test Mode with only 780nm Laser On."},
        {false, {0x61, 0x42, 0xBD}, on + "Test Mode with only 800nm Laser On."},
        {false, {0x61, 0x03, 0xFC}, off + "Test Mode with only 825nm Laser On."},
        {false, {0x61, 0x44, 0xBB}, on + "Test Mode with only 850nm Laser On."},
        {false, {0x61, 0x0D, 0xF2}, off + "Test Mode with only 10-MBit Laser On."},
        {false, {0x61, 0x46, 0xB9}, on + "Unknown Test Mode."},
        {false, {0x61, 0x07, 0xF8}, off + "Unknown Test Mode."},
        {true, {0x61, 0x80, 0x7F}, "RX Module:   " + normal},
        {true, {0x61, 0x05, 0xFA}, "RX Module:   Test Mode with only 10-MBit Laser On."},
        {true, {0x61, 0xC0, 0x3F}, "RX Module:   Unknown Test Mode."},
        {true, {0x61, 0xFF, 0x00}, "RX Module:   Unknown Test Mode."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Bench bench(EepromLine(0, std::string(c.field.begin(), c.field.end())));
        // Set directly, since the mode text depends on the firmware kind and no version read
        // happens here.
        bench.dev.firmware_is_rx = c.rx;
        EXPECT_EQ(bench.dev.Vorq_Mode(), c.text);
    }
}

// Each row is "XX: " plus sixteen "XX " groups plus a newline, 4 + 48 + 1 = 53 characters.
// Printing 255 after the dump must give decimal, which shows the dump put the stream's number
// format back.
TEST(Dump, SixteenRowsAndTheConsoleFormatRestored)
{
    std::string state;
    Bytes all;
    for (int i = 0; i < 256; i++)
        all.push_back(static_cast<uint8_t>(i));
    state = EepromLine(0, std::string(all.begin(), all.end()));
    Bench bench(state);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bench.dev.Vorq_DumpEeprom());
    std::cout << 255 << std::endl;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 53), "00: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n");
    // 15 × 53 is where the last of the sixteen rows begins.
    EXPECT_EQ(out.substr(15 * 53), "F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n255\n");
}

// The dump prints each row's label before that row's exchanges, so a failure leaves the label
// without its bytes. A refused fourth address frame (row 0x30) follows three complete rows, so the
// output length matches the tail's modulo 53.
TEST(Dump, FailureLeavesTheRowOpen)
{
    const std::pair<const char *, std::string> cases[] = {
        {"fault reply bb:54@4 0x90", "30: " + kNakLine + "42\n"},
        {"fault reply bb:56@1 0x90", "00: " + kNakLine + "42\n"},
    };
    for (const auto &[fault, tail] : cases) {
        SCOPED_TRACE(fault);
        Bench bench(fault);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bench.dev.Vorq_DumpEeprom());
        // Printed after the failure to show that the stream's number format was restored on the
        // failing path too.
        std::cout << 42 << std::endl;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.size() % 53, tail.size() % 53);
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
}

// The front end refuses an image without a fuse list before the update; the
// update still refuses one itself after it has looked at the configuration
// mode, erases nothing and takes the FPGA out of that mode again.
TEST(ConfigUpdate, RefusesAnImageWithoutAFuseList)
{
    // One 16-byte configuration line is preset, so whether the update erased anything can be seen
    // afterward.
    Bench bench("fpga_cfg_line 0 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00\n");
    const auto image = std::make_unique<JedecParser>(); // zeroed: no fuse list read
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bench.dev.CFG_ProgramFPGA(*image));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The EFB opcode is at report byte 4, so this lists, in order, the commands the refusal path
    // sent: five in all.
    Bytes opcodes;
    for (std::size_t i = 0; i < bench.Reports(); i++)
        opcodes.push_back(bench.Report(i)[4]);
    EXPECT_EQ(opcodes, (Bytes{0x3C, 0x74, 0x3C, 0x26, 0xFF}));
    const SimFpga &fpga = TheSimModule().fpga;
    EXPECT_FALSE(fpga.cfg_mode);
    ASSERT_EQ(fpga.lines.size(), 1u);
    EXPECT_EQ(fpga.lines[0][0], 0x11);
    EXPECT_EQ(fpga.lines[0][15], 0x00);
}
