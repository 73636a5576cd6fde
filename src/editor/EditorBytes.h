// The lossless mapping between the editor text (bytes, UTF-8 as the system
// code page, CR LF line breaks) and the QString that Qt's text widget holds.
// Whatever the bytes are, mapping them to the widget and back gives them again,
// with only their line breaks made CR LF.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace EditorBytes {

// Byte b that cannot be shown as itself is shown as the character U+DC00 + b:
// a lone low surrogate, which no valid UTF-8 can produce, so a placeholder never
// stands for anything but its byte. They stand for invalid UTF-8, the zero byte,
// and the bytes of the characters that Qt's text document would rewrite or
// hide (U+2028, U+2029, U+FDD0, U+FDD1, U+FEFF, U+FFFC).
constexpr char16_t placeholderBase = 0xDC00;

constexpr QChar placeholderFor(uchar byte)
{
    return QChar(char16_t(placeholderBase + byte));
}

// Whether text[index] is a placeholder (and not the second half of a pair).
bool isPlaceholderAt(QStringView text, qsizetype index);

// The widget form of the bytes. CR LF, a lone CR and a lone LF each become one
// '\n'; valid UTF-8 becomes its characters; every other byte a placeholder. The
// result is never longer than the input. When asked, tells whether every line
// break was a CR LF, that is whether fromDisplay gives exactly the bytes back.
QString toDisplay(QByteArrayView bytes, bool *onlyCrLfBreaks = nullptr);

// The length toDisplay(bytes) would have, without building it.
qsizetype displayLength(QByteArrayView bytes);

// The bytes of the widget form. '\n', CR LF, a lone CR and the block separator
// U+2029 each become CR LF; a placeholder its byte; any other character its
// UTF-8 (an unpaired surrogate outside the placeholders becomes U+FFFD).
QByteArray fromDisplay(QStringView text);

// The length fromDisplay(text) would have, without building it.
qsizetype byteLength(QStringView text);

// Text typed or pasted by a user in the widget form, so that it stands for its
// own UTF-8 bytes and cannot pass for a placeholder or a line break Qt invents.
QString fromUserText(QStringView text);

// The bytes as text for other programs: decoded as UTF-8 (an invalid byte
// becomes U+FFFD) with each line break a single '\n'.
QString toExternalText(QByteArrayView bytes);

} // namespace EditorBytes
