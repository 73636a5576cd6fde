// Starting the script interpreter Orvo.exe beside the editor.
#include "Interpreter.h"

#include "ErrorDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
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

void reportError(int pipe, int error)
{
    while (::write(pipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// Runs in the forked interpreter process, where a multi-threaded parent allows
// only async-signal-safe calls. Sends errno through the pipe when it fails; a
// successful exec closes the pipe instead.
[[noreturn]] void becomeProgram(const char *path, char *const argv[], int errorPipe)
{
    // Out of the way of the standard streams, also when the IDE was started
    // without some of them and the pipe took their numbers.
    const int report = ::fcntl(errorPipe, F_DUPFD_CLOEXEC, 3);
    if (report < 0) {
        reportError(errorPipe, errno);
        ::_exit(127);
    }

    // A session of its own: no terminal hang-up, no signal to the IDE's process
    // group and no job control of the IDE's shell reaches the interpreter.
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || (input != STDIN_FILENO && ::dup2(input, STDIN_FILENO) < 0)) {
        reportError(report, errno);
        ::_exit(127);
    }
    if (input != STDIN_FILENO)
        ::close(input);
    // Only the standard streams go on: no file, socket or lock of the IDE.
    if (report > 3)
        ::close_range(3, report - 1, 0);
    ::close_range(report + 1, ~0U, 0);

    ::execve(path, argv, environ);
    reportError(report, errno);
    ::_exit(127);
}

// Starts the program as a grandchild. The middle process ends at once and is
// reaped here, so the interpreter is no child of the IDE: it never lingers as
// its zombie and goes on when the IDE ends. Returns 0 once the program runs in
// place of the forked process, or the errno of the failure.
int startDetached(const QByteArray &path)
{
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return errno;
    // Everything the children use is made before the fork.
    char *const argv[] = {const_cast<char *>(path.constData()), nullptr};

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return error;
    }
    if (middle == 0) {
        ::close(errorPipe[0]);
        const pid_t program = ::fork();
        if (program == 0)
            becomeProgram(path.constData(), argv, errorPipe[1]);
        if (program < 0)
            reportError(errorPipe[1], errno);
        ::_exit(0);
    }

    ::close(errorPipe[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The read ends when the last writer is gone: at the program's exec, or
    // after a failure has been written.
    int error = 0;
    ssize_t received;
    while ((received = ::read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);
    return received == sizeof error ? error : 0;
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
        reportNotStarted(
            owner, QStringLiteral("%1: %2").arg(QFile::decodeName(path),
                                                QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace Interpreter
