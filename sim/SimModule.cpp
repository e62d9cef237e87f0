/*
 * Implements the simulated module. It loads its state from "key value" lines, logs, and answers
 * the hidapi calls. Write applies the write-side faults, records the report and hands it to
 * HandleReport. HandleReport queues one Reply: EFB frames go to fpga, the bootloader's commands go
 * to boot, and the application's EEPROM commands go to HandleDezaZaz. Read delivers the front of
 * the queue once its latency has passed and its read faults are used up. Close drops pending
 * replies, may start an away time after a refresh or restart, and rewrites the final state.
 */
#include "sim/SimModule.h"

#include "sim/SimClock.h"
#include "sim/SimText.h"
#include "sim/SimWire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace SimWire;
using SimText::Hex2;

namespace {

// Gives upper-case hex pairs separated by single spaces, so {0x0A, 0xFF} becomes "0A FF". A zero
// count gives an empty string.
std::string HexBytes(const uint8_t *bytes, std::size_t count)
{
    std::string text;
    text.reserve(3 * count);
    for (std::size_t i = 0; i < count; i++) {
        if (i != 0)
            text += ' ';
        text += Hex2(bytes[i]);
    }
    return text;
}

// The empty check is needed because strtol on "" consumes nothing and leaves end at the
// terminator, which would pass. Any trailing text fails, so "12x" is refused. Base 0 also accepts
// a 0x prefix.
bool ParseNumber(const std::string &word, int base, long &value)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    value = std::strtol(word.c_str(), &end, base);
    return *end == '\0';
}

} // namespace

void SimModule::Reset()
{
    // The log file is closed first because the assignment below would drop the pointer without
    // closing it.
    if (log_file != nullptr)
        std::fclose(log_file);
    *this = SimModule();
    // The clock goes back to real time but never backwards.
    TheSimClock().virtual_time = false;
    TheSimClock().read_step_ns = 0;
}

bool SimModule::LoadStateFile(const std::string &path)
{
    // A missing file is reported on stderr and gives false.
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "vorq-sim: cannot read state file %s\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadStateText(text.str());
}

bool SimModule::LoadStateText(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    // Parsing stops at the first bad line. Lines before it are already applied, so a failed load
    // leaves the state partly changed.
    while (std::getline(lines, line)) {
        if (!LoadLine(line)) {
            std::fprintf(stderr, "vorq-sim: bad state line: %s\n", line.c_str());
            return false;
        }
    }
    return true;
}

// "key value..." lines; numbers in EEPROM and code lists are hexadecimal.
bool SimModule::LoadLine(const std::string &raw)
{
    // Comment lines and blank or whitespace-only lines are ignored.
    if (!raw.empty() && raw[0] == '#')
        return true;
    std::istringstream words(raw);
    std::string key;
    if (!(words >> key))
        return true;
    std::vector<std::string> args;
    for (std::string w; words >> w;)
        args.push_back(w);
    long v = 0;
    if (key == "present" || key == "nonblocking_fail" || key == "missing_after_close" ||
        key == "latency_us" || key == "nonblocking_fail_at_open") {
        // These keys take one decimal number. For present and nonblocking_fail, any nonzero value
        // means true.
        if (args.size() != 1 || !ParseNumber(args[0], 10, v))
            return false;
        if (key == "present")
            present = v != 0;
        else if (key == "nonblocking_fail")
            nonblocking_fail = v != 0;
        else if (key == "nonblocking_fail_at_open")
            nonblocking_fail_at_open = static_cast<int>(v);
        else if (key == "latency_us")
            latency_us = static_cast<int>(v);
        else
            missing_after_close = static_cast<int>(v);
        return true;
    }
    // "virtual_clock 5" switches the shared clock to virtual time, and each Read advances it by
    // 5000 ns. A negative step is refused.
    if (key == "virtual_clock") {
        if (args.size() != 1 || !ParseNumber(args[0], 10, v) || v < 0)
            return false;
        TheSimClock().virtual_time = true;
        TheSimClock().read_step_ns = v * 1000;
        return true;
    }
    if (key == "eeprom_write_corrupt" || key == "eeprom_read_corrupt") {
        // Each hex argument from 00 to FF marks one address, as in "eeprom_read_corrupt 10 1F". A
        // line with no address is refused.
        bool *marks = key == "eeprom_write_corrupt" ? eeprom_write_corrupt : eeprom_read_corrupt;
        if (args.empty())
            return false;
        for (const std::string &a : args) {
            if (!ParseNumber(a, 16, v) || v < 0 || v > 0xFF)
                return false;
            marks[v] = true;
        }
        return true;
    }
    if (key == "eeprom") {
        if (args.empty() || !ParseNumber(args[0], 16, v))
            return false;
        int address = static_cast<int>(v);
        // Bytes go to consecutive addresses, wrapping at 256: "eeprom FF 01 02" stores 01 at FF
        // and 02 at 00.
        for (std::size_t i = 1; i < args.size(); i++) {
            if (!ParseNumber(args[i], 16, v))
                return false;
            eeprom[address & 0xFF] = static_cast<uint8_t>(v);
            address++;
        }
        return true;
    }
    if (key == "log" || key == "final") {
        if (args.size() != 1)
            return false;
        (key == "log" ? log_path : final_path) = args[0];
        return true;
    }
    if (key == "fault") {
        // fault ACTION SELECTOR [ARG]; SELECTOR is #N (N-th report) or
        // KEY@N / KEY@* (N-th or every occurrence of one command).
        if (args.size() < 2 || args.size() > 3)
            return false;
        FaultRule rule;
        rule.action = args[0];
        const std::string &sel = args[1];
        // sel cannot be empty because stream extraction never yields an empty word. "#3" selects
        // the third report. "efb:C0@2" selects the second C0 EFB command, and "efb:C0@*" selects
        // every one.
        if (sel[0] == '#') {
            if (!ParseNumber(sel.substr(1), 10, v) || v <= 0)
                return false;
            rule.position = static_cast<int>(v);
        } else {
            const std::size_t at = sel.find('@');
            if (at == std::string::npos)
                return false;
            rule.key = sel.substr(0, at);
            const std::string n = sel.substr(at + 1);
            if (n == "*")
                rule.occurrence = 0;
            else if (ParseNumber(n, 10, v) && v > 0)
                rule.occurrence = static_cast<int>(v);
            else
                return false;
        }
        // The optional argument is read with base 0, so "0x90" and "144" give the same value.
        // Without it the argument is 0.
        if (args.size() == 3 && !ParseNumber(args[2], 0, v))
            return false;
        rule.arg = args.size() == 3 ? static_cast<int>(v) : 0;
        static const char *const kActions[] = {"reply",     "silent",     "late",      "read_fail",
                                               "read_zero", "write_zero", "write_fail"};
        bool known = false;
        // An action outside this list makes the whole line bad.
        for (const char *a : kActions)
            known = known || rule.action == a;
        if (!known)
            return false;
        faults.push_back(rule);
        return true;
    }
    bool ok = false;
    // Other keys are offered to the FPGA, then to the bootloader. The first that claims the key
    // decides through ok, and a key neither claims is a bad line.
    if (fpga.LoadLine(key, args, ok) || boot.LoadLine(key, args, ok))
        return ok;
    return false;
}

void SimModule::WriteFinalState() const
{
    // The log is flushed even when no final-state file is named.
    if (log_file != nullptr)
        std::fflush(log_file);
    if (final_path.empty())
        return;
    std::FILE *out = std::fopen(final_path.c_str(), "w");
    if (out == nullptr)
        return;
    // How long the module has been there, on the clock it shares with the tool.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // The header is a '#' line, which LoadLine skips. The present and eeprom lines use the keys
    // LoadLine reads.
    std::fprintf(out, "# reports %d closes %d protocol-faults %zu clock-ms %lld\n", reports, closes,
                 protocol_faults.size(), static_cast<long long>(ms.count()));
    std::fprintf(out, "present %d\n", present ? 1 : 0);
    fpga.WriteState(out);
    boot.WriteState(out);
    // Sixteen rows of sixteen bytes cover the whole EEPROM; the third row prints as "eeprom 20
    // ...".
    for (int row = 0; row < 16; row++)
        std::fprintf(out, "eeprom %s %s\n", Hex2(row * 16).c_str(),
                     HexBytes(eeprom + row * 16, 16).c_str());
    std::fclose(out);
}

void SimModule::Log(const std::string &line) const
{
    if (log_path.empty())
        return;
    // The file is opened lazily through the mutable pointer and appended to. If the open fails, it
    // is tried again on the next line.
    if (log_file == nullptr)
        log_file = std::fopen(log_path.c_str(), "a");
    if (log_file != nullptr)
        std::fprintf(log_file, "%s\n", line.c_str());
}

void SimModule::ProtocolFault(const std::string &what)
{
    protocol_faults.push_back(what);
    Log("protocol-fault " + what);
}

bool SimModule::Open(unsigned short vendor, unsigned short product, bool serial_given)
{
    // With missing_after_close 2, every open after the second close finds nothing.
    const bool gone = missing_after_close > 0 && closes >= missing_after_close;
    const auto now = std::chrono::steady_clock::now();
    const bool away = now < back_at;
    if (away) {
        // Rounding up means an open 0.4 ms early reports 1 ms rather than 0.
        const auto early = std::chrono::ceil<std::chrono::milliseconds>(back_at - now);
        ProtocolFault("open " + std::to_string(early.count()) + " ms before the module is back (" +
                      std::to_string(away_ms) + " ms after its restart)");
    }
    // An early open is both a protocol fault and a failed open. A second open while connected is
    // also refused.
    if (!present || gone || away || open || vendor != kVendor || product != kProduct ||
        serial_given) {
        Log("open-none " + Hex2(vendor >> 8) + Hex2(vendor) + " " + Hex2(product >> 8) +
            Hex2(product));
        return false;
    }
    open = true;
    // Each connection starts blocking, whatever the previous one used.
    nonblocking = false;
    opens++;
    Log("open");
    return true;
}

int SimModule::SetNonblocking(int nonblock)
{
    Log("nonblocking " + std::to_string(nonblock));
    // Comparing with opens makes nonblocking_fail_at_open 2 fail only during the second
    // connection. A failure leaves the mode unchanged.
    const bool fails = nonblocking_fail || opens == nonblocking_fail_at_open;
    if (fails)
        return -1;
    nonblocking = nonblock != 0;
    return 0;
}

void SimModule::Close()
{
    Log("close");
    open = false;
    closes++;
    // Replies still queued are dropped so that the next connection does not read them.
    replies.clear();
    // A refreshed FPGA or a restarted application takes the module away for a while.
    const bool refreshed = fpga.TakeRefresh();
    const bool restarted = boot.OnClose(eeprom);
    if (refreshed || restarted) {
        // Both checks run on every close, so both flags are taken. When both are set, the
        // refresh's longer away time wins.
        away_ms = refreshed ? kRefreshAwayMs : kRestartAwayMs;
        back_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(away_ms);
    }
    WriteFinalState();
}

std::string SimModule::KeyOf(const uint8_t *frame)
{
    // "$" frames are keyed by their command byte (frame[2]), as "bb:54". "#" frames are keyed by
    // their opcode (frame[3]), as "efb:C0". Anything else is keyed by its first byte.
    if (frame[0] == kStartDezaZaz)
        return "bb:" + Hex2(frame[2]);
    if (frame[0] == kStartEfb)
        return "efb:" + Hex2(frame[3]);
    return "other:" + Hex2(frame[0]);
}

SimModule::FaultRule *SimModule::MatchFault(const std::string &action, int position,
                                            const std::string &key, int occurrence)
{
    // The first unspent rule of the action wins. A position rule ignores the key, and a key rule
    // ignores the position.
    for (FaultRule &rule : faults) {
        if (rule.action != action || rule.spent)
            continue;
        if (rule.position > 0
                ? rule.position == position
                : rule.key == key && (rule.occurrence == 0 || rule.occurrence == occurrence))
            return &rule;
    }
    return nullptr;
}

int SimModule::Write(const uint8_t *data, std::size_t length)
{
    // The frame is the report without its ID byte, zero-padded and cut at 64 bytes. A report of
    // one byte or none gives an all-zero frame, keyed "other:00".
    uint8_t frame[kFrameBytes] = {};
    if (length > 1)
        std::memcpy(frame, data + 1, std::min(length - 1, kFrameBytes));
    // Position and occurrence are committed only further down. A report that fails or is held back
    // does not count, so a retry gets the same position and occurrence and matches the same rules
    // again.
    const int position = reports + 1;
    const std::string key = KeyOf(frame);
    const int occurrence = occurrences[key] + 1;

    if (MatchFault("write_fail", position, key, occurrence) != nullptr) {
        last_error = "Simulated write failure";
        Log("write-fail " + std::to_string(position) + " " + key);
        return -1;
    }
    // The whole report, ID included and zero-padded to 65 bytes, is what identifies a retry of a
    // held-back report.
    std::array<uint8_t, kOutReportBytes> attempt = {};
    std::memcpy(attempt.data(), data, std::min(length, kOutReportBytes));
    if (pending_write_rule != nullptr && attempt != pending_write_report) {
        // The host gave up on the held-back report and sends another one.
        pending_write_rule->spent = true;
        pending_write_rule = nullptr;
    }
    // With arg 2, the first two identical attempts return 0 and the third gets through and spends
    // the rule. With arg 0 the report passes at once.
    if (FaultRule *rule = MatchFault("write_zero", position, key, occurrence)) {
        if (pending_write_rule != rule) {
            pending_write_rule = rule;
            pending_write_report = attempt;
            pending_write_zeros = rule->arg;
        }
        if (pending_write_zeros > 0) {
            pending_write_zeros--;
            Log("write-zero " + std::to_string(position) + " " + key);
            return 0;
        }
        pending_write_rule = nullptr;
        rule->spent = true;
    }

    reports = position;
    occurrences[key] = occurrence;
    received.push_back(attempt);
    Log("report " + std::to_string(position) + " " + key + " " +
        HexBytes(data, std::min(length, kOutReportBytes)));

    // The module has one output report: 64 frame bytes behind report ID 0.
    // Anything else is not a command of its own; it is refused.
    if (length != kOutReportBytes || data[0] != kReportId) {
        // A malformed report still counts and is logged. It gets a NAK so the host has a reply to
        // read, and no reply-side fault rule is applied to it.
        ProtocolFault("report of " + std::to_string(length) + " bytes with report ID " +
                      (length > 0 ? Hex2(data[0]) : std::string("none")));
        Reply refused;
        refused.bytes[0] = kReplyNak;
        replies.push_back(refused);
        return static_cast<int>(length);
    }

    FaultRule *rule = nullptr;
    // Only the first action that matches, in this order, applies to a report.
    for (const char *action : {"reply", "silent", "late", "read_fail", "read_zero"}) {
        rule = MatchFault(action, position, key, occurrence);
        if (rule != nullptr)
            break;
    }
    HandleReport(frame, rule);
    return static_cast<int>(length);
}

void SimModule::HandleReport(const uint8_t *frame, const FaultRule *rule)
{
    Reply reply;
    // ready_at is set before the faults are handled, so read faults keep the normal latency.
    reply.ready_at = std::chrono::steady_clock::now() + std::chrono::microseconds(latency_us);
    if (rule != nullptr && rule->action == "silent") {
        Log("fault silent");
        return;
    }
    if (rule != nullptr && rule->action == "reply") {
        // The module refuses or garbles the command: it is not carried out.
        reply.bytes[0] = static_cast<uint8_t>(rule->arg);
        Log("fault reply " + Hex2(rule->arg));
        replies.push_back(reply);
        return;
    }
    // The reply starts as a NAK, which is what stays for a malformed '$' frame, an unknown command
    // or another start byte.
    reply.bytes[0] = kReplyNak;
    std::string fault;
    // Only EFB frames can go unanswered. A fault text from the FPGA is recorded even when it does
    // answer.
    const bool answered = frame[0] != kStartEfb || fpga.Handle(frame, reply.bytes, fault);
    if (!fault.empty())
        ProtocolFault(fault);
    if (!answered) {
        Log("no-reply");
        return;
    }
    if (frame[0] == kStartDezaZaz && boot.Takes(frame[2]))
        boot.Handle(frame, reply.bytes, eeprom);
    else if (frame[0] == kStartDezaZaz)
        HandleDezaZaz(frame, reply);
    // These faults wrap a reply to a command that was carried out.
    if (rule != nullptr && rule->action == "read_fail")
        reply.fail = true;
    if (rule != nullptr && rule->action == "read_zero")
        reply.zero_reads = rule->arg;
    if (rule != nullptr && rule->action == "late") {
        // Queued like any reply, so whatever reads next gets it once it is there.
        reply.ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule->arg);
        Log("fault late " + std::to_string(rule->arg));
    }
    replies.push_back(reply);
}

void SimModule::HandleDezaZaz(const uint8_t *frame, Reply &reply)
{
    const uint8_t length = frame[1];
    const uint8_t command = frame[2];
    const uint8_t *data = frame + 3;
    // N counts the command byte too, so N = 1 means no data. An N of 0 or above 19 is refused.
    if (length < 1 || length > kDezaZazMaxN)
        return;
    const int data_count = length - 1;
    switch (command) {
    case kAppEepromAddress:
        if (data_count != 1)
            return;
        eeprom_address = data[0];
        reply.bytes[0] = kReplyAck;
        return;
    case kAppEepromRead:
        // A read leaves eeprom_address where it was and wraps: from FE, four bytes come from FE,
        // FF, 00 and 01. A count of 0 is answered with an ACK and no data.
        if (data_count != 1 || data[0] > kAppEepromReadMax)
            return;
        for (int i = 0; i < data[0]; i++) {
            const int address = (eeprom_address + i) & 0xFF;
            reply.bytes[1 + i] = eeprom[address];
            if (eeprom_read_corrupt[address]) {
                reply.bytes[1 + i] = static_cast<uint8_t>(~eeprom[address]);
                Log("corrupt-read " + Hex2(address));
            }
        }
        reply.bytes[0] = kReplyAck;
        return;
    case kAppEepromWrite:
        if (data_count < 1 || data_count > kAppEepromWriteMax)
            return;
        // The address is a uint8_t, so writes wrap from FF to 00. Each write moves it on, so
        // consecutive 'U' frames fill consecutive bytes.
        for (int i = 0; i < data_count; i++) {
            eeprom[eeprom_address] = data[i];
            if (eeprom_write_corrupt[eeprom_address]) {
                eeprom[eeprom_address] = static_cast<uint8_t>(~data[i]);
                Log("corrupt-write " + Hex2(eeprom_address));
            }
            eeprom_address++;
        }
        reply.bytes[0] = kReplyAck;
        return;
    default:
        return;
    }
}

int SimModule::Read(uint8_t *data, std::size_t length)
{
    // Every read advances the shared clock, including reads that return 0.
    TheSimClock().Advance(TheSimClock().read_step_ns);
    if (replies.empty()) {
        if (nonblocking)
            return 0;
        // A blocking read with nothing to come would wait for ever.
        ProtocolFault("blocking read with no reply pending");
        last_error = "Read would block for ever";
        return -1;
    }
    Reply &reply = replies.front();
    // A reply that is not ready yet gives 0 even on a blocking read; the read does not wait.
    if (std::chrono::steady_clock::now() < reply.ready_at)
        return 0;
    // zero_reads only starts counting down once the reply is ready.
    if (reply.zero_reads > 0) {
        reply.zero_reads--;
        return 0;
    }
    if (reply.fail) {
        // A failed read consumes the reply, so the command's answer is lost.
        replies.pop_front();
        last_error = "Simulated read failure";
        Log("read-fail");
        return -1;
    }
    // A buffer smaller than 64 bytes gets the start of the reply, and the rest is dropped with it.
    const std::size_t n = std::min(length, kFrameBytes);
    std::memcpy(data, reply.bytes, n);
    replies.pop_front();
    return static_cast<int>(n);
}
