// The errors of the script load and save, with the messages the user sees,
// and the advisory locks that stand for another program's sharing modes.
#pragma once

#include <errors/Errors.h>

#include <QByteArray>
#include <QByteArrayView>

namespace FileErrors {

// The text with every trailing period, blank and control character removed.
QByteArray trimmedDescription(QByteArrayView text);
// The C library's description of an error number, trimmed as above.
QByteArray systemErrorDescription(int errorNumber);

EFOpenError openError(const QByteArray &name, int errorNumber);
EFCreateError createError(const QByteArray &name, int errorNumber);
EWriteError writeError();

// Takes the lock without waiting. Throws the save's or the load's error when
// another process holds a lock that excludes it.
void lock(int fd, int operation, const QByteArray &name, bool forSave);

} // namespace FileErrors
