// What a screen reader reads and edits of a text view: role EditableText,
// the text, the caret and the selection in UTF-16 positions over the whole
// text, and events that carry only what changed. Input methods read the
// text the same way.
#pragma once

#include <text/TextDocument.h>

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringView>

class TextView;

namespace TextViewAccessibility {

// Called once by each view's constructor: makes the view reachable through
// Qt's accessibility and sends its events from then on. Costs nothing
// while no assistive technology listens.
void attach(TextView &view);

// Where the caret would be drawn at the byte offset, in viewport
// coordinates, without moving it there.
QRect caretRectAt(TextView &view, qint64 offset);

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
// widened to whole characters.
struct ByteRange
{
    qint64 from = 0;
    qint64 to = 0;
};
ByteRange byteRange(const TextDocument &document, qint64 from, qint64 to);

// Text that an input method commits or a screen reader inserts, as editor
// bytes: UTF-8 with every LF, CR and CR LF made a CR LF.
QByteArray editorBytes(QStringView text);

} // namespace TextViewAccessibility
