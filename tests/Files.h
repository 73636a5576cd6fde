// Reading and writing the real files of a test, byte for byte, with the
// helpers every suite needs: one place for them.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTest>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

// Makes the file hold exactly the bytes, created with the mode if it is new.
inline void put(const QByteArray &path, const QByteArray &bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    QVERIFY2(fd >= 0, path.constData());
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        QVERIFY(written > 0);
        done += written;
    }
    QCOMPARE(::close(fd), 0);
}

inline void put(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    put(QFile::encodeName(path), bytes, mode);
}

// The file's bytes; "(missing)" when it cannot be opened, "(not a file)" for
// anything but a regular file (which is never read, so a FIFO cannot block).
inline QByteArray contentOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return "(not a file)";
    }
    QByteArray bytes;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

inline QByteArray contentOf(const QString &path)
{
    return contentOf(QFile::encodeName(path));
}

// Every name in the folder, hidden ones included, as raw bytes, sorted.
inline QByteArrayList entriesOf(const QByteArray &folder)
{
    QByteArrayList names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {"(unreadable)"};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes of every value, the same for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed = 4711)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace Files
