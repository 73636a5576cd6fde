// The wrap from scratch that the wrap map's tests and fuzzers compare the map
// with, written from the wrap rule alone and sharing nothing with the map: its
// own UTF-8 reading (TextModel's), its own line splitting, Qt's boundary
// finders for line breaks and grapheme clusters, and the fixed test metrics
// worked out here (every drawn code point `advance` wide, tab stops every 8
// advances). Each line is wrapped whole, row after row, by the greedy fill;
// nothing is cached unless a caller that wraps much the same text again and
// again keeps what it found (rowStartsByLine(), WindowMemo), so that it stays
// obviously the rule, and slow.
#pragma once

#include "TextModel.h"

#include <editor/layout/WrapMap.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ReferenceWrap {

// A word is read at most this many characters at a time: four rows' worth
// at the width, from 16 to 512.
inline qsizetype windowCharacters(qreal advance, qreal width)
{
    return qsizetype(std::clamp<qreal>(4 * width / advance, 16, 512));
}

// One character of a line: a valid, shortest-form UTF-8 sequence, or one byte
// that is none.
struct Character
{
    qint64 offset = 0; // of its first byte
    qint64 end = 0;
    char32_t drawn = 0; // what a row shows for it
    bool blank = false;
    bool printableAscii = false;
};

constexpr char32_t replacement = 0xFFFD;

// Valid characters that a row shows as the replacement character: controls
// (C0 but tab, DEL, C1), the line and paragraph separators, the byte order
// mark, the object replacement character and two noncharacters.
inline bool drawnAsReplacement(char32_t c)
{
    return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF || c == 0xFFFC || c == 0xFDD0 || c == 0xFDD1;
}

// The characters of bytes without a line break in them; offsets count from
// `base`.
inline std::vector<Character> characters(QByteArrayView bytes, qint64 base = 0)
{
    std::vector<Character> result;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = TextModel::validSequenceAt(bytes, i);
        Character c;
        c.offset = base + i;
        c.end = c.offset + std::max(length, 1);
        if (length == 0) {
            c.drawn = replacement;
        } else {
            const uchar lead = uchar(bytes[i]);
            char32_t code = length == 1   ? lead
                            : length == 2 ? lead & 0x1F
                            : length == 3 ? lead & 0x0F
                                          : lead & 0x07;
            for (int k = 1; k < length; ++k)
                code = code << 6 | (uchar(bytes[i + k]) & 0x3F);
            c.drawn = drawnAsReplacement(code) ? replacement : code;
            c.blank = code == u' ' || code == u'\t';
            c.printableAscii = code >= 0x21 && code <= 0x7E;
        }
        result.push_back(c);
        i += std::max(length, 1);
    }
    return result;
}

inline QString drawnString(const std::vector<Character> &chars, qsizetype from, qsizetype to)
{
    QString s;
    s.reserve(2 * (to - from));
    for (qsizetype i = from; i < to; ++i)
        s += QChar::fromUcs4(chars[i].drawn);
    return s;
}

// What a row of these bytes (no line break in them) shows.
inline QString drawnString(QByteArrayView bytes)
{
    const std::vector<Character> chars = characters(bytes);
    return drawnString(chars, 0, qsizetype(chars.size()));
}

// The UTF-16 position, in the drawn string of the bytes, of a byte offset at
// a character start.
inline qsizetype drawnPosition(QByteArrayView bytes, qint64 offset)
{
    qsizetype units = 0;
    for (const Character &c : characters(bytes)) {
        if (c.offset >= offset)
            break;
        units += c.drawn > 0xFFFF ? 2 : 1;
    }
    return units;
}

// A stretch of a complex word whose pieces come from one run of Qt's line
// breaker: the characters [from, to) of the line.
struct Window
{
    qsizetype from = 0;
    qsizetype to = 0;
    std::vector<bool> breakBefore;   // per character: a break opportunity at its start
    std::vector<bool> clusterBefore; // per character: a grapheme boundary at its start
};

// Windows worked out before, for a caller that wraps much the same text
// again and again: what window() finds depends on nothing but the drawn
// characters the window may take and whether its word goes on past them.
class WindowMemo
{
public:
    // The window as if it started at character 0, or null.
    const Window *find(const QString &drawn, bool wordGoesOn) const
    {
        const auto found = m_windows[wordGoesOn].constFind(drawn);
        return found == m_windows[wordGoesOn].constEnd() ? nullptr : &*found;
    }
    void keep(const QString &drawn, bool wordGoesOn, Window window)
    {
        if (m_windows[0].size() + m_windows[1].size() >= 4096) {
            m_windows[0].clear();
            m_windows[1].clear();
        }
        window.to -= window.from;
        window.from = 0;
        m_windows[wordGoesOn].insert(drawn, std::move(window));
    }

private:
    QHash<QString, Window> m_windows[2];
};

inline Window window(const std::vector<Character> &chars, qsizetype from, qsizetype wordEnd,
                     qreal advance, qreal width, WindowMemo *memo = nullptr)
{
    Window w;
    w.from = from;
    w.to = std::min(wordEnd, from + windowCharacters(advance, width));
    // Printable ASCII is a grapheme cluster per character and has no break
    // opportunity that counts (each needs a character that is not ASCII):
    // the answer needs no boundary finder, which would give the same.
    if (std::all_of(chars.begin() + from, chars.begin() + w.to,
                    [](const Character &c) { return c.printableAscii; })) {
        if (wordEnd > w.to && w.to - 1 > from)
            --w.to;
        w.breakBefore.assign(size_t(w.to - from), false);
        w.clusterBefore.assign(size_t(w.to - from), true);
        return w;
    }
    const qsizetype takenTo = w.to;
    const QString taken = drawnString(chars, from, takenTo);
    const bool wordGoesOn = wordEnd > takenTo;
    if (memo) {
        if (const Window *known = memo->find(taken, wordGoesOn)) {
            Window found = *known;
            found.from += from;
            found.to += from;
            return found;
        }
    }
    if (wordGoesOn) {
        // The word goes on: end at the last grapheme boundary inside.
        const QString &s = taken;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
        qsizetype unit = s.size();
        for (qsizetype i = w.to - 1; i > from; --i) {
            unit -= chars[i].drawn > 0xFFFF ? 2 : 1;
            graphemes.setPosition(int(unit));
            if (graphemes.isAtBoundary()) {
                w.to = i;
                break;
            }
        }
    }
    const QString s = w.to == takenTo ? taken : drawnString(chars, from, w.to);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, s);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    w.breakBefore.reserve(size_t(w.to - from));
    w.clusterBefore.reserve(size_t(w.to - from));
    qsizetype k = 0;
    for (qsizetype i = from; i < w.to; ++i) {
        lines.setPosition(int(k));
        graphemes.setPosition(int(k));
        const bool cluster = k == 0 || graphemes.isAtBoundary();
        const bool nonAscii = k > 0 && (s[k - 1].unicode() >= 0x80 || s[k].unicode() >= 0x80);
        w.breakBefore.push_back(k > 0 && lines.isAtBoundary() && cluster && nonAscii);
        w.clusterBefore.push_back(cluster);
        k += chars[i].drawn > 0xFFFF ? 2 : 1;
    }
    if (memo)
        memo->keep(taken, wordGoesOn, w);
    return w;
}

// Whether the character joins a space before it into one grapheme cluster,
// as Qt's finder has it after a letter and the space (at the start of a
// text it parts a space and a spacing vowel sign).
inline bool joinsSpace(char32_t c)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme,
                                  QStringLiteral("x ") + QString::fromUcs4(&c, 1));
    graphemes.setPosition(2);
    return !graphemes.isAtBoundary();
}

// Where the row that starts at character rowStart of the line ends: the
// start of the next row, or -1 when the row takes the rest of the line.
inline qsizetype nextRow(const std::vector<Character> &chars, qsizetype rowStart, qreal advance,
                         qreal width, WindowMemo *memo = nullptr)
{
    const qsizetype n = qsizetype(chars.size());
    auto rowAt = [n](qsizetype start) { return start < n ? start : -1; };
    const qreal tabStop = 8 * advance;
    qreal x = 0;
    qsizetype opportunity = -1; // the last break opportunity of the row so far
    qsizetype i = rowStart;
    while (i < n) {
        if (chars[i].blank) {
            x += chars[i].drawn == u'\t' ? (std::floor(x / tabStop) + 1) * tabStop - x : advance;
            ++i;
            continue;
        }
        const bool wordStart = i == 0 || chars[i - 1].blank;
        qsizetype wordEnd = i;
        while (wordEnd < n && !chars[wordEnd].blank)
            ++wordEnd;
        // A space and the marks after it are one cluster: the break falls
        // before the space, after the blanks before it, or else by force.
        qsizetype joinedAt = -1;
        if (wordStart && i > rowStart) {
            if (chars[i - 1].drawn == u' ' && joinsSpace(chars[i].drawn)) {
                joinedAt = i;
                if (i - 1 > rowStart && chars[i - 2].blank)
                    opportunity = i - 1;
            } else {
                opportunity = i;
            }
        }
        while (i < wordEnd) {
            const Window w = window(chars, i, wordEnd, advance, width, memo);
            bool plain = true;
            for (qsizetype k = w.from; k < w.to; ++k)
                plain = plain && chars[k].printableAscii;
            if (plain) {
                // Each character an item of one cluster.
                for (; i < w.to; ++i) {
                    if (x + advance <= width) {
                        x += advance;
                        continue;
                    }
                    if (opportunity > rowStart)
                        return opportunity;
                    if (i > rowStart)
                        return rowAt(i);
                    // Alone at the row's start: the row holds it and goes on.
                    x += advance;
                }
                continue;
            }
            for (qsizetype piece = w.from; piece < w.to;) {
                qsizetype pieceEnd = piece + 1;
                while (pieceEnd < w.to && !w.breakBefore[pieceEnd - w.from])
                    ++pieceEnd;
                if (piece > w.from && w.breakBefore[piece - w.from])
                    opportunity = piece;
                // Fixed metrics: the shaped width of a run is one advance per
                // drawn code point, and each character is one code point.
                if (x + advance * qreal(pieceEnd - piece) <= width) {
                    x += advance * qreal(pieceEnd - piece);
                    piece = pieceEnd;
                    continue;
                }
                if (opportunity > rowStart)
                    return opportunity;
                // A forced break: the leading whole clusters that fit, or the
                // first one if the piece starts the row.
                qsizetype taken = piece;
                for (qsizetype end = piece + 1; end <= pieceEnd; ++end) {
                    const bool clusterEnd = end == pieceEnd || w.clusterBefore[end - w.from];
                    if (!clusterEnd)
                        continue;
                    if (x + advance * qreal(end - piece) > width) {
                        if (taken == piece && piece == joinedAt && piece - 1 > rowStart)
                            return piece - 1;
                        if (taken == piece && (piece == rowStart || piece == joinedAt))
                            taken = end;
                        break;
                    }
                    taken = end;
                }
                if (taken < pieceEnd)
                    return rowAt(taken);
                // A single cluster wider than the row, alone at its start:
                // the row holds it and goes on.
                x += advance * qreal(pieceEnd - piece);
                piece = pieceEnd;
            }
            i = w.to;
        }
    }
    return -1;
}

// The wraps of one line (its bytes without the line break): where each of
// its rows after the first starts, counted from the line's start.
inline std::vector<qint64> wrapsOfLine(QByteArrayView line, qreal advance, qreal width,
                                       WindowMemo *memo = nullptr)
{
    const std::vector<Character> chars = characters(line);
    std::vector<qint64> wraps;
    for (qsizetype row = nextRow(chars, 0, advance, width, memo); row >= 0;
         row = nextRow(chars, row, advance, width, memo))
        wraps.push_back(chars[row].offset);
    return wraps;
}

// Every row start of the text: 0, each line start (also the empty last line
// after a line break that ends the text) and each wrap, in order, with each
// line's wraps from wraps(line), which gives what wrapsOfLine() gives (a
// caller that wraps the same lines again and again may keep them).
template <typename Wraps>
std::vector<qint64> rowStartsByLine(QByteArrayView text, Wraps &&wraps)
{
    std::vector<qint64> starts{0};
    qint64 lineStart = 0;
    while (true) {
        qint64 lineEnd = lineStart;
        while (lineEnd < text.size() && text[lineEnd] != '\r' && text[lineEnd] != '\n')
            ++lineEnd;
        for (qint64 wrap : wraps(text.sliced(lineStart, lineEnd - lineStart)))
            starts.push_back(lineStart + wrap);
        if (lineEnd == text.size())
            break;
        lineStart = lineEnd + 1;
        if (text[lineEnd] == '\r' && lineStart < text.size() && text[lineStart] == '\n')
            ++lineStart;
        starts.push_back(lineStart);
    }
    return starts;
}

inline std::vector<qint64> rowStarts(QByteArrayView text, qreal advance, qreal width)
{
    return rowStartsByLine(
        text, [advance, width](QByteArrayView line) { return wrapsOfLine(line, advance, width); });
}

inline QByteArray describe(const std::vector<qint64> &starts, size_t from = 0)
{
    QByteArray s = from > 0 ? "[... " : "[";
    for (size_t i = from; i < starts.size() && i < from + 12; ++i)
        s += (i > from ? " " : "") + QByteArray::number(starts[i]);
    return s + (starts.size() > from + 12 ? " ...]" : "]");
}

// Where two lists of row starts part, with a few rows on either side.
inline QByteArray difference(const std::vector<qint64> &actual, const std::vector<qint64> &expected)
{
    size_t row = 0;
    while (row < actual.size() && row < expected.size() && actual[row] == expected[row])
        ++row;
    const size_t from = row > 3 ? row - 3 : 0;
    return "from row " + QByteArray::number(qulonglong(row)) + " " + describe(actual, from) +
           " against " + describe(expected, from);
}

// The rows of each measured stretch against the rows of a wrap from scratch
// (`scratch`, rowStarts() of the text at the map's width) that fall in it.
inline QByteArray checkMeasured(const WrapMap &map, QByteArrayView text,
                                const std::vector<qint64> &scratch)
{
    for (const WrapMap::MeasuredStretch &stretch : map.measuredStretches()) {
        // The row starts in [from, to), or from `from` on for the stretch
        // that ends the text.
        const auto first = std::lower_bound(scratch.begin(), scratch.end(), stretch.from);
        const auto last = stretch.to == text.size()
                              ? scratch.end()
                              : std::lower_bound(first, scratch.end(), stretch.to);
        const std::vector<qint64> expected(first, last);
        if (stretch.rowStarts != expected)
            return "rows of the measured stretch [" + QByteArray::number(stretch.from) + ", " +
                   QByteArray::number(stretch.to) + ") differ from a wrap from scratch " +
                   difference(stretch.rowStarts, expected);
    }
    return {};
}

// The map's own sums and rules, then the rows of each measured stretch
// against the rows of a wrap from scratch that fall in it: an empty text when
// all hold. Measures nothing, so that what is estimated stays so.
inline QByteArray check(const WrapMap &map, QByteArrayView text, qreal advance)
{
    const QByteArray invariants = map.checkInvariants();
    if (!invariants.isEmpty())
        return invariants;
    return checkMeasured(map, text, rowStarts(text, advance, map.width()));
}

} // namespace ReferenceWrap
