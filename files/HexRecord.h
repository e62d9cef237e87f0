#pragma once

#include <cstdint>

// Record types that the tool acts on; every other type is only stored.
constexpr uint8_t kHexDataRecord = 0x00;
constexpr uint8_t kHexExtendedSegmentAddress = 0x02; // base = value x 16
constexpr uint8_t kHexExtendedLinearAddress = 0x04;  // base = value x 65536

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
