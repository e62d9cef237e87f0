#ifndef JEDEC_PARSER_H
#define JEDEC_PARSER_H

#include <cstdint>
#include <string>
#include <type_traits>

// One FPGA configuration image as read from a JEDEC fuse file. It is a plain
// fixed-size value so the update procedure can take a copy of it whole.
class JedecParser {
public:
    static constexpr uint32_t kMaxFuseLines = 5768;
    static constexpr uint32_t kFuseLineBytes = 16;
    static constexpr uint32_t kUserCodeBytes = 4;
    static constexpr uint32_t kFeatureRowBytes = 8;
    static constexpr uint32_t kFeatureBitsBytes = 2;

    // The process-wide instance lives in zero-initialised static storage, so
    // neither of these needs to do anything.
    JedecParser() = default;
    ~JedecParser() = default;

    bool fuse_data_started;
    bool config_data_ended;
    uint32_t fuse_line_count;
    uint8_t fuse_lines[kMaxFuseLines][kFuseLineBytes];
    bool security_set;
    bool user_code_present;
    uint8_t user_code[kUserCodeBytes];
    bool feature_present;
    uint8_t feature_row[kFeatureRowBytes];
    uint8_t feature_bits[kFeatureBitsBytes];

    // Returns 0 when the file was read to its end, 1 when it cannot be
    // opened or read to its end (nothing is printed then, and the flags and
    // the count are clear), 2 on a malformed line and 3 when the fuse rows
    // do not fit.
    int ImportJedecFile(std::string path);
};

static_assert(std::is_trivially_copyable<JedecParser>::value,
              "the update procedure copies the image whole");

#endif
