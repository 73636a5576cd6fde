// The reference answers to the document's character and line questions that
// TextModel.h leaves out, walked from the start of the text on the model's
// own reading of UTF-8, so that they share no code with the document.
#pragma once

#include "TextModel.h"

#include <QByteArrayView>

#include <algorithm>

namespace TextModel {

// The code point of the valid sequence that starts at offset, from the bits
// UTF-8 gives each byte. Not QString::fromUtf8, which drops a byte order
// mark at the start of what it decodes: a U+FEFF is a character like any
// other in the editor.
inline char32_t codePointOf(QByteArrayView text, qsizetype offset)
{
    const int length = validSequenceAt(text, offset);
    static constexpr uchar leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = byteAt(text, offset) & leadBits[length];
    for (int k = 1; k < length; ++k)
        point = point << 6 | (byteAt(text, offset + k) & 0x3F);
    return point;
}

inline bool isCrLfAt(QByteArrayView text, qsizetype offset)
{
    return offset >= 0 && offset + 1 < text.size() && text[offset] == '\r' &&
           text[offset + 1] == '\n';
}

inline qsizetype characterStart(QByteArrayView text, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    if (isCrLfAt(text, offset - 1))
        return offset - 1;
    for (const Character &character : characters(text)) {
        if (character.start < offset && offset < character.end)
            return character.start;
    }
    return offset;
}

inline bool cutsCharacter(QByteArrayView text, qsizetype offset)
{
    return offset > 0 && offset < text.size() && characterStart(text, offset) != offset;
}

// The first line start after the offset: the end of the first break that
// ends beyond it.
inline qsizetype nextLineStart(QByteArrayView text, qsizetype offset)
{
    for (const qsizetype end : breakEnds(text)) {
        if (end > offset)
            return end;
    }
    return text.size();
}

} // namespace TextModel
