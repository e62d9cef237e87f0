#pragma once

#include <cstddef>
#include <fstream>
#include <string>

// Reads an update file as text, one line at a time. A line ends in LF, in
// CR LF or in a CR alone (as older editors save files), and its end is not
// part of the line. A UTF-8 byte-order mark at the very start of the file is
// not part of the first line.
class LineReader {
public:
    explicit LineReader(const std::string &path);

    bool IsOpen() const;

    // Takes the next line. False at the end of the file and on a read error;
    // a line cut short by a read error is not handed out.
    bool Next(std::string &line);

    // The reading stopped on an error, not at the end of the file. A
    // directory opens on some systems and fails at its first read.
    bool ReadFailed() const;

private:
    std::ifstream file_;
    bool first_line_;
    // The text up to the next LF, handed out piece by piece when CRs alone
    // divide it; held_ from start_ on is still to come while holding_ is set.
    std::string held_;
    std::size_t start_;
    bool holding_;
};
