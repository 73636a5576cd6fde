// The text view's geometry and painting: where each row, character and the
// caret are on screen, which part of the viewport a change repaints, and
// the rows drawn with the selection, the placeholders for bytes that are no
// text, the composition and the caret.
#include "TextView.h"
#include "TextViewState.h"

#include "TextBoundaries.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLine>
#include <QtMath>

#include <algorithm>
#include <tuple>

namespace {

// Room between the text and the viewport's edges.
constexpr qreal sideMargin = 4;
constexpr qreal topMargin = 2;

const QColor placeholderFill(255, 140, 0, 90);
const QColor placeholderFrame(200, 90, 0);

// Fills the selection's background over the row's whole box. Qt's layout
// finds where a selection lies on screen, in as many pieces as the
// bidirectional text makes of it, but fills them only as high as the row's
// own line, which is lower than the box when no glyph of the row comes
// from the tallest fallback font. So the layout draws the background alone
// (no pen, so no text), stretched from its line's height to the box's.
void drawSelectionBackground(QPainter &painter, const QTextLayout &layout,
                             const QTextLayout::FormatRange &selection, const QRectF &box,
                             const QPalette &colours)
{
    const QTextLine line = layout.lineAt(0);
    if (!line.isValid() || line.height() <= 0)
        return;
    QTextLayout::FormatRange background = selection;
    background.format = QTextCharFormat();
    background.format.setBackground(colours.brush(QPalette::Highlight));
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.translate(sideMargin, box.top());
    painter.scale(1, box.height() / line.height());
    painter.setPen(Qt::NoPen);
    layout.draw(&painter, QPointF(0, -line.y()), {background});
    painter.restore();
}

} // namespace

// --- geometry

qreal TextViewState::rowHeight() const
{
    return std::max<qreal>(1, wrapMap->metrics().rowHeight());
}

int TextViewState::fullRowsShown() const
{
    return std::max(1, int((q.viewport()->height() - topMargin) / rowHeight()));
}

int TextViewState::rowsShown() const
{
    return std::max(1, int(std::ceil((q.viewport()->height() - topMargin) / rowHeight())));
}

qreal TextViewState::wrapWidth() const
{
    return std::max<qreal>(1, q.viewport()->width() - 2 * sideMargin);
}

qreal TextViewState::rowTop(qint64 row)
{
    return topMargin + (row - topRow()) * rowHeight();
}

// --- rows

// The row as drawn: with the composition in it when it is the caret's row.
QTextLayout *TextViewState::layoutFor(const WrapMap::Row &row, qint64 caretRowStart)
{
    const RowLayoutCache::LaidOutRow &laid = rowLayouts.laidOut(row);
    if (preedit.isEmpty() || row.start != caretRowStart)
        return laid.layout.get();
    const int position =
        laid.text
            .positionOfByte[size_t(std::clamp<qint64>(caret - row.start, 0, row.end - row.start))];
    preeditLayout = std::make_unique<QTextLayout>(laid.text.text, wrapMap->metrics().font());
    preeditLayout->setTextOption(laid.layout->textOption());
    preeditLayout->setPreeditArea(position, preedit);
    QTextLayout::FormatRange underline;
    underline.start = position;
    underline.length = int(preedit.size());
    underline.format.setFontUnderline(true);
    preeditLayout->setFormats({underline});
    rowLayouts.layOutRow(*preeditLayout, row.end == row.next && row.next < document.length());
    // A composition at the end of a full row would run past the edge and be
    // clipped: the row is drawn shifted, so that what is composed shows.
    QTextLine line = preeditLayout->lineAt(0);
    if (line.isValid()) {
        const qreal composedEnd = line.cursorToX(position + int(preedit.size()));
        const qreal composedStart = line.cursorToX(position);
        const qreal overflow = std::max(composedEnd, composedStart) - wrapWidth();
        if (overflow > 0)
            line.setPosition(line.position() - QPointF(overflow, 0));
    }
    return preeditLayout.get();
}

qreal TextViewState::xOf(const WrapMap::Row &row, qint64 offset)
{
    return rowLayouts.xOf(row, offset);
}

qint64 TextViewState::offsetInRow(const WrapMap::Row &row, qreal x, bool *afterWrap)
{
    const qint64 offset = rowLayouts.offsetAt(row, x);
    *afterWrap = offset == row.end && row.end == row.next && row.next < document.length();
    return offset;
}

qint64 TextViewState::offsetAt(QPoint point, bool *afterWrap)
{
    measureOnScreen();
    const qint64 row = topRow() + qint64(std::floor((point.y() - topMargin) / rowHeight()));
    return offsetInRow(wrapMap->row(std::clamp<qint64>(row, 0, wrapMap->rowCount() - 1)),
                       point.x() - sideMargin, afterWrap);
}

qint64 TextViewState::caretRow()
{
    const qint64 row = wrapMap->rowOf(caret);
    if (caretAfterWrap && row > 0) {
        const WrapMap::Row before = wrapMap->row(row - 1);
        if (before.next == caret && before.end == caret)
            return row - 1;
    }
    return row;
}

qint64 TextViewState::topRow()
{
    return wrapMap->rowOf(topOffset);
}

void TextViewState::dropLayouts()
{
    rowLayouts.clear();
    preeditLayout.reset();
}

// From the row layouts alone, not the caret: a screen reader asks about
// characters anywhere, on screen or not.
QRect TextViewState::characterRect(qint64 offset)
{
    offset = document.characterStart(offset);
    const qint64 rowNumber = wrapMap->rowOf(offset);
    const WrapMap::Row row = wrapMap->row(rowNumber);
    const qint64 next = TextBoundaries::nextCharacter(document, offset);
    const RowLayoutCache::LaidOutRow &laid = rowLayouts.laidOut(row);
    const QTextLine line = laid.layout->lineAt(0);
    qreal left = 0;
    qreal right = 0;
    if (offset < row.end && next <= row.end && line.isValid()) {
        // In a right-to-left run a character's first edge is on its right.
        const int from = laid.text.positionOfByte[size_t(offset - row.start)];
        const int to = laid.text.positionOfByte[size_t(next - row.start)];
        std::tie(left, right) = RowLayoutCache::extentOf(line, from, std::max(to, from + 1));
        if (left > right)
            left = right = line.cursorToX(from);
    } else {
        // A line break, or the end of the text: a blank's width where the
        // caret stands, on the side the line reads towards.
        const qreal x = xOf(row, offset);
        const qreal blank = wrapMap->metrics().advance(U' ');
        left = laid.rightToLeft ? x - blank : x;
        right = left + blank;
    }
    return QRectF(sideMargin + left, qFloor(rowTop(rowNumber)), std::max<qreal>(right - left, 1),
                  rowHeight())
        .toAlignedRect();
}

QRect TextViewState::caretRect()
{
    const qint64 row = caretRow();
    const qint64 top = topRow();
    const qint64 rowOnScreen = std::clamp<qint64>(row - top, -2, rowsShown() + 1);
    const int y = qFloor(topMargin + rowOnScreen * rowHeight());
    const int height = qCeil(rowHeight());
    if (rowOnScreen < -1 || rowOnScreen > rowsShown())
        return QRect(int(sideMargin), y, 1, height);
    const WrapMap::Row shownRow = wrapMap->row(row);
    QTextLayout *layout = layoutFor(shownRow, shownRow.start);
    const RowLayoutCache::LaidOutRow &laid = rowLayouts.laidOut(shownRow);
    int position = laid.text.positionOfByte[size_t(
        std::clamp<qint64>(caret - shownRow.start, 0, shownRow.end - shownRow.start))];
    if (!preedit.isEmpty())
        position += preeditCursor;
    const QTextLine line = layout->lineAt(0);
    const qreal x = sideMargin + (line.isValid() ? line.cursorToX(position) : 0);
    // Blanks typed at a row's end hang past its edge without wrapping; the
    // caret stops at the edge of the text's box, as in Qt's own text edits,
    // rather than leave the viewport.
    const int first = int(sideMargin) - 1;
    const int last =
        std::max(first, std::min(qCeil(sideMargin + wrapWidth()), q.viewport()->width() - 1));
    return QRect(std::clamp(qFloor(x), first, last), y, 1, height);
}

std::vector<TextViewState::ShownRow> TextViewState::rowsOnScreen()
{
    std::vector<ShownRow> rows(static_cast<size_t>(rowsShown()));
    const qint64 top = topRow();
    for (size_t index = 0; index < rows.size(); ++index) {
        if (top + qint64(index) >= wrapMap->rowCount())
            break;
        const WrapMap::Row row = wrapMap->row(top + qint64(index));
        rows[index] = {row.start, row.next, rowLayouts.isRightToLeft(row.start)};
    }
    return rows;
}

// Repaints the rows on screen that show other bytes than before: a row whose
// extent is the same holds the same bytes and draws the same.
void TextViewState::updateChangedRows(const std::vector<ShownRow> &before)
{
    shownRows = rowsOnScreen();
    const qint64 top = topRow();
    for (size_t index = 0; index < shownRows.size(); ++index) {
        if (index >= before.size() || before[index] != shownRows[index])
            updateRows(top + qint64(index), top + qint64(index));
    }
}

void TextViewState::updateRows(qint64 first, qint64 last)
{
    const qint64 top = topRow();
    const qint64 from = std::max<qint64>(first - top, 0);
    const qint64 to = std::min<qint64>(last - top, rowsShown());
    if (from > to)
        return;
    const int y = from == 0 ? 0 : qFloor(topMargin + from * rowHeight());
    const int bottom = qCeil(topMargin + (to + 1) * rowHeight());
    q.viewport()->update(QRect(0, y, q.viewport()->width(), bottom - y));
}

void TextViewState::updateCaret(const QRect &rect)
{
    if (rect.intersects(q.viewport()->rect()))
        q.viewport()->update(rect.adjusted(-1, 0, 1, 0));
}

// --- painting

bool TextViewState::rowsWaitForFont() const
{
    return !wrapMap->metrics().rowsKnown() && document.length() == 0 && !focused
           && preedit.isEmpty();
}

void TextView::paintEvent(QPaintEvent *event)
{
    if (d->rowsWaitForFont()) {
        // The viewport has drawn the background, all there is to see. The
        // row height is worked out now that the window is up.
        d->wrapMap->metrics().measureRowsInBackground(this, [this] {
            if (d->relayoutPending)
                d->relayout();
        });
        return;
    }
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette colours = palette();
    painter.setPen(colours.color(QPalette::Text));

    // A blink repaints the caret alone: the rows on screen are those the
    // last full paint measured, as every change of them repaints them all.
    const bool caretOnly = d->caretRect().adjusted(-1, 0, 1, 0).contains(area);
    if (!caretOnly)
        d->measureOnScreen();
    const qreal height = d->rowHeight();
    const qint64 top = d->topRow();
    const qint64 caretRow = d->caretRow();
    const qint64 caretRowStart = d->wrapMap->row(caretRow).start;
    const bool showSelection = d->focused && d->anchor != d->caret;
    const qint64 selectionFrom = d->selectionStart();
    const qint64 selectionTo = d->selectionEnd();

    // The selection's background is drawn over the whole row box first; the
    // layout then draws the selected text in its own colour.
    QTextCharFormat selectedText;
    selectedText.setForeground(colours.brush(QPalette::HighlightedText));

    const int rows = d->rowsShown();
    for (int index = 0; index < rows; ++index) {
        const qint64 rowNumber = top + index;
        if (rowNumber >= d->wrapMap->rowCount())
            break;
        const QPointF origin(sideMargin, topMargin + index * height);
        if (origin.y() > area.bottom() || origin.y() + height < area.top())
            continue;
        const QRectF box(0, origin.y(), viewport()->width(), height);
        const WrapMap::Row row = d->wrapMap->row(rowNumber);
        QTextLayout *layout = d->layoutFor(row, rowNumber == caretRow ? caretRowStart : -1);
        const RowLayoutCache::LaidOutRow &laid = d->rowLayouts.laidOut(row);
        const QTextLine line = layout->lineAt(0);
        if (!line.isValid())
            continue;
        // Positions after the composition move along by its length.
        const int caretPosition = laid.text.positionOfByte[size_t(
            std::clamp<qint64>(d->caret - row.start, 0, row.end - row.start))];
        const int shift = layout == d->preeditLayout.get() ? int(d->preedit.size()) : 0;
        const auto shown = [&](int position) {
            return position >= caretPosition ? position + shift : position;
        };

        QList<QTextLayout::FormatRange> selections;
        if (showSelection && selectionFrom < row.next && selectionTo > row.start) {
            const qint64 from = std::max(selectionFrom, row.start) - row.start;
            const qint64 to = std::min(selectionTo, row.end) - row.start;
            if (to > from) {
                const int first = shown(laid.text.positionOfByte[size_t(from)]);
                const int last = shown(laid.text.positionOfByte[size_t(to)]);
                selections.append({first, last - first, selectedText});
                drawSelectionBackground(painter, *layout, selections.constFirst(), box, colours);
            }
            if (selectionTo > row.end && row.end < row.next) {
                // The line break is selected: a blank's width at the end of
                // the row in reading order, left of the text in a
                // right-to-left row.
                const qreal width = d->wrapMap->metrics().advance(U' ');
                const QRectF text = line.naturalTextRect();
                const qreal end = line.cursorToX(shown(int(laid.text.text.size())));
                const qreal x = laid.rightToLeft ? std::min(text.left(), end) - width
                                                 : std::max(text.right(), end);
                painter.fillRect(QRectF(origin.x() + x, origin.y(), width, height),
                                 colours.brush(QPalette::Highlight));
            }
        }
        layout->draw(&painter, origin, selections);

        painter.save();
        painter.setPen(placeholderFrame);
        for (int position : laid.text.placeholders) {
            const qreal left = line.cursorToX(shown(position));
            const qreal right = line.cursorToX(shown(position) + 1);
            const QRectF mark(origin.x() + std::min(left, right), origin.y(),
                              std::abs(right - left), height);
            painter.fillRect(mark, placeholderFill);
            painter.drawRect(mark.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.restore();
    }

    if (d->focused && d->caretShown) {
        const QRect caret = d->caretRect();
        if (caret.intersects(area))
            painter.fillRect(caret, colours.brush(QPalette::Text));
    }
    if (!caretOnly)
        d->shownRows = d->rowsOnScreen();
}
