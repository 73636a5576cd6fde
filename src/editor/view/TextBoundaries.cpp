// Character and word boundaries over a bounded window of the editor bytes.
#include "TextBoundaries.h"

#include <text/Utf8.h>

#include <QString>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

namespace TextBoundaries {

namespace {

// How far a window reaches on each side of its offset. A grapheme cluster or
// a word longer than this is cut at the window's edge: a bounded step keeps a
// key press cheap in a line of any length.
constexpr qint64 reach = 256;

struct Window
{
    QString text;
    // The byte offset of each position in text, and of the end.
    std::vector<qint64> offsets;

    int positionOf(qint64 offset) const
    {
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), offset);
        return int(found - offsets.begin());
    }
    qint64 offsetAt(int position) const
    {
        return position < 0 ? offsets.back() : offsets[size_t(position)];
    }
};

// The decoded characters around the offset, starting and ending on character
// starts and never between CR and LF. A byte that is not text becomes a
// control character, so that nothing combines with it and it stays a
// character of its own; CR and LF stay themselves, which keeps a CR LF one
// grapheme cluster.
Window decodeAround(const TextDocument &document, qint64 offset)
{
    const qint64 first = document.characterStart(std::max<qint64>(0, offset - reach));
    const qint64 last = document.characterStart(std::min(document.length(), offset + reach));
    Window window;
    window.text.reserve(last - first);
    window.offsets.reserve(size_t(last - first) + 1);
    Utf8::decode(document.bytes(first, last), Utf8::controlCharacters, window.text,
                 [&](qint64 at, int, int units) {
                     window.offsets.insert(window.offsets.end(), size_t(units), first + at);
                 });
    window.offsets.push_back(last);
    return window;
}

// What a character is to the word rule. The blanks are what Qt's text layout
// takes for white space (QChar::isSpace), and the separators are those of its
// text engine (QTextEngine::atWordSeparator), so that the caret stops where
// it stops in every other Qt field of the desktop. Unicode's word boundaries
// (QTextBoundaryFinder::Word) would differ from them where users notice: they
// break between an emoji and a letter and between a currency sign and a
// letter, so that Ctrl+Backspace after "\u20ACf" would leave the euro sign,
// and they take each mark of ");" or "+=" alone, where the other fields take
// the run.
enum class Class
{
    Letter,
    Separator,
    Blank,
    LineBreak,
};

bool isSeparator(QChar character)
{
    switch (character.unicode()) {
    case u'.':
    case u',':
    case u'?':
    case u'!':
    case u'@':
    case u'#':
    case u'$':
    case u':':
    case u';':
    case u'-':
    case u'<':
    case u'>':
    case u'[':
    case u']':
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u'=':
    case u'/':
    case u'+':
    case u'%':
    case u'&':
    case u'^':
    case u'*':
    case u'\'':
    case u'"':
    case u'`':
    case u'~':
    case u'|':
    case u'\\':
        return true;
    default:
        return false;
    }
}

Class classOf(QChar character)
{
    if (character == u'\r' || character == u'\n')
        return Class::LineBreak;
    if (character.isSpace())
        return Class::Blank;
    return isSeparator(character) ? Class::Separator : Class::Letter;
}

Class classAt(const Window &window, int position)
{
    return classOf(window.text[position]);
}

// The position after the word or separator run at the position, which stays
// put on a blank or a line break.
int runEnd(const Window &window, int position)
{
    const int size = int(window.text.size());
    if (position >= size)
        return position;
    const Class run = classAt(window, position);
    if (run == Class::Letter || run == Class::Separator) {
        while (position < size && classAt(window, position) == run)
            ++position;
    }
    return position;
}

// Back over the blanks before the position and then over the word or
// separator run before them, never across a line break: Qt's
// QTextLayout::previousCursorPosition by words within one paragraph.
int wordStartBefore(const Window &window, int position)
{
    while (position > 0 && classAt(window, position - 1) == Class::Blank)
        --position;
    if (position == 0)
        return position;
    const Class run = classAt(window, position - 1);
    if (run == Class::Letter || run == Class::Separator) {
        while (position > 0 && classAt(window, position - 1) == run)
            --position;
    }
    return position;
}

// The code points of text[from, to), surrogate pairs joined.
std::vector<char32_t> codePoints(const QString &text, int from, int to)
{
    std::vector<char32_t> points;
    for (int position = from; position < to; ++position) {
        if (text[position].isHighSurrogate() && position + 1 < to &&
            text[position + 1].isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(text[position], text[position + 1]));
            ++position;
        } else {
            points.push_back(text[position].unicode());
        }
    }
    return points;
}

bool has(char32_t point, UProperty property)
{
    return u_hasBinaryProperty(UChar32(point), property);
}

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t keycapMark = 0x20E3;
constexpr char32_t cancelTag = 0xE007F;

bool isTag(char32_t point)
{
    return point >= 0xE0020 && point <= 0xE007E;
}

// Reads one element of an emoji sequence at `at`: a pair of regional
// indicators (a flag), or an emoji with what may follow it (a skin tone, the
// emoji presentation selector and then perhaps the keycap mark, or a tag
// run ended by the cancel tag). Returns where the element ends, or `at` when
// none starts there.
size_t emojiElementEnd(const std::vector<char32_t> &points, size_t at)
{
    const size_t size = points.size();
    if (at + 1 < size && has(points[at], UCHAR_REGIONAL_INDICATOR) &&
        has(points[at + 1], UCHAR_REGIONAL_INDICATOR))
        return at + 2;
    if (at >= size || !has(points[at], UCHAR_EMOJI))
        return at;
    size_t end = at + 1;
    if (end == size)
        return end;
    if (has(points[end], UCHAR_EMOJI_MODIFIER))
        return end + 1;
    if (points[end] == emojiPresentation)
        return end + 1 < size && points[end + 1] == keycapMark ? end + 2 : end + 1;
    size_t tags = end;
    while (tags < size && isTag(points[tags]))
        ++tags;
    return tags > end && tags < size && points[tags] == cancelTag ? tags + 1 : end;
}

// Whether the code points are one emoji sequence as Unicode's emoji standard
// (UTS #51) defines a possible one: elements joined by the zero width
// joiner, read with ICU's emoji properties.
bool isEmojiSequence(const std::vector<char32_t> &points)
{
    size_t at = 0;
    for (;;) {
        const size_t end = emojiElementEnd(points, at);
        if (end == at)
            return false;
        if (end == points.size())
            return true;
        if (points[end] != zeroWidthJoiner)
            return false;
        at = end + 1;
    }
}

// Whether Backspace takes a whole cluster rather than its last code point.
// A control character combines with nothing but CR with LF, so that is a CR
// LF or a byte that is not text. An emoji sequence (a skin tone, a keycap,
// a flag, emoji joined into one picture) is one picture: taking back one
// code point of it would leave a different picture, or half a flag, rather
// than the mark the user typed last. A symbol with an accent typed after it
// is not a sequence, and loses the accent alone.
bool erasedWhole(const QString &text, int from, int to)
{
    const std::vector<char32_t> points = codePoints(text, from, to);
    return QChar::category(points.front()) == QChar::Other_Control || isEmojiSequence(points);
}

} // namespace

// A boundary that Qt's finder puts between a CR and its LF, which Unicode
// keeps together, moved out of the pair the way the search went. Qt 6.4's
// finder does so after an Indic letter ("\u0937\r\n");
// TextView_test's "Delete takes a CR LF whole after a Devanagari letter"
// pins it.
qint64 outsideCrLf(const TextDocument &document, qint64 offset, bool forward)
{
    if (document.characterStart(offset) == offset)
        return offset;
    return forward ? offset + 1 : offset - 1;
}

qint64 nextCharacter(const TextDocument &document, qint64 offset)
{
    if (offset >= document.length())
        return document.length();
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.text);
    finder.setPosition(window.positionOf(offset));
    return outsideCrLf(document, window.offsetAt(int(finder.toNextBoundary())), true);
}

qint64 previousCharacter(const TextDocument &document, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.text);
    finder.setPosition(window.positionOf(offset));
    const qsizetype position = finder.toPreviousBoundary();
    return outsideCrLf(document, window.offsetAt(int(std::max<qsizetype>(position, 0))), false);
}

qint64 backspaceStart(const TextDocument &document, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Window window = decodeAround(document, offset);
    const int position = window.positionOf(offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.text);
    finder.setPosition(position);
    const int start = int(std::max<qsizetype>(finder.toPreviousBoundary(), 0));
    if (start >= position || erasedWhole(window.text, start, position))
        return outsideCrLf(document, window.offsetAt(start), false);
    int last = position - 1;
    if (last > start && window.text[last].isLowSurrogate() &&
        window.text[last - 1].isHighSurrogate())
        --last;
    return window.offsetAt(last);
}

qint64 nextWord(const TextDocument &document, qint64 offset)
{
    if (offset >= document.length())
        return document.length();
    const Window window = decodeAround(document, offset);
    const QString &text = window.text;
    const int size = int(text.size());
    int position = window.positionOf(offset);
    if (position < size && classAt(window, position) == Class::LineBreak) {
        const bool crLf =
            text[position] == u'\r' && position + 1 < size && text[position + 1] == u'\n';
        return window.offsetAt(position + (crLf ? 2 : 1));
    }
    position = runEnd(window, position);
    while (position < size && classAt(window, position) == Class::Blank)
        ++position;
    return window.offsetAt(position);
}

qint64 previousWord(const TextDocument &document, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Window window = decodeAround(document, offset);
    const QString &text = window.text;
    int position = window.positionOf(offset);
    if (position > 0 && classAt(window, position - 1) == Class::LineBreak) {
        --position;
        if (text[position] == u'\n' && position > 0 && text[position - 1] == u'\r')
            --position;
        return window.offsetAt(position);
    }
    return window.offsetAt(wordStartBefore(window, position));
}

TextDocument::Range wordAt(const TextDocument &document, qint64 offset)
{
    const Window window = decodeAround(document, offset);
    const int size = int(window.text.size());
    const int position = std::min(window.positionOf(offset), size);
    int lineEnd = position;
    while (lineEnd < size && classAt(window, lineEnd) != Class::LineBreak)
        ++lineEnd;
    // Qt's StartOfWord steps one character on before it looks back for the
    // start, so that a double-click on the first character of a word takes
    // that word, not the one before; at a line's end it looks back only
    // from a letter.
    int start = position;
    if (position > 0 && classAt(window, position - 1) != Class::LineBreak) {
        if (position < lineEnd)
            start = wordStartBefore(window, position + 1);
        else if (classAt(window, position - 1) == Class::Letter)
            start = wordStartBefore(window, position);
    }
    return {window.offsetAt(start), window.offsetAt(runEnd(window, start))};
}

} // namespace TextBoundaries
