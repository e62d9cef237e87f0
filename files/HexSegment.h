#pragma once

#include <cstdint>

// A run of data records in file order, each starting where the previous one ended.
struct HexSegment {
    uint32_t first_record;
    uint8_t start_hi;
    uint8_t start_lo;
    // Last address, inclusive.
    uint8_t end_hi;
    uint8_t end_lo;
    // CRC-16/XMODEM over the data bytes of the segment's records.
    uint8_t crc_hi;
    uint8_t crc_lo;
};
