#pragma once

#include <cstdint>

// One Intel HEX record line as read from a firmware file.
struct HexRecord {
    uint8_t length;
    // Only written for data records: 1 opens a segment, 0 continues the open one.
    uint8_t segment_start;
    uint8_t address_hi;
    uint8_t address_lo;
    uint8_t type;
    // Bytes past `length` are never written, so they keep whatever the slot held.
    uint8_t data[16];
    uint8_t checksum;
};
