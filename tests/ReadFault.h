#pragma once
// Lets the reads of one file fail part-way, as on a disk that goes bad: the
// first good_bytes of the file are read, every read after them fails with an
// I/O error. Holds while the object lives. Only the test binaries that link
// ReadFault.cpp get it: they take the system's read() for their own.

#include <string>

class ReadFault {
public:
    ReadFault(const std::string &path, long good_bytes);
    ~ReadFault();
    ReadFault(const ReadFault &) = delete;
    ReadFault &operator=(const ReadFault &) = delete;
};
