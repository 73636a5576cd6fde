// The characters of one screen row as the view draws them, with the way
// between their byte offsets and their positions in the drawn string.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

// The character drawn, under a marked box, for each byte that is no text.
constexpr char16_t placeholderCharacter = 0xFFFD;

// Whether a valid character is drawn as a placeholder too, because a text
// layout would break the row there or draw nothing for it: the control
// characters (C0, DEL and C1, the zero byte among them), the line and
// paragraph separators, the byte order mark, the object replacement
// character and the noncharacters U+FDD0 and U+FDD1. A tab, CR and LF are
// not: the layout handles them itself.
bool isShownAsPlaceholder(char32_t codePoint);

struct RowText
{
    // What is drawn: each valid character as itself, a placeholder for each
    // byte that is not valid UTF-8 and each character isShownAsPlaceholder,
    // nothing for a line break at the end.
    QString text;
    // For each byte offset 0 .. bytes.size(), the position in text of the
    // character that starts there, or that holds it.
    std::vector<int> positionOfByte;
    // For each position 0 .. text.size(), the byte offset of its character
    // (the second unit of a surrogate pair gives its character's offset).
    std::vector<int> byteOfPosition;
    // The positions in text of the placeholders, in order.
    std::vector<int> placeholders;

    // The row's bytes from its first byte up to, not including, its line
    // break if it has one.
    static RowText decode(QByteArrayView bytes);
};
