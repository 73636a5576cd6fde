// The decoding of one screen row's bytes into what the view draws, by the
// same UTF-8 reading the document counts with, so that a byte offset and a
// drawn position always meet at the same character.
#include "RowText.h"

#include <text/Utf8.h>

bool isShownAsPlaceholder(char32_t codePoint)
{
    // A control character has no glyph: drawn as itself it would be nothing
    // at all, and an escape or a form feed in a script would pass unseen.
    if (codePoint < 0x20)
        return codePoint != u'\t' && codePoint != u'\n' && codePoint != u'\r';
    if (codePoint >= 0x7F && codePoint <= 0x9F)
        return true;
    switch (codePoint) {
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
    // The document's reading gives the placeholder for each byte that is no
    // text and the zero byte; the characters that a text layout would break
    // the row at or draw nothing for become one here.
    const Utf8::Replacement replacement{placeholderCharacter, placeholderCharacter};
    Utf8::decode(bytes.first(textEnd), replacement, row.text,
                 [&row, bytes](qint64 offset, int length, int units) {
                     const int position = int(row.text.size()) - units;
                     const uchar lead = uchar(bytes[offset]);
                     const bool invalid = length == 1 && lead >= 0x80;
                     const char32_t codePoint =
                         length == 1 ? lead
                         : units == 2
                             ? QChar::surrogateToUcs4(row.text[position], row.text[position + 1])
                             : row.text[position].unicode();
                     if (invalid || isShownAsPlaceholder(codePoint)) {
                         row.text.truncate(position);
                         row.text += QChar(placeholderCharacter);
                         row.placeholders.push_back(position);
                     }
                     for (qsizetype unit = position; unit < row.text.size(); ++unit)
                         row.byteOfPosition.push_back(int(offset));
                     row.positionOfByte.insert(row.positionOfByte.end(), size_t(length), position);
                 });
    const int textSize = int(row.text.size());
    while (row.positionOfByte.size() < size_t(bytes.size()) + 1)
        row.positionOfByte.push_back(textSize);
    row.byteOfPosition.push_back(int(textEnd));
    return row;
}
