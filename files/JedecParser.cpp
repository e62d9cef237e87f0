/*
 * Reads a JEDEC fuse file line by line through LineReader and fills the JedecParser fields from
 * it. ImportJedecFile looks at each line's first character: a G line sets the security flag, an L
 * line opens the fuse data and a matching note closes it, U and E lines carry the user code and
 * the feature row, and binary lines become feature bits or 16-byte fuse rows. Each line kind is
 * first checked by the length of its leading run of allowed characters, and then its digits are
 * packed into bytes.
 */
#include "JedecParser.h"
#include "LineReader.h"

#include <cstddef>
#include <cstdio>
#include <iostream>

namespace {

// These are the return values of ImportJedecFile, whose meanings the header states to callers.
constexpr int kStatusRead = 0;
constexpr int kStatusUnreadable = 1;
constexpr int kStatusFormatError = 2;
constexpr int kStatusImageFull = 3;

constexpr char kSecurityLine = 'G';
constexpr char kSecurityOn = '1';
constexpr char kFuseListLine = 'L';
constexpr char kNoteLine = 'N';
constexpr char kUserCodeLine = 'U';
constexpr char kUserCodeHexMark = 'H';
constexpr char kFeatureRowLine = 'E';
constexpr char kZero = '0';
constexpr char kOne = '1';
// The note is matched as a prefix. The length drops the terminating NUL that sizeof counts, so
// only the text is compared and a line may go on after the asterisk.
constexpr char kEndConfigNote[] = "NOTE END CONFIG DATA*";
constexpr std::size_t kEndConfigNoteLength = sizeof(kEndConfigNote) - 1;

// Lengths of the leading run each line kind must have.
constexpr std::size_t kUserCodeRun = 10;   // 'U', 'H' and 8 hex digits
// 64 bits packed eight at a time give the 8 bytes of feature_row, 16 bits give the 2 bytes of
// feature_bits, and 128 bits give the 16 bytes of a fuse row.
constexpr std::size_t kFeatureRowRun = 65; // 'E' and 64 bits
constexpr std::size_t kFeatureBitsRun = 16;
constexpr std::size_t kFuseLineRun = 128;

// Byte j of the user code starts at character 2 + 2j, after the 'U' and the 'H', so byte 3 is read
// from characters 8 and 9.
constexpr std::size_t kUserCodeFirstDigit = 2;
constexpr std::size_t kFeatureRowFirstDigit = 1;
constexpr std::size_t kBitsPerByte = 8;
constexpr std::size_t kHexDigitsPerByte = 2;
constexpr unsigned kBinary = 2;
constexpr unsigned kHex = 16;

// Value of c as a digit of the given base, or -1 when it is none.
int DigitValue(char c, unsigned base)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    }
    // Digits at or above the base are rejected, so for base 2 the character '7' yields -1.
    return value < static_cast<int>(base) ? value : -1;
}

bool IsBinaryDigit(char c)
{
    return DigitValue(c, kBinary) >= 0;
}

bool IsUserCodeChar(char c)
{
    // Only the length of the run is checked, not where the U, the H or the digits stand in it.
    return c == kUserCodeLine || c == kUserCodeHexMark || DigitValue(c, kHex) >= 0;
}

bool IsFeatureRowChar(char c)
{
    return c == kFeatureRowLine || IsBinaryDigit(c);
}

// The run starts at the first character, so the line-kind letter counts in it. The run must match
// exactly, so a fuse line of 129 binary digits fails just as one of 127 does.
template <typename InSet> std::size_t LeadingRun(const std::string &line, InSet in_set)
{
    std::size_t length = 0;
    while (length < line.size() && in_set(line[length])) {
        ++length;
    }
    return length;
}

// The run rules admit letters that are no digits inside a group; the value
// then ends at the first of them, as an ordinary number conversion would.
uint8_t ConvertGroup(const std::string &line, std::size_t first, std::size_t length, unsigned base)
{
    unsigned value = 0;
    for (std::size_t i = first; i < first + length; ++i) {
        const int digit = DigitValue(line[i], base);
        if (digit < 0) {
            break;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    // Two hex or eight binary digits never exceed 255, so the mask keeps the whole value: "A5"
    // gives 165 and "10000001" gives 129.
    return static_cast<uint8_t>(value & 0xFFu);
}

// Byte j takes the eight characters from first + 8j, the first of them as its top bit.
void PackBits(const std::string &line, std::size_t first, uint8_t *bytes, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        bytes[j] = ConvertGroup(line, first + j * kBitsPerByte, kBitsPerByte, kBinary);
    }
}

// It returns the format-error status so that a caller can hand it straight back.
int FormatError(const std::string &line, const char *message)
{
    std::cout << "Jedec Line:  " << line << std::endl;
    std::cout << message << std::endl;
    return kStatusFormatError;
}

} // namespace

int JedecParser::ImportJedecFile(std::string path)
{
    LineReader file(path);

    // This resets the flags and the row count but not the byte arrays; fuse_line_count alone says
    // how many rows of fuse_lines belong to this file.
    const auto clear = [this] {
        fuse_data_started = false;
        config_data_ended = false;
        fuse_line_count = 0;
        security_set = false;
        user_code_present = false;
        feature_present = false;
    };
    // The fields are cleared before the open check, so a file that cannot be opened also leaves
    // the flags and the count clear.
    clear();
    // This flag is kept local, so each import starts with binary lines going to the fuse rows.
    bool feature_row_read = false;

    if (!file.IsOpen()) {
        return kStatusUnreadable;
    }

    std::string line;
    while (file.Next(line)) {
        // Skipping empty lines means line[0] always exists below.
        if (line.empty()) {
            continue;
        }

        switch (line[0]) {
        case kSecurityLine:
            // Only G1 sets the flag; G0 or a bare G leaves it false, though every G line is
            // printed.
            if (line.size() > 1 && line[1] == kSecurityOn) {
                security_set = true;
            }
            std::cout << "Security Setting =  ." << line << std::endl;
            break;

        // This only marks the start; the rest of the line is not read, so rows are stored in the
        // order they arrive.
        case kFuseListLine:
            fuse_data_started = true;
            break;

        case kNoteLine:
            if (line.compare(0, kEndConfigNoteLength, kEndConfigNote) == 0) {
                config_data_ended = true;
                std::cout << "Found End of Configuration Data." << std::endl;
            }
            break;

        case kUserCodeLine:
            if (LeadingRun(line, IsUserCodeChar) != kUserCodeRun) {
                return FormatError(line, "User Code Line format error.");
            }
            user_code_present = true;
            for (std::size_t j = 0; j < kUserCodeBytes; ++j) {
                user_code[j] = ConvertGroup(line, kUserCodeFirstDigit + j * kHexDigitsPerByte,
                                            kHexDigitsPerByte, kHex);
            }
            std::printf("User Code:  %02X  %02X  %02X  %02X \n", unsigned{user_code[0]},
                        unsigned{user_code[1]}, unsigned{user_code[2]}, unsigned{user_code[3]});
            std::fflush(stdout);
            break;

        case kFeatureRowLine:
            if (LeadingRun(line, IsFeatureRowChar) != kFeatureRowRun) {
                return FormatError(line, "Feature Row format error.");
            }
            PackBits(line, kFeatureRowFirstDigit, feature_row, kFeatureRowBytes);
            feature_row_read = true;
            break;

        case kZero:
        case kOne:
            // Once a feature row has been seen, every binary line is taken as
            // its feature bits, wherever it stands.
            if (feature_row_read) {
                if (LeadingRun(line, IsBinaryDigit) != kFeatureBitsRun) {
                    return FormatError(line, "Feature Bit format error.");
                }
                PackBits(line, 0, feature_bits, kFeatureBitsBytes);
                feature_present = true;
                break;
            }
            // Binary lines before the first L line or after the end note are passed over without
            // any check.
            if (!fuse_data_started || config_data_ended) {
                break;
            }
            if (LeadingRun(line, IsBinaryDigit) != kFuseLineRun) {
                return FormatError(
                    line, "Jedec Fule Line reported length does not match required value.");
            }
            // This is checked after the length test, so the row that would be row 5769 stops the
            // import with the earlier rows still stored.
            if (fuse_line_count >= kMaxFuseLines) {
                std::cout << "Jedec Line:  No more room for Jedec Lines." << std::endl;
                return kStatusImageFull;
            }
            PackBits(line, 0, fuse_lines[fuse_line_count], kFuseLineBytes);
            ++fuse_line_count;
            break;

        default:
            break;
        }
    }

    // A file that breaks off is no image, whatever its rows so far: it is
    // treated as one that cannot be opened.
    if (file.ReadFailed()) {
        // Clearing here sets the count to 0, so none of the rows read so far are reported.
        clear();
        return kStatusUnreadable;
    }

    std::cout << "Jedec File successfully read." << std::endl;
    std::cout << "Fuse Lines Processed:  " << fuse_line_count << std::endl;
    return kStatusRead;
}
