// The readers on the largest files they take: a JEDEC file of 5768 fuse rows
// and an Intel HEX file of 512 records. Both files are written once into a
// directory of their own; the readers' console lines go to /dev/null while
// the clock runs, so the terminal's speed does not count.

#include "TestFiles.h"
#include "files/IntelHexParser.h"
#include "files/JedecParser.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFuseRows = JedecParser::kMaxFuseLines;
constexpr unsigned kHexRecords = IntelHexParser::kMaxRecords;
// The records behind the address record and in front of the end record:
// 15 bytes each, so that all of them fit the module's 7680-byte flash.
constexpr unsigned kHexDataRecords = kHexRecords - 2;
constexpr unsigned kHexDataBytes = 15;
constexpr uint8_t kDataRecord = 0x00;
constexpr uint8_t kEndOfFile = 0x01;
constexpr uint8_t kExtendedLinearAddress = 0x04;

// Like the packaged images: row i starts with its index, so no two rows are alike.
std::string FuseRowBits(unsigned index)
{
    std::string bits;
    for (unsigned j = 0; j < JedecParser::kFuseLineBytes; j++) {
        const unsigned byte = j == 0   ? index & 0xFF
                              : j == 1 ? index >> 8
                                       : index * 37 + j * 11 + 0x5A;
        for (int bit = 7; bit >= 0; bit--)
            bits += (byte >> bit) & 1 ? '1' : '0';
    }
    return bits;
}

std::string JedecText()
{
    std::string text = "\x02NOTE Vorq benchmark configuration*\n";
    text += "QF" + std::to_string(kFuseRows * 128) + "*\nG0*\nF0*\nL000000\n";
    for (unsigned i = 0; i < kFuseRows; i++)
        text += FuseRowBits(i) + "\n";
    return text + "*\nNOTE END CONFIG DATA*\nUH00010204*\n\x03"
                  "0000\n";
}

std::string RecordLine(uint8_t type, unsigned address, const std::vector<uint8_t> &data)
{
    return HexRecordLine(type, address, data) + "\n";
}

std::string HexText()
{
    std::string text = RecordLine(kExtendedLinearAddress, 0, {0x00, 0x00});
    for (unsigned r = 0; r < kHexDataRecords; r++) {
        std::vector<uint8_t> data;
        for (unsigned k = 0; k < kHexDataBytes; k++)
            data.push_back(static_cast<uint8_t>(r * 7 + k * 13));
        text += RecordLine(kDataRecord, r * kHexDataBytes, data);
    }
    return text + RecordLine(kEndOfFile, 0, {});
}

// A directory of its own for each file, removed again with the file.
std::string WriteFile(const std::string &name, const std::string &text)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorq-bench-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr)
        return "";
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

void RemoveFile(const std::string &path)
{
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

// The readers print as they go; stdout points at /dev/null between these two.
int SilenceStdout()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return saved;
}

void RestoreStdout(int saved)
{
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

// As in the tool: the images live in static storage, one of each.
JedecParser jedec_image;
IntelHexParser hex_image;

void ImportJedecFile(benchmark::State &state)
{
    const std::string text = JedecText();
    const std::string path = WriteFile("vorq_src_bench.jed", text);
    int status = 0;
    const int saved = SilenceStdout();
    for (auto _ : state) {
        status = jedec_image.ImportJedecFile(path);
        benchmark::DoNotOptimize(status);
    }
    RestoreStdout(saved);
    if (status != 0 || jedec_image.fuse_line_count != kFuseRows)
        state.SkipWithError("the JEDEC file was not read whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    RemoveFile(path);
}

void ImportHexFile(benchmark::State &state)
{
    const std::string text = HexText();
    const std::string path = WriteFile("VorqTx_Application_bench.hex", text);
    int status = 0;
    const int saved = SilenceStdout();
    for (auto _ : state) {
        status = hex_image.ImportHexFile(path);
        benchmark::DoNotOptimize(status);
    }
    RestoreStdout(saved);
    if (status != 0 || hex_image.record_count != kHexRecords)
        state.SkipWithError("the HEX file was not read whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    RemoveFile(path);
}

} // namespace

BENCHMARK(ImportJedecFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportHexFile)->Unit(benchmark::kMicrosecond);
