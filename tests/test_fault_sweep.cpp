// Fault sweep of the two updates, "-j" and "-x", end to end: the real tool
// against the simulated module. A clean run shows the commands an update
// sends; then every one of them is made to fail in turn, and the run must end
// the way the update's failure rules say: the fault line, the failure lines of
// that step, nothing sent after it but what cleans up, the connection closed.

#include "SimRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Keys = std::vector<std::string>;

constexpr int kExitFirmware = 4;
constexpr int kExitConfiguration = 5;

// Every exchange gives up after 5 s; a run that takes much longer hangs.
constexpr double kRunLimitSeconds = 8;
// A run that waits out that bound does so on the module's virtual clock, a
// millisecond to each read, and gives up after 5 s of that clock.
constexpr double kGiveUpSeconds = 5;
const std::string kVirtualClock = "virtual_clock 1000\n";
// The runs mostly wait (refresh and restart pauses), so more of them than
// there are cores can run at once.
constexpr unsigned kWorkers = 8;

const std::string kNak = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD";
const std::string kReadFail = "!!!!:\tFAILED CALL TO hid_read():\tSimulated read failure";
const std::string kCode00 =
    "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x00 INSTEAD";
const std::string kSilent = "!!!!:\tNO RESPONSE FROM MODULE WITHIN 5 SECONDS";
const std::string kNotSent =
    "!!!!:\tCOMMAND NOT SENT; MODULE STOPPED ANSWERING EARLIER IN THIS RUN";

const std::string kConfigurationFailed = "ERROR:  FPGA Configuration Update Failed.";
const std::string kFirmwareFailed = "Deza Zaz Firmware Update Failed.";
const std::string kVectorEmpty = "Error:  The Version Vector is empty.";
const std::string kOpened = "Successful Vorq Open.";
const std::string kModeLine =
    "Vorq Operating Mode:  TX Module (Temp Comp On):   Normal Mode (Open Fiber Control "
    "Enabled).";

// A version text is always 11 characters; a version line whose read failed
// keeps only its label.
constexpr std::size_t kVersionTextSize = 11;

// What a fault at one command does to the update.
enum class OnFault {
    Fails,        // the update fails: fail_lines, then only fail_keys are sent
    VersionEmpty, // a version read: its line shows no version, the update goes on
    Unread,       // the reply is never read: the run is the clean one
};

// One entry of an update as the module and the console see it, in order:
// a command (key set) or a line printed.
struct Entry {
    std::string key;
    std::string line;
    OnFault on_fault = OnFault::Fails;
    Lines fail_lines; // behind the fault line
    Keys fail_keys;   // the commands that still follow the failed one
};

struct Update {
    std::string state;
    std::string file;
    std::string content;
    Keys args;
    Lines before;               // printed before the update's first command
    std::vector<Entry> entries; // the update itself
    Lines after;                // printed after a successful update
    int exit_code = 0;          // of a failed update
};

struct Fault {
    std::string action;           // "reply", "read_fail", "silent"
    std::string arg;              // behind the selector
    std::string line;             // the exchange's fault line
    bool cleanup_refused = false; // the first cleanup command gets a NAK as well
    bool gives_up = false;        // the module counts as not answering from then on
};

const Fault kNakFault = {"reply", "0x90", kNak};
const Fault kReadFailFault = {"read_fail", "", kReadFail};
const Fault kCode00Fault = {"reply", "0x00", kCode00};
const Fault kSilentFault = {"silent", "", kSilent, false, true};
const Fault kCleanupRefused = {"reply", "0x90", kNak, true};

struct Expected {
    Lines out;
    Keys keys; // the update's commands and what follows them
    int exit_code = 0;
};

Entry Command(const std::string &key, const Lines &fail_lines, const Keys &fail_keys = {})
{
    Entry e;
    e.key = key;
    e.fail_lines = fail_lines;
    e.fail_keys = fail_keys;
    return e;
}

Entry VersionRead(const std::string &key, const Lines &fail_lines = {})
{
    Entry e = Command(key, fail_lines);
    e.on_fault = OnFault::VersionEmpty;
    return e;
}

// The refresh: sent without waiting for a reply.
Entry Unanswered(const std::string &key)
{
    Entry e = Command(key, {});
    e.on_fault = OnFault::Unread;
    return e;
}

Entry Line(const std::string &text)
{
    Entry e;
    e.line = text;
    return e;
}

std::vector<const Entry *> CommandsOf(const std::vector<Entry> &entries)
{
    std::vector<const Entry *> commands;
    for (const Entry &e : entries) {
        if (!e.key.empty())
            commands.push_back(&e);
    }
    return commands;
}

// The run when command `failed` (an index among the update's commands)
// meets `fault`; -1: no fault.
Expected Expect(const Update &u, int failed, const Fault &fault)
{
    Expected x;
    x.out = u.before;
    int command = -1;
    bool version_failed = false;
    for (std::size_t i = 0; i < u.entries.size(); i++) {
        const Entry &e = u.entries[i];
        if (e.key.empty()) {
            // A failed version read leaves the label without its version.
            x.out.push_back(version_failed ? e.line.substr(0, e.line.size() - kVersionTextSize)
                                           : e.line);
            version_failed = false;
            continue;
        }
        if (version_failed)
            continue; // the failed read sends no more of its commands
        x.keys.push_back(e.key);
        if (++command != failed || e.on_fault == OnFault::Unread)
            continue;
        x.out.push_back(fault.line);
        if (e.on_fault == OnFault::VersionEmpty) {
            x.out.insert(x.out.end(), e.fail_lines.begin(), e.fail_lines.end());
            version_failed = true;
            continue;
        }
        if (fault.cleanup_refused && !e.fail_keys.empty()) {
            x.keys.push_back(e.fail_keys.front());
            x.out.push_back(kNak);
        } else if (fault.gives_up && !e.fail_keys.empty()) {
            // The first cleanup command is not sent, so neither is the second.
            x.out.push_back(kNotSent);
        } else {
            x.keys.insert(x.keys.end(), e.fail_keys.begin(), e.fail_keys.end());
        }
        x.out.insert(x.out.end(), e.fail_lines.begin(), e.fail_lines.end());
        x.exit_code = u.exit_code;
        return x;
    }
    x.out.insert(x.out.end(), u.after.begin(), u.after.end());
    return x;
}

// The open and close events of the module's log.
Keys Connection(const std::vector<std::string> &log)
{
    Keys events;
    for (const std::string &line : log) {
        const std::string kind = line.substr(0, line.find(' '));
        if (kind == "open" || kind == "close")
            events.push_back(kind);
    }
    return events;
}

// ---------------------------------------------------------------------------
// The configuration update: a TX module of the Dranvel variant, three fuse
// rows, a user code and the security setting, so that every step is there.

std::string FuseRow(unsigned index)
{
    std::string bits;
    for (unsigned j = 0; j < 128; j++)
        bits += ((index * 7 + j * 5) % 3 == 0) ? '1' : '0';
    return bits;
}

Update ConfigurationUpdate()
{
    const std::string rows = FuseRow(0) + "\n" + FuseRow(1) + "\n" + FuseRow(2) + "\n";
    Update u;
    u.state = TxDranvelModule();
    u.file = "vorq_src_sweep.jed";
    u.content = "G1*\nL000000\n" + rows + "*\nNOTE END CONFIG DATA*\nUH00010204*\n";
    u.args = {"-v", "-j", u.file};
    u.before = {kOpened,
                "Security Setting =  .G1*",
                "Found End of Configuration Data.",
                "User Code:  00  01  02  04 ",
                "Jedec File successfully read.",
                "Fuse Lines Processed:  3"};
    u.exit_code = kExitConfiguration;

    // Every step up to the user-code check takes the FPGA out of
    // configuration mode when it fails.
    auto step = [](const std::string &opcode) {
        return Command("efb:" + opcode, {kConfigurationFailed}, {"efb:26", "efb:FF"});
    };
    u.entries = {VersionRead("efb:C0"),
                 Line("Current FPGA Version:   00.02.00.01"),
                 step("3C"),
                 step("74"),
                 step("3C"),
                 Line(" Starting NVCM/Flash Erase."),
                 step("0E"),
                 step("3C"),
                 Line("FPGA Erase Complete.  Starting NVCM/Flash Write."),
                 step("46"),
                 step("70"),
                 Line("Programmed 00000 of 00003 JEDEC Lines."),
                 step("70"),
                 step("70"),
                 step("5E"),
                 step("3C"),
                 step("46"),
                 Line("FPGA Write Complete.  Starting NVCM/Flash Verify."),
                 step("73"),
                 Line("Verified 00000 of 00003 JEDEC Lines."),
                 step("73"),
                 step("73"),
                 step("3C"),
                 Line("FPGA Verify Complete. Writing FPGA Version Information."),
                 step("C2"),
                 step("3C"),
                 step("C0"),
                 step("3C"),
                 Line("Setting the Security Flag."),
                 Command("efb:CE", {kConfigurationFailed}),
                 Line("FPGA Program Successful.  Refreshing FPGA."),
                 Unanswered("efb:79"),
                 Line("HID successfully reopened."),
                 VersionRead("efb:C0"),
                 Line("New FPGA Version:   00.01.02.04")};
    u.after = {"Update FPGA Configuration Success.",
               "FPGA Configuration Version:   00.01.02.04",
               "Deza Zaz Firmware Version:   0D.00.03.00",
               "Serial Number:  VQ24110387",
               kModeLine,
               ""};
    return u;
}

// ---------------------------------------------------------------------------
// The firmware update: the same module kind, three data records in two
// segments.

std::string HexRecord(unsigned address, unsigned count, unsigned first)
{
    std::vector<uint8_t> data;
    for (unsigned i = 0; i < count; i++)
        data.push_back(static_cast<uint8_t>(first + 29 * i));
    return HexRecordLine(0, address, data) + "\n";
}

Update FirmwareUpdate()
{
    Update u;
    u.state = TxDranvelModule() + "app_version 0D 00 04 00\n";
    u.file = "VorqTx_Application.hex";
    u.content = HexRecord(0x0000, 16, 0x10) + HexRecord(0x0010, 8, 0x61) +
                HexRecord(0x0400, 16, 0xA2) + ":00000001FF\n";
    u.args = {"-v", "-x", u.file};
    u.before = {kOpened};
    u.exit_code = kExitFirmware;

    const Lines start_failed = {kFirmwareFailed};
    const Lines program_failed = {"Deza Zaz Update Failed.", kFirmwareFailed};
    u.entries = {VersionRead("bb:54"),
                 VersionRead("bb:56", {kVectorEmpty}),
                 Line("Current Deza Zaz Firmware Version:   0D.00.03.00"),
                 Command("bb:5C", start_failed),
                 Command("bb:30", start_failed),
                 Command("bb:30", program_failed),
                 Command("bb:31", program_failed)};
    for (int page = 0; page < 15; page++)
        u.entries.push_back(Command("bb:32", program_failed));
    for (int record = 0; record < 3; record++)
        u.entries.push_back(Command("bb:33", program_failed));
    for (int segment = 0; segment < 2; segment++)
        u.entries.push_back(Command("bb:34", program_failed));
    for (const Entry &e :
         {Line("Deza Zaz Update Successful."), Line("Starting Normal Application."),
          Command("bb:36", {kFirmwareFailed}), VersionRead("bb:54"),
          VersionRead("bb:56", {kVectorEmpty}),
          Line("New Deza Zaz Firmware Version:   0D.00.04.00")})
        u.entries.push_back(e);
    u.after = {"Deza Zaz Firware Update Success.",
               "FPGA Configuration Version:   00.02.00.01",
               "Deza Zaz Firmware Version:   0D.00.04.00",
               "Serial Number:  VQ24110387",
               kModeLine,
               ""};
    return u;
}

// ---------------------------------------------------------------------------

struct Probe {
    int command = 0; // index among the update's commands
    Fault fault;
    std::string rules; // the fault lines of the module's state
    std::string name;
    SimResult result;
};

void Sweep(const Update &u)
{
    const Keys start = Words(kStartUpKeys);
    const Keys listing = Words(kClosingListingKeys);

    const std::vector<const Entry *> commands = CommandsOf(u.entries);
    {
        SCOPED_TRACE("clean run");
        SimRun run(u.state);
        run.WriteFile(u.file, u.content);
        const SimResult r = run.Run(u.args);
        const Expected x = Expect(u, -1, kNakFault);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(SplitLines(r.out), x.out);
        Keys keys = start;
        for (const Entry *e : commands)
            keys.push_back(e->key);
        keys.insert(keys.end(), listing.begin(), listing.end());
        ASSERT_EQ(Join(Words(r.Keys())), Join(keys));
    }

    const int count = static_cast<int>(commands.size());
    std::vector<Probe> probes;
    auto add = [&](int command, const Fault &fault) {
        Probe p;
        p.command = command;
        p.fault = fault;
        const int position = static_cast<int>(start.size()) + command + 1;
        p.rules = "fault " + fault.action + " #" + std::to_string(position) +
                  (fault.arg.empty() ? "" : " " + fault.arg) + "\n";
        if (fault.cleanup_refused)
            p.rules += "fault reply #" + std::to_string(position + 1) + " 0x90\n";
        if (fault.gives_up)
            p.rules += kVirtualClock;
        p.name = commands[command]->key + " at #" + std::to_string(position) + ": " + p.rules;
        probes.push_back(p);
    };
    for (int c = 0; c < count; c++)
        add(c, kNakFault);
    for (const int c : {0, 1, count / 2, count - 3, count - 2, count - 1}) {
        add(c, kReadFailFault);
        add(c, kCode00Fault);
        if (!commands[c]->fail_keys.empty())
            add(c, kCleanupRefused);
    }
    add(count / 2, kSilentFault);

    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; w++) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < probes.size(); i = next++) {
                SimRun run(u.state + probes[i].rules);
                run.WriteFile(u.file, u.content);
                probes[i].result = run.Run(u.args);
            }
        });
    }
    for (std::thread &t : workers)
        t.join();

    for (const Probe &p : probes) {
        SCOPED_TRACE(p.name);
        const SimResult &r = p.result;
        const Expected x = Expect(u, p.command, p.fault);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, x.exit_code);
        EXPECT_LT(r.seconds, kRunLimitSeconds);
        if (p.fault.gives_up) {
            EXPECT_GE(r.module_seconds, kGiveUpSeconds);
            EXPECT_LT(r.module_seconds, kGiveUpSeconds + 0.5);
        }
        EXPECT_EQ(SplitLines(r.out), x.out);

        Keys keys = start;
        keys.insert(keys.end(), x.keys.begin(), x.keys.end());
        if (x.exit_code == 0)
            keys.insert(keys.end(), listing.begin(), listing.end());
        EXPECT_EQ(Join(Words(r.Keys())), Join(keys));

        const Keys events = Connection(r.log);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "close");
        EXPECT_EQ(std::count(events.begin(), events.end(), "open"),
                  std::count(events.begin(), events.end(), "close"));
    }
}

TEST(FaultSweep, ConfigurationUpdate)
{
    Sweep(ConfigurationUpdate());
}

TEST(FaultSweep, FirmwareUpdate)
{
    Sweep(FirmwareUpdate());
}

} // namespace
