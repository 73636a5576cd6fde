// Character and word boundaries over a bounded window of the editor bytes.
#include "TextBoundaries.h"

#include <text/Utf8.h>

#include <QString>
#include <QTextBoundaryFinder>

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
    const qint64 length = document.length();
    const qint64 fetchFrom = std::max<qint64>(0, offset - reach - 4);
    const QByteArray bytes = document.bytes(fetchFrom, std::min(length, offset + reach + 4));
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // A byte that is no continuation byte always starts a character.
    const qsizetype at = offset - fetchFrom;
    qsizetype first = std::max<qint64>(0, offset - reach) - fetchFrom;
    while (first < at && Utf8::isContinuation(data[first]))
        ++first;
    if (first < at && first > 0 && data[first] == '\n' && data[first - 1] == '\r')
        ++first;
    qsizetype last = std::min<qint64>(bytes.size(), offset + reach - fetchFrom);
    while (last < bytes.size() && Utf8::isContinuation(data[last]))
        ++last;
    if (last < bytes.size() && last > 0 && data[last] == '\n' && data[last - 1] == '\r')
        ++last;

    Window window;
    window.text.reserve(last - first);
    window.offsets.reserve(size_t(last - first) + 1);
    const qint64 origin = fetchFrom + first;
    Utf8::decode(QByteArrayView(bytes).sliced(first, last - first), Utf8::controlCharacters,
                 window.text, [&](qint64 offset, int, int units) {
                     window.offsets.insert(window.offsets.end(), size_t(units), origin + offset);
                 });
    window.offsets.push_back(fetchFrom + last);
    return window;
}

bool isBlank(QChar character)
{
    return character.isSpace() && character != u'\r' && character != u'\n';
}

} // namespace

qint64 nextCharacter(const TextDocument &document, qint64 offset)
{
    if (offset >= document.length())
        return document.length();
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.text);
    finder.setPosition(window.positionOf(offset));
    return window.offsetAt(int(finder.toNextBoundary()));
}

qint64 previousCharacter(const TextDocument &document, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.text);
    finder.setPosition(window.positionOf(offset));
    const qsizetype position = finder.toPreviousBoundary();
    return window.offsetAt(int(std::max<qsizetype>(position, 0)));
}

qint64 nextWord(const TextDocument &document, qint64 offset)
{
    if (offset >= document.length())
        return document.length();
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window.text);
    finder.setPosition(window.positionOf(offset));
    qsizetype position = finder.toNextBoundary();
    while (position >= 0 && position < window.text.size() && isBlank(window.text[position]))
        position = finder.toNextBoundary();
    return window.offsetAt(int(position));
}

qint64 previousWord(const TextDocument &document, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Window window = decodeAround(document, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window.text);
    finder.setPosition(window.positionOf(offset));
    qsizetype position = finder.toPreviousBoundary();
    while (position > 0 && isBlank(window.text[position]))
        position = finder.toPreviousBoundary();
    return window.offsetAt(int(std::max<qsizetype>(position, 0)));
}

TextDocument::Range wordAt(const TextDocument &document, qint64 offset)
{
    const Window window = decodeAround(document, offset);
    const QString &text = window.text;
    int position = window.positionOf(offset);
    if (position > 0 &&
        (position == text.size() || text[position] == u'\r' || text[position] == u'\n') &&
        text[position - 1] != u'\r' && text[position - 1] != u'\n')
        --position;
    if (position >= text.size())
        return {offset, offset};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(position);
    const qsizetype from = finder.isAtBoundary() ? position : finder.toPreviousBoundary();
    finder.setPosition(position);
    const qsizetype to = finder.toNextBoundary();
    return {window.offsetAt(int(std::max<qsizetype>(from, 0))), window.offsetAt(int(to))};
}

} // namespace TextBoundaries
