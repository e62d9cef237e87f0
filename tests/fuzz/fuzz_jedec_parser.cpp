#include "files/JedecParser.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Static so the 92 KB image stays off the stack; reusing it across runs also
// checks that every import starts from whatever the previous one left.
JedecParser parser;

// The reader only takes file names; TMPDIR lets a run keep them in memory.
std::string MakeInputPath()
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_jedec_" +
           std::to_string(getpid()) + ".jed";
}

const std::string &InputPath()
{
    static const std::string path = MakeInputPath();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    {
        std::ofstream file(InputPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    const int status = parser.ImportJedecFile(InputPath());
    // libFuzzer leaves without running exit handlers, so each input is removed after use.
    std::remove(InputPath().c_str());
    // The file was just written: "cannot open" (1) is as wrong as an unknown status.
    const bool known = status == 0 || status == 2 || status == 3;
    if (!known || parser.fuse_line_count > JedecParser::kMaxFuseLines) {
        std::abort();
    }
    return 0;
}
