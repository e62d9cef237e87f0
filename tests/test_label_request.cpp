// "-l" end to end: the real tool with the simulated module preloaded; the
// lines, the exit code and the label block the module holds afterwards.

#include "SimRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Printed when the module answers a command with NAK. The cases that inject a 0x90 fault reply
// expect it ahead of their own line.
const std::string kNakLine = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n";
// Printed when a label is already stored and -f is not given. Each such case exits with 3 and
// leaves the block as it was, even when the new value equals the stored one.
const std::string kAlreadySet =
    "ERROR:  Label Number already set.\nUse '-f' to option overwrite Label Number.\n";
// Printed when the label write is refused, the value's length is out of range, or the read-back
// differs. Each such case exits with 3.
const std::string kFailed = "Error:  Vorq set Label Number failed.\n";
// Printed when -l has no value or an empty one. The run then goes on, so the exit code stays 0 or
// the one -ec sets, and -v still gets its closing listing.
const std::string kNoLabel = "Error: No Label Number present.\n";
const std::string kClosingListing = "FPGA Configuration Version:   00.01.02.03\n"
                                    "Deza Zaz Firmware Version:   05.01.0A.FF\n"
                                    "Serial Number:  VQ24110387\n"
                                    "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal "
                                    "Mode (Open Fiber Control Enabled).\n\n";

// The label block of TxQuarlenModule(), "TX-0042-A" and CR, and one without
// a valid label number.
const std::string kStoredBlock = std::string("TX-0042-A\r") + std::string(14, '\0');
// The added eeprom line puts 24 zero bytes over the label block, so the module holds no valid
// label and -l needs no -f.
const std::string kNoLabelModule = TxQuarlenModule() + EepromLine(32, std::string(24, '\0'));

// The 24 bytes at EEPROM address 32 after the run, as a string so embedded NUL bytes take part in
// the comparison.
std::string LabelBlock(const SimResult &r)
{
    const std::vector<uint8_t> bytes = r.Eeprom(32, 24);
    return std::string(bytes.begin(), bytes.end());
}

// True when the traffic keys hold bb:55, the key whose faulted reply makes the label write fail in
// the cases below.
bool SentWrite(const SimResult &r)
{
    return r.Keys().find("bb:55") != std::string::npos;
}

} // namespace

TEST(LabelRequest, LinesExitCodesAndStoredLabel)
{
    struct Case {
        const char *what;
        std::string state;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string block; // bytes 32..55 afterwards
    };
    // Worked lengths: 23 characters plus the CR fill the 24-byte block exactly, while 24
    // characters, like three, fail and leave the block zero. With -f, NEW-LBL and its CR cover
    // only 8 bytes, so the stored A and CR after them remain. A refusal's exit code 3 wins over
    // -ec, while a missing value leaves -ec's code in place.
    const Case cases[] = {
        {"no value: the run goes on",
         TxQuarlenModule(),
         {"-ec", "7", "-l"},
         7,
         kNoLabel,
         kStoredBlock},
        {"empty value", TxQuarlenModule(), {"-l", ""}, 0, kNoLabel, kStoredBlock},
        {"no value, closing listing follows",
         TxQuarlenModule(),
         {"-v", "-l"},
         0,
         "Successful Vorq Open.\n" + kNoLabel + kClosingListing,
         kStoredBlock},
        {"already set", TxQuarlenModule(), {"-l", "NEW-LBL"}, 3, kAlreadySet, kStoredBlock},
        {"already set to the same value",
         TxQuarlenModule(),
         {"-l", "TX-0042-A"},
         3,
         kAlreadySet,
         kStoredBlock},
        {"already set, with '~' in it",
         TxQuarlenModule() + EepromLine(32, "TX-0042~A\r"),
         {"-l", "NEW-LBL"},
         3,
         kAlreadySet,
         Overlay(kStoredBlock, "TX-0042~A\r")},
        {"already set, -ec does not count",
         TxQuarlenModule(),
         {"-ec", "9", "-l", "NEW-LBL"},
         3,
         kAlreadySet,
         kStoredBlock},
        {"-f overwrites, rest of the block stays",
         TxQuarlenModule(),
         {"-l", "NEW-LBL", "-f"},
         0,
         "",
         Overlay(kStoredBlock, "NEW-LBL\r")},
        {"-v confirms before the closing listing",
         TxQuarlenModule(),
         {"-f", "-v", "-l", "NEW-LBL"},
         0,
         "Successful Vorq Open.\nUpdating Label Number.\n" + kClosingListing,
         Overlay(kStoredBlock, "NEW-LBL\r")},
        {"no valid label stored: no -f needed",
         kNoLabelModule,
         {"-l", "ABCD"},
         0,
         "",
         Overlay(std::string(24, '\0'), "ABCD\r")},
        {"stored label unreadable: no -f needed",
         TxQuarlenModule() + "fault reply bb:56@4 0x90",
         {"-l", "ABCD"},
         0,
         kNakLine,
         Overlay(kStoredBlock, "ABCD\r")},
        {"three characters", kNoLabelModule, {"-l", "ABC"}, 3, kFailed, std::string(24, '\0')},
        {"twenty-three characters", kNoLabelModule, {"-l", Chars(23)}, 0, "", Chars(23) + "\r"},
        {"twenty-four characters",
         kNoLabelModule,
         {"-l", Chars(24)},
         3,
         kFailed,
         std::string(24, '\0')},
        {"very long value", kNoLabelModule, {"-l", Chars(5000)}, 3, kFailed, std::string(24, '\0')},
        {"module refuses the write",
         TxQuarlenModule() + "fault reply bb:55@1 0x90",
         {"-f", "-l", "NEW-LBL"},
         3,
         kNakLine + kFailed,
         kStoredBlock},
        {"read back differs",
         TxQuarlenModule() + "eeprom_write_corrupt 22",
         {"-f", "-l", "NEW-LBL"},
         3,
         kFailed,
         Overlay(kStoredBlock, "NE\xA8-LBL\r")},
        {"second part read back differs",
         kNoLabelModule + "eeprom_read_corrupt 30",
         {"-l", Chars(20)},
         3,
         kFailed,
         Chars(20) + "\r" + std::string(3, '\0')},
    };
    // Each case starts from a fresh simulated module built from its own state, so a label written
    // by one case is never seen by the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimRun run(c.state);
        const SimResult r = run.Run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(LabelBlock(r), c.block);
        // Whether the run succeeds or fails, the last logged event must be the close. An empty log
        // gives an empty string rather than calling back() on it.
        EXPECT_EQ(r.log.empty() ? "" : r.log.back(), "close");
    }
}

// Bytes the label reader will not take are written all the same.
TEST(LabelRequest, WritesAnyBytesUnchanged)
{
    // Control bytes, a CR or LF inside the value, 0xFF bytes and an escape sequence. Each is
    // stored exactly as given, followed by one CR, with the rest of the block left zero.
    const std::string labels[] = {
        std::string("AB\x01\x7F"
                    "CD"),
        "ABCD\rEF",
        "AB\nCDEF",
        std::string(5, '\xFF'),
        std::string("\t\x1B[2J"),
    };
    for (const std::string &label : labels) {
        SCOPED_TRACE(testing::PrintToString(label));
        // A module with no valid label, so the write needs no -f.
        SimRun run(kNoLabelModule);
        const SimResult r = run.Run({"-l", label});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(LabelBlock(r), Overlay(std::string(24, '\0'), label + "\r"));
    }
}

// Whatever the order on the command line, a refused or failed "-l" ends the
// run: no update is tried and there is no closing listing.
TEST(LabelRequest, RefusalEndsTheRunBeforeTheUpdates)
{
    // These updates come before -l on the command line, yet the refused -l still stops the run
    // before any of them is tried.
    const std::vector<std::string> updates = {"-j", "vorq_src_x.jed", "-x", "VorqTx_QuarlenApp.hex",
                                              "-v"};
    struct Case {
        const char *what;
        std::string state;
        std::string label;
        std::string line;
    };
    const Case cases[] = {
        {"already set", TxQuarlenModule(), "NEW-LBL", kAlreadySet},
        {"write failed", kNoLabelModule, "ABC", kFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = updates;
        args.push_back("-l");
        args.push_back(c.label);
        SimRun run(c.state);
        const SimResult r = run.Run(args);
        // -v prints the opening line, but no closing listing follows the refusal.
        EXPECT_EQ(r.out, "Successful Vorq Open.\n" + c.line);
        EXPECT_EQ(r.exit_code, 3);
        // In neither case does a label write reach the module. The already-set refusal never sends
        // one, and the three-character value is turned down before any write is sent.
        EXPECT_FALSE(SentWrite(r));
        // Versions, serial number and label number read, nothing after.
        EXPECT_EQ(r.Keys(), "bb:54 bb:56 efb:C0 bb:54 bb:56 bb:54 bb:56 bb:54 bb:56");
        EXPECT_EQ(r.log.back(), "close");
    }
}
