// The least a save that keeps the old file on a fault must do, done by hand:
// temporary file, write, fsync, rename, folder fsync. The benchmarks set the
// program's saves beside it.
#pragma once

#include <QByteArray>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace Bench {

inline bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Replaces the file `out` with the bytes; false on any failure.
inline bool replaceBare(const QByteArray &out, const QByteArray &bytes)
{
    const QByteArray temporary = out + ".bare";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), out.constData()) != 0)
        return false;
    const QByteArray folder = out.left(std::max<qsizetype>(out.lastIndexOf('/'), 1));
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    const bool synced = ::fsync(folderFd) == 0;
    ::close(folderFd);
    return synced;
}

} // namespace Bench
