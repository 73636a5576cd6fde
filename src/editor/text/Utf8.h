// The one reading of the editor bytes as UTF-8, shared by the document's
// counts, the layout's widths and the view's drawing, so that every layer
// agrees on where a character starts and which bytes are no text; and the
// one decoding of them to UTF-16, for the readers that need a QString.
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QtGlobal>

namespace Utf8 {

inline bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at p, or 0 when the byte there is
// not the start of one (overlong forms and surrogates are not valid).
inline int sequenceLength(const uchar *p, const uchar *end)
{
    const uchar lead = *p;
    const qint64 left = end - p;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : 0xBF;
        return left >= 3 && p[1] >= low && p[1] <= high && isContinuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && p[1] >= low && p[1] <= high && isContinuation(p[2]) &&
                       isContinuation(p[3])
                   ? 4
                   : 0;
    }
    return 0;
}

// One character of the text, or one byte that is not part of a valid sequence.
struct Character
{
    char32_t codePoint = 0; // the byte itself when not valid
    int length = 1;         // bytes taken
    bool valid = true;
};

inline Character characterAt(const uchar *p, const uchar *end)
{
    const int length = sequenceLength(p, end);
    switch (length) {
    case 1:
        return {p[0], 1, true};
    case 2:
        return {char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F), 2, true};
    case 3:
        return {char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3, true};
    case 4:
        return {char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                    char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F),
                4, true};
    default:
        return {p[0], 1, false};
    }
}

// What a decoding makes of the bytes that are no text: each byte that is
// not part of a valid sequence becomes invalidByte; a zero byte becomes
// zeroByte (itself, U+0000, unless a reader replaces it). Either way each
// such byte stays one character of one unit, as the document counts it.
struct Replacement
{
    char16_t invalidByte;
    char16_t zeroByte = u'\0';
};

// For the readers that hand the text to someone else: screen readers, input
// methods and the clipboard. A zero byte would end the text in many of them,
// and an invalid byte must show as something; both become U+FFFD.
inline constexpr Replacement placeholders{u'\uFFFD', u'\uFFFD'};

// For boundary finding (grapheme clusters, words): a control character,
// with which nothing combines, so that a byte that is no text stays a
// character of its own.
inline constexpr Replacement controlCharacters{u'\0', u'\0'};

// Appends the characters of bytes to text and calls
// visit(qint64 offset, int length, int units) for each, in order: its byte
// offset in bytes, the bytes it takes (1 for an invalid byte) and the UTF-16
// units it appended (1, or 2 for a character beyond the first plane). CR and
// LF are decoded as themselves. Does not reserve: a caller appending many
// pieces reserves once for all of them.
template <typename Visit>
void decode(QByteArrayView bytes, Replacement replacement, QString &text, Visit visit)
{
    const auto *const begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = begin + bytes.size();
    for (const uchar *at = begin; at < end;) {
        const Character character = characterAt(at, end);
        int units = 1;
        if (!character.valid) {
            text += QChar(replacement.invalidByte);
        } else if (character.codePoint == 0) {
            text += QChar(replacement.zeroByte);
        } else if (QChar::requiresSurrogates(character.codePoint)) {
            text += QChar(QChar::highSurrogate(character.codePoint));
            text += QChar(QChar::lowSurrogate(character.codePoint));
            units = 2;
        } else {
            text += QChar(char16_t(character.codePoint));
        }
        visit(qint64(at - begin), character.length, units);
        at += character.length;
    }
}

inline QString decode(QByteArrayView bytes, Replacement replacement)
{
    QString text;
    text.reserve(bytes.size());
    decode(bytes, replacement, text, [](qint64, int, int) {});
    return text;
}

} // namespace Utf8
