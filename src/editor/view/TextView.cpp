// The text view: drawing the rows on screen, the caret and the selection,
// scrolling anchored to a byte offset, keys, the mouse, the clipboard and the
// context menu. Every step costs the rows on screen at most, never the length
// of the text or of a line.
#include "TextViewPrivate.h"

#include "ClipboardText.h"
#include "TextBoundaries.h"
#include "TextViewAccessible.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextLine>
#include <QtMath>

#include <algorithm>
#include <climits>

const QString TextView::bytesMimeType = ClipboardText::bytesMimeType();

namespace {

// Room between the text and the viewport's edges.
constexpr qreal sideMargin = 4;
constexpr qreal topMargin = 2;

// Beyond this many laid-out rows, the cache is dropped: a few screens' worth.
constexpr size_t rowCacheScreens = 4;

// How often a drag outside the viewport scrolls the text a row.
constexpr int dragScrollInterval = 50;

const QColor placeholderFill(255, 140, 0, 90);
const QColor placeholderFrame(200, 90, 0);

int scrollValue(qint64 rows)
{
    return int(std::clamp<qint64>(rows, 0, INT_MAX));
}

enum class Command
{
    None,
    Move,
    Type,
    NewLine,
    Backspace,
    Delete,
    DeleteWordBack,
    DeleteWordForward,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
};

bool changesText(Command command)
{
    switch (command) {
    case Command::None:
    case Command::Move:
    case Command::Copy:
    case Command::SelectAll:
        return false;
    default:
        return true;
    }
}

using Motion = CaretMotion;

struct KeyAction
{
    Command command = Command::None;
    Motion motion = Motion::Left;
    bool select = false;
};

struct StandardBinding
{
    QKeySequence::StandardKey key;
    KeyAction action;
};

// Checked in order: Shift+Delete cuts before Delete deletes.
const StandardBinding standardBindings[] = {
    {QKeySequence::Undo, {Command::Undo}},
    {QKeySequence::Redo, {Command::Redo}},
    {QKeySequence::Cut, {Command::Cut}},
    {QKeySequence::Copy, {Command::Copy}},
    {QKeySequence::Paste, {Command::Paste}},
    {QKeySequence::SelectAll, {Command::SelectAll}},
    {QKeySequence::DeleteStartOfWord, {Command::DeleteWordBack}},
    {QKeySequence::DeleteEndOfWord, {Command::DeleteWordForward}},
    {QKeySequence::Delete, {Command::Delete}},
    {QKeySequence::MoveToNextChar, {Command::Move, Motion::Right}},
    {QKeySequence::MoveToPreviousChar, {Command::Move, Motion::Left}},
    {QKeySequence::SelectNextChar, {Command::Move, Motion::Right, true}},
    {QKeySequence::SelectPreviousChar, {Command::Move, Motion::Left, true}},
    {QKeySequence::MoveToNextWord, {Command::Move, Motion::WordRight}},
    {QKeySequence::MoveToPreviousWord, {Command::Move, Motion::WordLeft}},
    {QKeySequence::SelectNextWord, {Command::Move, Motion::WordRight, true}},
    {QKeySequence::SelectPreviousWord, {Command::Move, Motion::WordLeft, true}},
    {QKeySequence::MoveToNextLine, {Command::Move, Motion::Down}},
    {QKeySequence::MoveToPreviousLine, {Command::Move, Motion::Up}},
    {QKeySequence::SelectNextLine, {Command::Move, Motion::Down, true}},
    {QKeySequence::SelectPreviousLine, {Command::Move, Motion::Up, true}},
    {QKeySequence::MoveToStartOfLine, {Command::Move, Motion::RowStart}},
    {QKeySequence::MoveToEndOfLine, {Command::Move, Motion::RowEnd}},
    {QKeySequence::SelectStartOfLine, {Command::Move, Motion::RowStart, true}},
    {QKeySequence::SelectEndOfLine, {Command::Move, Motion::RowEnd, true}},
    {QKeySequence::MoveToStartOfDocument, {Command::Move, Motion::TextStart}},
    {QKeySequence::MoveToEndOfDocument, {Command::Move, Motion::TextEnd}},
    {QKeySequence::SelectStartOfDocument, {Command::Move, Motion::TextStart, true}},
    {QKeySequence::SelectEndOfDocument, {Command::Move, Motion::TextEnd, true}},
    {QKeySequence::MoveToNextPage, {Command::Move, Motion::PageDown}},
    {QKeySequence::MoveToPreviousPage, {Command::Move, Motion::PageUp}},
    {QKeySequence::SelectNextPage, {Command::Move, Motion::PageDown, true}},
    {QKeySequence::SelectPreviousPage, {Command::Move, Motion::PageUp, true}},
};

// The edit control keys of the desktop that a platform's key bindings may
// leave out, so that they work whichever scheme is in use.
struct FixedBinding
{
    QKeyCombination keys;
    Command command;
};
const FixedBinding fixedBindings[] = {
    {Qt::CTRL | Qt::Key_Y, Command::Redo},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Command::Redo},
    {Qt::CTRL | Qt::Key_Insert, Command::Copy},
    {Qt::SHIFT | Qt::Key_Insert, Command::Paste},
    {Qt::SHIFT | Qt::Key_Delete, Command::Cut},
    {Qt::CTRL | Qt::Key_Backspace, Command::DeleteWordBack},
    {Qt::CTRL | Qt::Key_Delete, Command::DeleteWordForward},
};

// Whether the key's text is typing, by Qt's own rule for its text edits;
// a key with Alt or Meta is a menu or window key instead, and a tab never
// reaches the text.
bool isTyping(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty() || event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab)
        return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format)
        return true;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse ||
           (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

KeyAction actionFor(const QKeyEvent &event)
{
    const int key = event.key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return {};
    for (const StandardBinding &binding : standardBindings) {
        if (event.matches(binding.key))
            return binding.action;
    }
    const QKeyCombination pressed(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()));
    for (const FixedBinding &binding : fixedBindings) {
        if (pressed == binding.keys)
            return {binding.command};
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool menuModifier = modifiers & (Qt::AltModifier | Qt::MetaModifier);
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !menuModifier)
        return {Command::NewLine};
    if (key == Qt::Key_Backspace && !(modifiers & (Qt::ControlModifier)) && !menuModifier)
        return {Command::Backspace};
    if (isTyping(event))
        return {Command::Type};
    return {};
}

// What the view hands to the X11 primary selection: the bytes are read only
// when another program asks, and only while the text is as it was.
class PrimarySelectionData : public QMimeData
{
public:
    PrimarySelectionData(TextView &view, qint64 from, qint64 to)
        : m_view(&view), m_from(from), m_to(to), m_revision(view.document().revision())
    {
    }

    QStringList formats() const override
    {
        return {QStringLiteral("text/plain"), ClipboardText::bytesMimeType()};
    }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (!m_view || m_view->document().revision() != m_revision)
            return {};
        const QByteArray bytes = m_view->document().bytes(m_from, m_to);
        if (mimeType == ClipboardText::bytesMimeType())
            return bytes;
        if (mimeType == QLatin1String("text/plain"))
            return ClipboardText::toExternalText(bytes);
        return {};
    }

private:
    QPointer<TextView> m_view;
    qint64 m_from;
    qint64 m_to;
    quint64 m_revision;
};

} // namespace

// --- the state

TextView::Impl::Impl(TextView &view) : q(view)
{
    wrapMap = std::make_unique<WrapMap>(document, TextMetrics(view.font()), 1);
    listenerId = document.addChangeListener(
        [this](const TextDocument::Change &change) { documentChanged(change); });
    measureTimer.setInterval(0);
    QObject::connect(&measureTimer, &QTimer::timeout, &view, [this] {
        if (wrapMap->measureSome(topOffset, 4))
            measureTimer.stop();
        syncScrollBar();
    });
}

TextView::Impl::~Impl()
{
    document.removeChangeListener(listenerId);
}

qreal TextView::Impl::rowHeight() const
{
    return std::max<qreal>(1, wrapMap->metrics().rowHeight());
}

int TextView::Impl::fullRowsShown() const
{
    return std::max(1, int((q.viewport()->height() - topMargin) / rowHeight()));
}

int TextView::Impl::rowsShown() const
{
    return std::max(1, int(std::ceil((q.viewport()->height() - topMargin) / rowHeight())));
}

qreal TextView::Impl::wrapWidth() const
{
    return std::max<qreal>(1, q.viewport()->width() - 2 * sideMargin);
}

// --- rows

const TextView::Impl::LaidOutRow &TextView::Impl::laidOut(const WrapMap::Row &row)
{
    const auto found = rowCache.find(row.start);
    if (found != rowCache.end() && found->second.next == row.next)
        return found->second;
    if (rowCache.size() > rowCacheScreens * size_t(rowsShown()) + 8)
        rowCache.clear();

    LaidOutRow laid;
    laid.next = row.next;
    laid.text = RowText::decode(document.bytes(row.start, row.end));
    laid.layout = std::make_unique<QTextLayout>(laid.text.text, wrapMap->metrics().font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(wrapMap->metrics().tabStopDistance());
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(wrapWidth());
        line.setPosition(QPointF(0, 0));
    }
    laid.layout->endLayout();
    return rowCache.insert_or_assign(row.start, std::move(laid)).first->second;
}

// The row as drawn: with the composition in it when it is the caret's row.
QTextLayout *TextView::Impl::layoutFor(const WrapMap::Row &row, qint64 caretRowStart)
{
    const LaidOutRow &laid = laidOut(row);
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
    preeditLayout->beginLayout();
    QTextLine line = preeditLayout->createLine();
    if (line.isValid()) {
        line.setLineWidth(wrapWidth());
        line.setPosition(QPointF(0, 0));
    }
    preeditLayout->endLayout();
    return preeditLayout.get();
}

qreal TextView::Impl::xOf(const WrapMap::Row &row, qint64 offset)
{
    const LaidOutRow &laid = laidOut(row);
    const qint64 index = std::clamp<qint64>(offset - row.start, 0, row.end - row.start);
    const QTextLine line = laid.layout->lineAt(0);
    return line.isValid() ? line.cursorToX(laid.text.positionOfByte[size_t(index)]) : 0;
}

qint64 TextView::Impl::offsetInRow(const WrapMap::Row &row, qreal x, bool *afterWrap)
{
    const LaidOutRow &laid = laidOut(row);
    const QTextLine line = laid.layout->lineAt(0);
    const int position = line.isValid() ? line.xToCursor(x, QTextLine::CursorBetweenCharacters) : 0;
    const qint64 offset = row.start + laid.text.byteOfPosition[size_t(std::clamp<int>(
                                          position, 0, int(laid.text.byteOfPosition.size()) - 1))];
    *afterWrap = offset == row.end && row.end == row.next && row.next < document.length();
    return offset;
}

qint64 TextView::Impl::offsetAt(QPoint point, bool *afterWrap)
{
    measureOnScreen();
    const qint64 row = topRow() + qint64(std::floor((point.y() - topMargin) / rowHeight()));
    return offsetInRow(wrapMap->row(std::clamp<qint64>(row, 0, wrapMap->rowCount() - 1)),
                       point.x() - sideMargin, afterWrap);
}

qint64 TextView::Impl::caretRow()
{
    const qint64 row = wrapMap->rowOf(caret);
    if (caretAfterWrap && row > 0) {
        const WrapMap::Row before = wrapMap->row(row - 1);
        if (before.next == caret && before.end == caret)
            return row - 1;
    }
    return row;
}

qint64 TextView::Impl::topRow()
{
    return wrapMap->rowOf(topOffset);
}

void TextView::Impl::dropLayouts()
{
    rowCache.clear();
    preeditLayout.reset();
}

// A row whose bytes all lie before or all after the change still draws the
// same, wherever its offsets went: a key press lays out its own row again,
// not the screen. Whether the row still has the same extent is checked when
// it is looked up.
void TextView::Impl::keepUnchangedLayouts(const TextDocument::Change &change)
{
    preeditLayout.reset();
    const qint64 changeEnd = change.offset + change.removed;
    const qint64 moved = change.inserted - change.removed;
    std::unordered_map<qint64, LaidOutRow> kept;
    for (auto &[start, row] : rowCache) {
        if (row.next <= change.offset) {
            kept.emplace(start, std::move(row));
        } else if (start >= changeEnd) {
            row.next += moved;
            kept.emplace(start + moved, std::move(row));
        }
    }
    rowCache = std::move(kept);
}

void TextView::Impl::compositionChanged()
{
    preeditLayout.reset();
    const qint64 row = caretRow();
    updateRows(row, row);
    showCaret();
}

// --- caret and selection

void TextView::Impl::setSelection(qint64 newAnchor, qint64 newCaret, bool afterWrap)
{
    newAnchor = TextBoundaries::characterStart(document, newAnchor);
    newCaret = TextBoundaries::characterStart(document, newCaret);
    const bool hadSelection = anchor != caret;
    const bool caretChanged = newCaret != caret || afterWrap != caretAfterWrap;
    const bool selectionChanged =
        (hadSelection || newAnchor != newCaret) && (newAnchor != anchor || newCaret != caret);
    const qint64 oldAnchor = anchor;
    const qint64 oldCaret = caret;
    const QRect oldCaretRect = caretRect();
    anchor = newAnchor;
    caret = newCaret;
    caretAfterWrap = afterWrap;
    showCaret();
    updateCaret(oldCaretRect);
    updateCaret(caretRect());
    if (focused && (hadSelection || anchor != caret)) {
        // Only the rows between what was selected and what is now change.
        const auto [from, to] = oldAnchor == anchor
                                    ? std::minmax({oldCaret, caret})
                                    : std::minmax({oldAnchor, oldCaret, anchor, caret});
        updateRows(wrapMap->rowOf(from), wrapMap->rowOf(to));
    }
    if (focused)
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    if (caretChanged)
        emit q.caretMoved();
    if (selectionChanged)
        emit q.selectionChanged();
}

void TextView::Impl::moveCaret(qint64 offset, bool select, bool afterWrap)
{
    setSelection(select ? anchor : offset, offset, afterWrap);
}

void TextView::Impl::move(CaretMotion motion, bool select)
{
    if (motion != Motion::Up && motion != Motion::Down && motion != Motion::PageUp &&
        motion != Motion::PageDown)
        goalX = -1;
    const bool collapse = !select && anchor != caret;
    switch (motion) {
    case Motion::Left:
        moveCaret(collapse ? selectionStart() : TextBoundaries::previousCharacter(document, caret),
                  select);
        break;
    case Motion::Right:
        moveCaret(collapse ? selectionEnd() : TextBoundaries::nextCharacter(document, caret),
                  select);
        break;
    case Motion::WordLeft:
        moveCaret(TextBoundaries::previousWord(document, caret), select);
        break;
    case Motion::WordRight:
        moveCaret(TextBoundaries::nextWord(document, caret), select);
        break;
    case Motion::Up:
        moveVertically(-1, select);
        break;
    case Motion::Down:
        moveVertically(1, select);
        break;
    case Motion::PageUp:
    case Motion::PageDown: {
        const qint64 rows = motion == Motion::PageUp ? -fullRowsShown() : fullRowsShown();
        scrollToRow(topRow() + rows);
        moveVertically(rows, select);
        break;
    }
    case Motion::RowStart:
        moveCaret(wrapMap->row(caretRow()).start, select);
        break;
    case Motion::RowEnd: {
        const WrapMap::Row row = wrapMap->row(caretRow());
        moveCaret(row.end, select,
                  row.end == row.next && row.next < document.length() && row.start < row.end);
        break;
    }
    case Motion::TextStart:
        moveCaret(0, select);
        break;
    case Motion::TextEnd:
        moveCaret(document.length(), select);
        break;
    }
    document.breakTyping();
    ensureCaretVisible();
    if (select)
        offerPrimarySelection();
}

void TextView::Impl::moveVertically(qint64 rows, bool select)
{
    const qint64 from = caretRow();
    if (goalX < 0)
        goalX = xOf(wrapMap->row(from), caret);
    const qint64 to = std::clamp<qint64>(from + rows, 0, wrapMap->rowCount() - 1);
    if (to == from) {
        moveCaret(caret, select, caretAfterWrap);
        return;
    }
    bool afterWrap = false;
    const qint64 offset = offsetInRow(wrapMap->row(to), goalX, &afterWrap);
    moveCaret(offset, select, afterWrap);
}

QRect TextView::Impl::caretRect()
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
    const LaidOutRow &laid = laidOut(shownRow);
    int position = laid.text.positionOfByte[size_t(
        std::clamp<qint64>(caret - shownRow.start, 0, shownRow.end - shownRow.start))];
    if (!preedit.isEmpty())
        position += preeditCursor;
    const QTextLine line = layout->lineAt(0);
    const qreal x = sideMargin + (line.isValid() ? line.cursorToX(position) : 0);
    return QRect(qFloor(x), y, 1, height);
}

void TextView::Impl::showCaret()
{
    caretShown = true;
    const int flashTime = QApplication::cursorFlashTime();
    if (focused && flashTime > 0)
        blinkTimer.start(flashTime / 2, &q);
    else
        blinkTimer.stop();
}

void TextView::Impl::offerPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (anchor == caret || !clipboard->supportsSelection())
        return;
    clipboard->setMimeData(new PrimarySelectionData(q, selectionStart(), selectionEnd()),
                           QClipboard::Selection);
}

// A drag extends the selection to the point by characters, or by whole
// words after a double-click.
void TextView::Impl::extendMouseSelection()
{
    bool afterWrap = false;
    const qint64 offset = offsetAt(dragPoint, &afterWrap);
    if (mouseSelection != MouseSelection::Words) {
        moveCaret(offset, true, afterWrap);
        return;
    }
    const TextBoundaries::Span word = TextBoundaries::wordAt(document, offset);
    if (offset < wordAnchorFrom)
        setSelection(wordAnchorTo, word.from);
    else
        setSelection(wordAnchorFrom, std::max(word.to, wordAnchorTo));
}

// --- scrolling

void TextView::Impl::scrollToRow(qint64 row)
{
    row = std::clamp<qint64>(row, 0, wrapMap->rowCount() - 1);
    topOffset = wrapMap->row(row).start;
    measureOnScreen();
    syncScrollBar();
    q.viewport()->update();
}

// Puts the scroll bar where the anchor is, without moving the text, unless
// the text ends above the bottom of the viewport.
void TextView::Impl::syncScrollBar()
{
    topOffset = wrapMap->row(wrapMap->rowOf(topOffset)).start;
    qint64 top = topRow();
    const qint64 lastTop = std::max<qint64>(0, wrapMap->rowCount() - fullRowsShown());
    if (top > lastTop) {
        topOffset = wrapMap->row(lastTop).start;
        top = topRow();
        q.viewport()->update();
    }
    QScrollBar *bar = q.verticalScrollBar();
    syncingScrollBar = true;
    bar->setRange(0, scrollValue(std::max(top, lastTop)));
    bar->setPageStep(fullRowsShown());
    bar->setSingleStep(1);
    bar->setValue(scrollValue(top));
    syncingScrollBar = false;
}

void TextView::Impl::measureOnScreen()
{
    wrapMap->measureAround(topOffset, fullRowsShown(), 2 * rowsShown());
}

void TextView::Impl::startIdleMeasuring()
{
    if (!wrapMap->isExact() && !measureTimer.isActive())
        measureTimer.start();
}

void TextView::Impl::ensureCaretVisible()
{
    wrapMap->measureAround(caret, rowsShown(), rowsShown());
    const qint64 row = caretRow();
    const qint64 top = topRow();
    const int page = fullRowsShown();
    if (row < top)
        scrollToRow(row);
    else if (row >= top + page)
        scrollToRow(row - page + 1);
}

void TextView::Impl::relayout()
{
    measureOnScreen();
    syncScrollBar();
    startIdleMeasuring();
    q.viewport()->update();
}

// --- editing

bool TextView::Impl::replace(qint64 from, qint64 to, QByteArrayView bytes,
                             TextDocument::EditKind kind)
{
    if (readOnly)
        return false;
    from = std::clamp<qint64>(from, 0, document.length());
    to = std::clamp<qint64>(to, from, document.length());
    if (!TextDocument::fits(document.length(), to - from, bytes.size()))
        return false;
    if (from == to && bytes.isEmpty())
        return true;
    if (!document.replace(from, to - from, bytes, kind))
        return false;
    const qint64 end = from + bytes.size();
    goalX = -1;
    setSelection(end, end);
    ensureCaretVisible();
    return true;
}

qint64 TextView::Impl::shifted(qint64 offset, const TextDocument::Change &change) const
{
    if (offset >= change.offset + change.removed)
        return offset - change.removed + change.inserted;
    if (offset > change.offset)
        return change.offset;
    return offset;
}

void TextView::Impl::documentChanged(const TextDocument::Change &change)
{
    caret = TextBoundaries::characterStart(document, shifted(caret, change));
    anchor = TextBoundaries::characterStart(document, shifted(anchor, change));
    topOffset = shifted(topOffset, change);
    keepUnchangedLayouts(change);
    std::vector<ShownRow> before = std::move(shownRows);
    for (ShownRow &row : before) {
        if (row.start >= change.offset + change.removed) {
            row.start += change.inserted - change.removed;
            row.next += change.inserted - change.removed;
        } else if (row.next > change.offset) {
            row = {-2, -2};
        }
    }
    syncScrollBar();
    startIdleMeasuring();
    updateChangedRows(before);
    emit q.textChanged();
}

std::vector<TextView::Impl::ShownRow> TextView::Impl::rowsOnScreen()
{
    std::vector<ShownRow> rows(static_cast<size_t>(rowsShown()));
    const qint64 top = topRow();
    for (size_t index = 0; index < rows.size(); ++index) {
        if (top + qint64(index) >= wrapMap->rowCount())
            break;
        const WrapMap::Row row = wrapMap->row(top + qint64(index));
        rows[index] = {row.start, row.next};
    }
    return rows;
}

// Repaints the rows on screen that show other bytes than before: a row whose
// extent is the same holds the same bytes and draws the same.
void TextView::Impl::updateChangedRows(const std::vector<ShownRow> &before)
{
    shownRows = rowsOnScreen();
    const qint64 top = topRow();
    for (size_t index = 0; index < shownRows.size(); ++index) {
        if (index >= before.size() || before[index] != shownRows[index])
            updateRows(top + qint64(index), top + qint64(index));
    }
}

void TextView::Impl::updateRows(qint64 first, qint64 last)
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

void TextView::Impl::updateCaret(const QRect &rect)
{
    if (rect.intersects(q.viewport()->rect()))
        q.viewport()->update(rect.adjusted(-1, 0, 1, 0));
}

// --- the widget

TextView::TextView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(*this))
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    d->wrapMap->setWidth(d->wrapWidth());
    d->relayout();
    TextViewAccessibility::attach(*this);
}

TextView::~TextView() = default;

TextDocument &TextView::document()
{
    return d->document;
}

const TextDocument &TextView::document() const
{
    return d->document;
}

bool TextView::load(QByteArray bytes)
{
    suspendPainting();
    const bool loaded = d->document.load(std::move(bytes));
    if (loaded) {
        d->topOffset = 0;
        d->goalX = -1;
        d->setSelection(0, 0);
        d->relayout();
    }
    resumePainting();
    return loaded;
}

qint64 TextView::caret() const
{
    return d->caret;
}

qint64 TextView::anchor() const
{
    return d->anchor;
}

qint64 TextView::selectionStart() const
{
    return d->selectionStart();
}

qint64 TextView::selectionEnd() const
{
    return d->selectionEnd();
}

bool TextView::hasSelection() const
{
    return d->anchor != d->caret;
}

QByteArray TextView::selectedBytes() const
{
    return d->document.bytes(d->selectionStart(), d->selectionEnd());
}

void TextView::setSelection(qint64 anchor, qint64 caret)
{
    d->goalX = -1;
    d->document.breakTyping();
    d->setSelection(anchor, caret);
}

bool TextView::insertBytes(QByteArrayView bytes)
{
    return d->replace(d->selectionStart(), d->selectionEnd(), bytes, TextDocument::EditKind::Other);
}

void TextView::setReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
}

bool TextView::isReadOnly() const
{
    return d->readOnly;
}

void TextView::setScrollBarsShown(bool shown)
{
    d->scrollBarsShown = shown;
    setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TextView::suspendPainting()
{
    if (d->paintSuspensions++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TextView::resumePainting()
{
    if (d->paintSuspensions == 0 || --d->paintSuspensions > 0)
        return;
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
}

qint64 TextView::topOffset() const
{
    return d->topOffset;
}

void TextView::scrollToOffset(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, d->document.length());
    d->wrapMap->measureAround(offset, 0, d->rowsShown());
    d->scrollToRow(d->wrapMap->rowOf(offset));
}

void TextView::ensureCaretVisible()
{
    d->ensureCaretVisible();
}

QRect TextView::caretRect() const
{
    return d->caretRect();
}

qint64 TextView::offsetAt(QPoint point)
{
    bool afterWrap = false;
    return d->offsetAt(point, &afterWrap);
}

WrapMap &TextView::wrapMap()
{
    return *d->wrapMap;
}

const TextMetrics &TextView::metrics() const
{
    return d->wrapMap->metrics();
}

// --- commands

void TextView::undo()
{
    if (d->readOnly)
        return;
    const std::optional<TextDocument::Range> range = d->document.undo();
    if (!range)
        return;
    // The bytes the step took away come back selected, as they were before.
    d->goalX = -1;
    d->setSelection(range->offset, range->offset + range->length);
    d->ensureCaretVisible();
}

void TextView::redo()
{
    if (d->readOnly)
        return;
    const std::optional<TextDocument::Range> range = d->document.redo();
    if (!range)
        return;
    d->goalX = -1;
    const qint64 end = range->offset + range->length;
    d->setSelection(end, end);
    d->ensureCaretVisible();
}

void TextView::cut()
{
    if (d->readOnly || !hasSelection())
        return;
    copy();
    deleteSelection();
}

void TextView::copy()
{
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setMimeData(ClipboardText::mimeDataFor(selectedBytes()));
}

void TextView::paste()
{
    if (d->readOnly)
        return;
    const QByteArray bytes = ClipboardText::bytesFrom(QGuiApplication::clipboard()->mimeData());
    if (!bytes.isEmpty())
        insertBytes(bytes);
}

void TextView::deleteSelection()
{
    if (hasSelection())
        d->replace(d->selectionStart(), d->selectionEnd(), {}, TextDocument::EditKind::Other);
}

void TextView::selectAll()
{
    d->goalX = -1;
    d->document.breakTyping();
    d->setSelection(0, d->document.length());
    d->offerPrimarySelection();
}

// --- events

bool TextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Only the keys the view acts on win over the window's shortcuts, so
        // that F2, F5 and the menus' Alt keys still reach the window.
        auto *key = static_cast<QKeyEvent *>(event);
        const KeyAction action = actionFor(*key);
        if (action.command != Command::None && !(d->readOnly && changesText(action.command))) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextView::keyPressEvent(QKeyEvent *event)
{
    const KeyAction action = actionFor(*event);
    if (action.command == Command::None || (d->readOnly && changesText(action.command))) {
        event->ignore();
        return;
    }
    using Kind = TextDocument::EditKind;
    const qint64 from = d->selectionStart();
    const qint64 to = d->selectionEnd();
    const bool selected = from != to;
    switch (action.command) {
    case Command::None:
        break;
    case Command::Move:
        d->move(action.motion, action.select);
        break;
    case Command::Type:
        d->replace(from, to, event->text().toUtf8(), Kind::Typing);
        break;
    case Command::NewLine:
        d->replace(from, to, "\r\n", Kind::Typing);
        break;
    case Command::Backspace:
        d->replace(selected ? from : TextBoundaries::previousCharacter(d->document, from), to, {},
                   selected ? Kind::Other : Kind::Typing);
        break;
    case Command::Delete:
        d->replace(from, selected ? to : TextBoundaries::nextCharacter(d->document, to), {},
                   selected ? Kind::Other : Kind::Typing);
        break;
    case Command::DeleteWordBack:
        d->replace(selected ? from : TextBoundaries::previousWord(d->document, from), to, {},
                   Kind::Other);
        break;
    case Command::DeleteWordForward:
        d->replace(from, selected ? to : TextBoundaries::nextWord(d->document, to), {},
                   Kind::Other);
        break;
    case Command::Undo:
        undo();
        break;
    case Command::Redo:
        redo();
        break;
    case Command::Cut:
        cut();
        break;
    case Command::Copy:
        copy();
        break;
    case Command::Paste:
        paste();
        break;
    case Command::SelectAll:
        selectAll();
        break;
    }
    event->accept();
}

void TextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette colours = palette();
    painter.setPen(colours.color(QPalette::Text));

    d->measureOnScreen();
    const qreal height = d->rowHeight();
    const qint64 top = d->topRow();
    const qint64 caretRow = d->caretRow();
    const qint64 caretRowStart = d->wrapMap->row(caretRow).start;
    const bool showSelection = d->focused && d->anchor != d->caret;
    const qint64 selectionFrom = d->selectionStart();
    const qint64 selectionTo = d->selectionEnd();

    QTextCharFormat selectedFormat;
    selectedFormat.setBackground(colours.brush(QPalette::Highlight));
    selectedFormat.setForeground(colours.brush(QPalette::HighlightedText));

    const int rows = d->rowsShown();
    for (int index = 0; index < rows; ++index) {
        const qint64 rowNumber = top + index;
        if (rowNumber >= d->wrapMap->rowCount())
            break;
        const QPointF origin(sideMargin, topMargin + index * height);
        if (origin.y() > area.bottom() || origin.y() + height < area.top())
            continue;
        const WrapMap::Row row = d->wrapMap->row(rowNumber);
        QTextLayout *layout = d->layoutFor(row, rowNumber == caretRow ? caretRowStart : -1);
        const Impl::LaidOutRow &laid = d->laidOut(row);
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
                selections.append({first, last - first, selectedFormat});
            }
            if (selectionTo > row.end && row.end < row.next) {
                // The line break is selected: a blank's width after the text.
                const qreal x = origin.x() + line.naturalTextWidth();
                const qreal width = d->wrapMap->metrics().advance(U' ');
                painter.fillRect(QRectF(x, origin.y(), width, height),
                                 colours.brush(QPalette::Highlight));
            }
        }
        layout->draw(&painter, origin, selections);

        painter.save();
        painter.setPen(placeholderFrame);
        for (int position : laid.text.placeholders) {
            const qreal left = line.cursorToX(shown(position));
            const qreal right = line.cursorToX(shown(position) + 1);
            const QRectF box(origin.x() + std::min(left, right), origin.y(), std::abs(right - left),
                             height);
            painter.fillRect(box, placeholderFill);
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.restore();
    }

    if (d->focused && d->caretShown) {
        const QRect caret = d->caretRect();
        if (caret.intersects(area))
            painter.fillRect(caret, colours.brush(QPalette::Text));
    }
    d->shownRows = d->rowsOnScreen();
}

void TextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (d->wrapMap->width() != d->wrapWidth()) {
        d->wrapMap->setWidth(d->wrapWidth());
        d->dropLayouts();
    }
    d->relayout();
}

void TextView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    if (d->syncingScrollBar)
        return;
    d->topOffset = d->wrapMap->row(verticalScrollBar()->value()).start;
    d->measureOnScreen();
    d->syncScrollBar();
    viewport()->update();
}

void TextView::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (d->readOnly || !clipboard->supportsSelection()) {
            event->ignore();
            return;
        }
        bool afterWrap = false;
        const qint64 offset = d->offsetAt(point, &afterWrap);
        const QByteArray bytes =
            ClipboardText::bytesFrom(clipboard->mimeData(QClipboard::Selection));
        d->document.breakTyping();
        d->setSelection(offset, offset, afterWrap);
        if (!bytes.isEmpty())
            d->replace(offset, offset, bytes, TextDocument::EditKind::Other);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    bool afterWrap = false;
    const qint64 offset = d->offsetAt(point, &afterWrap);
    d->goalX = -1;
    d->document.breakTyping();
    if (d->tripleClickTimer.isActive() &&
        (point - d->tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the whole line with its line break.
        const qint64 line = d->document.lineOf(offset);
        const qint64 next = line + 1 < d->document.lineCount() ? d->document.lineStart(line + 1)
                                                               : d->document.length();
        d->setSelection(d->document.lineStart(line), next);
        d->tripleClickTimer.stop();
        d->mouseSelection = Impl::MouseSelection::None;
        return;
    }
    d->moveCaret(offset, event->modifiers() & Qt::ShiftModifier, afterWrap);
    d->mouseSelection = Impl::MouseSelection::Characters;
    d->dragPoint = point;
}

void TextView::mouseMoveEvent(QMouseEvent *event)
{
    if (d->mouseSelection == Impl::MouseSelection::None || !(event->buttons() & Qt::LeftButton))
        return;
    d->dragPoint = event->position().toPoint();
    const int y = d->dragPoint.y();
    if (y < 0 || y >= viewport()->height()) {
        if (!d->dragScrollTimer.isActive())
            d->dragScrollTimer.start(dragScrollInterval, this);
    } else {
        d->dragScrollTimer.stop();
    }
    d->extendMouseSelection();
}

void TextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->dragScrollTimer.stop();
    if (d->mouseSelection != Impl::MouseSelection::None)
        d->offerPrimarySelection();
    d->mouseSelection = Impl::MouseSelection::None;
}

void TextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    bool afterWrap = false;
    const qint64 offset = d->offsetAt(event->position().toPoint(), &afterWrap);
    const TextBoundaries::Span word = TextBoundaries::wordAt(d->document, offset);
    d->goalX = -1;
    d->document.breakTyping();
    d->setSelection(word.from, word.to);
    d->wordAnchorFrom = word.from;
    d->wordAnchorTo = word.to;
    d->mouseSelection = Impl::MouseSelection::Words;
    d->tripleClickPoint = event->position().toPoint();
    d->tripleClickTimer.start(QApplication::doubleClickInterval(), this);
}

QString TextView::plainText() const
{
    return ClipboardText::toExternalText(d->document.text());
}

void TextView::setPlainText(const QString &text)
{
    load(ClipboardText::fromExternalText(text));
}

QMenu *TextView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    const auto add = [&](const QString &text, QKeySequence::StandardKey key, const char *name,
                         bool enabled, void (TextView::*slot)()) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction *action =
            menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut, this, slot);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
    };
    const bool selected = hasSelection();
    // A read-only text offers what can be done with it: nothing that edits.
    if (!d->readOnly) {
        add(tr("&Undo"), QKeySequence::Undo, "edit-undo", d->document.canUndo(), &TextView::undo);
        menu->addSeparator();
        add(tr("Cu&t"), QKeySequence::Cut, "edit-cut", selected, &TextView::cut);
    }
    add(tr("&Copy"), QKeySequence::Copy, "edit-copy", selected, &TextView::copy);
    if (!d->readOnly) {
        const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
        const bool canPaste =
            clipboard && (clipboard->hasFormat(bytesMimeType) || clipboard->hasText());
        add(tr("&Paste"), QKeySequence::Paste, "edit-paste", canPaste, &TextView::paste);
        add(tr("Delete"), QKeySequence::Delete, "edit-delete", selected,
            &TextView::deleteSelection);
    }
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, "select-all", d->document.length() > 0,
        &TextView::selectAll);
    return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(d->caretRect().bottomLeft())
                          : event->globalPos();
    menu->popup(at);
}

void TextView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->focused = true;
    d->showCaret();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The context menu borrows the focus; the selection stays shown for it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    d->focused = false;
    d->blinkTimer.stop();
    viewport()->update();
}

void TextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->wrapMap->setMetrics(TextMetrics(font()));
        d->dropLayouts();
        d->relayout();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void TextView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->blinkTimer.timerId()) {
        d->caretShown = !d->caretShown;
        d->updateCaret(d->caretRect());
    } else if (event->timerId() == d->tripleClickTimer.timerId()) {
        d->tripleClickTimer.stop();
    } else if (event->timerId() == d->dragScrollTimer.timerId()) {
        const int y = d->dragPoint.y();
        if (y < 0)
            d->scrollToRow(d->topRow() - 1);
        else if (y >= viewport()->height())
            d->scrollToRow(d->topRow() + 1);
        d->extendMouseSelection();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}
