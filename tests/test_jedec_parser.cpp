/*
 * Tests JedecParser::ImportJedecFile. Each case writes text to a temporary file named per process,
 * imports it with stdout captured, and deletes the file. The test then checks the returned status,
 * the printed text, fuse_line_count and five flags. The parameterised suite runs every case with
 * LF and CR LF line ends and with and without a final line end, so each expectation must hold
 * under all four. Other tests check how digits are packed into fuse rows, the user code and the
 * feature row, what state survives between imports, and how read errors and random bytes end. The
 * expected statuses are 0 for success, 1 for a file that cannot be opened or read, 2 for a
 * malformed line, and 3 for a full image.
 */
#include "ReadFault.h"
#include "files/JedecParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

// Each fuse row has 128 '0'/'1' digits and is packed into kFuseLineBytes bytes, 16 by the rows
// ExpectRow checks.
constexpr std::size_t kRowDigits = 128;
// Messages the parser prints after echoing the offending line, copied exactly as the parser prints
// them.
constexpr char kFuseMessage[] = "Jedec Fule Line reported length does not match required value.";
constexpr char kUserCodeMessage[] = "User Code Line format error.";
constexpr char kFeatureRowMessage[] = "Feature Row format error.";
constexpr char kFeatureBitMessage[] = "Feature Bit format error.";
// Printed alone when a row arrives after the image is full; the import then returns 3 and prints
// no success report.
constexpr char kFullLine[] = "Jedec Line:  No more room for Jedec Lines.\n";

// Flags the import is expected to leave set; every other one must be clear.
constexpr unsigned kNone = 0;
// One bit per parser flag, matched in ExpectFlags.
constexpr unsigned kStarted = 1u << 0;
constexpr unsigned kEnded = 1u << 1;
constexpr unsigned kSecurity = 1u << 2;
constexpr unsigned kUserCode = 1u << 3;
constexpr unsigned kFeature = 1u << 4;

enum class LineEnd { Lf, CrLf };

std::string Digits(std::size_t count, char digit = '1')
{
    return std::string(count, digit);
}

// A valid row: 64 zeros then 64 ones.
std::string Row()
{
    return Digits(kRowDigits / 2, '0') + Digits(kRowDigits / 2, '1');
}

// Each row takes 128 digits plus a newline, so the reserve avoids regrowth when building thousands
// of rows.
std::string Rows(std::size_t count)
{
    std::string text;
    text.reserve(count * (kRowDigits + 1));
    for (std::size_t i = 0; i < count; ++i) {
        text += Row() + "\n";
    }
    return text;
}

// An 'E' followed by exactly 64 digits and a '*', the length the parser accepts for a feature row;
// 63 digits are refused.
std::string FeatureRow()
{
    return "E" + Digits(64, '0') + "*";
}

// The closing report, which gives the number of fuse rows stored.
std::string Done(uint32_t rows)
{
    return "Jedec File successfully read.\nFuse Lines Processed:  " + std::to_string(rows) + "\n";
}

std::string Bad(const std::string &line, const std::string &message)
{
    return "Jedec Line:  " + line + "\n" + message + "\n";
}

// Expected echo of a security line, which prints the whole G line whether or not it sets the flag.
std::string Security(const std::string &line)
{
    return "Security Setting =  ." + line + "\n";
}

// Writes text whose lines end in '\n' with the requested line ends, and
// without the last one when final_end is false.
std::string WriteFile(const std::string &name, const std::string &text, LineEnd end, bool final_end)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char c : text) {
        if (c == '\n' && end == LineEnd::CrLf) {
            bytes += '\r';
        }
        bytes += c;
    }
    // Drops only the last line end, removing the CR too for CR LF files, so the last line ends at
    // end of file.
    if (!final_end && !bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
        if (!bytes.empty() && bytes.back() == '\r') {
            bytes.pop_back();
        }
    }
    // ctest runs the cases as parallel processes: each gets files of its own.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    // trunc matters because the same name is reused by every parameterised case in one process.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string WriteFile(const std::string &name, const std::string &text)
{
    return WriteFile(name, text, LineEnd::Lf, true);
}

struct ImportCase {
    std::string name;
    std::string text;
    int status;
    std::string out;
    uint32_t rows;
    unsigned flags;
};

// gtest calls PrintTo when it shows a parameter, so failure messages print only the case name
// instead of megabyte texts.
void PrintTo(const ImportCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ImportCase> ImportCases()
{
    // Built with an explicit length so embedded NUL bytes stay in the file text.
    const std::string nul(1, '\0');
    const std::string row127 = Digits(127);
    const std::string row129 = Digits(129);
    const std::string nul_row = Digits(64) + nul + Digits(63);
    const std::string megabyte_row = Digits(1 << 20);
    const std::string binary_user_code = "U" + Digits(32, '0') + "*";
    const std::string garbage_user_code = "UH\xff\xfe" + nul + "\x80";

    // The cases below show several rules. Digit lines before the first L line or after the exact
    // prefix "NOTE END CONFIG DATA*" are not checked. A later L line goes on adding rows. G1 sets
    // security and a later G0 leaves it set. A user code needs exactly eight characters after U
    // and the character that follows it, whether or not that character is H. A non-digit in a pair
    // ends its value, so "1H" reads 0x01 and "U2" reads 0x00. The image holds 5768 rows, and a
    // malformed row after that still returns 2. After a feature row, every binary line is taken as
    // feature bits.
    return {
        {"EmptyFile", "", 0, Done(0), 0, kNone},
        {"HeaderWithoutFuseList",
         "\x02"
         "Made by hand*\nQF738304*\nF0*\nNOTE DEVICE NAME*\n0101\n1*\nC1A2B*\n"
         "\x03"
         "1234\n",
         0, Done(0), 0, kNone},
        {"BinaryLinesAreIgnored", "\xff\xfe" + nul + "\x01\n" + nul + "L\n\x80" + Digits(5) + "\n",
         0, Done(0), 0, kNone},
        // Lines ended by a CR alone, the last one by the line end of the row.
        {"LoneCrLineEnds", "G1*\rL0\r" + Row() + "\r\r" + Row() + "\n", 0,
         Security("G1*") + Done(2), 2, kStarted | kSecurity},
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         "L0\n" +
             Row() + "\n",
         0, Done(1), 1, kStarted},
        {"EmptyAndBlankLinesAreIgnored", "\nL0*\n\n" + Row() + "\n\n", 0, Done(1), 1, kStarted},
        {"RowsBeforeFuseListAreNotChecked", "0101\n" + row127 + "\nL000000\n" + Row() + "\n", 0,
         Done(1), 1, kStarted},
        {"RowsAfterEndNoteAreNotChecked",
         "L0\n" + Row() + "\nNOTE END CONFIG DATA*\n01\n" + Row() + "\n", 0,
         "Found End of Configuration Data.\n" + Done(1), 1, kStarted | kEnded},
        {"EndNoteNeedsExactPrefix",
         "L0\nnote end config data*\nNOTE END CONFIG DATA\nNOTE END CONFIG DATA *\n" + Row() + "\n",
         0, Done(1), 1, kStarted},
        {"EndNoteIgnoresTail", "L0\nNOTE END CONFIG DATA**tail\n" + row127 + "\n", 0,
         "Found End of Configuration Data.\n" + Done(0), 0, kStarted | kEnded},
        {"RowFollowedByStar", "L0\n" + Row() + "*\n", 0, Done(1), 1, kStarted},
        {"Row127", "L0\n" + Row() + "\n" + row127 + "\n" + Row() + "\n", 2,
         Bad(row127, kFuseMessage), 1, kStarted},
        {"Row129", "L0\n" + row129 + "*\n", 2, Bad(row129 + "*", kFuseMessage), 0, kStarted},
        {"RowWithNul", "L0\n" + nul_row + "\n", 2, Bad(nul_row, kFuseMessage), 0, kStarted},
        {"MegabyteRow", "L0\n" + megabyte_row + "\n", 2, Bad(megabyte_row, kFuseMessage), 0,
         kStarted},
        {"SecondFuseListContinues", "L000000\n" + Row() + "\nL099999*\n" + Row() + "\n", 0, Done(2),
         2, kStarted},
        {"FullImage", "L0\n" + Rows(5768), 0, Done(5768), 5768, kStarted},
        {"OneRowTooMany", "L0\n" + Rows(5769), 3, kFullLine, 5768, kStarted},
        {"ManyRowsTooMany", "L0\n" + Rows(100000), 3, kFullLine, 5768, kStarted},
        {"MalformedRowOnFullImage", "L0\n" + Rows(5768) + "0\n", 2, Bad("0", kFuseMessage), 5768,
         kStarted},
        {"SecurityStaysSet", "G1*\nUH00000001*\nG0*\nG\n", 0,
         Security("G1*") + "User Code:  00  00  00  01 \n" + Security("G0*") + Security("G") +
             Done(0),
         0, kSecurity | kUserCode},
        {"SecurityNotSet", "G0*\nG*\n", 0, Security("G0*") + Security("G*") + Done(0), 0, kNone},
        {"UserCodeLowerCase", "UHabcdef01*\n", 0, "User Code:  AB  CD  EF  01 \n" + Done(0), 0,
         kUserCode},
        {"UserCodeLettersInsidePairs", "UH1HU2ab3C*\n", 0,
         "User Code:  01  00  AB  3C \n" + Done(0), 0, kUserCode},
        {"UserCodeWithoutH", "U012345678\n", 0, "User Code:  12  34  56  78 \n" + Done(0), 0,
         kUserCode},
        {"UserCodeReplaced", "UH00000001*\nUH80000002*\n", 0,
         "User Code:  00  00  00  01 \nUser Code:  80  00  00  02 \n" + Done(0), 0, kUserCode},
        {"UserCodeInBinary", binary_user_code + "\n", 2, Bad(binary_user_code, kUserCodeMessage), 0,
         kNone},
        {"UserCodeTooShort", "UH1234567*\n", 2, Bad("UH1234567*", kUserCodeMessage), 0, kNone},
        {"UserCodeTooLong", "UH123456789\n", 2, Bad("UH123456789", kUserCodeMessage), 0, kNone},
        {"UserCodeGarbage", garbage_user_code + "\n", 2, Bad(garbage_user_code, kUserCodeMessage),
         0, kNone},
        {"FeatureRowAndBits", FeatureRow() + "\n1000000000000001*\n", 0, Done(0), 0, kFeature},
        {"FeatureRowAlone", FeatureRow() + "\n", 0, Done(0), 0, kNone},
        {"FeatureRowTooShort", "E" + Digits(63) + "*\n", 2,
         Bad("E" + Digits(63) + "*", kFeatureRowMessage), 0, kNone},
        {"RowWhereFeatureBitsBelong", "L0\n" + FeatureRow() + "\n" + Row() + "\n", 2,
         Bad(Row(), kFeatureBitMessage), 0, kStarted},
        {"EveryLaterBinaryLineIsFeatureBits",
         "L0\n" + FeatureRow() + "\n0000000000000001\n1111111111111111*\n", 0, Done(0), 0,
         kStarted | kFeature},
    };
}

class JedecImportTest : public testing::Test {
protected:
    int Import(const std::string &path, std::string *out)
    {
        testing::internal::CaptureStdout();
        const int status = parser_.ImportJedecFile(path);
        *out = testing::internal::GetCapturedStdout();
        // The file is deleted before the status is returned, so a case that fails leaves nothing
        // behind either.
        std::remove(path.c_str()); // some files are megabytes; leave none behind
        return status;
    }

    void ExpectFlags(unsigned flags) const
    {
        // Each flag is compared in both directions, so a flag set that the case does not list
        // fails too.
        EXPECT_EQ(parser_.fuse_data_started, (flags & kStarted) != 0);
        EXPECT_EQ(parser_.config_data_ended, (flags & kEnded) != 0);
        EXPECT_EQ(parser_.security_set, (flags & kSecurity) != 0);
        EXPECT_EQ(parser_.user_code_present, (flags & kUserCode) != 0);
        EXPECT_EQ(parser_.feature_present, (flags & kFeature) != 0);
    }

    void ExpectRow(uint32_t index, const std::vector<uint8_t> &bytes) const
    {
        // Compares all kFuseLineBytes bytes of the stored row against the expected bytes.
        EXPECT_EQ(std::vector<uint8_t>(parser_.fuse_lines[index],
                                       parser_.fuse_lines[index] + JedecParser::kFuseLineBytes),
                  bytes)
            << "row " << index;
    }

    // Value-initialised, so every field starts zeroed before the first import.
    JedecParser parser_{};
};

class JedecImportCaseTest
    : public JedecImportTest,
      public testing::WithParamInterface<std::tuple<ImportCase, LineEnd, bool>> {};

TEST_P(JedecImportCaseTest, StatusOutputAndImage)
{
    const ImportCase &c = std::get<0>(GetParam());
    const std::string path =
        WriteFile("jedec_case.jed", c.text, std::get<1>(GetParam()), std::get<2>(GetParam()));

    std::string out;
    EXPECT_EQ(Import(path, &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(parser_.fuse_line_count, c.rows);
    ExpectFlags(c.flags);
}

// Runs every case under both line ends and with and without a final line end.
INSTANTIATE_TEST_SUITE_P(Files, JedecImportCaseTest,
                         testing::Combine(testing::ValuesIn(ImportCases()),
                                          testing::Values(LineEnd::Lf, LineEnd::CrLf),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<JedecImportCaseTest::ParamType> &info) {
                             // gtest needs each generated name to be unique and alphanumeric with
                             // underscores, so the suffixes separate the four variants of one
                             // case.
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == LineEnd::Lf ? "_Lf" : "_CrLf") +
                                    (std::get<2>(info.param) ? "" : "_NoFinalEnd");
                         });

TEST_F(JedecImportTest, PacksBitsMostSignificantFirst)
{
    // A 1 in the first and last digit packs to 0x80 in byte 0 and 0x01 in byte 15, which shows the
    // first digit is the most significant bit.
    const std::string first_row = "1" + Digits(126, '0') + "1";
    // Groups of eight digits read 01, 80, 55 and FF, followed by twelve groups reading 0x0F, which
    // fill the row to 128 digits.
    std::string second_row = "00000001100000000101010111111111";
    while (second_row.size() < kRowDigits) {
        second_row += "00001111";
    }
    // An 'E' inside a group ends its value, like any non-digit.
    const std::string feature_row = "E"
                                    "E1111111"
                                    "1E000000"
                                    "11111111"
                                    "00000001"
                                    "10000000"
                                    "0110E011"
                                    "00000000"
                                    "01010101"
                                    "*";
    // The second row is stored at index 1 even though its L line gives 500, which shows the L
    // address does not position rows. The user code "a5C30F7e" reads A5 C3 0F 7E.
    const std::string path = WriteFile(
        "jedec_packing.jed", "G1*\nUHa5C30F7e*\nL000000\n" + first_row + "\nL000500\n" +
                                 second_row + "*\n" + feature_row + "\n1000000000000001\n");

    std::string out;
    ASSERT_EQ(Import(path, &out), 0);
    ASSERT_EQ(parser_.fuse_line_count, 2u);
    ExpectRow(0, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
    ExpectRow(1, {0x01, 0x80, 0x55, 0xFF, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                  0x0F, 0x0F, 0x0F});
    EXPECT_EQ(std::vector<uint8_t>(parser_.user_code, parser_.user_code + 4),
              (std::vector<uint8_t>{0xA5, 0xC3, 0x0F, 0x7E}));
    EXPECT_EQ(std::vector<uint8_t>(parser_.feature_row, parser_.feature_row + 8),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0x01, 0x80, 0x06, 0x00, 0x55}));
    EXPECT_EQ(std::vector<uint8_t>(parser_.feature_bits, parser_.feature_bits + 2),
              (std::vector<uint8_t>{0x80, 0x01}));
}

TEST_F(JedecImportTest, EachImportClearsFlagsAndCountOnly)
{
    // The first file sets every flag and fills row 0 with 0xFF.
    const std::string first =
        WriteFile("jedec_first.jed", "G1*\nUHA5C30F7E*\nL0\n" + Digits(kRowDigits, '1') + "\n" +
                                         FeatureRow() +
                                         "\n0000000000000001\n"
                                         "NOTE END CONFIG DATA*\n");
    const std::string second =
        WriteFile("jedec_second.jed", "L0\n" + Digits(kRowDigits, '0') + "\n");
    const std::vector<uint8_t> first_code{0xA5, 0xC3, 0x0F, 0x7E};
    std::string out;

    ASSERT_EQ(Import(first, &out), 0);
    ExpectFlags(kStarted | kEnded | kSecurity | kUserCode | kFeature);

    // A missing file returns 1 and clears the count and the flags, while row 0 keeps the 0xFF
    // bytes from before.
    EXPECT_EQ(Import(testing::TempDir() + "jedec_missing/none.jed", &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(parser_.fuse_line_count, 0u);
    ExpectFlags(kNone);
    ExpectRow(0, std::vector<uint8_t>(JedecParser::kFuseLineBytes, 0xFF));

    // The second file overwrites row 0 with zeros, yet the user code from the first file remains,
    // since only the flags and the count are reset.
    ASSERT_EQ(Import(second, &out), 0);
    EXPECT_EQ(parser_.fuse_line_count, 1u);
    ExpectFlags(kStarted);
    ExpectRow(0, std::vector<uint8_t>(JedecParser::kFuseLineBytes, 0x00));
    EXPECT_EQ(std::vector<uint8_t>(parser_.user_code, parser_.user_code + 4), first_code);
}

// A file that cannot be read to its end is no smaller configuration: it gets
// the status of a file that cannot be opened, with the flags and the count
// clear. Lines printed before the read error stay; nothing follows them.
TEST_F(JedecImportTest, AFileNotReadToItsEndIsLikeOneThatCannotBeOpened)
{
    // The path includes the process id, like the files WriteFile creates, so parallel test
    // processes do not share it.
    const std::string directory = testing::TempDir() + std::to_string(getpid()) + "_jedec_dir";
    std::filesystem::create_directory(directory);
    std::string out;
    EXPECT_EQ(Import(directory, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(parser_.fuse_line_count, 0u);
    ExpectFlags(kNone);

    // Two hundred rows make the file longer than 8192 bytes, so the read error comes while rows
    // are being read.
    const std::string path = WriteFile("jedec_broken.jed", "G1*\nUH00000001*\nL0\n" + Rows(200));
    {
        const ReadFault fault(path, 8192);
        EXPECT_EQ(Import(path, &out), 1);
    }
    // The G and U lines were printed before the read error; no success report or error message
    // follows them.
    EXPECT_EQ(out, Security("G1*") + "User Code:  00  00  00  01 \n");
    EXPECT_EQ(parser_.fuse_line_count, 0u);
    ExpectFlags(kNone);
}

TEST_F(JedecImportTest, RandomBinaryFileEndsWithAStatus)
{
    // A fixed seed makes the garbage bytes the same on every run, so a failure can be reproduced.
    std::mt19937 random(20240501u);
    std::string garbage(1 << 20, '\0');
    for (char &c : garbage) {
        c = static_cast<char>(random() & 0xFFu);
    }
    // Some fuse data first so the garbage also reaches the row and feature checks.
    const std::string path = WriteFile("jedec_garbage.jed", "L0\n" + garbage);

    std::string out;
    const int status = Import(path, &out);
    // Any ending other than an open failure is accepted, as long as the row count stays within the
    // image.
    EXPECT_TRUE(status == 0 || status == 2 || status == 3) << status;
    EXPECT_LE(parser_.fuse_line_count, JedecParser::kMaxFuseLines);
    // Something is always printed, either the success report or the message for the line that
    // ended the import.
    EXPECT_FALSE(out.empty());
}

} // namespace
