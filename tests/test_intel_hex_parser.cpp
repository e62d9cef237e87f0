/*
 * Exercises IntelHexParser::ImportHexFile by writing record text to a file in a fresh temporary
 * directory, importing it with stdout captured, and then reading the parser's public record_count,
 * segment_count, records and segments fields. Record lines come from HexRecordLine with correct
 * checksums unless one is deliberately spoiled. Expected segment CRCs come from a separate
 * bit-at-a-time CRC-16/XMODEM, so the table-driven routine is checked against code that shares
 * nothing with it. The cases expect status 0 for an accepted file, 1 for a file that cannot be
 * opened or read to its end, and 2 for a refused record, each with the exact printed text.
 */
#include "ReadFault.h"
#include "TestFiles.h"
#include "files/IntelHexParser.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Record type byte values. Only kData records take part in segments; the others are counted but
// must neither join nor break a run.
constexpr uint8_t kData = 0x00;
constexpr uint8_t kEndOfFile = 0x01;
constexpr uint8_t kExtendedSegmentAddress = 0x02;
constexpr uint8_t kStartSegmentAddress = 0x03;
constexpr uint8_t kExtendedLinearAddress = 0x04;
constexpr uint8_t kStartLinearAddress = 0x05;

// End-of-file record with length 0, address 0, type 01 and checksum FF. The fields sum to
// 0x00+0x00+0x00+0x01+0xFF = 0x100, whose low byte is zero as the checksum rule requires.
const std::string kEofLine = ":00000001FF";
// Messages printed after the echoed record; each ends in a newline, so Refused(line, message)
// matches the captured output byte for byte.
const std::string kTooShort = "Hex Record is too short.\n";
const std::string kBadLength = "Hex Record reported length does not match character count.\n";
const std::string kBadChecksum = "Hex Record CheckSum is incorrect.\n";
// The 512 and 255 limits are the ones the capacity test reaches: the 513th record and the 256th
// segment are refused.
const std::string kTooManyRecords = "Hex File has more than 512 records.\n";
const std::string kTooManySegments = "Hex File has more than 255 segments.\n";
const std::string kIndented = "Hex Record does not begin at the start of the line.\n";
// The UTF-8 byte-order mark, which the parser must skip before the first record.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

using Bytes = std::vector<uint8_t>;

// A well-formed upper-case record line; checksum_error spoils its checksum.
std::string Rec(uint8_t type, uint16_t address, const Bytes &data, int checksum_error = 0)
{
    return HexRecordLine(type, address, data, checksum_error);
}

// Makes count bytes starting at first, each 7 above the one before and wrapping modulo 256;
// Pattern(1, 4) gives 01 08 0F 16. Patterns with different starting values differ in every byte,
// so swapping the contents of segments changes their CRCs.
Bytes Pattern(uint8_t first, std::size_t count)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + 7 * i));
    }
    return bytes;
}

// Concatenates the parts in order, giving the byte stream whose CRC a joined segment should hold.
Bytes Join(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Bit-at-a-time CRC-16/XMODEM, independent of the table-driven one under test.
uint16_t ReferenceCrc(const Bytes &bytes)
{
    // Starts from 0 with polynomial 0x1021, with no reflection and no final XOR. Each byte is
    // XORed into the high byte and then shifted out one bit at a time. For the single byte 0x01
    // the CRC is 0x0100, reaches 0x8000 after seven shifts, and the eighth shift XORs in 0x1021.
    uint16_t crc = 0;
    for (const uint8_t byte : bytes) {
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Puts a newline after every line, the last included, so a file built here always ends with a line
// end.
std::string Lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// Expected output for a refused record: "Record:" and two spaces, the line as read without its
// line end, a newline, then the message.
std::string Refused(const std::string &line, const std::string &message)
{
    return "Record:  " + line + "\n" + message;
}

// Each TEST_F gets its own directory. Within a test, the one hex object is reused for every case,
// so every expectation also relies on each import discarding the previous file's records and
// segments.
class IntelHexParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string dir_template =
            (std::filesystem::temp_directory_path() / "hex_test_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place in the string's buffer, so dir_template holds the
        // created path afterwards. A failed assert here ends SetUp with a fatal failure, and the
        // test body does not run.
        ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
        dir = dir_template;
    }

    // Removes the directory and every file the test wrote in it.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes the file's bytes as they are and imports them, keeping what was printed.
    int Import(const std::string &content)
    {
        // Every call overwrites the same file name. Binary mode keeps CR bytes and other line ends
        // exactly as the case gives them.
        const std::string path = (dir / "firmware.hex").string();
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before ImportPath reads it.
        std::ofstream(path, std::ios::binary) << content;
        return ImportPath(path);
    }

    int ImportPath(const std::string &path)
    {
        // Captures everything the parser prints; output is replaced on each import, so it only
        // ever holds the latest import's text.
        testing::internal::CaptureStdout();
        const int status = hex.ImportHexFile(path);
        output = testing::internal::GetCapturedStdout();
        return status;
    }

    std::filesystem::path dir;
    IntelHexParser hex;
    std::string output;
};

// 0x31C3 is the CRC-16/XMODEM check value of "123456789". The results are masked to 16 bits
// because the functions may return a wider type. Feeding the CRC of the first four bytes as the
// seed for the remaining five must give the same value, which shows the routines chain. A zero
// length must return the seed 0, and the generic routine must return the seed 0x1234 unchanged
// when given a null pointer.
TEST(IntelHexCrc, XmodemOfCheckStringAndChaining)
{
    IntelHexParser hex;
    const std::string check = "123456789";
    const auto *bytes = reinterpret_cast<const unsigned char *>(check.data());

    EXPECT_EQ(hex.crc_xmodem(bytes, 9) & 0xFFFF, 0x31C3u);
    EXPECT_EQ(hex.crc_xmodem(bytes, 0), 0u);
    EXPECT_EQ(hex.crc_ccitt_generic(bytes + 4, 5, hex.crc_xmodem(bytes, 4)) & 0xFFFF, 0x31C3u);
    EXPECT_EQ(hex.crc_ccitt_generic(nullptr, 9, 0x1234), 0x1234u);
}

// The lookup table is built lazily. crc_table_ready stays false until the first update_crc_ccitt
// call, and one step from 0 with byte 0x01 yields the polynomial 0x1021. After that, entry i must
// equal the CRC of the single byte i.
TEST(IntelHexCrc, TableIsBuiltOnFirstStepAndHoldsEachByteCrc)
{
    IntelHexParser hex;
    ASSERT_FALSE(hex.crc_table_ready);
    EXPECT_EQ(hex.update_crc_ccitt(0, 0x01) & 0xFFFF, 0x1021u);
    ASSERT_TRUE(hex.crc_table_ready);
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(hex.crc_table[i] & 0xFFFF, ReferenceCrc({static_cast<uint8_t>(i)})) << i;
    }
}

// One import case: the file bytes, the returned status, the exact stdout, and the counts left
// afterwards.
struct LineCase {
    const char *name;
    std::string file;
    int status;
    std::string output;
    uint32_t record_count;
    uint8_t segment_count;
};

TEST_F(IntelHexParserTest, LinesAreCheckedInOrderAndTheFirstFaultEndsTheImport)
{
    // A start code followed by 2^20 zeros. The length field reads 0 while a million digits follow,
    // so the record is refused for its length and echoed whole, which shows long lines are not cut
    // short.
    const std::string mega_digits = ":" + std::string(1 << 20, '0');
    // Seventeen data bytes with a length field that matches the digit count. The expected
    // kBadLength refusal means 16 is the longest data record the parser accepts.
    const std::string long_length = Rec(kData, 0, Pattern(1, 17));
    // A data record whose checksum is spoiled by 1.
    const std::string bad_tail = Rec(kData, 0x0020, Pattern(3, 4), 1);
    // The cases below show several rules. Eleven characters (a colon and ten digits) are too few.
    // Blanks before the colon are refused, but blanks, CR or text after the hex run are ignored.
    // Lines without a start code are skipped. When a record is refused, the records before it stay
    // counted, but a segment still open is not counted, so two joined records leave segment_count
    // 0. A later gap that opens a new segment closes the earlier one first, so that case leaves 1.
    const std::vector<LineCase> cases = {
        {"end-of-file record only", kEofLine + "\n", 0, "", 1, 0},
        {"empty file", "", 0, "", 0, 0},
        {"empty lines and comments", "\n; comment\n \t\n\t; comment\n", 0, "", 0, 0},
        {"blanks before the start code", Lines({Rec(kData, 0, Pattern(1, 16)), " \t" + kEofLine}),
         2, Refused(" \t" + kEofLine, kIndented), 1, 0},
        {"blanks, CR or text after the run",
         kEofLine + "  \n" + kEofLine + "\r\n" + kEofLine + "G1\n", 0, "", 3, 0},
        {"last line without its end", kEofLine + "\n" + kEofLine, 0, "", 2, 0},
        {"CR is stripped before the echo", ":00000001FE\r\n", 2,
         Refused(":00000001FE", kBadChecksum), 0, 0},
        {"a CR alone ends a line",
         Rec(kData, 0, Pattern(1, 16)) + "\r" + Rec(kData, 0x10, Pattern(2, 4)) + "\r" + kEofLine +
             "\r",
         0, "", 3, 1},
        {"a CR alone at the end of the file is not part of the line", ":00000001FE\r", 2,
         Refused(":00000001FE", kBadChecksum), 0, 0},
        {"a byte-order mark before the first record",
         kByteOrderMark + Lines({Rec(kData, 0, {7}), kEofLine}), 0, "", 2, 1},
        {"ten accepted characters", ":00000001F\n", 2, Refused(":00000001F", kTooShort), 0, 0},
        {"start code alone", ":\n", 2, Refused(":", kTooShort), 0, 0},
        {"short run before other text", ":0000 0001FF\n", 2, Refused(":0000 0001FF", kTooShort), 0,
         0},
        {"length above 16 with a matching count", long_length + "\n", 2,
         Refused(long_length, kBadLength), 0, 0},
        {"more digits than the length", ":00000001FF00\n", 2, Refused(":00000001FF00", kBadLength),
         0, 0},
        {"fewer digits than the length", ":01000000FF\n", 2, Refused(":01000000FF", kBadLength), 0,
         0},
        {"a trailing ':' is counted", ":00000001FF:\n", 2, Refused(":00000001FF:", kBadLength), 0,
         0},
        {"checksum off by one", Rec(kData, 0x10, Pattern(9, 16), 1) + "\n", 2,
         Refused(Rec(kData, 0x10, Pattern(9, 16), 1), kBadChecksum), 0, 0},
        {"checksum off in bit 7 only", Rec(kData, 0x10, Pattern(9, 16), 0x80) + "\n", 2,
         Refused(Rec(kData, 0x10, Pattern(9, 16), 0x80), kBadChecksum), 0, 0},
        {"records before the fault stay, the open segment is not closed",
         Lines(
             {Rec(kData, 0, Pattern(1, 16)), Rec(kData, 0x10, Pattern(2, 16)), bad_tail, kEofLine}),
         2, Refused(bad_tail, kBadChecksum), 2, 0},
        {"a segment is closed before a later fault",
         Lines({Rec(kData, 0, Pattern(1, 16)), Rec(kData, 0x40, Pattern(2, 16)), ":0"}), 2,
         Refused(":0", kTooShort), 2, 1},
        {"binary garbage", "\x00\x01:\xff\n:\x00\x00\x00\n"s, 2,
         Refused(":\x00\x00\x00"s, kTooShort), 0, 0},
        {"a megabyte of digits", mega_digits + "\n", 2, Refused(mega_digits, kBadLength), 0, 0},
        {"a megabyte of text behind a record", kEofLine + " " + std::string(1 << 20, 'x') + "\n", 0,
         "", 1, 0},
        {"a megabyte line without a start code", std::string(1 << 20, '0') + "\n" + kEofLine, 0, "",
         1, 0},
    };
    // The parser object is shared by all cases, so the counts also prove that nothing carries over
    // from the case before.
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Import(c.file), c.status);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(hex.record_count, c.record_count);
        EXPECT_EQ(hex.segment_count, c.segment_count);
    }
}

// Builds a lower-case copy and a mixed copy of one record, then expects all three spellings to
// decode to the same fields.
TEST_F(IntelHexParserTest, RecordFieldsReadAlikeInAnyCase)
{
    const std::string upper = Rec(kData, 0x1B2C, {0xAB, 0xCD, 0xEF, 0x0A});
    std::string lower = upper;
    std::string mixed = upper;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(upper[i])));
        // Odd positions take the lower-case character; even positions, the colon among them, stay
        // upper case.
        if (i % 2 == 1) {
            mixed[i] = lower[i];
        }
    }
    for (const std::string &line : {upper, lower, mixed}) {
        SCOPED_TRACE(line);
        // Plants 0x5A past the four data bytes before each import to show the parser writes only
        // length bytes.
        hex.records[0].data[4] = 0x5A;
        ASSERT_EQ(Import(line + "\n"), 0);
        ASSERT_EQ(hex.record_count, 1u);
        const HexRecord &r = hex.records[0];
        EXPECT_EQ(r.length, 4);
        // A segment_start of 1 marks the record that opens a segment.
        EXPECT_EQ(r.segment_start, 1);
        EXPECT_EQ(r.address_hi, 0x1B);
        EXPECT_EQ(r.address_lo, 0x2C);
        EXPECT_EQ(r.type, kData);
        EXPECT_EQ(Bytes(r.data, r.data + 4), Bytes({0xAB, 0xCD, 0xEF, 0x0A}));
        EXPECT_EQ(r.data[4], 0x5A) << "bytes past the length are left alone";
        // The checksum is the two's complement of the byte sum. Here
        // 4+0x1B+0x2C+0xAB+0xCD+0xEF+0x0A = 0x2BC, whose low byte is 0xBC, and 0x100-0xBC = 0x44;
        // the type byte is 0 and adds nothing.
        EXPECT_EQ(r.checksum, 0x100 - ((4 + 0x1B + 0x2C + 0xAB + 0xCD + 0xEF + 0x0A) & 0xFF));
    }
}

// A colon inside a hex pair ends that pair's value without making the line longer. In
// ":01000000A:F5" the pair "A:" reads 0x0A, and 0x01+0x0A = 0x0B gives the checksum F5. In
// ":01000000:AFF" the pair ":A" reads 0x00, and the checksum is 0x100-0x01 = FF.
TEST_F(IntelHexParserTest, ColonInsideAPairEndsItsDigits)
{
    const std::vector<std::pair<std::string, uint8_t>> cases = {
        {":01000000A:F5", 0x0A},
        {":01000000:AFF", 0x00},
    };
    for (const auto &[line, value] : cases) {
        SCOPED_TRACE(line);
        ASSERT_EQ(Import(line + "\n"), 0);
        ASSERT_EQ(hex.record_count, 1u);
        EXPECT_EQ(hex.records[0].length, 1);
        EXPECT_EQ(hex.records[0].data[0], value);
    }
}

// start and end are inclusive 16-bit addresses; data holds the bytes whose CRC the segment should
// store.
struct ExpectedSegment {
    uint32_t first_record;
    uint16_t start;
    uint16_t end;
    Bytes data;
};

struct SegmentCase {
    const char *name;
    std::vector<std::string> lines;
    std::vector<ExpectedSegment> segments;
    // One entry per record; -1 for records that are not data records.
    std::vector<int> segment_start;
};

TEST_F(IntelHexParserTest, DataRecordsFormSegmentsInFileOrder)
{
    const Bytes a = Pattern(0x01, 16);
    const Bytes b = Pattern(0x42, 16);
    const Bytes c = Pattern(0x83, 16);
    // A record joins only the latest segment, and only when its address is exactly that segment's
    // end plus one, computed in 16 bits. So 0xFFF0 plus 32 bytes ends at 0x000F, and an empty
    // record at 0x0010 ends at 0x000F and is continued at 0x0010. Earlier segments are never
    // reopened or merged, and records of other types are counted but leave the current run
    // untouched.
    const std::vector<SegmentCase> cases = {
        {"contiguous records join",
         {Rec(kData, 0x0000, a), Rec(kData, 0x0010, b)},
         {{0, 0x0000, 0x001F, Join({a, b})}},
         {1, 0}},
        {"a gap splits",
         {Rec(kData, 0x0000, a), Rec(kData, 0x0020, b)},
         {{0, 0x0000, 0x000F, a}, {1, 0x0020, 0x002F, b}},
         {1, 1}},
        {"the same low address byte in another 256-byte block splits",
         {Rec(kData, 0x0000, a), Rec(kData, 0x0110, b)},
         {{0, 0x0000, 0x000F, a}, {1, 0x0110, 0x011F, b}},
         {1, 1}},
        {"a lower address splits, kept in file order",
         {Rec(kData, 0x0010, a), Rec(kData, 0x0000, b)},
         {{0, 0x0010, 0x001F, a}, {1, 0x0000, 0x000F, b}},
         {1, 1}},
        {"a repeated address splits",
         {Rec(kData, 0x0100, a), Rec(kData, 0x0100, b), Rec(kData, 0x0110, c)},
         {{0, 0x0100, 0x010F, a}, {1, 0x0100, 0x011F, Join({b, c})}},
         {1, 1, 0}},
        {"an overlap splits",
         {Rec(kData, 0x0000, a), Rec(kData, 0x0008, b)},
         {{0, 0x0000, 0x000F, a}, {1, 0x0008, 0x0017, b}},
         {1, 1}},
        {"a record that would join earlier segments is not merged",
         {Rec(kData, 0x0000, a), Rec(kData, 0x0020, c), Rec(kData, 0x0010, b)},
         {{0, 0x0000, 0x000F, a}, {1, 0x0020, 0x002F, c}, {2, 0x0010, 0x001F, b}},
         {1, 1, 1}},
        {"other record types do not break a run nor change addresses",
         {Rec(kExtendedLinearAddress, 0, {0x00, 0x01}), Rec(kData, 0x0000, a),
          Rec(kExtendedLinearAddress, 0, {0x00, 0x02}),
          Rec(kExtendedSegmentAddress, 0, {0x10, 0x00}), Rec(kStartSegmentAddress, 0, {0, 0, 1, 0}),
          Rec(kStartLinearAddress, 0, {0, 0, 1, 0}), Rec(0x7F, 0x0040, {}), Rec(kData, 0x0010, b)},
         {{1, 0x0000, 0x001F, Join({a, b})}},
         {-1, 1, -1, -1, -1, -1, -1, 0}},
        {"data after the end-of-file record is read",
         {Rec(kData, 0x0000, a), kEofLine, Rec(kData, 0x0010, b), kEofLine},
         {{0, 0x0000, 0x001F, Join({a, b})}},
         {1, -1, 0, -1}},
        {"a segment ending at 0xFFFF goes on at 0x0000",
         {Rec(kData, 0xFFF0, a), Rec(kData, 0x0000, b)},
         {{0, 0xFFF0, 0x000F, Join({a, b})}},
         {1, 0}},
        {"short records join by their own lengths",
         {Rec(kData, 0x0200, {1, 2, 3}), Rec(kData, 0x0203, {4, 5, 6, 7, 8}),
          Rec(kData, 0x0208, {9})},
         {{0, 0x0200, 0x0208, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
         {1, 0, 0}},
        {"an empty data record ends one below its start",
         {Rec(kData, 0x0010, {})},
         {{0, 0x0010, 0x000F, {}}},
         {1}},
        {"an empty data record is continued at its own address",
         {Rec(kData, 0x0010, {}), Rec(kData, 0x0010, a)},
         {{0, 0x0010, 0x001F, a}},
         {1, 0}},
    };
    for (const SegmentCase &sc : cases) {
        SCOPED_TRACE(sc.name);
        ASSERT_EQ(Import(Lines(sc.lines)), 0);
        EXPECT_EQ(output, "");
        // record_count counts every record of every type, so it equals the number of lines.
        ASSERT_EQ(hex.record_count, sc.lines.size());
        for (std::size_t i = 0; i < sc.segment_start.size(); ++i) {
            // Entries of -1 mark records that are not data records; their segment_start is not
            // checked.
            if (sc.segment_start[i] >= 0) {
                EXPECT_EQ(hex.records[i].segment_start, sc.segment_start[i]) << "record " << i;
            }
        }
        ASSERT_EQ(hex.segment_count, sc.segments.size());
        for (std::size_t i = 0; i < sc.segments.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const HexSegment &s = hex.segments[i];
            const ExpectedSegment &e = sc.segments[i];
            const uint16_t crc = ReferenceCrc(e.data);
            EXPECT_EQ(s.first_record, e.first_record);
            // The parser stores each 16-bit value as separate high and low bytes, which are
            // reassembled here.
            EXPECT_EQ(s.start_hi << 8 | s.start_lo, e.start);
            EXPECT_EQ(s.end_hi << 8 | s.end_lo, e.end);
            EXPECT_EQ(s.crc_hi << 8 | s.crc_lo, crc);
        }
    }
}

struct CapacityCase {
    const char *name;
    std::vector<std::string> lines;
    int status;
    std::string output;
    uint32_t record_count;
    uint8_t segment_count;
};

// Records i = 0..count-1 of one byte each, contiguous or each opening a segment.
std::vector<std::string> DataRecords(std::size_t count, bool contiguous)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const auto address = static_cast<uint16_t>(contiguous ? i : 2 * i);
        lines.push_back(Rec(kData, address, {static_cast<uint8_t>(i)}));
    }
    return lines;
}

TEST_F(IntelHexParserTest, FilesBeyondTheImageCapacityAreRefused)
{
    const auto records_513 = DataRecords(513, true);
    const auto segments_256 = DataRecords(256, false);
    const std::vector<std::string> eofs_100000(100000, kEofLine);
    // Builds 255 segments, 100 end-of-file records, then a data record at 0x0400 that would open
    // segment 256 as record 355.
    auto segments_256_late = DataRecords(255, false);
    segments_256_late.insert(segments_256_late.end(), 100, kEofLine);
    segments_256_late.push_back(Rec(kData, 0x0400, {0x77}));
    auto segments_255_continued = DataRecords(255, false);
    // A record at 2*254+1 = 509 continues the segment at 508, giving a 256th record without a
    // 256th segment.
    segments_255_continued.push_back(Rec(kData, 2 * 254 + 1, {0x01}));
    // On refusal, the open segment is not counted. So 513 contiguous records stop at 512 records
    // and 0 segments, and the 256th segment leaves 255 records and 254 segments. The end-of-file
    // lines count toward the record limit just like data records.
    const std::vector<CapacityCase> cases = {
        {"512 records", DataRecords(512, true), 0, "", 512, 1},
        {"513 records", records_513, 2, Refused(records_513[512], kTooManyRecords), 512, 0},
        {"100000 records", eofs_100000, 2, Refused(kEofLine, kTooManyRecords), 512, 0},
        {"255 segments", DataRecords(255, false), 0, "", 255, 255},
        {"256 segments", segments_256, 2, Refused(segments_256[255], kTooManySegments), 255, 254},
        {"256th segment after other records", segments_256_late, 2,
         Refused(segments_256_late.back(), kTooManySegments), 355, 254},
        {"255 segments continued", segments_255_continued, 0, "", 256, 255},
    };
    for (const CapacityCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Import(Lines(c.lines)), c.status);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(hex.record_count, c.record_count);
        EXPECT_EQ(hex.segment_count, c.segment_count);
    }
    // Re-imports 255 segments to inspect the last one: record 254 at address 508, one byte long,
    // so its start equals its end.
    ASSERT_EQ(Import(Lines(DataRecords(255, false))), 0);
    const HexSegment &last = hex.segments[254];
    EXPECT_EQ(last.first_record, 254u);
    EXPECT_EQ(last.start_hi << 8 | last.start_lo, 508);
    EXPECT_EQ(last.end_hi << 8 | last.end_lo, 508);
}

TEST_F(IntelHexParserTest, EachImportStartsAfresh)
{
    ASSERT_EQ(Import(Lines({Rec(kData, 0, Pattern(1, 16)), Rec(kData, 0x40, Pattern(2, 16))})), 0);
    ASSERT_EQ(hex.segment_count, 2);

    // kEofLine has no trailing newline here; the last line is still read, and the two segments
    // from the previous import are gone.
    EXPECT_EQ(Import(kEofLine), 0);
    EXPECT_EQ(hex.record_count, 1u);
    EXPECT_EQ(hex.segment_count, 0);

    ASSERT_EQ(Import(Lines({Rec(kData, 0, Pattern(1, 16))})), 0);
    // A missing file returns 1, prints nothing, and leaves the counts at zero rather than the
    // previous file's.
    EXPECT_EQ(ImportPath((dir / "missing.hex").string()), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(hex.record_count, 0u);
    EXPECT_EQ(hex.segment_count, 0);
}

// A file that cannot be read to its end is no shorter firmware: it gets the
// status of a file that cannot be opened, and the image keeps no record.
TEST_F(IntelHexParserTest, AFileNotReadToItsEndIsLikeOneThatCannotBeOpened)
{
    // 400 contiguous records plus the end-of-file record make 401 records, far more than the 4 KB
    // read fault lets through.
    const std::string firmware = Lines(DataRecords(400, true)) + kEofLine + "\n";
    const std::string path = (dir / "firmware.hex").string();
    for (const bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "a directory" : "a read error after 4 KB");
        // Each pass first fills the image, so the zero counts afterwards show the failed import
        // cleared it.
        ASSERT_EQ(Import(firmware), 0);
        ASSERT_EQ(hex.record_count, 401u);
        int status = 0;
        if (directory) {
            status = ImportPath(dir.string());
        } else {
            // ReadFault from ReadFault.h is given the path and 4096; the trace names it a read
            // error after 4 KB. It exists only for this block, around the one import.
            const ReadFault fault(path, 4096);
            status = ImportPath(path);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, "");
        EXPECT_EQ(hex.record_count, 0u);
        EXPECT_EQ(hex.segment_count, 0);
    }
}

} // namespace
