// The EEPROM writers against the simulated module linked in directly: the
// commands that reach the module, what its EEPROM holds afterwards, and the
// lines the writers print.

#include "TestFiles.h"
#include "device/VorqDevice.h"
#include "sim/SimModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Printed when the module refuses an exchange; the fault scripts here cause it with a 0x90 reply
// byte.
const std::string kNakLine = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n";
// Printed once for each exchange tried with no open device.
const std::string kNotOpenLine = "Deza Zaz command failed:  HID not open.\n";

// A fresh module with the given state and a device connected to it; stdout
// is captured from the start so every line a writer prints can be checked.
struct Bench {
    VorqDevice dev{};
    // Capture starts after opening, so connection messages are not included. Output() ends the
    // capture, so each Bench calls it once.
    explicit Bench(const std::string &state, bool open = true)
    {
        TheSimModule().Reset();
        EXPECT_TRUE(TheSimModule().LoadStateText(state));
        if (open) {
            EXPECT_TRUE(dev.VorqOpen());
        }
        testing::internal::CaptureStdout();
    }
    ~Bench()
    {
        dev.VorqClose();
        EXPECT_EQ(TheSimModule().protocol_faults, std::vector<std::string>{});
    }
    // Returns everything printed since the constructor and ends the capture.
    std::string Output() const { return testing::internal::GetCapturedStdout(); }
};

// The EEPROM commands the module received, in order: "T20" sets address
// 0x20, "U4" writes four bytes, "V16" reads sixteen.
std::string Trace()
{
    // Each report is decoded from its command byte at position 3. Byte 2 is the frame length
    // including the command, so a 0x55 frame of length 5 gives "U4", while the address of "T" and
    // the count of "V" come from byte 4.
    std::string trace;
    char word[8];
    for (const auto &report : TheSimModule().received) {
        const int data_count = report[2] - 1;
        if (report[3] == 0x54)
            std::snprintf(word, sizeof word, "T%02X", report[4]);
        else if (report[3] == 0x55)
            std::snprintf(word, sizeof word, "U%d", data_count);
        else if (report[3] == 0x56)
            std::snprintf(word, sizeof word, "V%d", report[4]);
        else
            std::snprintf(word, sizeof word, "?%02X", report[3]);
        trace += (trace.empty() ? "" : " ") + std::string(word);
    }
    return trace;
}

// The index wraps at 0xFF, which lets the check follow a run that goes past the last address, as
// the WriteEeprom wrap case does.
std::string Eeprom(int address, int count)
{
    std::string bytes;
    for (int i = 0; i < count; i++)
        bytes += static_cast<char>(TheSimModule().eeprom[(address + i) & 0xFF]);
    return bytes;
}

// Old bytes in the label block, so that bytes a write leaves alone show.
const std::string kOldLabelBlock(24, '\xEE');
// 16 bytes cover the serial block from 16 to 31.
const std::string kOldSerialBlock(16, '\xEE');

} // namespace

// A label of 4 to 23 bytes is written with a CR after it. Up to 16 bytes go from 32, each followed
// by a new address and a read-back of that part, and the rest go from 48. Sixteen 'A's plus CR
// make 17 bytes: sixteen at 32, then the CR alone at 48 ("T30 U1 T30 V1"). The writer does not
// check the characters, so control bytes and 0xFF are stored and only the reader rejects them.
TEST(SetLabelNumber, WritesTextAndCrInPartsFrom32And48)
{
    struct Case {
        const char *what;
        std::string label;
        bool ok;
        const char *trace;
        std::string read_back; // what the label reader makes of it afterwards
    };
    const Case cases[] = {
        {"empty", "", false, "", ""},
        {"three bytes", "ABC", false, "", ""},
        {"four bytes", "ABCD", true, "T20 U4 U1 T20 V5", "ABCD"},
        {"fifteen bytes fill the first part exactly", Chars(15, 'A'), true,
         "T20 U4 U4 U4 U4 T20 V16", Chars(15, 'A')},
        {"sixteen bytes leave the CR alone for 48", Chars(16, 'A'), true,
         "T20 U4 U4 U4 U4 T20 V16 T30 U1 T30 V1", Chars(16, 'A')},
        {"twenty-three bytes", Chars(23, 'A'), true, "T20 U4 U4 U4 U4 T20 V16 T30 U4 U4 T30 V8",
         Chars(23, 'A')},
        {"twenty-four bytes", Chars(24, 'A'), false, "", ""},
        {"blank inside", "AB CD", true, "T20 U4 U2 T20 V6", "AB CD"},
        {"control byte",
         std::string("AB\x01"
                     "CD"),
         true, "T20 U4 U2 T20 V6", ""},
        {"CR after four", "ABCD\rEFG", true, "T20 U4 U4 U1 T20 V9", "ABCD"},
        {"LF before four", "AB\nCDEF", true, "T20 U4 U4 T20 V8", ""},
        {"0xFF bytes", std::string(4, '\xFF'), true, "T20 U4 U1 T20 V5", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The label area starts as 0xEE bytes, so the expectation shows both what was written and
        // which old bytes stayed.
        Bench bench(EepromLine(32, kOldLabelBlock));
        EXPECT_EQ(bench.dev.Vorq_SetLabelNumber(c.label), c.ok);
        EXPECT_EQ(bench.Output(), "");
        EXPECT_EQ(Trace(), c.trace);
        // A refused label writes nothing, so the block must still equal the old one.
        const std::string written = c.ok ? c.label + "\r" : "";
        EXPECT_EQ(Eeprom(32, 24), Overlay(kOldLabelBlock, written));
        EXPECT_EQ(bench.dev.Vorq_LabelNumber(), c.read_back);
    }
}

// Each failure ends the write at that point and returns false. A read-back that differs from what
// was sent fails with nothing printed. A second-part failure leaves the first 16 bytes in place.
// The third address frame (@3) is the one for 48, after the two for 32.
TEST(SetLabelNumber, StopsAtTheFirstFailureAndKeepsWhatWasWritten)
{
    const std::string label = Chars(20, 'A'); // 21 label bytes: 16 from 32, 5 from 48
    const std::string first_part = Overlay(kOldLabelBlock, Chars(16, 'A'));
    const std::string full = Overlay(kOldLabelBlock, label + "\r");
    struct Case {
        const char *what;
        std::string state;
        const char *trace;
        std::string block;
        std::string output;
    };
    const Case cases[] = {
        {"address refused", "fault reply bb:54@1 0x90", "T20", kOldLabelBlock, kNakLine},
        {"first frame refused", "fault reply bb:55@1 0x90", "T20 U4", kOldLabelBlock, kNakLine},
        {"read-back refused", "fault reply bb:56@1 0x90", "T20 U4 U4 U4 U4 T20 V16", first_part,
         kNakLine},
        {"stored differently", "eeprom_write_corrupt 21", "T20 U4 U4 U4 U4 T20 V16",
         Overlay(first_part, "A\xBD"), ""},
        {"read back differently", "eeprom_read_corrupt 2F", "T20 U4 U4 U4 U4 T20 V16", first_part,
         ""},
        {"second part stored differently: first part stays", "eeprom_write_corrupt 31",
         "T20 U4 U4 U4 U4 T20 V16 T30 U4 U1 T30 V5", Overlay(full, Chars(17, 'A') + "\xAD"), ""},
        {"second address refused", "fault reply bb:54@3 0x90", "T20 U4 U4 U4 U4 T20 V16 T30",
         first_part, kNakLine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(EepromLine(32, kOldLabelBlock) + c.state);
        EXPECT_FALSE(bench.dev.Vorq_SetLabelNumber(label));
        EXPECT_EQ(bench.Output(), c.output);
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(Eeprom(32, 24), c.block);
    }
}

// A serial of 10 to 15 characters is written with a CR, and 0xFF pads the rest of the 16 bytes.
// For example, ten characters + CR = 11 bytes, followed by five 0xFF. It always goes as four
// frames of four from 0x10, with no read-back, and characters are not checked.
TEST(SetSerialNumber, FillsTheWholeBlockWithoutReadBack)
{
    struct Case {
        const char *what;
        std::string serial;
        bool ok;
        std::string block;
        std::string read_back;
    };
    const Case cases[] = {
        {"empty", "", false, kOldSerialBlock, ""},
        {"nine bytes", "VQ2411038", false, kOldSerialBlock, ""},
        {"ten bytes", "VQ24110387", true, std::string("VQ24110387\r\xFF\xFF\xFF\xFF\xFF"),
         "VQ24110387"},
        {"fifteen bytes", "VQ2411038712345", true, "VQ2411038712345\r", "VQ2411038712345"},
        {"sixteen bytes", "VQ24110387123456", false, kOldSerialBlock, ""},
        {"hyphen is written all the same", "VQ-2411038", true,
         std::string("VQ-2411038\r\xFF\xFF\xFF\xFF\xFF"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(EepromLine(16, kOldSerialBlock));
        EXPECT_EQ(bench.dev.Vorq_SetSerialNumber(c.serial), c.ok);
        EXPECT_EQ(bench.Output(), "");
        EXPECT_EQ(Trace(), c.ok ? "T10 U4 U4 U4 U4" : "");
        EXPECT_EQ(Eeprom(16, 16), c.block);
        EXPECT_EQ(bench.dev.Vorq_SerialNumber(), c.read_back);
    }
}

// The second frame is refused, so only the first four bytes, "VQ24", are stored and the rest keep
// their old values.
TEST(SetSerialNumber, FailedFrameLeavesEarlierFramesWritten)
{
    Bench bench(EepromLine(16, kOldSerialBlock) + "fault reply bb:55@2 0x90");
    EXPECT_FALSE(bench.dev.Vorq_SetSerialNumber("VQ24110387"));
    EXPECT_EQ(bench.Output(), kNakLine);
    EXPECT_EQ(Trace(), "T10 U4 U4");
    EXPECT_EQ(Eeprom(16, 16), Overlay(kOldSerialBlock, "VQ24"));
}

// The text is two hex digits of count, two of address, then exactly count bytes as hex in either
// case. For example, "0630010203040506" writes six bytes at 0x30 as frames of 4 and 2. A wrong
// length, a non-hex digit or a blank refuses the whole text before anything is sent. A count of 0
// still sets the address and succeeds.
TEST(WriteEeprom, HexTextGivesCountAddressAndBytes)
{
    struct Case {
        std::string text;
        bool ok;
        const char *trace;
        int address;
        std::string bytes;
    };
    const Case cases[] = {
        {"0210ABCD", true, "T10 U2", 0x10, "\xAB\xCD"},
        {"0210abcd", true, "T10 U2", 0x10, "\xAB\xCD"},
        {"0210ABC", false, "", 0x10, std::string(2, '\0')},
        {"0210ABCG", false, "", 0x10, std::string(2, '\0')},
        {"0210ABCDEF", false, "", 0x10, std::string(3, '\0')},
        {"0210 ABCD", false, "", 0x10, std::string(2, '\0')},
        {"02", false, "", 0, ""},
        {"", false, "", 0, ""},
        {"00FF", true, "TFF", 0xFF, std::string(1, '\0')},
        {"0630"
         "010203040506",
         true, "T30 U4 U2", 0x30, "\x01\x02\x03\x04\x05\x06"},
        {"0630"
         "0102030405",
         false, "", 0x30, std::string(6, '\0')},
        {"1000" + std::string(32, 'e'), true, "T00 U4 U4 U4 U4", 0, std::string(16, '\xEE')},
        // Past the last address the run is sent as it is; this module wraps.
        {"02FF1122", true, "TFF U2", 0xFF, "\x11\x22"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // An empty state leaves the EEPROM at its reset contents, which read as zeros in the
        // refused cases' byte checks.
        Bench bench("");
        EXPECT_EQ(bench.dev.WriteEeprom(c.text), c.ok);
        EXPECT_EQ(bench.Output(), "");
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(Eeprom(c.address, static_cast<int>(c.bytes.size())), c.bytes);
    }
}

// SetMode reads and prints the current mode, then checks the proposed field (marker 0x61 and code
// plus inverse = 0xFF). If the field passes, it writes the field, reads it back and compares, then
// reads and prints the mode again. A refused field stops after the first read. A differing
// read-back fails silently before the final print.
TEST(SetMode, CurrentModeBeforeAndAfterAndReadBack)
{
    const std::string on_normal =
        "Current Vorq Mode is:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
        "Enabled).\n\n";
    const std::string off_normal =
        "Current Vorq Mode is:  TX Module (Temp Comp Off):  Normal Mode (Open Fiber Control "
        "Enabled).\n\n";
    const std::string refused = "Proposed new Vorq Mode is not properly formatted.\n";
    const char *const all_commands = "T00 V3 T00 U3 T00 V3 T00 V3";
    struct Case {
        const char *what;
        bool rx;
        std::string fault;
        std::string field;
        bool ok;
        const char *trace;
        std::string stored;
        std::string output;
    };
    const Case cases[] = {
        {"written and read back", false, "", "\x61\x80\x7F", true, all_commands, "\x61\x80\x7F",
         on_normal + off_normal},
        {"any code with its inverse", false, "", "\x61\x46\xB9", true, all_commands, "\x61\x46\xB9",
         on_normal + "Current Vorq Mode is:  TX Module (Temp Comp On):   Unknown Test Mode.\n"},
        {"RX texts", true, "", "\x61\x05\xFA", true, all_commands, "\x61\x05\xFA",
         "Current Vorq Mode is:  RX Module:   Normal Mode (Open Fiber Control Enabled).\n"
         "Current Vorq Mode is:  RX Module:   Test Mode with only 10-MBit Laser On.\n"},
        {"not-initialised pattern", false, "", "\xFF\xFF\xFF", false, "T00 V3", "",
         on_normal + refused},
        {"wrong marker", false, "", "\x60\x80\x7F", false, "T00 V3", "", on_normal + refused},
        {"wrong inverse", false, "", "\x61\x80\x80", false, "T00 V3", "", on_normal + refused},
        {"stored differently", false, "eeprom_write_corrupt 01", "\x61\x80\x7F", false,
         "T00 V3 T00 U3 T00 V3", "\x61\x7F\x7F", on_normal},
        {"read-back refused", false, "fault reply bb:56@3 0x90", "\x61\x80\x7F", false,
         "T00 V3 T00 U3 T00 V3", "\x61\x80\x7F", on_normal + kNakLine},
        // The reader's fault line comes before the label it fills.
        {"current mode unreadable", false, "fault reply bb:56@2 0x90", "\x61\x80\x7F", true,
         all_commands, "\x61\x80\x7F", kNakLine + "Current Vorq Mode is:  \n" + off_normal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Normal mode to start with; the firmware version read first tells
        // the kind the mode texts are decoded for.
        const std::string start = c.rx ? "\x61\x80\x7F" : "\x61\xC0\x3F";
        const std::string firmware = c.rx ? "\x85\x00\x02\x00" : "\x05\x01\x0A\xFF";
        // Mode field at 0 and firmware version at 4 are preset together.
        Bench bench(EepromLine(0, start) + EepromLine(4, firmware) + c.fault);
        bench.dev.BB_Version();
        // Only the reports are cleared. The fault occurrence counts still include the version
        // read, so @2 hits the first mode read and @3 the read-back.
        TheSimModule().received.clear();
        // SetMode takes a pointer to the three field bytes.
        const std::vector<uint8_t> field(c.field.begin(), c.field.end());
        EXPECT_EQ(bench.dev.Vorq_SetMode(field.data()), c.ok);
        EXPECT_EQ(bench.Output(), c.output);
        EXPECT_EQ(Trace(), c.trace);
        // Where nothing is written, or the write is refused, the field must keep its starting
        // value.
        EXPECT_EQ(Eeprom(0, 3), c.stored.empty() ? start : c.stored);
    }
}

// Each writer prints one not-open line and sends nothing. SetMode's failed current-mode read still
// prints its label with an empty mode, and its next exchange fails with a second not-open line.
TEST(Writers, WithoutConnectionSendNothing)
{
    const uint8_t mode[3] = {0x61, 0x80, 0x7F};
    Bench bench("", false);
    EXPECT_FALSE(bench.dev.Vorq_SetLabelNumber("ABCD"));
    EXPECT_FALSE(bench.dev.Vorq_SetSerialNumber("VQ24110387"));
    EXPECT_FALSE(bench.dev.WriteEeprom("0210ABCD"));
    EXPECT_FALSE(bench.dev.Vorq_SetMode(mode));
    EXPECT_EQ(bench.Output(), kNotOpenLine + kNotOpenLine + kNotOpenLine + kNotOpenLine +
                                  "Current Vorq Mode is:  \n" + kNotOpenLine);
    EXPECT_EQ(Trace(), "");
}
