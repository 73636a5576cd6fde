// The decoding of one screen row's bytes into what the view draws, by the
// same UTF-8 reading the document counts with, so that a byte offset and a
// drawn position always meet at the same character.
#include "RowText.h"

#include <text/Utf8.h>

bool isShownAsPlaceholder(char32_t codePoint)
{
    switch (codePoint) {
    case 0x0000:
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
    case 0xFFFC:
    case 0xFDD0:
    case 0xFDD1:
        return true;
    default:
        return false;
    }
}

RowText RowText::decode(QByteArrayView bytes)
{
    // A line break at the end belongs to no row: it is neither drawn nor
    // given a position of its own.
    qsizetype textEnd = bytes.size();
    if (textEnd > 0 && bytes[textEnd - 1] == '\n')
        --textEnd;
    if (textEnd > 0 && bytes[textEnd - 1] == '\r')
        --textEnd;

    RowText row;
    row.text.reserve(textEnd);
    row.positionOfByte.reserve(bytes.size() + 1);
    row.byteOfPosition.reserve(textEnd + 1);
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + textEnd;
    for (const uchar *p = begin; p < end;) {
        const Utf8::Character character = Utf8::characterAt(p, end);
        const int position = int(row.text.size());
        const int offset = int(p - begin);
        if (!character.valid || isShownAsPlaceholder(character.codePoint)) {
            row.placeholders.push_back(position);
            row.text += QChar(placeholderCharacter);
        } else {
            row.text += QChar::fromUcs4(character.codePoint);
        }
        for (qsizetype unit = position; unit < row.text.size(); ++unit)
            row.byteOfPosition.push_back(offset);
        for (int k = 0; k < character.length; ++k)
            row.positionOfByte.push_back(position);
        p += character.length;
    }
    const int textSize = int(row.text.size());
    while (row.positionOfByte.size() < size_t(bytes.size()) + 1)
        row.positionOfByte.push_back(textSize);
    row.byteOfPosition.push_back(int(textEnd));
    return row;
}
