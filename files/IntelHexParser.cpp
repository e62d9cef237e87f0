/*
 * Reads an Intel HEX file line by line into the fixed records table, refusing any record that is
 * misplaced, short, of wrong length, bad in checksum or over capacity. Data records whose 16-bit
 * address follows straight on from the previous data record share a segment, and each segment
 * keeps its start, inclusive end and a CRC of its data bytes. The CRC is table-driven CRC-16 with
 * polynomial 0x1021 and start value 0. The table is built once per object, on first use, and kept
 * across imports. Extended-address records are stored but never change the segment address
 * tracking.
 */
#include "IntelHexParser.h"
#include "LineReader.h"

#include <iostream>

namespace {

constexpr char kStartCode = ':';
constexpr const char *kBlanks = " \t";
// ':' is included so the counted run covers the start code as well.
constexpr const char *kRecordChars = ":0123456789ABCDEFabcdef";
// Start code, length, two address bytes, type and checksum.
constexpr std::size_t kRecordOverhead = 11;
constexpr uint8_t kMaxDataBytes = 16;
constexpr unsigned int kCrcPolynomial = 0x1021;
constexpr unsigned int kCrcTopBit = 0x8000;

// Character offsets of each field within the line, counting the ':' at 0.
constexpr std::size_t kLengthPos = 1;
constexpr std::size_t kAddressHiPos = 3;
constexpr std::size_t kAddressLoPos = 5;
constexpr std::size_t kTypePos = 7;
constexpr std::size_t kDataPos = 9;

// -1 marks a non-hex character, at which ReadPair stops.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A ':' is an accepted record character, so a pair may hold one: its digits
// end there, and a pair without a leading digit reads as 0.
uint8_t ReadPair(const std::string &line, std::size_t pos)
{
    const int high = HexDigitValue(line[pos]);
    if (high < 0) {
        return 0;
    }
    const int low = HexDigitValue(line[pos + 1]);
    if (low < 0) {
        return static_cast<uint8_t>(high);
    }
    return static_cast<uint8_t>(high * 16 + low);
}

// Returns 2 so each caller can return its result directly as ImportHexFile's refusal code.
int Refuse(const std::string &line, const char *message)
{
    std::cout << "Record:  " << line << std::endl;
    std::cout << message << std::endl;
    return 2;
}

// next_address is one past the last byte; only its low 16 bits and the CRC's low 16 bits are
// stored. Example: 32 bytes from 0x0100 leave next_address 0x0120, so the end is 0x011F.
void CloseSegment(HexSegment &segment, uint32_t next_address, unsigned int crc)
{
    const uint32_t last_address = next_address - 1;
    segment.end_hi = static_cast<uint8_t>(last_address >> 8);
    segment.end_lo = static_cast<uint8_t>(last_address);
    segment.crc_hi = static_cast<uint8_t>(crc >> 8);
    segment.crc_lo = static_cast<uint8_t>(crc);
}

} // namespace

IntelHexParser::IntelHexParser() : crc_table_ready(false)
{
}

int IntelHexParser::ImportHexFile(std::string path)
{
    LineReader file(path);
    // Counts reset on every call, before the open check, so a file that cannot be opened also
    // leaves no records.
    record_count = 0;
    segment_count = 0;
    bool segment_open = false;
    uint32_t next_address = 0;
    unsigned int running_crc = 0;
    if (!crc_table_ready) {
        init_crcccitt_tab();
    }
    if (!file.IsOpen()) {
        return 1;
    }

    std::string line;
    while (file.Next(line)) {
        // Empty lines and comments are skipped. A record behind blanks is
        // refused rather than skipped: the firmware would lack its bytes.
        const std::size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos || line[first] != kStartCode) {
            continue;
        }
        if (first != 0) {
            return Refuse(line, "Hex Record does not begin at the start of the line.");
        }

        const std::size_t run = line.find_first_not_of(kRecordChars);
        // Counting stops at the first character outside kRecordChars, so a trailing CR or text
        // after the record is not counted. Example: a 16-byte record needs 2 × 16 + 11 = 43
        // characters.
        const std::size_t count = run == std::string::npos ? line.size() : run;
        if (count < kRecordOverhead) {
            return Refuse(line, "Hex Record is too short.");
        }

        HexRecord parsed;
        parsed.length = ReadPair(line, kLengthPos);
        // The length bound also keeps the data bytes inside `data`.
        if (count != 2u * parsed.length + kRecordOverhead || parsed.length > kMaxDataBytes) {
            return Refuse(line, "Hex Record reported length does not match character count.");
        }

        parsed.address_hi = ReadPair(line, kAddressHiPos);
        parsed.address_lo = ReadPair(line, kAddressLoPos);
        parsed.type = ReadPair(line, kTypePos);
        // All bytes including the checksum must sum to 0 mod 256. Example: length 0x02, address
        // 0x0000, type 0, data 0x01 0x02 sum to 5, so a checksum of 0xFB gives 0x100 and passes.
        unsigned int sum = parsed.length + parsed.address_hi + parsed.address_lo + parsed.type;
        for (uint8_t k = 0; k < parsed.length; ++k) {
            parsed.data[k] = ReadPair(line, kDataPos + 2u * k);
            sum += parsed.data[k];
        }
        parsed.checksum = ReadPair(line, kDataPos + 2u * parsed.length);
        sum += parsed.checksum;
        if ((sum & 0xFF) != 0) {
            return Refuse(line, "Hex Record CheckSum is incorrect.");
        }

        const bool is_data = parsed.type == kHexDataRecord;
        // Only bits 0 to 15 of next_address are compared. Non-data records between two data
        // records leave the segment open. Example: after 16 bytes at 0x0100, a record at 0x0110
        // continues the segment and one at 0x0200 opens a new one.
        const bool continues = segment_open &&
                               parsed.address_hi == static_cast<uint8_t>(next_address >> 8) &&
                               parsed.address_lo == static_cast<uint8_t>(next_address);
        const bool opens_segment = is_data && !continues;
        // Checked before storing, so the 513th record is refused and never written.
        if (record_count == kMaxRecords) {
            return Refuse(line, "Hex File has more than 512 records.");
        }
        // The open segment is counted only once closed, so it is number segment_count + 1.
        if (opens_segment && segment_open && segment_count + 1u == kMaxSegments) {
            return Refuse(line, "Hex File has more than 255 segments.");
        }

        // Only the parsed fields are copied; segment_start is set below for data records only.
        HexRecord &stored = records[record_count];
        stored.length = parsed.length;
        stored.address_hi = parsed.address_hi;
        stored.address_lo = parsed.address_lo;
        stored.type = parsed.type;
        for (uint8_t k = 0; k < parsed.length; ++k) {
            stored.data[k] = parsed.data[k];
        }
        stored.checksum = parsed.checksum;

        if (is_data) {
            if (opens_segment) {
                if (segment_open) {
                    CloseSegment(segments[segment_count], next_address, running_crc);
                    ++segment_count;
                }
                HexSegment &segment = segments[segment_count];
                segment.first_record = record_count;
                segment.start_hi = parsed.address_hi;
                segment.start_lo = parsed.address_lo;
                // Restarts the address at the new segment's start; the record's length is added
                // below like any other.
                next_address = (static_cast<uint32_t>(parsed.address_hi) << 8) | parsed.address_lo;
                running_crc = 0;
                segment_open = true;
                stored.segment_start = 1;
            } else {
                stored.segment_start = 0;
            }
            // The CRC runs over every data byte of the segment's records in file order.
            next_address += parsed.length;
            for (uint8_t k = 0; k < parsed.length; ++k) {
                running_crc = update_crc_ccitt(running_crc, parsed.data[k]);
            }
        }
        ++record_count;
    }

    // A file that breaks off would pass for a shorter firmware: it is treated
    // as one that cannot be opened.
    if (file.ReadFailed()) {
        record_count = 0;
        segment_count = 0;
        return 1;
    }
    // No later record closes the last segment, so it is closed and counted here.
    if (segment_open) {
        CloseSegment(segments[segment_count], next_address, running_crc);
        ++segment_count;
    }
    return 0;
}

unsigned int IntelHexParser::update_crc_ccitt(unsigned int crc, unsigned char c)
{
    if (!crc_table_ready) {
        init_crcccitt_tab();
    }
    // Bits above 15 of the running value pile up here; they never reach bits 0-15.
    return (crc << 8) ^ crc_table[((crc >> 8) ^ c) & 0xFF];
}

void IntelHexParser::init_crcccitt_tab()
{
    // Entry i is the CRC of byte i placed in the top byte, shifted through eight steps of the
    // polynomial. Example: for i = 1 the set bit reaches 0x8000 on the last step, so the entry is
    // 0x1021.
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int crc = 0;
        unsigned int c = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            if ((crc ^ c) & kCrcTopBit) {
                crc = (crc << 1) ^ kCrcPolynomial;
            } else {
                crc = crc << 1;
            }
            c = c << 1;
        }
        crc_table[i] = crc;
    }
    crc_table_ready = true;
}

// The start value lets calls be chained. A null pointer or zero byte count returns the start value
// unchanged.
unsigned int IntelHexParser::crc_ccitt_generic(const unsigned char *input_str,
                                               unsigned int num_bytes, unsigned int start_value)
{
    if (!crc_table_ready) {
        init_crcccitt_tab();
    }
    if (input_str == nullptr) {
        return start_value;
    }
    unsigned int crc = start_value;
    for (unsigned int i = 0; i < num_bytes; ++i) {
        crc = update_crc_ccitt(crc, input_str[i]);
    }
    return crc;
}

unsigned int IntelHexParser::crc_xmodem(const unsigned char *input_str, unsigned int num_bytes)
{
    // Start value 0 makes this CRC-16/XMODEM. For "123456789" the low 16 bits come out 0x31C3, and
    // bits above 15 may also be set in the returned value.
    return crc_ccitt_generic(input_str, num_bytes, 0);
}
