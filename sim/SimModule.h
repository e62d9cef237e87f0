#pragma once
// A simulated Vorq module behind the hidapi calls the tool makes. It keeps
// the module's state (EEPROM, FPGA user code), answers each output report
// with one input report, injects the faults a test asks for, and logs every
// report it receives so a test can check what reached the module.

#include "sim/SimBootloader.h"
#include "sim/SimFpga.h"
#include "sim/SimWire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

class SimModule {
public:
    // One rule of the fault table. A rule selects a report either by its
    // position among all reports received (position > 0) or by the n-th
    // occurrence of one command (key such as "bb:54" or "efb:C0"; occurrence
    // 0 selects every occurrence).
    struct FaultRule {
        std::string action; // reply, silent, late, read_fail, read_zero, write_zero, write_fail
        int position = 0;
        std::string key;
        int occurrence = 0;
        int arg = 0;
        bool spent = false; // a write_zero whose report the host gave up on
    };

    // One queued input report.
    struct Reply {
        std::chrono::steady_clock::time_point ready_at; // the link delivers it no earlier
        int zero_reads = 0;                             // hid_read returns 0 this many times first
        bool fail = false;                              // hid_read returns -1 instead of the report
        uint8_t bytes[SimWire::kFrameBytes] = {};
    };

    // Module state.
    bool present = true;
    bool nonblocking_fail = false;
    int nonblocking_fail_at_open = 0; // the switch fails after the N-th open only (0: never)
    int missing_after_close = 0;      // after this many closes hid_open finds nothing (0: never)
    uint8_t eeprom[256] = {};
    uint8_t eeprom_address = 0;
    // Addresses whose 'U' write stores the inverted byte, and whose 'V' read
    // delivers the stored byte inverted: a write or its read-back gone wrong.
    bool eeprom_write_corrupt[256] = {};
    bool eeprom_read_corrupt[256] = {};
    SimFpga fpga;
    SimBootloader boot;

    int latency_us = 0; // link round trip per report

    std::vector<FaultRule> faults;
    std::string log_path;
    std::string final_path;

    // Run-time bookkeeping.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool open = false;
    bool nonblocking = false; // hid_read of the open connection returns at once
    // After a restart the module is away until then; an open before it finds
    // nothing. The clock's epoch lies before any run, so a module that never
    // restarted is there.
    std::chrono::steady_clock::time_point back_at;
    int away_ms = 0;
    int closes = 0;
    int opens = 0;
    int reports = 0;
    std::map<std::string, int> occurrences;
    std::deque<Reply> replies;
    std::vector<std::array<uint8_t, SimWire::kOutReportBytes>>
        received;                            // every report taken, for unit tests
    FaultRule *pending_write_rule = nullptr; // the write_zero rule holding a report back
    std::array<uint8_t, SimWire::kOutReportBytes> pending_write_report = {};
    int pending_write_zeros = 0;
    std::string last_error = "Success";
    // What the host did against the protocol, one line each; a correct host causes none.
    std::vector<std::string> protocol_faults;
    mutable std::FILE *log_file = nullptr; // opened on the first line, kept open

    void Reset();
    bool LoadStateFile(const std::string &path);
    bool LoadStateText(const std::string &text);
    void WriteFinalState() const;
    void Log(const std::string &line) const;
    void ProtocolFault(const std::string &what);

    // The hidapi surface.
    bool Open(unsigned short vendor, unsigned short product, bool serial_given);
    int SetNonblocking(int nonblock);
    int Write(const uint8_t *data, std::size_t length);
    int Read(uint8_t *data, std::size_t length);
    void Close();

private:
    bool LoadLine(const std::string &line);
    static std::string KeyOf(const uint8_t *frame);
    FaultRule *MatchFault(const std::string &action, int position, const std::string &key,
                          int occurrence);
    void HandleReport(const uint8_t *frame, const FaultRule *rule);
    void HandleDezaZaz(const uint8_t *frame, Reply &reply);
};

// The one simulated module behind the hidapi calls, loaded on first use from
// the state file named in VORQ_SIM_STATE.
SimModule &TheSimModule();
