// Real file-system situations for the tests: a small tmpfs of its own that can
// fill up or turn read-only, another process holding a lock on a file, and a
// process whose file systems refuse unnamed temporary files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The status of the path itself, a symbolic link not followed; zeros if none.
inline struct stat statusOf(const QByteArray &path)
{
    struct stat status = {};
    ::lstat(path.constData(), &status);
    return status;
}

// Makes the file systems of this (child) process refuse unnamed temporary
// files with EOPNOTSUPP, as those without O_TMPFILE support do.
inline bool refuseUnnamedTemporaryFiles()
{
    constexpr __u32 tmpfileFlag = O_TMPFILE & ~O_DIRECTORY;
    constexpr __u32 flagsOffset = offsetof(seccomp_data, args[2])
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                                  + 4
#endif
        ;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsOffset),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, tmpfileFlag),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, tmpfileFlag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A tmpfs mounted on a temporary folder for as long as this object lives.
// Mounting needs root with the right to mount; isMounted() tells whether it
// worked, whyNotMounted() why not.
class Tmpfs
{
public:
    // Mount options such as "size=1m" or "size=1m,nr_inodes=8".
    explicit Tmpfs(const QByteArray &options) : m_options(options + ",mode=0755")
    {
        m_mounted = m_dir.isValid() &&
                    ::mount("tmpfs", path().constData(), "tmpfs", 0, m_options.constData()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    ~Tmpfs()
    {
        if (m_mounted)
            ::umount2(path().constData(), MNT_DETACH);
    }

    bool isMounted() const { return m_mounted; }
    QByteArray whyNotMounted() const
    {
        if (!m_dir.isValid())
            return "no temporary folder to mount a tmpfs on";
        if (m_error == EPERM && ::geteuid() != 0)
            return "mounting a tmpfs needs root";
        if (m_error == EPERM)
            return "root may not mount a tmpfs here (no CAP_SYS_ADMIN, as in an unprivileged "
                   "container)";
        return QByteArray("mounting a tmpfs failed: ") + std::strerror(m_error);
    }
    QByteArray path() const { return QFile::encodeName(m_dir.path()); }
    bool makeReadOnly()
    {
        return ::mount(nullptr, path().constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                       m_options.constData()) == 0;
    }
    qulonglong freeBlocks() const { return status().f_bfree; }
    qint64 freeBytes() const
    {
        const struct statvfs now = status();
        return qint64(now.f_bavail) * qint64(now.f_bsize);
    }

private:
    struct statvfs status() const
    {
        struct statvfs now = {};
        ::statvfs(path().constData(), &now);
        return now;
    }

    QTemporaryDir m_dir;
    QByteArray m_options;
    bool m_mounted = false;
    int m_error = 0;
};

// A second process that holds a flock on a file as long as this object lives,
// or until release().
class LockHolder
{
public:
    LockHolder(const QByteArray &path, int operation)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.constData(), O_RDONLY);
            const char locked = fd >= 0 && ::flock(fd, operation) == 0 ? '1' : '0';
            if (::write(ready[1], &locked, 1) == 1) {
                for (;;)
                    ::pause();
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char locked = '0';
        m_locked = ::read(ready[0], &locked, 1) == 1 && locked == '1';
        ::close(ready[0]);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder() { release(); }

    void release()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool isLocked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};
