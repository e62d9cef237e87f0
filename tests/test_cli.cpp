// The main flow end to end: the real tool with the simulated module
// preloaded, checked by its output, its exit code and what reached the module.

#include "SimRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The option list the tool prints, byte for byte including its spelling, for no arguments or any
// -h.
const std::string kOptions =
    " '-h'                        Display this list.\n"
    " '-i'                        Disaplay Module Information.\n"
    " '-l' <LabelNumber>          Set Module Label Number.\n"
    " '-x' <FileName>             Use 'FileName' to program Deza Zaz Firmware Hex File.\n"
    " '-j' <FileName>             Use 'FileName' to program FPGA Configuration JEDEC File.\n";

// The -i listing of the Quarlen module, as TxQuarlenModule stores it in EEPROM and user code.
const std::string kQuarlenInfo =
    "FPGA Configuration Version:   00.01.02.03\n"
    "Deza Zaz Firmware Version:   05.01.0A.FF\n"
    "Serial Number:  VQ24110387\n"
    "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
    "Enabled).\n\n"
    "Label Number:  TX-0042-A\n";

// The same listing without the label line, as -v prints it at the end of a run.
const std::string kQuarlenClosing =
    "FPGA Configuration Version:   00.01.02.03\n"
    "Deza Zaz Firmware Version:   05.01.0A.FF\n"
    "Serial Number:  VQ24110387\n"
    "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
    "Enabled).\n\n";

// What the tool prints when a command is answered with a NAK.
const std::string kNak = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n";

std::string DumpRows(int rows)
{
    // The realistic module's EEPROM, row by row, as the dump shows it.
    const std::vector<std::string> all = {
        "00: 61 C0 3F 00 05 01 0A FF 00 00 00 00 00 00 00 00 \n",
        "10: 56 51 32 34 31 31 30 33 38 37 0D FF FF FF FF FF \n",
        "20: 54 58 2D 30 30 34 32 2D 41 0D 00 00 00 00 00 00 \n",
    };
    std::string out;
    // Rows past the third are all zeros and are labelled by the row's hex digit and 0, e.g. row 10
    // is "A0:"; the digit table allows at most 16 rows.
    for (int r = 0; r < rows; r++)
        out += r < 3 ? all[r]
                     : std::string(1, "0123456789ABCDEF"[r]) +
                           "0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n";
    return out;
}

// "-qt" on a Dranvel TX module, with a forced label number, a firmware and a
// configuration update behind it: the refusal comes first whatever the order
// on the command line.
const std::vector<std::string> kQtBeforeTheWrites = {
    "-l", "TX-0099-B", "-x", "VorqTx_Application.hex", "-j", "vorq_src_update.jed", "-f", "-qt"};

// One command line against one module state, with the exact standard output and exit code it must
// give.
struct Case {
    const char *name;
    std::string state;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
};

} // namespace

TEST(MainFlow, OutputAndExitCode)
{
    const std::string quarlen = TxQuarlenModule();
    const std::string dranvel = TxDranvelModule();
    // Exit codes arrive through WEXITSTATUS, so only their low 8 bits show: the largest 32-bit
    // value, 4294967295, is seen as 255. In the dump case bb:54 goes out four times at start-up
    // and once for the mode, so rows 0 to 2 take the 6th to 8th and the faulted 9th is row 3,
    // printed as "30: " and a NAK.
    const Case cases[] = {
        {"no arguments", quarlen, {}, kOptions, 0},
        {"-h with others, -ec not applied", quarlen, {"-i", "-ec", "7", "-h"}, kOptions, 0},
        {"-h as the value of -l", quarlen, {"-l", "-h"}, kOptions, 0},
        {"information", quarlen, {"-i"}, kQuarlenInfo, 0},
        {"label number with '~', the top of the printable range",
         quarlen + EepromLine(32, "TX-0042~A\r"),
         {"-i"},
         // The listing without its label line is the closing one.
         kQuarlenClosing + "Label Number:  TX-0042~A\n",
         0},
        {"only unknown tokens", quarlen, {"-I", "--i", "-ix", "x"}, "", 0},
        {"-v alone", quarlen, {"-v"}, "Successful Vorq Open.\n" + kQuarlenClosing, 0},
        {"-i and -v",
         quarlen,
         {"-v", "-i"},
         "Successful Vorq Open.\n" + kQuarlenInfo + kQuarlenClosing,
         0},
        {"dump after the listing whatever the order",
         quarlen,
         {"-d", "-i"},
         kQuarlenInfo + DumpRows(16),
         0},
        {"dump fails at row 3 and the run goes on",
         quarlen + "fault reply bb:54@9 0x90",
         {"-d", "-i", "-ec", "9"},
         kQuarlenInfo + DumpRows(3) + "30: " + kNak + "Error:  EEPROM Dump Failed.\n",
         9},
        {"-ec", quarlen, {"-ec", "7"}, "", 7},
        {"-ec with leading zeros", quarlen, {"-ec", "007"}, "", 7},
        {"-ec with a letter", quarlen, {"-ec", "12a"}, "", 0},
        {"-ec with a sign", quarlen, {"-ec", "-3"}, "", 0},
        {"-ec empty", quarlen, {"-ec", ""}, "", 0},
        {"-ec last", quarlen, {"-ec"}, "", 0},
        {"-ec just beyond 32 bits is held at the largest 32-bit value",
         quarlen,
         {"-ec", "4294967296"},
         "",
         255},
        {"-ec beyond 64 bits as well", quarlen, {"-ec", "99999999999999999999999"}, "", 255},
        {"repeated -ec: the value after its first occurrence",
         quarlen,
         {"-ec", "3", "-ec", "4"},
         "",
         3},
        {"-ec of a failed step",
         dranvel,
         {"-qt", "-ec", "7"},
         "ERROR:  This is not a Vorq Quarlen TX Module.\n",
         2},
        {"-qt refusal before -l, -x and -j", dranvel, kQtBeforeTheWrites,
         "ERROR:  This is not a Vorq Quarlen TX Module.\n", 2},
        {"-qt on a Quarlen TX module", quarlen, {"-qt"}, "", 0},
        {"-qt on an RX module",
         RxModule(),
         {"-qt"},
         "ERROR:  This is not a Vorq Quarlen TX Module.\n",
         2},
        {"RX firmware with TX configuration",
         quarlen + EepromLine(4, "\x85\x01\x00\x00"),
         {"-i"},
         "ERROR:  Deza Zaz RX Firmware with FPGA TX Configuration.\n",
         1},
        {"TX firmware with RX configuration",
         quarlen + "fpga_user_code 80 00 00 01",
         {"-i"},
         "ERROR:  Deza Zaz TX Firmware with FPGA RX Configuration.\n",
         1},
        {"information of an RX module",
         RxModule(),
         {"-i"},
         "FPGA Configuration Version:   80.01.00.04\n"
         "Deza Zaz Firmware Version:   85.00.02.00\n"
         "Serial Number:  VQ24110387\n"
         "Vorq Operating Mode:  RX Module:   Normal Mode (Open Fiber Control Enabled).\n"
         "Label Number:  TX-0042-A\n",
         0},
        {"RX firmware, FPGA version unreadable",
         RxModule() + "fault reply efb:C0@1 0x90",
         {"-i"},
         kNak + "ERROR:  Deza Zaz RX Firmware with FPGA TX Configuration.\n",
         1},
        {"neither version readable",
         quarlen + "fault reply bb:54@1 0x90\nfault reply efb:C0@1 0x90",
         {"-i"},
         kNak + kNak +
             "FPGA Configuration Version:   \n"
             "Deza Zaz Firmware Version:   \n"
             "Serial Number:  VQ24110387\n"
             "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
             "Enabled).\n\n"
             "Label Number:  TX-0042-A\n",
         0},
        {"version read refused",
         quarlen + "fault reply bb:56@1 0x90",
         {"-i"},
         kNak + "Error:  The Version Vector is empty.\n"
                "FPGA Configuration Version:   00.01.02.03\n"
                "Deza Zaz Firmware Version:   \n"
                "Serial Number:  VQ24110387\n"
                "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber "
                "Control Enabled).\n\n"
                "Label Number:  TX-0042-A\n",
         0},
        {"blank module",
         "",
         {"-i"},
         "FPGA Configuration Version:   00.00.00.00\n"
         "Deza Zaz Firmware Version:   00.00.00.00\n"
         "Serial Number Invalid or Not Available.\n"
         "Vorq Operating Mode:  Mode Field Invalid ==> Normal Mode with Temperature Compensation "
         "Enabled.\n"
         "Label Number Invalid or Not Available.\n",
         0},
        {"odd reply code",
         quarlen + "fault reply bb:56@2 0x00",
         {"-i"},
         "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x00 INSTEAD\n"
         "FPGA Configuration Version:   00.01.02.03\n"
         "Deza Zaz Firmware Version:   05.01.0A.FF\n"
         "Serial Number Invalid or Not Available.\n"
         "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
         "Enabled).\n\n"
         "Label Number:  TX-0042-A\n",
         0},
        {"failed read",
         quarlen + "fault read_fail bb:56@3",
         {"-i"},
         "!!!!:\tFAILED CALL TO hid_read():\tSimulated read failure\n"
         "FPGA Configuration Version:   00.01.02.03\n"
         "Deza Zaz Firmware Version:   05.01.0A.FF\n"
         "Serial Number:  VQ24110387\n"
         "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
         "Enabled).\n\n"
         "Label Number Invalid or Not Available.\n",
         0},
        {"no module", "present 0", {"-i", "-v"}, "Could not open Vorq Device.\n", 1},
        {"non-blocking switch fails",
         quarlen + "nonblocking_fail 1",
         {"-i"},
         "Could not open Vorq Device.\n",
         1},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE puts the case's name into every failure reported inside the loop.
        SCOPED_TRACE(c.name);
        // A fresh SimRun per case gives each its own directory and module state.
        SimRun run(c.state);
        const SimResult r = run.Run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // No case may write anything to standard error.
        EXPECT_EQ(r.err, "");
    }
}

TEST(MainFlow, WhatReachesTheModule)
{
    // One command line and what the module saw of it: its non-report log lines and the keys of its
    // reports.
    struct Traffic {
        const char *name;
        std::string state;
        std::vector<std::string> args;
        std::vector<std::string> events; // log lines other than reports, in order
        std::string keys;
    };
    const std::string quarlen = TxQuarlenModule();
    // A kind mismatch sends only the first three commands yet still closes, while a failed
    // non-blocking switch leaves the device unclosed and sends nothing.
    const Traffic cases[] = {
        {"option list touches nothing", quarlen, {"-h", "-i"}, {}, ""},
        {"identity, then close",
         quarlen,
         {"junk"},
         {"open", "nonblocking 1", "close"},
         kStartUpKeys},
        {"listing reads the mode",
         quarlen,
         {"-i"},
         {"open", "nonblocking 1", "close"},
         kStartUpKeys + " bb:54 bb:56"},
        {"kind mismatch closes after the version reads",
         quarlen + "fpga_user_code 80 00 00 00",
         {"-i"},
         {"open", "nonblocking 1", "close"},
         "bb:54 bb:56 efb:C0"},
        {"failed switch is not closed",
         quarlen + "nonblocking_fail 1",
         {"-i"},
         {"open", "nonblocking 1"},
         ""},
        {"-qt refusal closes",
         TxDranvelModule(),
         {"-qt", "-i"},
         {"open", "nonblocking 1", "close"},
         kStartUpKeys + " bb:54 bb:56"},
        {"-qt refusal sends no label, firmware or configuration command",
         TxDranvelModule(),
         kQtBeforeTheWrites,
         {"open", "nonblocking 1", "close"},
         kStartUpKeys},
    };
    for (const Traffic &c : cases) {
        SCOPED_TRACE(c.name);
        SimRun run(c.state);
        const SimResult r = run.Run(c.args);
        std::vector<std::string> events;
        // Report lines are left to Keys(); the rest, such as "open", "nonblocking 1" and "close",
        // are compared in order as events.
        for (const std::string &line : r.log)
            if (line.rfind("report ", 0) != 0)
                events.push_back(line);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(r.Keys(), c.keys);
    }
}

TEST(MainFlow, ReportsCarryTheFramesOnTheWire)
{
    SimRun run(TxQuarlenModule());
    // "x" is a token the tool ignores, so the run sends just its start-up commands.
    const SimResult r = run.Run({"x"});
    // ASSERT ends the test here if fewer than three reports arrived, since indexes 0 and 2 are
    // read below.
    ASSERT_GE(r.reports.size(), 3u);
    // Report ID 0, then '$' N command data for the address command...
    EXPECT_EQ(std::vector<uint8_t>(r.reports[0].bytes.begin(), r.reports[0].bytes.begin() + 5),
              (std::vector<uint8_t>{0x00, 0x24, 0x02, 0x54, 0x04}));
    // The report is 65 bytes long, the report ID followed by 64.
    EXPECT_EQ(r.reports[0].bytes.size(), 65u);
    // ... and '#' L F opcode operands for the user-code read.
    EXPECT_EQ(std::vector<uint8_t>(r.reports[2].bytes.begin(), r.reports[2].bytes.begin() + 8),
              (std::vector<uint8_t>{0x00, 0x23, 0x05, 0x83, 0xC0, 0x00, 0x00, 0x00}));
}

TEST(MainFlow, RealHidapiWithoutAModule)
{
    SimRun run("");
    // Each Run reads preload, so setting it after construction is enough; the tool then uses the
    // system's hidapi.
    run.preload = false;
    // The option list needs no device, so it appears even with no module to open.
    EXPECT_EQ(run.Run({}).out, kOptions);
    const SimResult r = run.Run({"-i"});
    EXPECT_EQ(r.out, "Could not open Vorq Device.\n");
    EXPECT_EQ(r.exit_code, 1);
}

// A module that stops answering must not hang a service script, and a reply
// that turns up after the tool gave up on it must never be taken as the
// answer to a later command: the rest of the run sends nothing.
// The module runs the tool's clock virtually, 1 ms to each read, so the 5 s
// pass in a moment.
TEST(BoundedWaits, ModuleThatStopsAnsweringIsGivenUpForTheRun)
{
    // One run that hits a wait: the state with its fault, the command line, the expected output
    // and exit code, and the keys sent.
    struct Wait {
        const char *name;
        std::string state;
        std::vector<std::string> args;
        std::string out;
        int exit_code;
        std::string keys; // what reached the module
    };
    // After the timeout the module is given up for the run, and each later command prints kNotSent
    // instead of being sent.
    const std::string kTimeout = "!!!!:\tNO RESPONSE FROM MODULE WITHIN 5 SECONDS\n";
    const std::string kNotSent =
        "!!!!:\tCOMMAND NOT SENT; MODULE STOPPED ANSWERING EARLIER IN THIS RUN\n";
    const std::string kNoVersion = "Error:  The Version Vector is empty.\n";
    // An extended linear address record, one four-byte data record and the end record, with
    // checksums made as HexRecordLine makes them.
    const std::string kHex = ":020000040000FA\n:0400000001020304F2\n:00000001FF\n";
    // In the first case the faulted first bb:54 times out and the three commands after it are
    // refused, so Keys ends at "bb:54".
    const Wait cases[] = {
        {"no reply",
         TxQuarlenModule() + "fault silent bb:54@1",
         {"-ec", "3"},
         kTimeout + kNotSent + kNotSent + kNotSent,
         3,
         "bb:54"},
        {"write never finishes",
         TxQuarlenModule() + "fault write_zero bb:54@1 100000",
         {"-ec", "3"},
         "!!!!:\tCALL TO hid_write() NOT FINISHED AFTER 5 SECONDS; MODULE NOT ANSWERING\n" +
             kNotSent + kNotSent + kNotSent,
         3,
         ""},
        // The firmware version's reply would otherwise be shown as the FPGA version.
        {"late version reply under -i",
         TxQuarlenModule() + "fault late bb:56@1 6000",
         {"-i"},
         kTimeout + kNoVersion + kNotSent + kNotSent + kNotSent +
             "FPGA Configuration Version:   \n"
             "Deza Zaz Firmware Version:   \n"
             "Serial Number Invalid or Not Available.\n" +
             kNotSent +
             "Vorq Operating Mode:  \n"
             "Label Number Invalid or Not Available.\n",
         0,
         "bb:54 bb:56"},
        // Every later reply would be one command late, and the refused
        // run-application command would pass as the restart.
        {"late current version under -x",
         TxDranvelModule() + "fault late bb:56@5 6000\nfault reply bb:36@1 0x90",
         {"-x", "VorqTx_Application.hex", "-ec", "9"},
         kTimeout + kNoVersion + "Current Deza Zaz Firmware Version:   \n" + kNotSent +
             "Deza Zaz Firmware Update Failed.\n",
         4,
         kStartUpKeys + " bb:54 bb:56"},
    };
    for (const Wait &c : cases) {
        SCOPED_TRACE(c.name);
        // The leading line break keeps virtual_clock off a state whose last line has no end, as
        // the fault lines here have none.
        SimRun run(c.state + "\nvirtual_clock 1000\n");
        // Every case gets the HEX file though only the -x case names it; the tool runs in the
        // run's directory, so the bare name resolves.
        run.WriteFile("VorqTx_Application.hex", kHex);
        const SimResult r = run.Run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.Keys(), c.keys);
        // The module's clock must pass the 5 s limit but stop within half a second of it, while
        // real time stays under 3 s, showing the wait ran on the virtual clock.
        EXPECT_GE(r.module_seconds, 5.0);
        EXPECT_LT(r.module_seconds, 5.5);
        EXPECT_LT(r.seconds, 3.0);
    }
}
