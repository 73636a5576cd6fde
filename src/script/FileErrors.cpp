// The errors of the script load and save.
#include "FileErrors.h"

#include "ScriptFile.h"

#include <cerrno>

#include <sys/file.h>

namespace FileErrors {
namespace {

QByteArray fileErrorMessage(const char *action, const QByteArray &name, int errorNumber)
{
    return action + (" \"" + ScriptFile::fullPath(name) + "\". ") +
           ScriptFile::systemErrorDescription(errorNumber);
}

} // namespace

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
