// Reading script text files and the entry of the crash-safe save, with the
// file-error texts; the line breaks, the POSIX helpers and the replacement
// itself live beside this file.
#include "ScriptFile.h"

#include "FileErrors.h"
#include "PosixFile.h"
#include "SafeReplace.h"

#include <QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScriptFile {

QByteArray fullPath(const QByteArray &name)
{
    return PosixFile::absolutePath(name);
}

QByteArray trimmedDescription(QByteArrayView text)
{
    return FileErrors::trimmedDescription(text);
}

QByteArray systemErrorDescription(int errorNumber)
{
    return FileErrors::systemErrorDescription(errorNumber);
}

QByteArray read(const QByteArray &name)
{
    if (name.contains('\0'))
        throw FileErrors::openError(name, EINVAL);
    // Non-blocking, so that a FIFO without writer or a device cannot hang the editor.
    PosixFile::FileDescriptor file(PosixFile::retryInterrupted(
        [&] { return ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!file.isValid())
        throw FileErrors::openError(name, errno);
    const int fd = file.get();
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throw FileErrors::openError(name, errno);
    if (S_ISDIR(status.st_mode))
        throw FileErrors::openError(name, EISDIR);
    FileErrors::lock(fd, LOCK_SH, name, false);

    off_t size = status.st_size;
    if (!S_ISREG(status.st_mode)) {
        // A FIFO or socket cannot tell its size and fails here; a device
        // without end such as /dev/zero tells 0.
        size = ::lseek(fd, 0, SEEK_END);
        if (size < 0)
            throw FileErrors::openError(name, errno);
    }
    if (size > maxTextLength)
        throw TextCapacity::exceeded();

    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Half a text would be saved back over the whole file later.
            throw FileErrors::openError(name, errno);
        }
        if (got == 0)
            break; // the file shrank meanwhile
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

void write(const QByteArray &name, QByteArrayView text)
{
    writeChunks(name, std::span<const QByteArrayView>(&text, 1));
}

void writeChunks(const QByteArray &name, std::span<const QByteArrayView> chunks)
{
    if (name.isEmpty())
        throw FileErrors::createError(name, ENOENT);
    if (name.contains('\0'))
        throw FileErrors::createError(name, EINVAL);

    SafeReplace::replaceContent(name, chunks);
}

} // namespace ScriptFile
