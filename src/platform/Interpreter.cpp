// Starting the script interpreter Orvo.exe beside the editor.
#include "Interpreter.h"

#include "ErrorDisplay.h"

#include <script/ScriptFile.h>

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QScopeGuard>
#include <QWidget>
#if !__GLIBC_PREREQ(2, 34)
#include <QDir>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Interpreter {
namespace {

bool isExecutableFile(const QByteArray &path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}

// The attributes of a start as a desktop would make it: a session of its own,
// so that no terminal hang-up, no signal to the IDE's process group and no job
// control of the IDE's shell reaches the program; and every signal at its
// default and none blocked, whatever the IDE ignores or blocks for itself.
int setDesktopStart(posix_spawnattr_t &attributes)
{
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    int error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                            POSIX_SPAWN_SETSIGMASK);
    if (error == 0)
        error = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0)
        error = ::posix_spawnattr_setsigmask(&attributes, &none);
    return error;
}

// Input from /dev/null; the standard output and error streams stay the IDE's;
// no other file, socket or lock of the IDE goes on. A descriptor that cannot be
// closed in the new process makes the start fail.
int setDescriptors(posix_spawn_file_actions_t &actions)
{
    int error =
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if __GLIBC_PREREQ(2, 34)
    if (error == 0)
        error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (!descriptors.exists())
        return ENOSYS;
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        const int descriptor = name.toInt();
        if (error == 0 && descriptor > STDERR_FILENO)
            error = ::posix_spawn_file_actions_addclose(&actions, descriptor);
    }
#endif
    return error;
}

// Collects the program's exit status when it ends, so that it never lingers as
// a zombie of the IDE, without a SIGCHLD handler that could take the exits of
// other children. A thread of its own waits for exactly this process; when the
// IDE ends first, the program goes on and the system collects it.
void collectWhenEnded(pid_t program)
{
    std::thread([program] {
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts the program without waiting for it. posix_spawn makes no copy of the
// IDE's threads and memory, and reports a failed exec as its result. Returns 0
// once the program runs, or the errno of the failure.
int startDetached(const QByteArray &path)
{
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes))
        return error;
    const auto destroyAttributes = qScopeGuard([&] { ::posix_spawnattr_destroy(&attributes); });
    posix_spawn_file_actions_t actions;
    if (const int error = ::posix_spawn_file_actions_init(&actions))
        return error;
    const auto destroyActions = qScopeGuard([&] { ::posix_spawn_file_actions_destroy(&actions); });
    if (const int error = setDesktopStart(attributes))
        return error;
    if (const int error = setDescriptors(actions))
        return error;

    char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t program = 0;
    if (const int error =
            ::posix_spawn(&program, path.constData(), &actions, &attributes, argv, environ))
        return error;
    collectWhenEnded(program);
    return 0;
}

// What a desktop shell shows for a program that it cannot start; it belongs to
// the start request, not to the command that made it.
// The detail names a program that was found but failed to start, and why.
void reportNotStarted(QWidget *owner, const QString &detail = {})
{
    const QString name = QString::fromLatin1(programName);
    QString text = QStringLiteral("'%1' cannot be found. Make sure that the script interpreter "
                                  "is installed beside Orvo IDE or in a folder on the PATH, "
                                  "and then try again.")
                       .arg(name);
    if (!detail.isEmpty())
        text += QStringLiteral("\n\n") + detail;
    ErrorDisplay::showCriticalBox(owner, name, text);
}

// The program start() runs, or empty when there is none.
QByteArray find()
{
    QList<QByteArray> folders{QFile::encodeName(QCoreApplication::applicationDirPath())};
    folders += qgetenv("PATH").split(':');
    for (QByteArray folder : folders) {
        if (!folder.startsWith('/'))
            continue;
        if (!folder.endsWith('/'))
            folder += '/';
        const QByteArray candidate = folder + programName;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

} // namespace

void start(QWidget *owner)
{
    const QByteArray path = find();
    if (path.isEmpty()) {
        reportNotStarted(owner);
        return;
    }
    if (const int error = startDetached(path))
        reportNotStarted(owner,
                         QStringLiteral("%1: %2").arg(
                             QFile::decodeName(path),
                             QString::fromLocal8Bit(ScriptFile::systemErrorDescription(error))));
}

} // namespace Interpreter
