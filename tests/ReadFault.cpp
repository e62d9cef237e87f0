/*
 * Replaces read() for the whole binary: each call passes to the next read() in link order, except
 * those on the file a live ReadFault names by device and inode. Such a read is capped to the byte
 * budget left, the budget drops by what came back, and once it is spent every read fails with EIO.
 */
#include "ReadFault.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace {

struct Target {
    bool armed = false;
    dev_t device = 0;
    ino_t inode = 0;
    long good_bytes_left = 0;
};

Target target;

using ReadFunction = ssize_t (*)(int, void *, size_t);

ReadFunction SystemRead()
{
    static const auto system_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    return system_read;
}

// Matching by device and inode catches the file under any path or descriptor that opened it.
bool IsTarget(int fd)
{
    struct stat file {};
    return target.armed && fstat(fd, &file) == 0 && file.st_dev == target.device &&
           file.st_ino == target.inode;
}

} // namespace

ReadFault::ReadFault(const std::string &path, long good_bytes)
{
    struct stat file {};
    stat(path.c_str(), &file);
    target = {true, file.st_dev, file.st_ino, good_bytes};
}

ReadFault::~ReadFault()
{
    target.armed = false;
}

// Every read() of the binary comes here, the standard library's file streams
// included; only reads of the target file are touched.
extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    if (!IsTarget(fd))
        return SystemRead()(fd, buffer, count);
    if (target.good_bytes_left <= 0) {
        errno = EIO;
        return -1;
    }
    // A read that spans the end of the budget returns short, and the next one fails.
    if (count > static_cast<size_t>(target.good_bytes_left))
        count = static_cast<size_t>(target.good_bytes_left);
    const ssize_t got = SystemRead()(fd, buffer, count);
    if (got > 0)
        target.good_bytes_left -= got;
    return got;
}
