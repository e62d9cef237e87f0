#include "LineReader.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = sizeof(kByteOrderMark) - 1;

} // namespace

LineReader::LineReader(const std::string &path)
    : file_(path), first_line_(true), start_(0), holding_(false)
{
}

bool LineReader::IsOpen() const
{
    return file_.is_open();
}

bool LineReader::Next(std::string &line)
{
    if (!holding_) {
        // The stream turns a failed read of the file into its bad state.
        if (!std::getline(file_, held_)) {
            return false;
        }
        if (first_line_ && held_.compare(0, kByteOrderMarkLength, kByteOrderMark) == 0) {
            held_.erase(0, kByteOrderMarkLength);
        }
        first_line_ = false;
        start_ = 0;
        holding_ = true;
    }
    // Every CR ends a line: the one before an LF and one alone alike.
    const std::size_t end = held_.find(kCarriageReturn, start_);
    if (end == std::string::npos) {
        line.assign(held_, start_, std::string::npos);
        holding_ = false;
    } else {
        line.assign(held_, start_, end - start_);
        start_ = end + 1;
        holding_ = start_ < held_.size();
    }
    return true;
}

bool LineReader::ReadFailed() const
{
    return file_.bad();
}
