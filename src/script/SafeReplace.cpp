// The crash-safe replacement of a file's content: the text goes to a
// temporary file beside the target, which takes the target's place only once
// it is complete and on disk; a file that cannot be replaced is written in
// place after space for the text is reserved.
#include "SafeReplace.h"

#include "FileErrors.h"
#include "PosixFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace SafeReplace {
namespace {

using namespace FileErrors;
using namespace PosixFile;

// The kernel's own limit on symbolic links in one lookup.
constexpr int maxSymbolicLinks = 40;

// The text of a save: its chunks in order, and how many bytes they hold.
struct Text
{
    explicit Text(std::span<const QByteArrayView> chunks) : chunks(chunks)
    {
        for (const QByteArrayView chunk : chunks)
            size += chunk.size();
    }

    std::span<const QByteArrayView> chunks;
    qint64 size = 0;
};

// In a folder where anyone may add names and the sticky bit keeps them apart
// (such as /tmp), another user's link must not steer a save into one of this
// user's files. The kernel follows such a link only when it belongs to the
// user or to the folder's owner; links are followed here by hand, so the same
// rule is applied here.
bool isForeignLinkInSharedFolder(const QByteArray &link, const struct stat &linkStatus)
{
    struct stat folder;
    if (::stat(folderOf(link).constData(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && linkStatus.st_uid != ::geteuid() && linkStatus.st_uid != folder.st_uid;
}

// Where the bytes of a save go: the file at the end of any chain of symbolic
// links, so that a link stays a link and its target gets the text.
struct Target
{
    QByteArray folder;
    QByteArray base;
    bool exists = false;
};

Target resolveTarget(const QByteArray &name)
{
    QByteArray path = name;
    for (int links = 0;; ++links) {
        struct stat status;
        if (path.endsWith('/')) {
            // Only a folder can be named so, and opening such a name to create
            // a file fails the same way.
            const bool found = ::stat(path.constData(), &status) == 0;
            throw createError(name, found || errno == ENOENT ? EISDIR : errno);
        }
        if (::lstat(path.constData(), &status) != 0) {
            if (errno != ENOENT)
                throw createError(name, errno);
            return {folderOf(path), baseOf(path), false};
        }
        if (S_ISDIR(status.st_mode))
            throw createError(name, EISDIR);
        if (!S_ISLNK(status.st_mode)) {
            // FIFOs and devices could block or consume the text; Windows
            // refuses such names with "invalid parameter" too.
            if (!S_ISREG(status.st_mode))
                throw createError(name, EINVAL);
            return {folderOf(path), baseOf(path), true};
        }
        if (links == maxSymbolicLinks)
            throw createError(name, ELOOP);
        if (isForeignLinkInSharedFolder(path, status))
            throw createError(name, EACCES);
        const QByteArray link = readLink(path);
        if (link.isEmpty())
            throw createError(name, errno);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
}

// The target's folder, for creating, linking and renaming relative to it
// whatever happens to the working directory or the path meanwhile.
struct Folder
{
    FileDescriptor handle;
    bool syncable = true;
};

Folder openFolder(const QByteArray &path, const QByteArray &name)
{
    Folder folder;
    folder.handle = FileDescriptor(retryInterrupted(
        [&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.handle.isValid() && errno == EACCES) {
        // A folder we may enter and write but not list still takes the file,
        // though it cannot be flushed.
        folder.handle = FileDescriptor(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        folder.syncable = false;
    }
    if (!folder.handle.isValid())
        throw createError(name, errno);
    return folder;
}

// Makes a rename or a new name in the folder survive a power cut.
void syncFolder(const Folder &folder)
{
    if (folder.syncable && ::fsync(folder.handle.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw writeError();
}

mode_t currentUmask()
{
    // /proc tells the mask without changing it, which umask() cannot.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The name a save of an existing file gives its temporary file while it holds
// the file's lock. No other save uses it meanwhile, so a file of this name is
// one that a save killed before its rename left behind.
QByteArray leftoverName(const QByteArray &base)
{
    return '.' + base + ".orvo-save";
}

bool hasLeftoverName(const QByteArray &base)
{
    // Longer names are cut below, and two files would share one name.
    return base.size() <= 200;
}

// Removes the leftover of a killed save, but only a plain file of this user's
// that nothing else links to: anything else of that name is not ours.
void removeLeftover(int folder, const QByteArray &base)
{
    if (!hasLeftoverName(base))
        return;
    const QByteArray name = leftoverName(base);
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1)
        ::unlinkat(folder, name.constData(), 0);
}

QByteArray hiddenName(const QByteArray &base)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A long target name must not push the temporary one past NAME_MAX.
    QByteArray name = '.' + base.left(200) + '.';
    for (int i = 0; i < 8; ++i)
        name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return name;
}

// A name this save made in the folder, removed again unless the save
// succeeds with it (cleared) or renames it away.
struct PendingName
{
    int folder = -1;
    QByteArray name;

    explicit PendingName(int folderHandle) : folder(folderHandle) {}
    PendingName(const PendingName &) = delete;
    PendingName &operator=(const PendingName &) = delete;
    ~PendingName()
    {
        if (!name.isEmpty())
            ::unlinkat(folder, name.constData(), 0);
    }
};

// The hidden name to try first is the leftover name when the save holds the
// target's lock; a random one otherwise, and after that name is taken.
QByteArray temporaryName(const QByteArray &base, int attempt, bool locked)
{
    return locked && attempt == 0 && hasLeftoverName(base) ? leftoverName(base) : hiddenName(base);
}

// A new private file under a hidden name: mkostemp, but relative to the
// folder's handle.
FileDescriptor createHidden(PendingName &temporary, const QByteArray &base, bool locked)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = temporaryName(base, attempt, locked);
        const int fd = retryInterrupted([&] {
            return ::openat(temporary.folder, name.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        });
        if (fd >= 0) {
            temporary.name = name;
            return FileDescriptor(fd);
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

// Gives an unnamed (O_TMPFILE) file a name in the folder; 0 or the error.
int linkUnnamed(int fd, int folder, const QByteArray &name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    // No /proc here. Kernels before 6.10 let only privileged processes do this.
    if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno;
}

// Attributes such as ACLs belong to the file the user knows. Some (SELinux
// labels, trusted.*) only a privileged process may set; losing those is
// better than refusing the save.
void copyExtendedAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    QByteArray names(size, Qt::Uninitialized);
    size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size <= 0)
        return;
    names.truncate(size);
    for (const QByteArray &key : names.split('\0')) {
        if (key.isEmpty())
            continue;
        ssize_t length = ::fgetxattr(from, key.constData(), nullptr, 0);
        if (length < 0)
            continue;
        QByteArray value(length, Qt::Uninitialized);
        length = ::fgetxattr(from, key.constData(), value.data(), size_t(value.size()));
        if (length >= 0)
            ::fsetxattr(to, key.constData(), value.constData(), size_t(length), 0);
    }
}

bool giveOwner(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    return (now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
           ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// Opens the temporary file that takes the text: an unnamed (O_TMPFILE) file,
// which leaves nothing behind when the process dies, where the file system has
// them and it is asked for; else one under a hidden name. Null when the
// folder takes neither.
FileDescriptor openTemporary(PendingName &temporary, const QByteArray &base, bool locked,
                             bool unnamed)
{
    if (unnamed) {
        FileDescriptor file(retryInterrupted(
            [&] { return ::openat(temporary.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
        if (file.isValid())
            return file;
    }
    return createHidden(temporary, base, locked);
}

// Puts the text, the old file's owner, attributes and mode into the temporary
// file and flushes it to disk. False, with nothing written, when the old owner
// cannot be kept.
bool fillTemporary(int fd, const Text &text, const struct stat *old, int oldFd)
{
    if (old && !giveOwner(fd, *old))
        return false;
    if (!writeAll(fd, text.chunks))
        throw writeError();
    if (old)
        copyExtendedAttributes(oldFd, fd);
    const mode_t mode = old ? old->st_mode & 07777 : 0666 & ~currentUmask();
    if (::fchmod(fd, mode) != 0 || retryInterrupted([&] { return ::fsync(fd); }) != 0)
        throw writeError();
    return true;
}

enum class Naming
{
    AsTarget,
    Hidden,
    Impossible
};

// Links the filled unnamed file into the folder: as the target itself when
// there is no old file, else under a hidden name for the rename.
Naming nameUnnamed(int fd, PendingName &temporary, const QByteArray &base, bool locked, bool isNew)
{
    int error = EEXIST;
    if (isNew) {
        error = linkUnnamed(fd, temporary.folder, base);
        if (error == 0)
            return Naming::AsTarget;
    }
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        const QByteArray name = temporaryName(base, attempt, locked);
        error = linkUnnamed(fd, temporary.folder, name);
        if (error == 0) {
            temporary.name = name;
            return Naming::Hidden;
        }
    }
    // Neither link works here (no /proc, or an older kernel).
    if (error == ENOENT || error == EPERM || error == EACCES)
        return Naming::Impossible;
    throw writeError();
}

// Writes the text to a temporary file in the folder and puts it in the
// target's place once it is complete and on disk. Returns false, having changed
// nothing, when the folder takes no temporary file or the old owner cannot
// be kept; then the caller writes in place.
bool replaceWithTemporary(const Folder &folder, const QByteArray &base, const Text &text,
                          const struct stat *old, int oldFd)
{
    const int folderFd = folder.handle.get();
    const bool locked = old != nullptr;
    if (locked)
        removeLeftover(folderFd, base);
    PendingName temporary(folderFd);
    FileDescriptor file = openTemporary(temporary, base, locked, true);
    const bool unnamed = file.isValid() && temporary.name.isEmpty();
    if (!file.isValid() || !fillTemporary(file.get(), text, old, oldFd))
        return false;

    if (unnamed) {
        switch (nameUnnamed(file.get(), temporary, base, locked, old == nullptr)) {
        case Naming::AsTarget:
            if (!file.close())
                throw writeError();
            syncFolder(folder);
            return true;
        case Naming::Hidden:
            break;
        case Naming::Impossible:
            // The text goes to a named temporary file instead.
            file = openTemporary(temporary, base, locked, false);
            if (!file.isValid() || !fillTemporary(file.get(), text, old, oldFd))
                return false;
            break;
        }
    }
    if (!file.close())
        throw writeError();
    if (::renameat(folderFd, temporary.name.constData(), folderFd, base.constData()) != 0) {
        // A target that is a mount point or guarded by a sticky folder cannot
        // be replaced, but may still be written in place.
        if (errno == EBUSY || errno == EPERM || errno == EACCES)
            return false;
        throw writeError();
    }
    temporary.name.clear();
    syncFolder(folder);
    return true;
}

// The fallback when the file cannot be replaced: the file is open and locked,
// and the space for the text is reserved before the first old byte changes,
// so that a full disk leaves the old content whole.
void writeInPlace(FileDescriptor &file, const Text &text, off_t oldSize)
{
    const int fd = file.get();
    if (text.size > 0) {
        const int error = ::posix_fallocate(fd, 0, off_t(text.size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL && error != ENOSYS) {
            // Reserving only appends zeros, so cutting them off restores the
            // file; should that fail too, nothing more can be done.
            [[maybe_unused]] const int restored = ::ftruncate(fd, oldSize);
            throw writeError();
        }
    }
    if (!writeAll(fd, text.chunks) || ::ftruncate(fd, off_t(text.size)) != 0 ||
        retryInterrupted([&] { return ::fsync(fd); }) != 0 || !file.close())
        throw writeError();
}

void writeNewFile(const QByteArray &name, const Folder &folder, const QByteArray &base,
                  const Text &text)
{
    if (replaceWithTemporary(folder, base, text, nullptr, -1))
        return;
    // No temporary file here; creating the file itself gives the true reason
    // if that fails too.
    const int folderFd = folder.handle.get();
    FileDescriptor file(retryInterrupted([&] {
        return ::openat(folderFd, base.constData(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                        0666);
    }));
    if (!file.isValid())
        throw createError(name, errno);
    PendingName created(folderFd);
    created.name = base;
    lock(file.get(), LOCK_EX, name, true);
    writeInPlace(file, text, 0);
    created.name.clear();
    syncFolder(folder);
}
} // namespace

void replaceContent(const QByteArray &name, std::span<const QByteArrayView> chunks)
{
    const Text text(chunks);
    const Target target = resolveTarget(name);
    const Folder folder = openFolder(target.folder, name);
    if (!target.exists) {
        writeNewFile(name, folder, target.base, text);
        return;
    }

    FileDescriptor file(retryInterrupted([&] {
        return ::openat(folder.handle.get(), target.base.constData(),
                        O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!file.isValid())
        throw createError(name, errno);
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        throw createError(name, errno);
    if (!S_ISREG(status.st_mode))
        throw createError(name, EINVAL);
    // The kernel lets root write anything; a file without any write bit is
    // read-only for root too, as it would be on Windows.
    if ((status.st_mode & 0222) == 0)
        throw createError(name, EACCES);
    lock(file.get(), LOCK_EX, name, true);

    // The old file's cached pages are clean copies of what is on disk, and
    // they would stay until it is replaced. Given back now, they hold the new
    // text instead of pages the system must find anew (and, in a virtual
    // machine, the host must provide anew when it took back the free ones),
    // which made a save slower than it needs to be, most of all the first.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);

    // Replacing a file with several links would cut it off from the others.
    if (status.st_nlink > 1 ||
        !replaceWithTemporary(folder, target.base, text, &status, file.get()))
        writeInPlace(file, text, status.st_size);
}

} // namespace SafeReplace
