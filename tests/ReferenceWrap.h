// The wrap from scratch that the wrap map's tests and fuzzers compare the map
// with: every character decoded and measured, every line wrapped whole by the
// greedy rule, with no cache, no prefix sums and no re-measuring after an
// edit. It wraps each of the map's stretches on its own, because a stretch
// start starts a row.
#pragma once

#include <editor/layout/RowText.h>
#include <editor/layout/TextMetrics.h>
#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>
#include <editor/text/Utf8.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <vector>

namespace ReferenceWrap {

// A letter with its marks, or a word of a joining script, is measured as one
// up to this many characters; the map's rule, restated.
constexpr int maxUnitCharacters = 32;

// The offsets, relative to the text, at which [from, to), part of one line
// with no line break in it, wraps: rows break after blanks, a word wider
// than the row breaks between characters, blanks hang at a row's end, and
// every row takes at least one unit.
inline std::vector<qsizetype> lineWraps(QByteArrayView text, qsizetype from, qsizetype to,
                                        const TextMetrics &metrics, qreal width)
{
    struct Character
    {
        qsizetype offset;
        char32_t codePoint;
        bool placeholder;
    };
    std::vector<Character> characters;
    const auto *base = reinterpret_cast<const uchar *>(text.data());
    for (qsizetype i = from; i < to;) {
        const Utf8::Character c = Utf8::characterAt(base + i, base + to);
        characters.push_back({i, c.codePoint, !c.valid || isShownAsPlaceholder(c.codePoint)});
        i += c.length;
    }
    struct Piece
    {
        qsizetype offset;
        QString text;
        bool placeholder = false;
        bool tab = false;
        bool blank = false;
        bool shaped = false;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < characters.size();) {
        const Character &c = characters[i];
        Piece piece{c.offset, {}};
        piece.text += QChar::fromUcs4(c.codePoint);
        piece.placeholder = c.placeholder;
        piece.tab = !c.placeholder && c.codePoint == '\t';
        piece.blank = piece.tab;
        size_t next = i + 1;
        if (!piece.placeholder && !piece.tab) {
            const bool joinsLetters = TextMetrics::needsShaping(c.codePoint);
            while (next < characters.size() && int(next - i) < maxUnitCharacters &&
                   !characters[next].placeholder &&
                   (TextMetrics::joinsPrevious(characters[next].codePoint) ||
                    (joinsLetters && TextMetrics::needsShaping(characters[next].codePoint)))) {
                piece.text += QChar::fromUcs4(characters[next].codePoint);
                ++next;
            }
            piece.shaped = joinsLetters || next - i > 1;
            piece.blank = next - i == 1 && TextMetrics::isBlank(c.codePoint);
        }
        pieces.push_back(piece);
        i = next;
    }
    auto widthAt = [&](const Piece &piece, qreal x) {
        if (piece.placeholder)
            return metrics.placeholderAdvance();
        if (piece.tab)
            return metrics.tabAdvance(x);
        if (piece.shaped)
            return metrics.shapedWidth(piece.text);
        return metrics.advance(QStringView(piece.text).toUcs4().front());
    };
    std::vector<qsizetype> wraps;
    size_t rowStart = 0;
    size_t breakAfterBlank = 0; // 0: none in this row
    qreal x = 0;
    for (size_t i = 0; i < pieces.size();) {
        const qreal w = widthAt(pieces[i], x);
        if (!pieces[i].blank && i > rowStart && x + w > width) {
            rowStart = breakAfterBlank > rowStart ? breakAfterBlank : i;
            wraps.push_back(pieces[rowStart].offset);
            i = rowStart;
            x = 0;
            continue;
        }
        x += w;
        ++i;
        if (pieces[i - 1].blank)
            breakAfterBlank = i;
    }
    return wraps;
}

// The row starts of [from, to) of the text, which starts a row: its start,
// each line start and wrap inside it, and the empty last line after a line
// break that ends the whole text.
inline std::vector<qint64> rowStarts(QByteArrayView text, qint64 from, qint64 to,
                                     const TextMetrics &metrics, qreal width)
{
    const bool last = to == text.size();
    std::vector<qint64> result{from};
    qsizetype lineBegin = from;
    while (true) {
        qsizetype lineEnd = lineBegin;
        while (lineEnd < to && text[lineEnd] != '\r' && text[lineEnd] != '\n')
            ++lineEnd;
        for (qsizetype wrap : lineWraps(text, lineBegin, lineEnd, metrics, width))
            result.push_back(wrap);
        if (lineEnd == to)
            break;
        qsizetype next = lineEnd + 1;
        if (text[lineEnd] == '\r' && next < to && text[next] == '\n')
            ++next;
        if (next == to) {
            if (last)
                result.push_back(to);
            break;
        }
        result.push_back(next);
        lineBegin = next;
    }
    return result;
}

// The row starts of the whole text cut at the given stretch starts (0 first,
// each one a row start).
inline std::vector<qint64> rowStarts(QByteArrayView text, const TextMetrics &metrics, qreal width,
                                     const std::vector<qint64> &stretchStarts)
{
    std::vector<qint64> result;
    for (size_t i = 0; i < stretchStarts.size(); ++i) {
        const qint64 to = i + 1 < stretchStarts.size() ? stretchStarts[i + 1] : text.size();
        const std::vector<qint64> starts = rowStarts(text, stretchStarts[i], to, metrics, width);
        result.insert(result.end(), starts.begin(), starts.end());
    }
    return result;
}

// The same at the map's metrics, width and stretches; the text is the
// document's.
inline std::vector<qint64> rowStarts(const WrapMap &map, QByteArrayView text)
{
    return rowStarts(text, map.metrics(), map.width(), map.stretchStarts());
}

// The map's own checks, then each measured stretch against the wrap from
// scratch of its bytes: an empty text when all hold. Measures nothing, so
// that what is estimated stays so.
inline QByteArray check(const WrapMap &map, QByteArrayView text)
{
    const QByteArray invariants = map.checkInvariants();
    if (!invariants.isEmpty())
        return invariants;
    for (const WrapMap::MeasuredStretch &stretch : map.measuredStretches()) {
        if (stretch.rowStarts !=
            rowStarts(text, stretch.from, stretch.to, map.metrics(), map.width()))
            return "wraps of the measured stretch at " + QByteArray::number(stretch.from);
    }
    return {};
}

} // namespace ReferenceWrap
