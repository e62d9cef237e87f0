#pragma once
// Runs the real tool with the simulated module preloaded, and gathers what a
// test needs: standard output and error, the exit code, the reports that
// reached the module and the module's final state.

#include "TestFiles.h"
#include "sim/SimModule.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimReport {
    int position = 0;
    std::string key;            // "bb:54", "efb:C0", ...
    std::vector<uint8_t> bytes; // the whole output report, report ID first
};

struct SimResult {
    std::string out;
    std::string err;
    int exit_code = -1;
    double seconds = 0; // real time the run took
    double module_seconds =
        0; // time on the module's clock, virtual or not, from its start to its end
    std::vector<std::string> log;             // every line the module logged
    std::vector<SimReport> reports;           // the reports it received, in order
    std::vector<std::string> protocol_faults; // what the module found wrong with the tool's traffic
    std::string final_state;

    // The command keys of the reports, in order ("bb:54 bb:56 efb:C0 ...").
    std::string Keys() const;
    // The module as its final state leaves it, read back by the simulated
    // module's own state parser.
    SimModule Final() const;
    // One EEPROM byte of the module's final state.
    uint8_t Eeprom(int address) const;
    std::vector<uint8_t> Eeprom(int address, int count) const;
};

class SimRun {
public:
    // state: lines of the simulated module's state file (see sim/README.md).
    explicit SimRun(const std::string &state);
    ~SimRun();

    // A run whose traffic the module found against the protocol fails the
    // test: the tool itself never causes a protocol fault.
    SimResult Run(const std::vector<std::string> &args) const;
    // The run's own directory, for update files the test writes.
    const std::string &Dir() const { return dir_; }
    std::string WriteFile(const std::string &name, const std::string &content) const;

    // Without the simulated module: the tool talks to the system's hidapi.
    bool preload = true;

private:
    std::string dir_;
};

// The commands every run that opens the module sends first (firmware
// version, FPGA version, serial number, label number), and those of the
// closing listing under "-v" (versions, serial number, mode).
extern const std::string kStartUpKeys;
extern const std::string kClosingListingKeys;

// The state of a realistic module; tests add or override lines behind it.
std::string TxQuarlenModule();
std::string TxDranvelModule();
std::string RxModule();
