// Laid-out screen rows, cached by their first byte.
#include "RowLayoutCache.h"

#include <QTextLine>

#include <algorithm>

namespace {

// How many screens of rows the cache keeps at most.
constexpr size_t screensKept = 4;

} // namespace

RowLayoutCache::RowLayoutCache(const TextDocument &document, const WrapMap &map)
    : document(document), map(map)
{
}

void RowLayoutCache::setRowsShown(int rowsShown)
{
    limit = screensKept * size_t(std::max(1, rowsShown)) + 8;
}

const RowLayoutCache::LaidOutRow &RowLayoutCache::laidOut(const WrapMap::Row &row)
{
    const auto found = rows.find(row.start);
    if (found != rows.end() && found->second.next == row.next)
        return found->second;
    if (rows.size() > limit)
        rows.clear();

    LaidOutRow laid;
    laid.next = row.next;
    laid.text = RowText::decode(document.bytes(row.start, row.end));
    laid.layout = std::make_unique<QTextLayout>(laid.text.text, map.metrics().font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(map.metrics().tabStopDistance());
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(map.width());
        line.setPosition(QPointF(0, 0));
    }
    laid.layout->endLayout();
    return rows.insert_or_assign(row.start, std::move(laid)).first->second;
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
}
