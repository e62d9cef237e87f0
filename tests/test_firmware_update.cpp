// End-to-end runs of the firmware update "-x": the real tool against the
// simulated module, whose bootloader programs a flash of its own and checks
// every verify command against it.

#include "SimRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFlashSize = 15 * 512;
constexpr uint8_t kDataRecord = 0x00;
constexpr uint8_t kEndOfFile = 0x01;
constexpr uint8_t kExtendedSegmentAddress = 0x02;
constexpr uint8_t kExtendedLinearAddress = 0x04;

const std::string kFirmwareName = "VorqTx_Application.hex";
const std::string kCurrentLine = "Current Deza Zaz Firmware Version:   0D.00.03.00\n";
const std::string kNakLine = "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n";
const std::string kProgramFailed = "Deza Zaz Update Failed.\n";
const std::string kUpdateFailed = "Deza Zaz Firmware Update Failed.\n";
const std::string kProgrammed = "Deza Zaz Update Successful.\nStarting Normal Application.\n";

struct Record {
    uint8_t type;
    uint16_t address;
    Bytes data;
};

Bytes Pattern(uint8_t first, std::size_t count)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; i++)
        bytes.push_back(static_cast<uint8_t>(first + 13 * i));
    return bytes;
}

// Three segments: one run broken by an address record, one holding an empty
// data record, and one that ends at the last byte of the flash.
const std::vector<Record> kFirmware = {
    {kExtendedLinearAddress, 0x0000, {0x00, 0x00}},
    {kDataRecord, 0x0000, Pattern(0x11, 16)},
    {kDataRecord, 0x0010, Pattern(0x52, 16)},
    {kExtendedLinearAddress, 0x0000, {0x00, 0x00}},
    {kDataRecord, 0x0020, Pattern(0x93, 5)},
    {kDataRecord, 0x0400, Pattern(0x24, 8)},
    {kDataRecord, 0x0408, {}},
    {kDataRecord, 0x0408, Pattern(0x65, 16)},
    {kDataRecord, 0x1DF0, Pattern(0xA6, 16)},
    {kEndOfFile, 0x0000, {}},
};
constexpr int kFirmwareSegments = 3;

std::string RecordLine(const Record &r)
{
    return HexRecordLine(r.type, r.address, r.data);
}

std::string HexFile(const std::vector<Record> &records)
{
    std::string text;
    for (const Record &r : records)
        text += RecordLine(r) + "\n";
    return text;
}

std::vector<const Record *> DataRecords(const std::vector<Record> &records = kFirmware)
{
    std::vector<const Record *> data;
    for (const Record &r : records) {
        if (r.type == kDataRecord)
            data.push_back(&r);
    }
    return data;
}

// A Dranvel TX module whose flash still holds an older application, and
// whose application reports 0D.00.04.00 once restarted.
std::string UpdatableModule()
{
    return TxDranvelModule() + "flash 0000 C3 C3 C3 C3 C3 C3 C3 C3\n" +
           "flash 1000 01 02 03 04\nflash 1DFC 05 06 07 08\napp_version 0D 00 04 00\n";
}

// The flash of UpdatableModule before any update, as the module reads its state.
Bytes OldFlash()
{
    SimModule module;
    EXPECT_TRUE(module.LoadStateText(UpdatableModule()));
    return Bytes(module.boot.flash, module.boot.flash + kFlashSize);
}

// The flash after an update with these records: every page erased, the data
// records written at their addresses.
Bytes UpdatedFlash(const std::vector<Record> &records)
{
    Bytes flash(kFlashSize, 0xFF);
    for (const Record *d : DataRecords(records))
        std::copy(d->data.begin(), d->data.end(), flash.begin() + d->address);
    return flash;
}

// The module's flash as its final state lists it.
Bytes FinalFlash(const SimResult &r)
{
    const SimModule module = r.Final();
    return Bytes(module.boot.flash, module.boot.flash + kFlashSize);
}

bool InBootloader(const SimResult &r)
{
    return r.Final().boot.active;
}

// What reached the module, in order: command keys, "open", "close" and
// "open-none" for an open that found nothing.
std::vector<std::string> Events(const SimResult &r)
{
    std::vector<std::string> events;
    for (const std::string &line : r.log) {
        std::istringstream words(line);
        std::string kind, position, key;
        words >> kind;
        if (kind == "report" && words >> position >> key)
            events.push_back(key);
        else if (kind == "open" || kind == "close" || kind == "open-none")
            events.push_back(kind);
    }
    return events;
}

// The events from the bootloader start on.
std::string FromBootloaderStart(const SimResult &r)
{
    const std::vector<std::string> events = Events(r);
    std::vector<std::string> tail;
    bool started = false;
    for (const std::string &e : events) {
        started = started || e == "bb:5C";
        if (started)
            tail.push_back(e);
    }
    return Join(tail);
}

// The update of a file as the module receives it, from the bootloader start
// to the version read on the reopened connection.
std::vector<std::string> UpdateEvents(const std::vector<Record> &records = kFirmware,
                                      int segments = kFirmwareSegments)
{
    std::vector<std::string> events = {"bb:5C", "bb:30", "bb:30", "bb:31"};
    events.insert(events.end(), 15, "bb:32");
    events.insert(events.end(), DataRecords(records).size(), "bb:33");
    events.insert(events.end(), segments, "bb:34");
    for (const char *e : {"bb:36", "close", "open", "bb:54", "bb:56"})
        events.push_back(e);
    return events;
}

// UpdateEvents cut behind the n-th occurrence of key.
std::vector<std::string> UpdateEventsThrough(const std::string &key, int n)
{
    std::vector<std::string> events;
    for (const std::string &e : UpdateEvents()) {
        events.push_back(e);
        if (e == key && --n == 0)
            break;
    }
    return events;
}

TEST(FirmwareUpdate, ProgramsTheFileIntoTheFlashAndRestartsTheApplication)
{
    SimRun run(UpdatableModule());
    run.WriteFile(kFirmwareName, HexFile(kFirmware));
    const SimResult r = run.Run({"-x", kFirmwareName, "-v"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    // The module gets 200 ms before the close and 200 ms before the reopen.
    EXPECT_GE(r.seconds, 0.4);
    EXPECT_EQ(r.out, "Successful Vorq Open.\n" + kCurrentLine + kProgrammed +
                         "New Deza Zaz Firmware Version:   0D.00.04.00\n"
                         "Deza Zaz Firware Update Success.\n"
                         "FPGA Configuration Version:   00.02.00.01\n"
                         "Deza Zaz Firmware Version:   0D.00.04.00\n"
                         "Serial Number:  VQ24110387\n"
                         "Vorq Operating Mode:  TX Module (Temp Comp On):   "
                         "Normal Mode (Open Fiber Control Enabled).\n\n");

    // The version is read just before the bootloader start.
    const std::string events = Join(Events(r));
    EXPECT_NE(events.find("bb:54 bb:56 " + Join(UpdateEvents()) + " "), std::string::npos)
        << events;
    EXPECT_EQ(events.find("bb:5C"), events.rfind("bb:5C"));

    // Every page erased, the data records written in file order.
    Bytes expected(kFlashSize, 0xFF);
    for (const Record *d : DataRecords())
        std::copy(d->data.begin(), d->data.end(), expected.begin() + d->address);
    EXPECT_EQ(FinalFlash(r), expected);
    EXPECT_FALSE(InBootloader(r));

    // Frames from the length byte on: length, command and length - 1 data bytes.
    std::vector<Bytes> erases, writes;
    for (const SimReport &report : r.reports) {
        const auto frame = report.bytes.begin() + 2;
        const auto end = frame + std::min(report.bytes[2] + 1, 63);
        if (report.key == "bb:32")
            erases.push_back(Bytes(frame, end));
        if (report.key == "bb:33")
            writes.push_back(Bytes(frame, end));
    }
    ASSERT_EQ(erases.size(), 15u);
    for (int page = 0; page < 15; page++)
        EXPECT_EQ(erases[page], Bytes({0x03, 0x32, static_cast<uint8_t>(page * 2), 0x00}));
    std::vector<Bytes> expected_writes;
    for (const Record *d : DataRecords()) {
        Bytes frame = {static_cast<uint8_t>(d->data.size() + 3), 0x33,
                       static_cast<uint8_t>(d->address >> 8),
                       static_cast<uint8_t>(d->address & 0xFF)};
        for (const uint8_t b : d->data)
            frame.push_back(b);
        expected_writes.push_back(frame);
    }
    EXPECT_EQ(writes, expected_writes);
}

// The version lines carry whatever the reader gave, after its own lines.
TEST(FirmwareUpdate, GoesOnWhenTheVersionCannotBeRead)
{
    // The run's own reads take the first four 'V' commands.
    SimRun run(UpdatableModule() + "fault reply bb:56@5 0x90\nfault reply bb:56@6 0x90\n");
    run.WriteFile(kFirmwareName, HexFile(kFirmware));
    const SimResult r = run.Run({"-x", kFirmwareName});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD\n"
                     "Error:  The Version Vector is empty.\n"
                     "Current Deza Zaz Firmware Version:   \n" +
                         kProgrammed + kNakLine +
                         "Error:  The Version Vector is empty.\n"
                         "New Deza Zaz Firmware Version:   \n");
    EXPECT_EQ(FinalFlash(r)[0x1DFF], kFirmware[8].data[15]);
}

TEST(FirmwareUpdate, StopsAtTheFirstFailedStep)
{
    struct Case {
        const char *name;
        std::string state; // behind UpdatableModule()
        std::string lines; // behind the current-version line
        std::string last_key;
        int last_occurrence;
        std::string after; // events after the last command
        bool in_bootloader;
    };
    const Case cases[] = {
        {"start refused", "fault reply bb:5C@1 0x90", kNakLine + kUpdateFailed, "bb:5C", 1, "close",
         false},
        {"identify refused", "fault reply bb:30@1 0x90", kNakLine + kUpdateFailed, "bb:30", 1,
         "close", true},
        {"second identify refused", "fault reply bb:30@2 0x90",
         kNakLine + kProgramFailed + kUpdateFailed, "bb:30", 2, "close", true},
        {"setup garbled", "fault reply bb:31@1 0x00",
         "!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x00 INSTEAD\n" +
             kProgramFailed + kUpdateFailed,
         "bb:31", 1, "close", true},
        {"erase of page 5 refused", "fault reply bb:32@6 0x90",
         kNakLine + kProgramFailed + kUpdateFailed, "bb:32", 6, "close", true},
        {"write not sent", "fault write_fail bb:33@1",
         "!!!!:\tFAILED CALL TO hid_write():\tSimulated write failure\n" + kProgramFailed +
             kUpdateFailed,
         "bb:32", 15, "close", true},
        {"write unanswered", "fault read_fail bb:33@3",
         "!!!!:\tFAILED CALL TO hid_read():\tSimulated read failure\n" + kProgramFailed +
             kUpdateFailed,
         "bb:33", 3, "close", true},
        // The module acknowledges a line it drops: its own check finds the segment wrong.
        {"verify mismatch", "fault reply bb:33@2 0x40", kNakLine + kProgramFailed + kUpdateFailed,
         "bb:34", 1, "close", true},
        {"second verify refused", "fault reply bb:34@2 0x90",
         kNakLine + kProgramFailed + kUpdateFailed, "bb:34", 2, "close", true},
        {"run-app refused", "fault reply bb:36@1 0x90", kProgrammed + kNakLine + kUpdateFailed,
         "bb:36", 1, "close", true},
        {"module missing after restart", "missing_after_close 1",
         kProgrammed + "Open Vorq failed after Run App Command.\n" + kUpdateFailed, "close", 1,
         "open-none", false},
        // The module comes back, but its non-blocking switch fails: the run
        // ends with the handle the open left, which the front end closes.
        {"module back without non-blocking", "nonblocking_fail_at_open 2",
         kProgrammed + "Open Vorq failed after Run App Command.\n" + kUpdateFailed, "close", 1,
         "open close", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimRun run(UpdatableModule() + c.state + "\n");
        run.WriteFile(kFirmwareName, HexFile(kFirmware));
        const SimResult r = run.Run({"-x", kFirmwareName, "-ec", "9"});

        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.out, kCurrentLine + c.lines);
        std::vector<std::string> events = UpdateEventsThrough(c.last_key, c.last_occurrence);
        events.push_back(c.after);
        EXPECT_EQ(FromBootloaderStart(r), Join(events));
        EXPECT_EQ(InBootloader(r), c.in_bootloader);
    }
}

// "-x" runs before "-j" whatever their order: the configuration goes to the
// module the firmware update has reopened. Its kind checks follow the FPGA's
// kind, not the new firmware's: an RX module whose new firmware version
// cannot be read still takes an RX configuration.
TEST(FirmwareUpdate, ComesBeforeTheConfigurationUpdate)
{
    struct Case {
        const char *name;
        std::string module;
        std::string firmware;
        std::string jedec;
        std::string user_code;
        std::vector<std::string> args; // behind "-j" and "-x" with their files
        std::string firmware_part;     // the output up to the configuration update
        std::string config_part;       // the output's end
    };
    const std::string rx_current = "Current Deza Zaz Firmware Version:   85.00.02.00\n";
    const Case cases[] = {
        {"TX module",
         UpdatableModule(),
         kFirmwareName,
         "vorq_src_update.jed",
         "00010204",
         {"-v"},
         "Successful Vorq Open.\n" + kCurrentLine + kProgrammed +
             "New Deza Zaz Firmware Version:   0D.00.04.00\n"
             "Deza Zaz Firware Update Success.\n",
         "New FPGA Version:   00.01.02.04\nUpdate FPGA Configuration Success.\n"},
        // The start-up and the current version take the first five 'V' reads.
        {"RX module, new firmware version unreadable",
         RxModule() + "app_version 85 00 03 00\nfault reply bb:56@6 0x90\n",
         "VorqRx_Application.hex",
         "vorq_sink_update.jed",
         "80010005",
         {},
         rx_current + kProgrammed + kNakLine +
             "Error:  The Version Vector is empty.\nNew Deza Zaz Firmware Version:   \n",
         "New FPGA Version:   80.01.00.05\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimRun run(c.module);
        run.WriteFile(c.firmware, HexFile(kFirmware));
        run.WriteFile(c.jedec, "L000000\n" + std::string(64, '0') + std::string(64, '1') +
                                   "\nNOTE END CONFIG DATA*\nUH" + c.user_code + "*\n");
        std::vector<std::string> args = {"-j", c.jedec, "-x", c.firmware};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const SimResult r = run.Run(args);

        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.substr(0, c.firmware_part.size()), c.firmware_part);
        EXPECT_NE(r.out.find(c.config_part), std::string::npos) << r.out;
        EXPECT_NE(Join(Events(r)).find(Join(UpdateEvents()) + " efb:C0"), std::string::npos);
        EXPECT_NE(r.final_state.find("fpga_user_code " + c.user_code.substr(0, 2) + " " +
                                     c.user_code.substr(2, 2) + " " + c.user_code.substr(4, 2) +
                                     " " + c.user_code.substr(6, 2) + "\n"),
                  std::string::npos);
        EXPECT_EQ(FinalFlash(r)[0x1DFF], kFirmware[8].data[15]);
    }
}

// A failed firmware update ends the run before the configuration file is read.
TEST(FirmwareUpdate, FailureSkipsTheConfigurationUpdate)
{
    const std::string jedec = "vorq_src_update.jed";
    SimRun run(UpdatableModule() + "fault reply bb:5C@1 0x90\n");
    run.WriteFile(kFirmwareName, HexFile(kFirmware));
    run.WriteFile(jedec, "L000000\n" + std::string(128, '0') + "\nUH00010204*\n");
    const SimResult r = run.Run({"-j", jedec, "-x", kFirmwareName});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, kCurrentLine + kNakLine + kUpdateFailed);
    EXPECT_EQ(FromBootloaderStart(r), "bb:5C close");
}

// Every refusal of the name and of the module's kind comes before the file
// is read; a name that passes reaches the reader, here with no file behind it.
TEST(FirmwareUpdate, NameRules)
{
    const std::string incorrect = "ERROR:  Deza Zaz Update Filename is incorrect.\n";
    const std::string no_update = "ERROR:  Deza Zaz Update File is not an update file.\n";
    const std::string rx_into_tx = "ERROR:  Attempt to load Deza Zaz RX Update into TX Module.\n";
    const std::string tx_into_rx = "ERROR:  Attempt to load Deza Zaz TX Update into RX Module.\n";
    const std::string quarlen_into_dranvel =
        "ERROR:  Attempt to load Deza Zaz Quarlen TX Update in to Dranvel TX Module.\n";
    const std::string dranvel_into_quarlen =
        "ERROR:  Attempt to load Deza Zaz Dranvel TX Update in to Quarlen TX Module.\n";
    const std::string reader = ""; // the name passes: the import line follows

    struct Case {
        std::string module;
        std::string name;
        bool force;
        std::string line;
    };
    const std::string dranvel = TxDranvelModule();
    const std::string quarlen = TxQuarlenModule();
    const std::string rx = RxModule();
    const Case cases[] = {
        {dranvel, "VorqTx_Application.hex", false, reader},
        {dranvel, "VorqTx-Application", false, reader},
        {dranvel, "VorqTxXApplication.hex", false, reader},
        {dranvel, "VorqTX_Application.hex", false, incorrect},
        {dranvel, "vorqTx_Application.hex", false, incorrect},
        {dranvel, "./VorqTx_Application.hex", false, incorrect},
        {dranvel, "fw/VorqTx_Application.hex", false, incorrect},
        {dranvel, "VorqT", false, incorrect},
        {dranvel, "VorqTx", false, no_update},
        {dranvel, "VorqTx_", false, no_update},
        {dranvel, "VorqTx_Applicatio", false, no_update},
        {dranvel, "VorqTx_application.hex", false, no_update},
        {dranvel, "VorqTx_QuarlenAp", false, no_update},
        {dranvel, "VorqRx_Firmware.hex", false, no_update},
        {dranvel, "VorqRx_Application.hex", false, rx_into_tx},
        {dranvel, "VorqRx_Application.hex", true, rx_into_tx},
        {rx, "VorqTx_Application.hex", true, tx_into_rx},
        {rx, "VorqRx_Application.hex", false, reader},
        {rx, "VorqRx_QuarlenApp.hex", false, quarlen_into_dranvel},
        {rx, "VorqRx_QuarlenApp.hex", true, reader},
        {dranvel, "VorqTx_QuarlenApp.hex", false, quarlen_into_dranvel},
        {dranvel, "VorqTx_QuarlenApp", true, reader},
        {quarlen, "VorqTx_QuarlenApp.hex", false, reader},
        {quarlen, "VorqTx_Application.hex", false, dranvel_into_quarlen},
        {quarlen, "VorqTx_Application.hex", true, reader},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + (c.force ? " -f" : ""));
        SimRun run(c.module);
        std::vector<std::string> args = {"-x", c.name};
        if (c.force)
            args.push_back("-f");
        const SimResult r = run.Run(args);

        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.out, c.line.empty()
                             ? "ERROR:  Hex File Import detected error in " + c.name + ".\n"
                             : c.line);
        EXPECT_EQ(r.Keys().find("bb:5C"), std::string::npos);
        EXPECT_EQ(Events(r).back(), "close");
    }
}

TEST(FirmwareUpdate, MissingNameLetsTheRunGoOn)
{
    SimRun run(TxDranvelModule());
    const SimResult r = run.Run({"-ec", "7", "-x"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "ERROR:  Deza Zaz Update File Name missing.\n");
    EXPECT_EQ(r.Keys().find("bb:5C"), std::string::npos);
}

// The whole file is read and checked before the module hears of the update:
// a file that is refused sends nothing after the run's start-up. A file the
// readers take in any of the line-end forms programs every record, and so
// does every file whose data lands in the 15 erased pages at the address it
// means.
TEST(FirmwareUpdate, FileContents)
{
    std::string bad = RecordLine({kDataRecord, 0x0030, Pattern(0x01, 4)});
    bad.back() = bad.back() == '0' ? '1' : '0';
    const std::string indented = "  " + RecordLine(kFirmware[2]);
    std::string lone_cr = HexFile(kFirmware);
    std::replace(lone_cr.begin(), lone_cr.end(), '\n', '\r');
    // The first record a data record, so that skipping it would leave a hole.
    const std::string with_mark =
        "\xEF\xBB\xBF" + HexFile(std::vector<Record>(kFirmware.begin() + 1, kFirmware.end()));
    const std::string import_error =
        "ERROR:  Hex File Import detected error in " + kFirmwareName + ".\n";
    const std::string no_data = "ERROR:  Hex File does not have any Data Records.\n";
    const std::string programmed =
        kCurrentLine + kProgrammed + "New Deza Zaz Firmware Version:   0D.00.04.00\n";
    const auto DoesNotFit = [](const std::string &record) {
        return "ERROR:  Hex File Data Record " + record +
               " does not fit in the Deza Zaz Flash (0x0000 to 0x1DFF).\n";
    };
    const auto Behind = [](const std::string &address) {
        return "ERROR:  Hex File Data Record at " + address +
               " lies behind a nonzero Extended Address Record.\n";
    };
    const auto AfterWrongLength = [](const std::string &address) {
        return "ERROR:  Hex File Data Record at " + address +
               " follows an Extended Address Record of the wrong length.\n";
    };
    const Record application = {kDataRecord, 0x0000, Pattern(0x11, 16)};
    const Record end_of_file = {kEndOfFile, 0x0000, {}};
    const Record linear_0 = {kExtendedLinearAddress, 0x0000, {0x00, 0x00}};
    // Configuration words behind a linear base of 0x300000, as 8-bit
    // toolchains write them.
    const std::vector<Record> with_config_words = {linear_0,
                                                   application,
                                                   {kExtendedLinearAddress, 0x0000, {0x00, 0x30}},
                                                   {kDataRecord, 0x0000, Pattern(0x20, 14)},
                                                   end_of_file};
    const std::vector<Record> segment_based = {
        {kExtendedSegmentAddress, 0x0000, {0x00, 0x10}}, application, end_of_file};
    const std::vector<Record> past_the_flash = {
        application, {kDataRecord, 0x1DF8, Pattern(0x30, 16)}, end_of_file};
    const std::vector<Record> wraps = {
        application, {kDataRecord, 0xFFF8, Pattern(0x40, 16)}, end_of_file};
    const std::vector<Record> bad_length_base = {
        {kExtendedLinearAddress, 0x0000, {0x00}}, application, end_of_file};
    // A record without a byte writes nothing, wherever it points; a base of 0
    // again after another one puts the data back into the flash.
    const std::vector<Record> to_the_last_byte = {{kExtendedLinearAddress, 0x0000, {0x00, 0x30}},
                                                  {kDataRecord, 0x1000, {}},
                                                  linear_0,
                                                  application,
                                                  {kDataRecord, 0x1DF0, Pattern(0x50, 16)},
                                                  {kExtendedSegmentAddress, 0x0000, {0x00, 0x00}},
                                                  {kDataRecord, 0x1000, Pattern(0x60, 3)},
                                                  end_of_file};
    const std::vector<Record> opens_with_base_0 = {linear_0, application, end_of_file};
    // The file's only data record is its last: no end record behind it.
    const std::vector<Record> data_last = {linear_0, application};
    // One byte past the flash, the first place a record may not reach.
    const std::vector<Record> one_byte_past = {
        application, {kDataRecord, 0x1DF1, Pattern(0x70, 16)}, end_of_file};
    // The offending record is the file's last, with no end record behind it.
    const std::vector<Record> last_record_behind_base = {
        application,
        {kExtendedLinearAddress, 0x0000, {0x00, 0x30}},
        {kDataRecord, 0x0010, Pattern(0x80, 4)}};
    const std::vector<Record> base_record_of_four_bytes = {
        {kExtendedLinearAddress, 0x0000, {0x00, 0x00, 0x00, 0x00}}, application, end_of_file};
    // Bases whose low byte is zero: both bytes of a base count.
    const std::vector<Record> segment_base_high_byte = {
        application,
        {kExtendedSegmentAddress, 0x0000, {0x10, 0x00}},
        {kDataRecord, 0x0100, Pattern(0x90, 4)},
        end_of_file};
    const std::vector<Record> linear_base_high_byte = {
        application,
        {kExtendedLinearAddress, 0x0000, {0x01, 0x00}},
        {kDataRecord, 0x0010, Pattern(0xA0, 4)},
        end_of_file};

    struct Case {
        const char *name;
        std::string content;
        int exit_code;
        std::string out;
        bool directory = false; // the name is a directory instead of a file
        // A file that is taken: the records it programs and its segments.
        std::vector<Record> programs = kFirmware;
        int segments = kFirmwareSegments;
    };
    const Case cases[] = {
        {"fault in the last record", HexFile(kFirmware) + bad + "\n", 4,
         "Record:  " + bad + "\nHex Record CheckSum is incorrect.\n" + import_error},
        {"a directory", "", 4, import_error, true},
        {"end record only", ":00000001FF\n", 4, no_data},
        {"comments only", "; Deza Zaz application\n\n", 4, no_data},
        {"data records without bytes", ":0000000000\n:00000001FF\n", 4, no_data},
        {"empty file", "", 4, no_data},
        {"record behind blanks", HexFile({kFirmware[0], kFirmware[1]}) + indented + "\n", 4,
         "Record:  " + indented + "\nHex Record does not begin at the start of the line.\n" +
             import_error},
        {"lone CR line ends", lone_cr, 0, programmed},
        {"byte-order mark", with_mark, 0, programmed},
        {"data behind a linear base", HexFile(with_config_words), 4, Behind("0x00300000")},
        {"data behind a segment base", HexFile(segment_based), 4, Behind("0x00000100")},
        {"record that ends past the flash", HexFile(past_the_flash), 4,
         DoesNotFit("of 16 bytes at 0x1DF8")},
        {"record that wraps past 0xFFFF", HexFile(wraps), 4, DoesNotFit("of 16 bytes at 0xFFF8")},
        {"base record of one byte", HexFile(bad_length_base), 4, AfterWrongLength("0x0000")},
        {"base record of four bytes", HexFile(base_record_of_four_bytes), 4,
         AfterWrongLength("0x0000")},
        {"record that ends one byte past the flash", HexFile(one_byte_past), 4,
         DoesNotFit("of 16 bytes at 0x1DF1")},
        {"last record behind a linear base", HexFile(last_record_behind_base), 4,
         Behind("0x00300010")},
        {"segment base nonzero in its high byte", HexFile(segment_base_high_byte), 4,
         Behind("0x00010100")},
        {"linear base nonzero in its high byte", HexFile(linear_base_high_byte), 4,
         Behind("0x01000010")},
        {"record that ends at the last byte", HexFile(to_the_last_byte), 0, programmed, false,
         to_the_last_byte, 4},
        {"file that opens with a base of 0", HexFile(opens_with_base_0), 0, programmed, false,
         opens_with_base_0, 1},
        {"file whose only data record is its last", HexFile(data_last), 0, programmed, false,
         data_last, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimRun run(UpdatableModule());
        if (c.directory)
            std::filesystem::create_directory(run.Dir() + "/" + kFirmwareName);
        else
            run.WriteFile(kFirmwareName, c.content);
        const SimResult r = run.Run({"-x", kFirmwareName});

        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        if (c.exit_code == 0) {
            EXPECT_EQ(FromBootloaderStart(r),
                      Join(UpdateEvents(c.programs, c.segments)) + " close");
            EXPECT_EQ(FinalFlash(r), UpdatedFlash(c.programs));
        } else {
            EXPECT_EQ(r.Keys(), kStartUpKeys);
            EXPECT_EQ(FinalFlash(r), OldFlash());
            EXPECT_FALSE(InBootloader(r));
        }
    }
}

} // namespace
