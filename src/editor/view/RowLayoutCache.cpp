// Laid-out screen rows, cached by their first byte, and the direction of
// each line they belong to, cached by the line's first byte.
#include "RowLayoutCache.h"

#include <text/Utf8.h>

#include <QChar>
#include <QGlyphRun>
#include <QTextLine>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How many screens of rows the cache keeps at most.
constexpr size_t screensKept = 4;

// How far into a line its first strong character is looked for; a line
// with none before this reads left to right. Bounded so that a key press in
// the first bytes of a 10 MB line of digits still costs a fraction of a
// millisecond.
constexpr qint64 directionPrefix = 64 * 1024;
// The bytes read at a time while looking: most lines answer in the first.
constexpr qint64 directionChunk = 256;

enum class Strong
{
    None,
    LeftToRight,
    RightToLeft,
};

// The direction a character gives its paragraph, by the rule Qt's text
// engine follows for Qt::LayoutDirectionAuto: the first strong character
// outside an isolate decides.
Strong strongDirection(char32_t codePoint, int &isolates)
{
    switch (QChar::direction(codePoint)) {
    case QChar::DirRLI:
    case QChar::DirLRI:
    case QChar::DirFSI:
        ++isolates;
        return Strong::None;
    case QChar::DirPDI:
        if (isolates > 0)
            --isolates;
        return Strong::None;
    case QChar::DirL:
        return isolates > 0 ? Strong::None : Strong::LeftToRight;
    case QChar::DirR:
    case QChar::DirAL:
        return isolates > 0 ? Strong::None : Strong::RightToLeft;
    default:
        return Strong::None;
    }
}

} // namespace

RowLayoutCache::RowLayoutCache(const TextDocument &document, const WrapMap &map)
    : document(document), map(map)
{
}

void RowLayoutCache::setRowsShown(int rowsShown)
{
    limit = screensKept * size_t(std::max(1, rowsShown)) + 8;
}

bool RowLayoutCache::isRightToLeft(qint64 offset)
{
    const qint64 lineStart = document.lineStart(document.lineOf(offset));
    const auto found = lineDirections.find(lineStart);
    if (found != lineDirections.end())
        return found->second;
    if (lineDirections.size() > limit)
        lineDirections.clear();

    const qint64 searchEnd =
        std::min(document.nextLineStart(lineStart), lineStart + directionPrefix);
    Strong direction = Strong::None;
    int isolates = 0;
    for (qint64 at = lineStart; at < searchEnd && direction == Strong::None;) {
        const qint64 to = std::min(searchEnd, at + directionChunk);
        const QByteArray bytes = document.bytes(at, to);
        const auto *const begin = reinterpret_cast<const uchar *>(bytes.constData());
        const uchar *const end = begin + bytes.size();
        const uchar *p = begin;
        while (p < end && direction == Strong::None) {
            // A character that the chunk's end cuts is read whole with the
            // next chunk.
            if (to < searchEnd && end - p < 4 && p > begin)
                break;
            const Utf8::Character character = Utf8::characterAt(p, end);
            p += character.length;
            if (character.valid)
                direction = strongDirection(character.codePoint, isolates);
        }
        at += p - begin;
    }
    const bool rightToLeft = direction == Strong::RightToLeft;
    lineDirections.emplace(lineStart, rightToLeft);
    return rightToLeft;
}

QTextOption RowLayoutCache::rowOption(bool rightToLeft) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(map.metrics().tabStopDistance());
    // The row's own text must not choose: a row of a Hebrew line that
    // starts with a Latin word still reads right to left. Aligned as Qt's
    // own plain text edit aligns a paragraph: to the left either way.
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    return option;
}

void RowLayoutCache::layOutRow(QTextLayout &layout, bool endsAtWrap) const
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(map.width());
        // The blanks a row wraps after end it logically, which in a
        // right-to-left row is at its left; a row laid out alone counts them
        // as text and would start its letters that far in. They hang past
        // the left edge instead, as past the right edge in a left-to-right
        // row, and as a wrapped paragraph in Qt's own edits has them.
        qreal hanging = 0;
        const QString text = layout.text();
        if (endsAtWrap && layout.textOption().textDirection() == Qt::RightToLeft) {
            qsizetype blanks = text.size();
            while (blanks > 0 && TextMetrics::isBlank(text.at(blanks - 1).unicode()))
                --blanks;
            const auto [left, right] = extentOf(line, int(blanks), int(text.size()));
            hanging = std::max<qreal>(0, right - left);
        }
        // A row with a glyph from a taller fallback font gets a larger
        // ascent than one without; each row's base line goes to the same
        // height, which the metrics leave room for, so that no row's text
        // sits lower than another's or reaches into the next row.
        line.setPosition(QPointF(-hanging, map.metrics().ascent() - line.ascent()));
    }
    layout.endLayout();
}

const RowLayoutCache::LaidOutRow &RowLayoutCache::laidOut(const WrapMap::Row &row)
{
    const bool rightToLeft = isRightToLeft(row.start);
    const auto found = rows.find(row.start);
    if (found != rows.end() && found->second.next == row.next &&
        found->second.rightToLeft == rightToLeft)
        return found->second;
    if (rows.size() > limit)
        rows.clear();

    LaidOutRow laid;
    laid.next = row.next;
    laid.rightToLeft = rightToLeft;
    laid.text = RowText::decode(document.bytes(row.start, row.end));
    laid.layout = std::make_unique<QTextLayout>(laid.text.text, map.metrics().font());
    laid.layout->setTextOption(rowOption(rightToLeft));
    laid.layout->setCacheEnabled(true);
    layOutRow(*laid.layout, row.end == row.next && row.next < document.length());
    return rows.insert_or_assign(row.start, std::move(laid)).first->second;
}

std::pair<qreal, qreal> RowLayoutCache::extentOf(const QTextLine &line, int from, int to)
{
    qreal left = std::numeric_limits<qreal>::max();
    qreal right = std::numeric_limits<qreal>::lowest();
    if (to <= from)
        return {left, right};
    // Where Qt's layout draws their selection: the caret's places do not
    // tell, since at the first character of a run inside a run of the other
    // direction the caret stands at the outer run's edge.
    const QList<QGlyphRun> runs = line.glyphRuns(from, to - from);
    for (const QGlyphRun &run : runs) {
        left = std::min(left, run.boundingRect().left());
        right = std::max(right, run.boundingRect().right());
    }
    if (!runs.isEmpty())
        return {left, right};
    // A tab has no glyphs: between the caret's places before and after it.
    const qreal start = line.cursorToX(from);
    const qreal end = line.cursorToX(to);
    return {std::min(start, end), std::max(start, end)};
}

qreal RowLayoutCache::xOf(const WrapMap::Row &row, qint64 offset)
{
    const LaidOutRow &laid = laidOut(row);
    const qint64 index = std::clamp<qint64>(offset - row.start, 0, row.end - row.start);
    const QTextLine line = laid.layout->lineAt(0);
    return line.isValid() ? line.cursorToX(laid.text.positionOfByte[size_t(index)]) : 0;
}

qint64 RowLayoutCache::offsetAt(const WrapMap::Row &row, qreal x)
{
    const LaidOutRow &laid = laidOut(row);
    const QTextLine line = laid.layout->lineAt(0);
    const int position = line.isValid() ? line.xToCursor(x, QTextLine::CursorBetweenCharacters) : 0;
    const int last = int(laid.text.byteOfPosition.size()) - 1;
    return row.start + laid.text.byteOfPosition[size_t(std::clamp(position, 0, last))];
}

void RowLayoutCache::clear()
{
    rows.clear();
    lineDirections.clear();
}

void RowLayoutCache::keepUnchanged(const TextDocument::Change &change)
{
    const qint64 changeEnd = change.offset + change.removed;
    const qint64 moved = change.inserted - change.removed;
    std::unordered_map<qint64, LaidOutRow> kept;
    for (auto &[start, row] : rows) {
        if (row.next <= change.offset) {
            kept.emplace(start, std::move(row));
        } else if (start >= changeEnd) {
            row.next += moved;
            kept.emplace(start + moved, std::move(row));
        }
    }
    rows = std::move(kept);

    // A line keeps its direction while the change stays past the prefix
    // searched for it. A line that starts inside the change, or right at
    // its end, may have been joined to the one before it.
    std::unordered_map<qint64, bool> keptDirections;
    for (const auto &[start, rightToLeft] : lineDirections) {
        if (start + directionPrefix <= change.offset)
            keptDirections.emplace(start, rightToLeft);
        else if (start > changeEnd)
            keptDirections.emplace(start + moved, rightToLeft);
    }
    lineDirections = std::move(keptDirections);
}
