// The errors of the script load and save.
#include "FileErrors.h"

#include "PosixFile.h"

#include <cerrno>
#include <cstring>

#include <sys/file.h>

namespace FileErrors {
namespace {

// The GNU and the XSI strerror_r differ in their result; either one works here.
[[maybe_unused]] const char *strerrorText(const char *text, const char *)
{
    return text;
}

[[maybe_unused]] const char *strerrorText(int result, const char *buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

QByteArray fileErrorMessage(const char *action, const QByteArray &name, int errorNumber)
{
    return action + (" \"" + PosixFile::absolutePath(name) + "\". ") +
           systemErrorDescription(errorNumber);
}

} // namespace

QByteArray trimmedDescription(QByteArrayView text)
{
    qsizetype length = text.size();
    while (length > 0) {
        const auto last = static_cast<unsigned char>(text[length - 1]);
        if (last > 32 && last != '.')
            break;
        --length;
    }
    return text.first(length).toByteArray();
}

QByteArray systemErrorDescription(int errorNumber)
{
    char buffer[256] = {};
    return trimmedDescription(
        QByteArrayView(strerrorText(::strerror_r(errorNumber, buffer, sizeof buffer), buffer)));
}

EFOpenError openError(const QByteArray &name, int errorNumber)
{
    return EFOpenError(fileErrorMessage("Cannot open file", name, errorNumber));
}

EFCreateError createError(const QByteArray &name, int errorNumber)
{
    return EFCreateError(fileErrorMessage("Cannot create file", name, errorNumber));
}

EWriteError writeError()
{
    return EWriteError("Stream write error");
}

// Another program's lock stands for the Windows sharing modes. On a file
// system without locks the save goes on: the locks are advisory anyway, and
// refusing every save there would be worse.
void lock(int fd, int operation, const QByteArray &name, bool forSave)
{
    if (::flock(fd, operation | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return;
    if (forSave)
        throw createError(name, EWOULDBLOCK);
    throw openError(name, EWOULDBLOCK);
}

} // namespace FileErrors
