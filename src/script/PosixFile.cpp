// Small helpers for POSIX file calls.
#include "PosixFile.h"

#include <QList>

#include <climits>
#include <cstring>
#include <vector>

#include <sys/uio.h>

namespace PosixFile {

// Writes whole buffers to a descriptor despite short writes, and takes paths apart or makes them
// absolute. The single-text write is the chunked one with one chunk, and absolutePath builds on
// currentDirectory. Failures come back as false or an empty array, with the cause in errno.
bool writeAll(int fd, QByteArrayView text)
{
    return writeAll(fd, std::span<const QByteArrayView>(&text, 1));
}

// As many chunks as one call takes at a time, picking up after a short write
// in the middle of a chunk.
bool writeAll(int fd, std::span<const QByteArrayView> chunks)
{
    std::vector<iovec> batch;
    size_t chunk = 0;
    qsizetype chunkDone = 0;
    // Writing goes by explicit offset from the start of the file, so the descriptor's own position
    // is neither used nor moved.
    off_t done = 0;
    for (;;) {
        batch.clear();
        for (size_t i = chunk; i < chunks.size() && batch.size() < IOV_MAX; ++i) {
            const QByteArrayView view = chunks[i].sliced(i == chunk ? chunkDone : 0);
            // Empty chunks are left out, so an empty batch means that everything has been written.
            if (!view.isEmpty())
                batch.push_back({const_cast<char *>(view.data()), size_t(view.size())});
        }
        if (batch.empty())
            return true;
        // One chunk left makes the plain write that a one-piece text always made.
        const ssize_t written =
            batch.size() == 1
                ? ::pwrite(fd, batch.front().iov_base, batch.front().iov_len, done)
                : ::pwritev(fd, batch.data(), int(batch.size()), done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress without an error would repeat forever, so it is reported as a full disk.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += written;
        // With chunks of 5 and 4 bytes and 7 written, the first is used up and chunkDone becomes 2
        // in the second.
        for (qsizetype left = written; left > 0;) {
            const qsizetype rest = chunks[chunk].size() - chunkDone;
            if (left < rest) {
                chunkDone += left;
                break;
            }
            left -= rest;
            ++chunk;
            chunkDone = 0;
        }
    }
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray baseOf(const QByteArray &path)
{
    // Without a slash the index is -1 and the whole path is returned; after a final slash the
    // result is empty.
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray readLink(const QByteArray &path)
{
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
        if (length < 0)
            return {};
        // readlink cuts a long target silently, so a completely filled buffer may be incomplete
        // and is doubled for another try.
        if (length < buffer.size()) {
            buffer.truncate(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

QByteArray currentDirectory()
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.truncate(qsizetype(std::strlen(buffer.constData())));
    return buffer;
}

QByteArray absolutePath(const QByteArray &name)
{
    if (name.isEmpty())
        return {};
    QByteArray path = name;
    if (!name.startsWith('/')) {
        // Without a working directory (it was removed) the name stays relative.
        const QByteArray current = PosixFile::currentDirectory();
        if (!current.isEmpty())
            path = current + '/' + name;
    }
    const bool absolute = path.startsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // Works on the text alone, without resolving symbolic links. "/a/../../b" becomes "/b",
        // since nothing lies above the root, while a relative "../x/../.." keeps its leading steps
        // as "../..".
        if (part == ".." && !parts.isEmpty() && parts.last() != "..")
            parts.removeLast();
        else if (part != ".." || !absolute)
            parts.append(part);
    }
    QByteArray result = absolute ? "/" + parts.join('/') : parts.join('/');
    if (result.isEmpty())
        return ".";
    // A final slash says that a folder is meant; keep it.
    if (name.endsWith('/') && !result.endsWith('/'))
        result += '/';
    return result;
}

} // namespace PosixFile
