// The byte <-> widget text mapping of the editor. Both directions are single
// passes written for texts of hundreds of megabytes: runs of plain ASCII move
// eight bytes (or four characters) at a time.
#include "EditorBytes.h"

#include <script/LineBreaks.h>

#include <cstring>

namespace EditorBytes {

namespace {

constexpr quint64 everyByte(quint8 value)
{
    return 0x0101010101010101ULL * value;
}

constexpr quint64 everyUnit(quint16 value)
{
    return 0x0001000100010001ULL * value;
}

// True when one of the eight bytes is 0x80 or above or below 0x0E (the zero
// byte, LF and CR live there). A borrow can only spill into a byte above one
// that already answers yes, so the answer for the word as a whole is exact.
inline bool hasSpecialByte(quint64 word)
{
    return ((word - everyByte(0x0E)) | word) & everyByte(0x80);
}

// The same for four UTF-16 units: one of them 0x80 or above or below 0x0E.
inline bool hasSpecialUnit(quint64 word)
{
    return ((word - everyUnit(0x0E)) | word) & everyUnit(0xFF80);
}

inline bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// Valid characters that still cannot go into the widget as themselves: Qt turns
// U+2029, U+FDD0 and U+FDD1 into block breaks, shows U+2028 as a line break
// that is none, treats U+FFFC as an embedded object and draws nothing for the
// byte-order mark, which a script file may well begin with.
inline bool mustEscape(char32_t code)
{
    switch (code) {
    case 0x2028:
    case 0x2029:
    case 0xFDD0:
    case 0xFDD1:
    case 0xFEFF:
    case 0xFFFC:
        return true;
    default:
        return false;
    }
}

// The length of the valid UTF-8 sequence at p (with its code point), or 0.
inline int decodeSequence(const uchar *p, const uchar *end, char32_t &code)
{
    const uchar lead = *p;
    const qsizetype left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !isContinuation(p[1]))
            return 0;
        code = char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3)
            return 0;
        // E0 must not be overlong, ED must not encode a surrogate.
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : 0xBF;
        if (p[1] < low || p[1] > high || !isContinuation(p[2]))
            return 0;
        code = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4)
            return 0;
        // F0 must not be overlong, F4 must stay at or below U+10FFFF.
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        code = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
               char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Decodes the bytes of one line, without its line break.
template <typename Sink> void decodeLine(const uchar *p, const uchar *const end, Sink &sink)
{
    while (p < end) {
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if (hasSpecialByte(word))
                break;
            sink.ascii8(p);
            p += 8;
        }
        if (p == end)
            break;
        const uchar byte = *p;
        if (byte < 0x80) {
            if (byte == 0) {
                sink.unit(placeholderFor(0).unicode());
                ++p;
            } else {
                sink.unit(byte);
                ++p;
            }
            continue;
        }
        char32_t code = 0;
        const int length = decodeSequence(p, end, code);
        if (length == 0) {
            sink.unit(placeholderFor(byte).unicode());
            ++p;
        } else if (mustEscape(code)) {
            for (int i = 0; i < length; ++i)
                sink.unit(placeholderFor(p[i]).unicode());
            p += length;
        } else if (code >= 0x10000) {
            sink.unit(QChar::highSurrogate(code));
            sink.unit(QChar::lowSurrogate(code));
            p += length;
        } else {
            sink.unit(char16_t(code));
            p += length;
        }
    }
}

// Walks the bytes once, a line at a time, and hands each resulting UTF-16 unit
// to the sink, so that building the text and only counting it share one set
// of rules.
template <typename Sink> void decode(QByteArrayView bytes, Sink &sink)
{
    LineBreaks::scan(
        bytes,
        [&sink](const char *from, const char *to) {
            decodeLine(reinterpret_cast<const uchar *>(from), reinterpret_cast<const uchar *>(to),
                       sink);
        },
        [&sink](bool crLf) {
            sink.unit(u'\n');
            if (!crLf)
                sink.loneBreak();
        });
}

struct DisplayWriter
{
    char16_t *out;
    bool onlyCrLfBreaks = true;

    void unit(char16_t value) { *out++ = value; }
    void loneBreak() { onlyCrLfBreaks = false; }
    void ascii8(const uchar *p)
    {
        for (int i = 0; i < 8; ++i)
            out[i] = p[i];
        out += 8;
    }
};

struct DisplayCounter
{
    qsizetype count = 0;

    void unit(char16_t) { ++count; }
    void loneBreak() {}
    void ascii8(const uchar *) { count += 8; }
};

// Walks the widget text once and hands each resulting byte run to the sink.
template <typename Sink> void encode(QStringView text, Sink &sink)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        while (end - p >= 4) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if (hasSpecialUnit(word))
                break;
            sink.ascii4(p);
            p += 4;
        }
        if (p == end)
            break;
        const char16_t c = *p++;
        if (c < 0x80) {
            if (c == u'\n' || c == u'\r') {
                if (c == u'\r' && p < end && *p == u'\n')
                    ++p;
                sink.byte('\r');
                sink.byte('\n');
            } else {
                sink.byte(uchar(c));
            }
        } else if (c < 0x800) {
            sink.byte(uchar(0xC0 | c >> 6));
            sink.byte(uchar(0x80 | (c & 0x3F)));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t code = QChar::surrogateToUcs4(c, *p++);
            sink.byte(uchar(0xF0 | code >> 18));
            sink.byte(uchar(0x80 | (code >> 12 & 0x3F)));
            sink.byte(uchar(0x80 | (code >> 6 & 0x3F)));
            sink.byte(uchar(0x80 | (code & 0x3F)));
        } else if (c >= placeholderBase && c <= placeholderBase + 0xFF) {
            sink.byte(uchar(c - placeholderBase));
        } else if (c == QChar::ParagraphSeparator) {
            sink.byte('\r');
            sink.byte('\n');
        } else {
            const char16_t code = QChar::isSurrogate(c) ? char16_t(QChar::ReplacementCharacter) : c;
            sink.byte(uchar(0xE0 | code >> 12));
            sink.byte(uchar(0x80 | (code >> 6 & 0x3F)));
            sink.byte(uchar(0x80 | (code & 0x3F)));
        }
    }
}

struct ByteWriter
{
    uchar *out;

    void byte(uchar value) { *out++ = value; }
    void ascii4(const char16_t *p)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = uchar(p[i]);
        out += 4;
    }
};

struct ByteCounter
{
    qsizetype count = 0;

    void byte(uchar) { ++count; }
    void ascii4(const char16_t *) { count += 4; }
};

} // namespace

bool isPlaceholderAt(QStringView text, qsizetype index)
{
    const char16_t c = text[index].unicode();
    if (c < placeholderBase || c > placeholderBase + 0xFF)
        return false;
    return index == 0 || !text[index - 1].isHighSurrogate();
}

QString toDisplay(QByteArrayView bytes, bool *onlyCrLfBreaks)
{
    // Every byte gives at most one unit, so the input size bounds the output.
    QString text(bytes.size(), Qt::Uninitialized);
    DisplayWriter writer{reinterpret_cast<char16_t *>(text.data())};
    decode(bytes, writer);
    text.truncate(writer.out - reinterpret_cast<const char16_t *>(text.constData()));
    if (onlyCrLfBreaks)
        *onlyCrLfBreaks = writer.onlyCrLfBreaks;
    return text;
}

qsizetype displayLength(QByteArrayView bytes)
{
    DisplayCounter counter;
    decode(bytes, counter);
    return counter.count;
}

QByteArray fromDisplay(QStringView text)
{
    // Counting first keeps a text of many megabytes from a threefold buffer.
    QByteArray bytes(byteLength(text), Qt::Uninitialized);
    ByteWriter writer{reinterpret_cast<uchar *>(bytes.data())};
    encode(text, writer);
    return bytes;
}

qsizetype byteLength(QStringView text)
{
    ByteCounter counter;
    encode(text, counter);
    return counter.count;
}

QString fromUserText(QStringView text)
{
    return toDisplay(text.toUtf8());
}

QString toExternalText(QByteArrayView bytes)
{
    QByteArray lines;
    lines.reserve(bytes.size());
    LineBreaks::scan(
        bytes, [&lines](const char *from, const char *to) { lines.append(from, to - from); },
        [&lines](bool) { lines += '\n'; });
    return QString::fromUtf8(lines);
}

} // namespace EditorBytes
