// The two forms of the editor bytes on the clipboard: UTF-8 text with LF
// line breaks for other programs, and the exact bytes under our own MIME
// type for ourselves.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QMimeData;

namespace ClipboardText {

// The MIME type of the exact bytes.
QString bytesMimeType();

// The bytes as other programs read them: decoded as UTF-8, a byte that is
// not valid becoming U+FFFD, and every line break (CR LF, CR, LF) one LF.
QString toExternalText(QByteArrayView bytes);

// Text from another program as editor bytes: UTF-8 with every line break
// (LF, CR, CR LF) a CR LF.
QByteArray fromExternalText(QStringView text);

// Both forms of the bytes, ready for the clipboard.
QMimeData *mimeDataFor(const QByteArray &bytes);

// The bytes a paste inserts: the exact bytes when we put them there,
// otherwise the text converted; nothing when there is neither.
QByteArray bytesFrom(const QMimeData *data);

} // namespace ClipboardText
