/*
 * Starts the tool as a child process in a fresh temporary directory, with the simulated module
 * library preloaded and given the path of its state file. It collects standard output and error
 * through pipes, waits for the exit status, then parses the log and final-state files found in
 * that directory. The constructor writes the state file; Run removes the log and final files
 * before each start, so one SimRun can serve several runs. SimResult's accessors work from the
 * parsed reports and re-parse the final state text on each call.
 */
#include "SimRun.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

const std::string kStartUpKeys = "bb:54 bb:56 efb:C0 bb:54 bb:56 bb:54 bb:56 bb:54 bb:56";
const std::string kClosingListingKeys = "efb:C0 bb:54 bb:56 bb:54 bb:56 bb:54 bb:56";

namespace {

const std::string kProtocolFault = "protocol-fault ";

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tool's environment: this process's, with the simulated module
// preloaded behind whatever is preloaded already and its state file named.
std::vector<std::string> ToolEnvironment(bool preload, const std::string &state_path)
{
    const std::string preload_key = "LD_PRELOAD=";
    const std::string asan_key = "ASAN_OPTIONS=";
    const std::string state_key = "VORQ_SIM_STATE=";
    std::vector<std::string> env;
    std::string preloaded;
    std::string asan;
    // An inherited LD_PRELOAD and ASAN_OPTIONS are held back to be rebuilt below, and any
    // inherited VORQ_SIM_STATE is dropped, so the child never sees a state file other than its
    // own.
    for (char **entry = environ; *entry != nullptr; entry++) {
        const std::string e = *entry;
        if (e.rfind(preload_key, 0) == 0)
            preloaded = e.substr(preload_key.size());
        else if (e.rfind(asan_key, 0) == 0)
            asan = e.substr(asan_key.size());
        else if (e.rfind(state_key, 0) != 0)
            env.push_back(e);
    }
    if (preload) {
        // The simulated library goes last, so LD_PRELOAD=libasan.so becomes
        // LD_PRELOAD=libasan.so:<sim library> and an already preloaded runtime keeps its place
        // ahead of it.
        env.push_back(preload_key + (preloaded.empty() ? "" : preloaded + ":") + kSimLibraryPath);
        env.push_back(state_key + state_path);
    } else if (!preloaded.empty()) {
        env.push_back(preload_key + preloaded);
    }
    // A sanitized tool would otherwise refuse a library preloaded before its runtime.
    env.push_back(asan_key + (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0");
    return env;
}

// A null-terminated vector of pointers into strings, as exec wants them.
std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    // The pointers refer into the strings' own buffers, so the strings must outlive the result and
    // stay unchanged; Run keeps both vectors alive until posix_spawn returns.
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string SimResult::Keys() const
{
    std::string keys;
    // Keys are joined by single blanks, e.g. reports bb:54 then bb:56 give "bb:54 bb:56"; no
    // reports give "".
    for (const SimReport &r : reports)
        keys += (keys.empty() ? "" : " ") + r.key;
    return keys;
}

SimModule SimResult::Final() const
{
    SimModule module;
    // A state the parser rejects fails the test, yet the default-constructed module is still
    // returned.
    EXPECT_TRUE(module.LoadStateText(final_state)) << "unreadable final state:\n" << final_state;
    return module;
}

std::vector<uint8_t> SimResult::Eeprom(int address, int count) const
{
    const SimModule module = Final();
    // address + count must lie within the module's eeprom array.
    return std::vector<uint8_t>(module.eeprom + address, module.eeprom + address + count);
}

uint8_t SimResult::Eeprom(int address) const
{
    return Eeprom(address, 1)[0];
}

SimRun::SimRun(const std::string &state)
{
    // mkdtemp replaces the six X's with a unique suffix and creates the directory with owner-only
    // access.
    char tmpl[] = "/tmp/vorq-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The test's state comes first, then lines naming the log and final files inside the
    // directory, which Run reads back after each run.
    std::ofstream(dir_ + "/state")
        << state << "\nlog " << dir_ << "/log\nfinal " << dir_ << "/final\n";
}

SimRun::~SimRun()
{
    std::error_code ignored;
    // Setting VORQ_KEEP_RUNS keeps the directory for inspection; removal errors are ignored.
    if (std::getenv("VORQ_KEEP_RUNS") == nullptr)
        std::filesystem::remove_all(dir_, ignored);
}

std::string SimRun::WriteFile(const std::string &name, const std::string &content) const
{
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

SimResult SimRun::Run(const std::vector<std::string> &args) const
{
    // Without this, a run that writes no log or final state would report the previous run's.
    std::remove((dir_ + "/log").c_str());
    std::remove((dir_ + "/final").c_str());
    // Everything the child needs is built here: several runs may be under
    // way from several threads, and the child does nothing but exec.
    std::vector<std::string> argv_strings = {kToolPath};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = ToolEnvironment(preload, dir_ + "/state");
    std::vector<char *> argv = Pointers(argv_strings);
    std::vector<char *> envp = Pointers(env_strings);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so a tool started by a parallel run holds no end of ours.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the tool's output";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies in the child do not inherit close-on-exec, so the tool keeps its stdout and
    // stderr while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Update files are named relative to the run's directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned) below.
    const int spawned = posix_spawn(&pid, kToolPath, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends at once; otherwise the reads below would never see end
    // of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        ADD_FAILURE() << "the tool did not start: " << std::strerror(spawned);
        return {};
    }

    SimResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    // A tool that hangs is killed, so the test fails rather than waits.
    constexpr std::chrono::seconds kRunLimit{120};
    // Both pipes are drained together until each reaches end of file, so the tool cannot block on
    // a full stderr pipe while stdout is being read.
    while (open_fds > 0) {
        // Past the limit SIGKILL is sent on every pass until the pipes close; the one-second poll
        // timeout keeps this check running even while the tool writes nothing.
        if (std::chrono::steady_clock::now() - started > kRunLimit)
            kill(pid, SIGKILL);
        if (poll(fds, 2, 1000) < 0)
            break;
        for (pollfd &fd : fds) {
            if (fd.fd < 0 || fd.revents == 0)
                continue;
            const ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                open_fds--;
                continue;
            }
            (fd.fd == out_pipe[0] ? result.out : result.err).append(buffer, n);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A death by signal is reported the way a shell does, e.g. SIGKILL (9) from the time limit
    // gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    result.log = SplitLines(ReadAll(dir_ + "/log"));
    // A line starting "protocol-fault " is kept without that prefix; a line whose first word is
    // "report" gives position, key and hex bytes, e.g. "report 0 bb:54 00 24" gives position 0,
    // key bb:54, bytes {0x00, 0x24}.
    for (const std::string &line : result.log) {
        if (line.rfind(kProtocolFault, 0) == 0)
            result.protocol_faults.push_back(line.substr(kProtocolFault.size()));
        std::istringstream words(line);
        std::string kind;
        SimReport report;
        if (!(words >> kind) || kind != "report")
            continue;
        words >> report.position >> report.key;
        for (std::string b; words >> b;)
            report.bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
        result.reports.push_back(report);
    }
    result.final_state = ReadAll(dir_ + "/final");
    const std::string clock_key = "clock-ms ";
    // The module's clock comes from the first "clock-ms " in the final state, in milliseconds,
    // e.g. "clock-ms 5012" gives 5.012 s; without it module_seconds stays 0.
    const std::size_t clock = result.final_state.find(clock_key);
    if (clock != std::string::npos)
        result.module_seconds =
            std::stod(result.final_state.substr(clock + clock_key.size())) / 1000;
    // Each protocol fault fails the test, naming the arguments of the run.
    for (const std::string &fault : result.protocol_faults)
        ADD_FAILURE() << "the simulated module found a protocol fault: " << fault
                      << "\n  in the run of: " << Join(args);
    return result;
}

namespace {

std::string Module(const std::string &mode, const std::string &version,
                   const std::string &user_code)
{
    // Mode bytes at EEPROM 0, version at 4, the serial number padded with 0xFF to 16 bytes at 16,
    // the label at 32, with serial and label each ending in a carriage return, then the FPGA user
    // code.
    return EepromLine(0, mode) + EepromLine(4, version) +
           EepromLine(16, std::string("VQ24110387\r\xFF\xFF\xFF\xFF\xFF", 16)) +
           EepromLine(32, "TX-0042-A\r") + "fpga_user_code " + user_code + "\n";
}

} // namespace

std::string TxQuarlenModule()
{
    return Module(std::string("\x61\xC0\x3F", 3), std::string("\x05\x01\x0A\xFF", 4),
                  "00 01 02 03");
}

// Shares the Quarlen module's mode bytes and differs in version and user code.
std::string TxDranvelModule()
{
    return Module(std::string("\x61\xC0\x3F", 3), std::string("\x0D\x00\x03\x00", 4),
                  "00 02 00 01");
}

std::string RxModule()
{
    return Module(std::string("\x61\x80\x7F", 3), std::string("\x85\x00\x02\x00", 4),
                  "80 01 00 04");
}
