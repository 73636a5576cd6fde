// The reference model of the editor's byte document: the text as one plain
// byte string, with each question answered by walking it from the start. The
// document's tests and its fuzzer compare the document against it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <algorithm>

namespace TextModel {

inline uchar byteAt(QByteArrayView text, qsizetype i)
{
    return uchar(text[i]);
}

// The code point range each lead byte may start, per the Unicode table of
// well-formed UTF-8 byte sequences; 0 when the sequence at i is not valid.
inline int validSequenceAt(QByteArrayView text, qsizetype i)
{
    const uchar lead = byteAt(text, i);
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byteAt(text, i + 1) < low || byteAt(text, i + 1) > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if ((byteAt(text, i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The offsets where each line break ends, in order.
inline QList<qsizetype> breakEnds(QByteArrayView text)
{
    QList<qsizetype> ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ends.append(i + 2);
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            ends.append(i + 1);
        }
    }
    return ends;
}

inline qsizetype lineCount(QByteArrayView text)
{
    return breakEnds(text).size() + 1;
}

inline qsizetype lineStart(QByteArrayView text, qsizetype line)
{
    const QList<qsizetype> ends = breakEnds(text);
    line = std::clamp<qsizetype>(line, 0, ends.size());
    return line == 0 ? 0 : ends[line - 1];
}

inline qsizetype lineOf(QByteArrayView text, qsizetype offset)
{
    const QList<qsizetype> ends = breakEnds(text);
    return std::count_if(ends.begin(), ends.end(),
                         [offset](qsizetype end) { return end <= offset; });
}

// Each character of the text with its UTF-16 length, as (start, end, units).
struct Character
{
    qsizetype start;
    qsizetype end;
    int units;
};

inline QList<Character> characters(QByteArrayView text)
{
    QList<Character> result;
    qsizetype i = 0;
    while (i < text.size()) {
        const int length = validSequenceAt(text, i);
        if (length == 0) {
            result.append({i, i + 1, 1});
            i += 1;
        } else {
            result.append({i, i + length, length == 4 ? 2 : 1});
            i += length;
        }
    }
    return result;
}

inline qsizetype utf16Length(QByteArrayView text)
{
    qsizetype units = 0;
    for (const Character &character : characters(text))
        units += character.units;
    return units;
}

inline qsizetype utf16Of(QByteArrayView text, qsizetype offset)
{
    qsizetype units = 0;
    for (const Character &character : characters(text)) {
        if (character.end > offset)
            break;
        units += character.units;
    }
    return units;
}

inline qsizetype offsetOfUtf16(QByteArrayView text, qsizetype position)
{
    qsizetype units = 0;
    for (const Character &character : characters(text)) {
        if (units + character.units > position)
            return character.start;
        units += character.units;
    }
    return text.size();
}

inline bool isPlainAscii(QByteArrayView text, qsizetype from, qsizetype to)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, text.size()); ++i) {
        const uchar byte = byteAt(text, i);
        if (!((byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n'))
            return false;
    }
    return true;
}

} // namespace TextModel
