// Reading script text files and the entry of the crash-safe save, with the
// file-error texts; the line breaks, the POSIX helpers and the replacement
// itself live beside this file.
#include "ScriptFile.h"

#include "FileErrors.h"
#include "LineBreaks.h"
#include "PosixFile.h"
#include "SafeReplace.h"

#include <QList>

#include <algorithm>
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

namespace {

// A file opened for a load, with the shared lock held and its size known.
struct OpenedFile
{
    PosixFile::FileDescriptor file;
    qint64 size = 0;
};

OpenedFile openForReading(const QByteArray &name)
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
    return {std::move(file), qint64(size)};
}

// Reads the bytes at the offset into `to`: all of them, or fewer where the
// file ends sooner because it shrank meanwhile.
qint64 readAt(const OpenedFile &opened, char *to, qint64 size, qint64 offset,
              const QByteArray &name)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(opened.file.get(), to + done, size_t(size - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Half a text would be saved back over the whole file later.
            throw FileErrors::openError(name, errno);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

QByteArray read(const QByteArray &name)
{
    const OpenedFile opened = openForReading(name);
    QByteArray bytes(qsizetype(opened.size), Qt::Uninitialized);
    bytes.truncate(readAt(opened, bytes.data(), opened.size, 0, name));
    return bytes;
}

// The file's bytes go straight into the text's buffer, a chunk at a time,
// small enough to stay in the processor's cache from its read through its
// normalisation to the count of its pieces.
// A chunk whose breaks are all CR LF stays where it was read; from its first
// lone CR or LF on, it is moved aside and normalised back, so that only the
// one buffer grows and the text never exists twice.
LoadedText readText(const QByteArray &name)
{
    const OpenedFile opened = openForReading(name);
    LoadedText text;
    // Text with CR LF breaks needs exactly this room; other text grows it.
    text.room(opened.size);
    QByteArray aside;
    for (qint64 offset = 0; offset < opened.size;) {
        const qint64 wanted = std::min(loadChunkSize, opened.size - offset);
        char *chunk = text.room(wanted);
        const qint64 got = readAt(opened, chunk, wanted, offset, name);
        const bool last = got < wanted || offset + got == opened.size;
        // A CR at a chunk's end waits for the next chunk, which tells whether
        // an LF follows it.
        const qint64 taken = !last && chunk[got - 1] == '\r' ? got - 1 : got;
        const qint64 kept = LineBreaks::crLfPrefix(chunk, taken);
        qint64 written = taken;
        if (kept < taken) {
            aside.resize(taken - kept);
            std::memcpy(aside.data(), chunk + kept, size_t(aside.size()));
            char *const out = text.room(kept + 2 * aside.size()) + kept;
            written =
                kept + (LineBreaks::normaliseInto(aside.constData(), aside.size(), out) - out);
        }
        if (written > maxTextLength - text.size())
            throw TextCapacity::exceeded();
        text.grow(written);
        offset += taken;
        if (last)
            break;
    }
    text.finish();
    return text;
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
