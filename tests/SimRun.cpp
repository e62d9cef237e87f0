#include "SimRun.h"

#include "TestPaths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string SimResult::Keys() const
{
    std::string keys;
    for (const SimReport &r : reports)
        keys += (keys.empty() ? "" : " ") + r.key;
    return keys;
}

std::vector<uint8_t> SimResult::Eeprom(int address, int count) const
{
    uint8_t eeprom[256] = {};
    for (const std::string &line : SplitLines(final_state)) {
        std::istringstream words(line);
        std::string key, start;
        if (!(words >> key >> start) || key != "eeprom")
            continue;
        int a = std::stoi(start, nullptr, 16);
        for (std::string b; words >> b;)
            eeprom[a++ & 0xFF] = static_cast<uint8_t>(std::stoi(b, nullptr, 16));
    }
    return std::vector<uint8_t>(eeprom + address, eeprom + address + count);
}

uint8_t SimResult::Eeprom(int address) const
{
    return Eeprom(address, 1)[0];
}

SimRun::SimRun(const std::string &state)
{
    char tmpl[] = "/tmp/vorq-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/state") << state << "\nlog " << dir_ << "/log\nfinal " << dir_
                                   << "/final\n";
}

SimRun::~SimRun()
{
    if (std::getenv("VORQ_KEEP_RUNS") == nullptr)
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string SimRun::WriteFile(const std::string &name, const std::string &content) const
{
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

SimResult SimRun::Run(const std::vector<std::string> &args) const
{
    std::remove((dir_ + "/log").c_str());
    std::remove((dir_ + "/final").c_str());
    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so a tool started by a parallel run holds no end of ours.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // Update files are named relative to the run's directory.
        if (chdir(dir_.c_str()) != 0)
            _exit(126);
        if (preload) {
            const char *before = std::getenv("LD_PRELOAD");
            std::string value = before != nullptr && *before != '\0'
                                    ? std::string(before) + ":" + kSimLibraryPath
                                    : std::string(kSimLibraryPath);
            setenv("LD_PRELOAD", value.c_str(), 1);
            setenv("VORQ_SIM_STATE", (dir_ + "/state").c_str(), 1);
        }
        // A sanitized tool would otherwise refuse a library preloaded before its runtime.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::string asan_value = std::string(asan != nullptr ? asan : "") +
                                 (asan != nullptr && *asan != '\0' ? ":" : "") +
                                 "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan_value.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(kToolPath));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kToolPath, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    SimResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    // A tool that hangs is killed, so the test fails rather than waits.
    constexpr std::chrono::seconds kRunLimit{120};
    while (open_fds > 0) {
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
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    result.log = SplitLines(ReadAll(dir_ + "/log"));
    for (const std::string &line : result.log) {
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
    return result;
}

namespace {

std::string Module(const std::string &mode, const std::string &version,
                   const std::string &user_code)
{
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
