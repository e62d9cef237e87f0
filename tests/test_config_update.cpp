// End-to-end runs of the configuration update ("-j"): the real tool against
// the simulated module, one table row per situation. Each row gives the
// module, the JEDEC file and the arguments, and expects the whole output,
// the exit code, the commands that reached the module after the run's
// start-up, the open/close sequence and what the module ended up holding.

#include "SimRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Row = std::array<uint8_t, 16>;

constexpr int kExitConfiguration = 5;

const std::string kNak = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD";
const std::string kFailed = "ERROR:  FPGA Configuration Update Failed.";

// Open/close sequences in the module's log.
const std::string kOneSession = "open nonblocking close";
const std::string kReopened = "open nonblocking close open nonblocking nonblocking close";

// Versions of the modules SimRun provides, and new user codes for them.
const std::string kDranvelVersion = "00.02.00.01";
const std::string kQuarlenVersion = "00.01.02.03";
const std::string kRxVersion = "80.01.00.04";
const std::string kNewTx = "00010204";
const std::string kNewRx = "80010005";

// Row i of a test configuration; its first two bytes are the index, so no
// two rows are alike.
Row FuseRow(unsigned index)
{
    Row row{};
    row[0] = static_cast<uint8_t>(index);
    row[1] = static_cast<uint8_t>(index >> 8);
    for (unsigned j = 2; j < row.size(); j++)
        row[j] = static_cast<uint8_t>(index * 37 + j * 11 + 0x5A);
    return row;
}

std::vector<Row> FuseRows(unsigned count)
{
    std::vector<Row> rows;
    for (unsigned i = 0; i < count; i++)
        rows.push_back(FuseRow(i));
    return rows;
}

std::string Bits(const Row &row)
{
    std::string bits;
    for (const uint8_t byte : row)
        for (int bit = 7; bit >= 0; bit--)
            bits += (byte >> bit) & 1 ? '1' : '0';
    return bits;
}

struct Jedec {
    unsigned lines = 3;
    std::string user_code = kNewTx; // eight hex digits; empty: no user-code line
    bool security = false;
    bool fuse_data = true; // the 'L' line that opens the fuse list
};

std::string JedecText(const Jedec &j)
{
    std::string text = "\x02NOTE Vorq test configuration*\n";
    text += "QF" + std::to_string(j.lines * 128) + "*\n";
    text += j.security ? "G1*\n" : "G0*\n";
    text += "F0*\n";
    if (j.fuse_data) {
        text += "L000000\n";
        for (const Row &row : FuseRows(j.lines))
            text += Bits(row) + "\n";
        text += "*\n";
    }
    text += "NOTE END CONFIG DATA*\n";
    if (!j.user_code.empty())
        text += "UH" + j.user_code + "*\n";
    return text + "\x03"
                  "0000\n";
}

std::string VersionOf(const std::string &code)
{
    return code.substr(0, 2) + "." + code.substr(2, 2) + "." + code.substr(4, 2) + "." +
           code.substr(6, 2);
}

Lines ReaderLines(const Jedec &j)
{
    Lines lines = {j.security ? "Security Setting =  .G1*" : "Security Setting =  .G0*",
                   "Found End of Configuration Data."};
    if (!j.user_code.empty())
        lines.push_back("User Code:  " + j.user_code.substr(0, 2) + "  " +
                        j.user_code.substr(2, 2) + "  " + j.user_code.substr(4, 2) + "  " +
                        j.user_code.substr(6, 2) + " ");
    lines.push_back("Jedec File successfully read.");
    lines.push_back("Fuse Lines Processed:  " + std::to_string(j.lines));
    return lines;
}

Lines Progress(const char *verb, unsigned count)
{
    Lines lines;
    for (unsigned i = 0; i < count; i += 250) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%05u of %05u JEDEC Lines.", verb, i, count);
        lines.push_back(text);
    }
    return lines;
}

Lines Cat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What FPGA_Update prints on the way to a successful end.
Lines UpdateLines(const Jedec &j, const std::string &old_version)
{
    Lines lines = {"Current FPGA Version:   " + old_version, " Starting NVCM/Flash Erase.",
                   "FPGA Erase Complete.  Starting NVCM/Flash Write."};
    lines = Cat({lines,
                 Progress("Programmed ", j.lines),
                 {"FPGA Write Complete.  Starting NVCM/Flash Verify."},
                 Progress("Verified ", j.lines)});
    if (!j.user_code.empty())
        lines.push_back("FPGA Verify Complete. Writing FPGA Version Information.");
    if (j.security)
        lines.push_back("Setting the Security Flag.");
    return Cat({lines,
                {"FPGA Program Successful.  Refreshing FPGA.", "HID successfully reopened.",
                 "New FPGA Version:   " + VersionOf(j.user_code)}});
}

// The lines up to and including the first one equal to last.
Lines Upto(const Lines &lines, const std::string &last)
{
    Lines head;
    for (const std::string &line : lines) {
        head.push_back(line);
        if (line == last)
            break;
    }
    return head;
}

// The commands of a successful update, in the notation of Expand.
std::string SuccessKeys(unsigned lines, bool security, int busy_reads = 0)
{
    const std::string n = std::to_string(lines);
    const std::string wait = "3Cx" + std::to_string(busy_reads + 1);
    std::string keys =
        "C0 3C 74 3C 0E " + wait + " 46 70x" + n + " 5E 3C 46 73x" + n + " 3C C2 3C C0 3C";
    return keys + (security ? " CE" : "") + " 79 C0";
}

// The module's state after a completed update with this user code.
Lines Programmed(const std::string &code, bool security)
{
    return {"fpga_user_code " + code.substr(0, 2) + " " + code.substr(2, 2) + " " +
                code.substr(4, 2) + " " + code.substr(6, 2),
            "fpga_cfg_mode 0", "fpga_done 1", security ? "fpga_security 1" : "fpga_security 0"};
}

struct Case {
    std::string name;
    std::string state;
    std::string file = "vorq_src_test.jed"; // the name given behind "-j"
    bool write_file = true;
    bool directory = false; // the name is a directory instead of a file
    std::string content;
    std::vector<std::string> args;
    Lines out;
    int exit_code = kExitConfiguration;
    // Commands after the start-up: "3C" is efb:3C, "70x3" three of them,
    // "bb:54" as written, "listing" the closing listing's commands.
    std::string keys;
    std::string events = kOneSession;
    Lines final_lines;    // lines the module's final state holds
    int memory_rows = -1; // the memory holds exactly the first rows of the file (-1: not checked)
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

// A Dranvel TX module given a good three-line file; one step of the
// procedure fails. The output runs to `last`, then `fault` (none when empty).
Case StepFails(const std::string &name, const std::string &state, const std::string &last,
               const std::string &fault, const std::string &keys)
{
    const Jedec j;
    Case c;
    c.name = name;
    c.state = TxDranvelModule() + state + "\n";
    c.content = JedecText(j);
    c.args = {"-j", c.file};
    c.out = Cat({ReaderLines(j), Upto(UpdateLines(j, kDranvelVersion), last)});
    if (!fault.empty())
        c.out.push_back(fault);
    c.out.push_back(kFailed);
    c.keys = keys;
    return c;
}

// A Dranvel TX module takes a good three-line file and ends programmed.
Case Succeeds(const std::string &name, const std::string &state)
{
    const Jedec j;
    Case c;
    c.name = name;
    c.state = TxDranvelModule() + state;
    c.content = JedecText(j);
    c.args = {"-j", c.file};
    c.out = Cat({ReaderLines(j), UpdateLines(j, kDranvelVersion)});
    c.exit_code = 0;
    c.keys = SuccessKeys(j.lines, false);
    c.events = kReopened;
    c.final_lines = Programmed(kNewTx, false);
    c.memory_rows = j.lines;
    return c;
}

// The front end refuses before the update: nothing reaches the module after
// the start-up.
Case Refused(const std::string &name, const std::string &module, const std::string &file,
             const Lines &out)
{
    Case c;
    c.name = name;
    c.state = module;
    c.file = file;
    c.content = JedecText(Jedec{});
    c.args = {"-j", file};
    c.out = out;
    return c;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const Jedec three;

    {
        // A module that stays busy for a while after the erase.
        Case c = Succeeds("Success", "fpga_busy_after_erase 2\n");
        c.keys = SuccessKeys(3, false, 2);
        cases.push_back(c);
    }
    // An FPGA that shows busy from the DONE command on: only the erase waits
    // for busy, so the DONE step reads the status once and the update goes
    // on. On the virtual clock a wait there would end on its bound at once
    // instead of a minute later.
    cases.push_back(Succeeds("BusyFromDoneOn", "virtual_clock 100000\nfpga_busy_after 5E\n"));
    {
        Jedec full;
        full.lines = 5768;
        full.user_code = kNewRx;
        full.security = true;
        Case c;
        c.name = "FullImageSecurityVerbose";
        c.state = RxModule();
        c.file = "vorq_sink_test.jed";
        c.content = JedecText(full);
        c.args = {"-v", "-ec", "7", "-j", c.file};
        c.out = Cat({{"Successful Vorq Open."},
                     ReaderLines(full),
                     UpdateLines(full, kRxVersion),
                     {"Update FPGA Configuration Success.",
                      "FPGA Configuration Version:   " + VersionOf(kNewRx),
                      "Deza Zaz Firmware Version:   85.00.02.00", "Serial Number:  VQ24110387",
                      "Vorq Operating Mode:  RX Module:   Normal Mode (Open Fiber Control "
                      "Enabled)."}});
        c.exit_code = 7;
        c.keys = SuccessKeys(5768, true) + " listing";
        c.events = kReopened;
        c.final_lines = Programmed(kNewRx, true);
        c.memory_rows = 5768;
        cases.push_back(c);
    }
    {
        // Line ends of a CR alone: every row still reaches the module.
        Case c = Succeeds("LoneCrLineEnds", "");
        std::replace(c.content.begin(), c.content.end(), '\n', '\r');
        cases.push_back(c);
    }
    {
        // A byte-order mark before the 'L' line that opens the fuse list.
        Case c = Succeeds("ByteOrderMark", "");
        c.content = "\xEF\xBB\xBF" + c.content.substr(c.content.find("L000000"));
        const Lines reader = ReaderLines(three);
        c.out = Cat({Lines(reader.begin() + 1, reader.end()), UpdateLines(three, kDranvelVersion)});
        cases.push_back(c);
    }
    const Lines same = {"Update FPGA detected New Version same as Old Version.",
                        "FPGA update not necessary."};
    {
        Jedec j;
        j.user_code = "00010203";
        Case c;
        c.name = "SameVersion";
        c.state = TxQuarlenModule();
        c.content = JedecText(j);
        c.args = {"-ec", "9", "-j", c.file};
        c.out = Cat({ReaderLines(j), same});
        c.exit_code = 9;
        c.final_lines = {"fpga_user_code 00 01 02 03"};
        c.memory_rows = 0;
        cases.push_back(c);
    }
    {
        Jedec j;
        j.lines = 251;
        j.user_code = "00010203";
        Case c;
        c.name = "SameVersionForced";
        c.state = TxQuarlenModule();
        c.content = JedecText(j);
        c.args = {"-j", c.file, "-f"};
        c.out = Cat({ReaderLines(j), same, UpdateLines(j, kQuarlenVersion)});
        c.exit_code = 0;
        c.keys = SuccessKeys(251, false);
        c.events = kReopened;
        c.final_lines = Programmed("00010203", false);
        c.memory_rows = 251;
        cases.push_back(c);
    }
    {
        // Unreadable at the start, the version counts as 00.00.00.00.
        Jedec j;
        j.user_code = "00000000";
        Case c;
        c.name = "SameVersionWhenVersionUnreadable";
        c.state = TxDranvelModule() + "fault reply efb:C0@1 0x90\n";
        c.content = JedecText(j);
        c.args = {"-j", c.file};
        c.out = Cat({{kNak}, ReaderLines(j), same});
        c.exit_code = 0;
        cases.push_back(c);
    }
    {
        // The version read after the reopen fails; the update still succeeded.
        Case c;
        c.name = "NewVersionUnreadable";
        c.state = TxDranvelModule() + "fault reply efb:C0@4 0x90\n";
        c.content = JedecText(three);
        c.args = {"-j", c.file};
        c.out = Cat({ReaderLines(three),
                     Upto(UpdateLines(three, kDranvelVersion), "HID successfully reopened."),
                     {kNak, "New FPGA Version:   "}});
        c.exit_code = 0;
        c.keys = SuccessKeys(3, false);
        c.events = kReopened;
        c.final_lines = Programmed(kNewTx, false);
        c.memory_rows = 3;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "ModuleGoneAfterRefresh";
        c.state = TxDranvelModule() + "missing_after_close 1\n";
        c.content = JedecText(three);
        c.args = {"-j", c.file};
        c.out = Cat({ReaderLines(three),
                     Upto(UpdateLines(three, kDranvelVersion),
                          "FPGA Program Successful.  Refreshing FPGA."),
                     {"HID could not be reopened.", kFailed}});
        const std::string keys = SuccessKeys(3, false);
        c.keys = keys.substr(0, keys.size() - 3);
        c.events = "open nonblocking close open-none";
        c.final_lines = Programmed(kNewTx, false);
        c.memory_rows = 3;
        cases.push_back(c);
    }
    {
        // The module comes back, but its non-blocking switch fails.
        Case c;
        c.name = "ReopenedWithoutNonblocking";
        c.state = TxDranvelModule() + "nonblocking_fail_at_open 2\n";
        c.content = JedecText(three);
        c.args = {"-j", c.file};
        c.out = Cat({ReaderLines(three),
                     Upto(UpdateLines(three, kDranvelVersion), "HID successfully reopened."),
                     {kFailed}});
        const std::string keys = SuccessKeys(3, false);
        c.keys = keys.substr(0, keys.size() - 3);
        c.events = kReopened;
        c.final_lines = Programmed(kNewTx, false);
        c.memory_rows = 3;
        cases.push_back(c);
    }
    {
        Jedec j;
        j.security = true;
        Case c;
        c.name = "SecurityRefused";
        c.state = TxDranvelModule() + "fault reply efb:CE@1 0x90\n";
        c.content = JedecText(j);
        c.args = {"-j", c.file};
        c.out = Cat({ReaderLines(j),
                     Upto(UpdateLines(j, kDranvelVersion), "Setting the Security Flag."),
                     {kNak, kFailed}});
        c.keys = "C0 3C 74 3C 0E 3C 46 70x3 5E 3C 46 73x3 3C C2 3C C0 3C CE";
        c.final_lines = {"fpga_cfg_mode 1", "fpga_done 1", "fpga_security 0"};
        c.memory_rows = 3;
        cases.push_back(c);
    }

    // The image's kind against the FPGA's, checked by the update itself.
    for (const bool rx_module : {false, true}) {
        Jedec j;
        j.user_code = rx_module ? kNewTx : kNewRx;
        Case c;
        c.name = rx_module ? "TxImageOnRxFpga" : "RxImageOnTxFpga";
        c.state = rx_module ? RxModule() : TxDranvelModule();
        c.file = rx_module ? "vorq_sink_test.jed" : "vorq_src_test.jed";
        c.content = JedecText(j);
        c.args = {"-j", c.file};
        c.out = Cat({ReaderLines(j),
                     {"Current FPGA Version:   " + (rx_module ? kRxVersion : kDranvelVersion),
                      rx_module ? "Attempt to update RX FPGA with TX JEDEC File."
                                : "Attempt to update TX FPGA with RX JEDEC File.",
                      kFailed}});
        c.keys = "C0";
        cases.push_back(c);
    }
    {
        // A version read that fails counts as a TX FPGA.
        Jedec j;
        j.user_code = kNewRx;
        Case c;
        c.name = "RxImageWhenVersionUnreadable";
        c.state = RxModule() + "fault reply efb:C0@2 0x90\n";
        c.file = "vorq_sink_test.jed";
        c.content = JedecText(j);
        c.args = {"-j", c.file};
        c.out =
            Cat({ReaderLines(j),
                 {kNak, "Current FPGA Version:   ", "Attempt to update TX FPGA with RX JEDEC File.",
                  kFailed}});
        c.keys = "C0";
        cases.push_back(c);
    }

    // One failed step of the procedure after another; each but the last
    // leaves configuration mode with 0x26 and 0xFF.
    const std::string erase = " Starting NVCM/Flash Erase.";
    const std::string write = "FPGA Erase Complete.  Starting NVCM/Flash Write.";
    const std::string programmed = "Programmed 00000 of 00003 JEDEC Lines.";
    const std::string verify = "FPGA Write Complete.  Starting NVCM/Flash Verify.";
    const std::string verified = "Verified 00000 of 00003 JEDEC Lines.";
    const std::string user = "FPGA Verify Complete. Writing FPGA Version Information.";
    const std::string current = "Current FPGA Version:   " + kDranvelVersion;
    const std::string to_verify = "C0 3C 74 3C 0E 3C 46 70x3 5E 3C 46";
    const std::string read_fail = "!!!!:\tFAILED CALL TO hid_read():\tSimulated read failure";
    const std::string write_fail = "!!!!:\tFAILED CALL TO hid_write():\tSimulated write failure";
    const std::string code_00 = "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED "
                                "0x00 INSTEAD";
    for (const Case &c : {
             StepFails("FirstStatusReadRefused", "fault reply efb:3C@1 0x90", current, kNak,
                       "C0 3C 26 FF"),
             StepFails("ModeOnRefused", "fault reply efb:74@1 0x90", current, kNak,
                       "C0 3C 74 26 FF"),
             StepFails("SecondStatusReadFails", "fault read_fail efb:3C@2", current, read_fail,
                       "C0 3C 74 3C 26 FF"),
             StepFails("ModeNotShown", "fpga_cfg_never_enabled 1", current, "",
                       "C0 3C 74 3C 26 FF"),
             StepFails("EraseRefused", "fault reply efb:0E@1 0x90", erase, kNak,
                       "C0 3C 74 3C 0E 26 FF"),
             StepFails("BusyStatusReadGarbled", "fpga_busy_after_erase 1\nfault reply efb:3C@4 0",
                       erase, code_00, "C0 3C 74 3C 0E 3Cx2 26 FF"),
             StepFails("EraseFailBit", "fpga_busy_after_erase 2\nfpga_fail_after_erase 1", erase,
                       "", "C0 3C 74 3C 0E 3Cx3 26 FF"),
             StepFails("AddressResetRefused", "fault reply efb:46@1 0x90", write, kNak,
                       "C0 3C 74 3C 0E 3C 46 26 FF"),
             StepFails("LineProgramRefused", "fault reply efb:70@2 0x90", programmed, kNak,
                       "C0 3C 74 3C 0E 3C 46 70x2 26 FF"),
             StepFails("DoneWriteFails", "fault write_fail efb:5E@1", programmed, write_fail,
                       "C0 3C 74 3C 0E 3C 46 70x3 26 FF"),
             StepFails("DoneStatusReadRefused", "fault reply efb:3C@4 0x90", programmed, kNak,
                       "C0 3C 74 3C 0E 3C 46 70x3 5E 3C 26 FF"),
             StepFails("DoneNotSet", "fpga_done_stays_clear 1", programmed, "",
                       "C0 3C 74 3C 0E 3C 46 70x3 5E 3C 26 FF"),
             StepFails("SecondAddressResetRefused", "fault reply efb:46@2 0x90", programmed, kNak,
                       to_verify + " 26 FF"),
             StepFails("LineReadBackRefused", "fault reply efb:73@2 0x90", verified, kNak,
                       to_verify + " 73x2 26 FF"),
             StepFails("LineReadBackDiffers", "fpga_line_differs 1", verified, "",
                       to_verify + " 73x2 26 FF"),
             StepFails("StatusAfterVerifyRefused", "fault reply efb:3C@5 0x90", verified, kNak,
                       to_verify + " 73x3 3C 26 FF"),
             StepFails("UserCodeRefused", "fault reply efb:C2@1 0x90", user, kNak,
                       to_verify + " 73x3 3C C2 26 FF"),
             StepFails("StatusAfterUserCodeRefused", "fault reply efb:3C@6 0x90", user, kNak,
                       to_verify + " 73x3 3C C2 3C 26 FF"),
             StepFails("UserCodeReadBackRefused", "fault reply efb:C0@3 0x90", user, kNak,
                       to_verify + " 73x3 3C C2 3C C0 26 FF"),
             StepFails("UserCodeReadBackDiffers", "fpga_user_code_differs 1", user, "",
                       to_verify + " 73x3 3C C2 3C C0 26 FF"),
             StepFails("StatusAfterUserCodeReadRefused", "fault reply efb:3C@7 0x90", user, kNak,
                       to_verify + " 73x3 3C C2 3C C0 3C 26 FF"),
         })
        cases.push_back(c);
    {
        // A refused reply carries zeros behind its code: a user code of all
        // zeros must still not pass for the one read back.
        Jedec j;
        j.user_code = "00000000";
        Case c = StepFails("ZeroUserCodeReadBackRefused", "fault reply efb:C0@3 0x90", user, kNak,
                           to_verify + " 73x3 3C C2 3C C0 26 FF");
        c.content = JedecText(j);
        c.out = Cat({ReaderLines(j), Upto(UpdateLines(j, kDranvelVersion), user), {kNak, kFailed}});
        cases.push_back(c);
    }
    {
        // Likewise a fuse row of all zeros read back with a refusal.
        Case c = StepFails("ZeroLineReadBackRefused", "fault reply efb:73@2 0x90", verified, kNak,
                           to_verify + " 73x2 26 FF");
        const std::string row = Bits(FuseRow(1));
        c.content.replace(c.content.find(row), row.size(), std::string(row.size(), '0'));
        cases.push_back(c);
    }
    {
        // A refused first leave command: the second is not sent, and the
        // FPGA stays in configuration mode.
        Case c = StepFails("LeaveRefused", "fpga_cfg_never_enabled 1\nfault reply efb:26@1 0x90",
                           current, kNak, "C0 3C 74 3C 26");
        c.final_lines = {"fpga_cfg_mode 1"};
        cases.push_back(c);
    }

    // The front end's own checks of the file, before anything is sent.
    const Lines incorrect = {"ERROR:  FPGA Update Filename is incorrect."};
    cases.push_back(Refused("NameInOtherCase", TxDranvelModule(), "Vorq_src_test.jed", incorrect));
    cases.push_back(
        Refused("NameWithDirectory", TxDranvelModule(), "./vorq_src_test.jed", incorrect));
    cases.push_back(Refused("NameShorterThanPrefix", RxModule(), "vorq_sin", incorrect));
    cases.push_back(Refused("SinkFileOnTxModule", TxQuarlenModule(), "vorq_sink_test.jed",
                            {"ERROR:  Attempt to load FPGA RX Update into TX Module."}));
    cases.push_back(Refused("SourceFileOnRxModule", RxModule(), "vorq_src_test.jed",
                            {"ERROR:  Attempt to load FPGA TX Update into RX Module."}));
    {
        Case c = Refused("FileMissing", TxDranvelModule(), "vorq_src_missing.jed",
                         {"ERROR:  Jedec File Import detected error in vorq_src_missing.jed.",
                          "FPGA Configuration Update Aborted."});
        c.write_file = false;
        cases.push_back(c);
    }
    {
        const std::string short_row = Bits(FuseRow(1)).substr(1);
        Case c = Refused("FileMalformed", TxDranvelModule(), "vorq_src_test.jed",
                         {"Security Setting =  .G0*", "Jedec Line:  " + short_row,
                          "Jedec Fule Line reported length does not match required value.",
                          "ERROR:  Jedec File Import detected error in vorq_src_test.jed.",
                          "FPGA Configuration Update Aborted."});
        c.content =
            "G0*\nL000000\n" + Bits(FuseRow(0)) + "\n" + short_row + "\n" + Bits(FuseRow(2)) + "\n";
        cases.push_back(c);
    }
    {
        Case c = Refused("FileIsADirectory", TxDranvelModule(), "vorq_src_test.jed",
                         {"ERROR:  Jedec File Import detected error in vorq_src_test.jed.",
                          "FPGA Configuration Update Aborted."});
        c.write_file = false;
        c.directory = true;
        cases.push_back(c);
    }
    {
        // The update would erase the configuration memory and write nothing.
        Jedec empty;
        empty.lines = 0;
        Case c = Refused("FuseListWithoutRows", TxDranvelModule(), "vorq_src_test.jed",
                         Cat({ReaderLines(empty),
                              {"ERROR:  JEDEC File does not have any Fuse Lines.",
                               "FPGA Configuration Update Aborted."}}));
        c.content = JedecText(empty);
        c.final_lines = {"fpga_user_code 00 02 00 01"};
        c.memory_rows = 0;
        cases.push_back(c);
    }
    {
        // Without the 'L' line (a truncated file, another format) the FPGA
        // is not even put in configuration mode.
        Jedec j;
        j.fuse_data = false;
        j.lines = 0;
        Case c = Refused("NoFuseList",
                         TxDranvelModule() + "fpga_cfg_line 0 11 22 33 44 55 66 77 88 99 AA BB CC "
                                             "DD EE FF 00\n",
                         "vorq_src_test.jed",
                         Cat({ReaderLines(j),
                              {"ERROR:  JEDEC File does not have any Fuse Lines.",
                               "FPGA Configuration Update Aborted."}}));
        c.content = JedecText(j);
        c.final_lines = {"fpga_cfg_mode 0",
                         "fpga_cfg_line 0 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00"};
        cases.push_back(c);
    }
    for (const bool forced : {false, true}) {
        // A file of the module's own version is still checked for its fuse
        // rows, so that "-f" cannot erase the module for nothing.
        Jedec j;
        j.lines = 0;
        j.user_code = "00020001";
        Case c = Refused(forced ? "SameVersionWithoutRowsForced" : "SameVersionWithoutRows",
                         TxDranvelModule() + "fpga_cfg_line 0 11 22 33 44 55 66 77 88 99 AA BB CC "
                                             "DD EE FF 00\n",
                         "vorq_src_test.jed",
                         Cat({ReaderLines(j),
                              same,
                              {"ERROR:  JEDEC File does not have any Fuse Lines.",
                               "FPGA Configuration Update Aborted."}}));
        c.content = JedecText(j);
        if (forced)
            c.args.push_back("-f");
        c.final_lines = {"fpga_cfg_mode 0",
                         "fpga_cfg_line 0 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00"};
        cases.push_back(c);
    }
    for (const bool forced : {false, true}) {
        Jedec j;
        j.user_code.clear();
        Case c = Refused(
            forced ? "NoUserCodeForced" : "NoUserCode", TxDranvelModule(), "vorq_src_test.jed",
            Cat({ReaderLines(j), {"ERROR:  JEDEC File does not have FPGA Version Information."}}));
        c.content = JedecText(j);
        if (forced)
            c.args.push_back("-f");
        cases.push_back(c);
    }
    {
        // A file without a user code is not taken for the same version, not
        // even by an FPGA whose user code is all zeros.
        Jedec j;
        j.user_code.clear();
        Case c = Refused(
            "NoUserCodeOnBlankFpga", TxDranvelModule() + "fpga_user_code 00 00 00 00\n",
            "vorq_src_test.jed",
            Cat({ReaderLines(j), {"ERROR:  JEDEC File does not have FPGA Version Information."}}));
        c.content = JedecText(j);
        cases.push_back(c);
    }
    {
        // "-j" without a name is reported and the run goes on.
        Case c = Refused("NameMissing", TxDranvelModule(), "unused",
                         {"ERROR:  FPGA Configuration File Name missing."});
        c.write_file = false;
        c.args = {"-ec", "3", "-j"};
        c.exit_code = 3;
        cases.push_back(c);
    }
    return cases;
}

// Expands the row notation into report keys.
std::vector<std::string> Expand(const std::string &keys, const std::string &listing)
{
    std::vector<std::string> expanded;
    for (const std::string &token : Words(keys)) {
        if (token == "listing") {
            for (const std::string &k : Words(listing))
                expanded.push_back(k);
            continue;
        }
        if (token.find(':') != std::string::npos) {
            expanded.push_back(token);
            continue;
        }
        const std::size_t times = token.find('x');
        const int count = times == std::string::npos ? 1 : std::stoi(token.substr(times + 1));
        for (int i = 0; i < count; i++)
            expanded.push_back("efb:" + token.substr(0, 2));
    }
    return expanded;
}

// The open, close and non-blocking events of the module's log.
std::string Events(const std::vector<std::string> &log)
{
    std::vector<std::string> events;
    for (const std::string &line : log) {
        const std::string kind = line.substr(0, line.find(' '));
        if (kind == "open" || kind == "open-none" || kind == "close" || kind == "nonblocking")
            events.push_back(kind);
    }
    return Join(events);
}

class ConfigUpdate : public testing::TestWithParam<Case> {};

TEST_P(ConfigUpdate, Run)
{
    const Case &c = GetParam();
    SimRun run(c.state);
    if (c.write_file)
        run.WriteFile(c.file, c.content);
    if (c.directory)
        std::filesystem::create_directory(run.Dir() + "/" + c.file);

    const SimResult r = run.Run(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SplitLines(r.out), c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(Join(Words(r.Keys())),
              Join(Words(kStartUpKeys + " " + Join(Expand(c.keys, kClosingListingKeys)))));
    EXPECT_EQ(Events(r.log), c.events);

    const Lines final_state = SplitLines(r.final_state);
    for (const std::string &line : c.final_lines)
        EXPECT_NE(std::find(final_state.begin(), final_state.end(), line), final_state.end())
            << "final state lacks: " << line;
    if (c.memory_rows >= 0) {
        EXPECT_EQ(r.Final().fpga.lines, FuseRows(c.memory_rows));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigUpdate, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace

// An FPGA that never stops being busy after the erase: the wait gives up
// after 60 s on the tool's clock, and the update fails after the leave
// command. The module runs that clock virtually, 100 ms to each read, so
// the minute is 600 status reads and passes in a fraction of a second.
TEST(ConfigUpdateBusyBound, EraseThatStaysBusyFails)
{
    SimRun run(TxDranvelModule() + "virtual_clock 100000\nfpga_busy_after_erase 100000000\n");
    const Jedec j;
    run.WriteFile("vorq_src_test.jed", JedecText(j));
    const SimResult r = run.Run({"-j", "vorq_src_test.jed"});
    const Lines out = SplitLines(r.out);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[out.size() - 4], " Starting NVCM/Flash Erase.");
    EXPECT_EQ(out[out.size() - 3], "FPGA still busy after 60 seconds.");
    // The still busy FPGA refuses the leave command it is sent.
    EXPECT_EQ(out[out.size() - 2], kNak);
    EXPECT_EQ(out[out.size() - 1], kFailed);
    EXPECT_EQ(r.exit_code, kExitConfiguration);
    EXPECT_LT(r.seconds, 5.0);

    // The erase, then status reads for 60 s of the tool's clock (less the
    // little real time they take), then the leave command.
    const std::vector<std::string> keys = Words(r.Keys());
    const auto erase = std::find(keys.begin(), keys.end(), "efb:0E");
    ASSERT_NE(erase, keys.end());
    const std::vector<std::string> waited(erase + 1, keys.end());
    ASSERT_GE(waited.size(), 2u);
    EXPECT_EQ(waited.back(), "efb:26");
    const auto reads = std::count(waited.begin(), waited.end(), "efb:3C");
    EXPECT_EQ(reads, static_cast<long>(waited.size() - 1));
    EXPECT_GE(reads, 590);
    EXPECT_LE(reads, 600);
}
