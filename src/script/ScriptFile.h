// The script text file at byte level: reading and crash-safe writing of a
// script, the line-break normalisation of a load, and the file-error texts.
// No widget lives here, so every rule can be tested on real files alone.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "TextCapacity.h"

#include <editor/text/LoadedText.h>

#include <span>

namespace ScriptFile {

// The most bytes an editor text can hold.
constexpr qint64 maxTextLength = TextCapacity::maxLength;

// Turns every LF, CR LF and lone CR (also a final one) into CR LF; every other
// byte, the zero byte included, is copied unchanged.
QByteArray normaliseLineBreaks(QByteArrayView bytes);
// The same, handing back the bytes themselves, not a copy, when every line
// break is a CR LF already.
QByteArray normaliseLineBreaks(const QByteArray &bytes);

// The name made absolute against the working directory, with "." and ".."
// removed by text alone (the disk is not asked). An empty name stays empty.
QByteArray fullPath(const QByteArray &name);

// The text with every trailing period, blank and control character (0 to 32)
// removed, the way a system error description is shown in a message.
QByteArray trimmedDescription(QByteArrayView text);

// The C library's description of an error number, trimmed as above.
QByteArray systemErrorDescription(int errorNumber);

// The raw bytes of the named file, line breaks untouched. Holds a shared lock
// while it reads. Throws EFOpenError when the file cannot be opened or read,
// EInvalidOperation when it is longer than maxTextLength (without reading it).
// Never blocks: FIFOs, sockets and folders fail, a device without end gives "".
QByteArray read(const QByteArray &name);

// How many bytes the script load reads at a time.
constexpr qint64 loadChunkSize = 128 * 1024;

// The script load: the named file's bytes with every line break made CR LF
// (as normaliseLineBreaks makes them), counted piece by piece for the
// editor's document as they are read, in one pass over them and in one
// buffer. The errors are those of read(), and the capacity rule applies to
// the normalised text too.
LoadedText readText(const QByteArray &name);

// Makes the named file hold exactly the text. The text goes to a temporary
// file beside the target, which replaces the target only once it is complete
// and on disk; files that cannot be replaced (several hard links, a folder
// that takes no new file, an owner that cannot be kept) are written in place
// after space for the text is reserved. Symbolic links are followed and kept,
// the mode and owner of an existing file are kept. Throws EFCreateError when
// the target cannot be created, opened or locked, or is read-only, and
// EWriteError when writing or flushing fails. Either way the old file keeps its
// bytes, except when a write in place fails after it has begun, or when only
// flushing the folder fails after the new file has already taken its place.
void write(const QByteArray &name, QByteArrayView text);
// The same for a text given as chunks, such as the pieces of the editor's
// byte document, written one after the other (writev) without joining them.
void writeChunks(const QByteArray &name, std::span<const QByteArrayView> chunks);

} // namespace ScriptFile
