#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "HexRecord.h"
#include "HexSegment.h"

// Reads a firmware file in Intel HEX form into a fixed-size image that is
// copied whole into the firmware update, so it holds no heap memory.
class IntelHexParser {
public:
    static constexpr uint32_t kMaxRecords = 512;
    static constexpr uint32_t kSegmentSlots = 256;
    // segment_count is one byte, so one slot of the table is never counted.
    static constexpr uint32_t kMaxSegments = 255;

    IntelHexParser();

    // 0 the file was read, 1 it cannot be opened or read to its end (nothing
    // is printed then, and no record is kept), 2 a record line is refused.
    int ImportHexFile(std::string path);

    unsigned int update_crc_ccitt(unsigned int crc, unsigned char c);
    void init_crcccitt_tab();
    unsigned int crc_ccitt_generic(const unsigned char *input_str, unsigned int num_bytes,
                                   unsigned int start_value);
    unsigned int crc_xmodem(const unsigned char *input_str, unsigned int num_bytes);

    HexRecord records[kMaxRecords];
    uint32_t record_count;
    HexSegment segments[kSegmentSlots];
    uint8_t segment_count;
    bool crc_table_ready;
    // Only bits 0-15 of an entry are significant.
    uint32_t crc_table[256];
};

static_assert(std::is_trivially_copyable<IntelHexParser>::value,
              "the image is handed to the update by value");
