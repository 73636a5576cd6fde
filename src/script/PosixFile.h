// Small helpers for POSIX file calls: a descriptor that closes itself, calls
// retried when a signal interrupts them, complete writes and path pieces.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>
#include <span>
#include <utility>

#include <unistd.h>

namespace PosixFile {

class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    // Network file systems may report a failed write only here. Linux frees
    // the descriptor even when close() is interrupted, so EINTR is no failure.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0 || errno == EINTR; }

private:
    int m_fd = -1;
};

template <typename Call> auto retryInterrupted(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Writes all of the text from the file's start; false with errno on failure.
bool writeAll(int fd, QByteArrayView text);
// The same for a text given as chunks, written one after the other (pwritev)
// without joining them first.
bool writeAll(int fd, std::span<const QByteArrayView> chunks);

// The folder part of a path ("." for a bare name) and the name part.
QByteArray folderOf(const QByteArray &path);
QByteArray baseOf(const QByteArray &path);

// The target of a symbolic link, or empty with errno on failure.
QByteArray readLink(const QByteArray &path);

// The working directory, or empty when it has none.
QByteArray currentDirectory();

// The name made absolute against the working directory, with "." and ".."
// removed by text alone; an empty name stays empty.
QByteArray absolutePath(const QByteArray &name);

} // namespace PosixFile
