// The editor bytes as screen readers and input methods count them: UTF-16
// positions over the whole text, read through the document's O(log n)
// conversions, and the readable text of a byte range.
#pragma once

#include <text/TextDocument.h>

#include <QString>

namespace Utf16Text {

// The bytes from..to, both character starts, as screen readers and input
// methods read them: each byte that is not valid UTF-8, and the zero byte
// (which cuts the strings of the desktop's accessibility bus), is one U+FFFD,
// so that lengths and positions are the document's UTF-16 counts; line
// breaks stay as they are.
QString readableText(const TextDocument &document, qint64 from, qint64 to);

// The start of the character that holds the UTF-16 position, and the first
// character start at or after it; a CR LF is one character.
qint64 characterBefore(const TextDocument &document, qint64 position);
qint64 characterAfter(const TextDocument &document, qint64 position);

// The bytes of the UTF-16 positions from..to, clamped to the text and
// widened to whole characters; an empty range stays empty, at the start of
// the character that holds it.
TextDocument::Range byteRange(const TextDocument &document, qint64 from, qint64 to);

} // namespace Utf16Text
