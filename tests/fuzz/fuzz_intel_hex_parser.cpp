#include "files/IntelHexParser.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One image for the whole run, as in the tool: every import must cope with
// whatever the previous one left in the slots.
IntelHexParser hex_image;

// libFuzzer leaves without running exit handlers, so each input is removed after use.
const std::string &InputPath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz_hex_" + std::to_string(getpid()) + ".hex"))
            .string();
    return path;
}

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    {
        std::ofstream file(InputPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    const int status = hex_image.ImportHexFile(InputPath());
    std::remove(InputPath().c_str());

    Require(status == 0 || status == 2);
    Require(hex_image.record_count <= IntelHexParser::kMaxRecords);
    Require(hex_image.segment_count <= IntelHexParser::kMaxSegments);
    if (status == 0) {
        for (uint32_t i = 0; i < hex_image.segment_count; ++i) {
            const uint32_t first = hex_image.segments[i].first_record;
            Require(first < hex_image.record_count);
            Require(hex_image.records[first].type == 0 &&
                    hex_image.records[first].segment_start == 1);
        }
        for (uint32_t i = 0; i < hex_image.record_count; ++i) {
            Require(hex_image.records[i].length <= 16);
        }
    }
    return 0;
}
