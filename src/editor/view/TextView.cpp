// The text view: its state, the one path by which a change of the document
// reaches the wrap map, the view and screen readers, the caret and the
// selection, scrolling anchored to a byte offset, the clipboard commands,
// the context menu and the widget's own events. Keys, the mouse and
// painting have files of their own. Every step costs the rows on screen at
// most, never the length of the text or of a line.
#include "TextView.h"
#include "TextViewState.h"

#include "ClipboardText.h"

#include <text/LoadedText.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <climits>

// Applies edits, caret moves and scrolling to one shared TextViewState, with TextView as a thin
// layer over it. replace hands an edit to the document, whose listeners run beforeChange and
// afterChange, and then places the caret and scrolls to it. setSelection compares the old caret
// and anchor with the new ones, repaints what differs and emits the signals. Scrolling rests on
// two offsets: topAnchor is the place to keep and topOffset the start of the row now holding it,
// and syncScrollBar works out the latter and the bar from the former. Layout that cannot be done
// yet is noted in relayoutPending and done by a later event.
const QString TextView::bytesMimeType = ClipboardText::bytesMimeType();

namespace {

// Row numbers are 64-bit but a QScrollBar holds ints, so 3,000,000,000 rows become 2,147,483,647
// instead of wrapping to a negative number.
int scrollValue(qint64 rows)
{
    return int(std::clamp<qint64>(rows, 0, INT_MAX));
}

} // namespace

// --- the state

TextViewState::TextViewState(TextView &view)
    : q(view), wrapMap(std::make_unique<WrapMap>(document, TextMetrics(view.font()), 1)),
      rowLayouts(document, *wrapMap), accessEvents(view, document)
{
    beforeChangeListener = document.addBeforeChangeListener(
        [this](const TextDocument::Change &change) { beforeChange(change); });
    afterChangeListener = document.addChangeListener(
        [this](const TextDocument::Change &change) { afterChange(change); });
    // A zero interval runs one piece of measuring per pass of the event loop, so input is handled
    // between pieces. The bar is synced after each piece because measuring can change the row
    // count.
    measureTimer.setInterval(0);
    QObject::connect(&measureTimer, &QTimer::timeout, &view, [this] {
        if (wrapMap->measureSome(topOffset, 4))
            measureTimer.stop();
        syncScrollBar();
    });
}

TextViewState::~TextViewState()
{
    // Both listeners capture this, so they have to be gone before the members they write to are
    // destroyed.
    document.removeChangeListener(beforeChangeListener);
    document.removeChangeListener(afterChangeListener);
}

// --- the change pipeline

void TextViewState::beforeChange(const TextDocument::Change &change)
{
    // Screen readers are told what went, and other programs keep being
    // served the primary selection, which only the text before the change
    // still holds.
    accessEvents.beforeChange(change);
    keepPrimarySelection();
}

// Each layer reads what the ones before it have brought up to date: the
// view asks the wrap map for rows, and screen readers ask where the view
// has put the caret.
void TextViewState::afterChange(const TextDocument::Change &change)
{
    wrapMap->applyChange(change);
    mapThroughChange(change);
    accessEvents.afterChange(change, caret);
    emit q.textChanged();
}

// Carries an offset in the old text over to the new one. For a change at 10 that removes 5 bytes
// and inserts 2, offset 20 becomes 17, offset 12 falls back to 10 and offset 10 stays. When
// nothing is removed, an offset exactly at 10 moves behind the inserted bytes, to 12.
qint64 TextViewState::shifted(qint64 offset, const TextDocument::Change &change) const
{
    if (offset >= change.offset + change.removed)
        return offset - change.removed + change.inserted;
    if (offset > change.offset)
        return change.offset;
    return offset;
}

void TextViewState::mapThroughChange(const TextDocument::Change &change)
{
    // A shifted offset can land inside a character, as when a deletion brings a CR and an LF
    // together around the caret, so both ends are moved to character starts again. The fields are
    // written directly, so this step emits neither caretMoved nor selectionChanged.
    caret = document.characterStart(shifted(caret, change));
    anchor = document.characterStart(shifted(anchor, change));
    topOffset = shifted(topOffset, change);
    topAnchor = shifted(topAnchor, change);
    preeditLayout.reset();
    rowLayouts.keepUnchanged(change);
    std::vector<ShownRow> before = std::move(shownRows);
    // A hidden view keeps only its offsets up to date; showEvent sees the flag and lays the rows
    // out then.
    if (!q.isVisible()) {
        relayoutPending = true;
        return;
    }
    // Brings the old rows to where they would be if the change had only moved them, to be compared
    // with the new rows. For a change at 100 from 3 bytes to 5, row 200..240 becomes 202..242, row
    // 80..100 stays, and row 100..140 gets negative offsets, which no real row has.
    for (ShownRow &row : before) {
        if (row.start >= change.offset + change.removed) {
            row.start += change.inserted - change.removed;
            row.next += change.inserted - change.removed;
        } else if (row.next > change.offset) {
            row = {-2, -2};
        }
    }
    // The bar comes first because syncing can move the top row, and the changed rows are to be
    // found for the final position.
    syncScrollBar();
    startIdleMeasuring();
    updateChangedRows(before);
}

// --- editing

bool TextViewState::replace(qint64 from, qint64 to, QByteArrayView bytes,
                            TextDocument::EditKind kind)
{
    if (readOnly)
        return false;
    // from is clamped first and then serves as the lower bound of to, so a reversed range such as
    // 8..5 becomes the empty range 8..8.
    from = std::clamp<qint64>(from, 0, document.length());
    to = std::clamp<qint64>(to, from, document.length());
    // The capacity is checked before anything is touched, so a refused edit leaves text, caret and
    // scroll position as they were.
    if (!TextDocument::fits(document.length(), to - from, bytes.size()))
        return false;
    // Replacing nothing with nothing succeeds without reaching the document or its listeners.
    if (from == to && bytes.isEmpty())
        return true;
    if (!document.replace(from, to - from, bytes, kind))
        return false;
    const qint64 end = from + bytes.size();
    goalX = -1;
    // If the bytes end in a CR placed before an LF, setSelection puts the caret before that pair,
    // not between its halves.
    setSelection(end, end);
    ensureCaretVisible();
    return true;
}

// --- caret and selection

void TextViewState::setSelection(qint64 newAnchor, qint64 newCaret, bool afterWrap)
{
    newAnchor = document.characterStart(newAnchor);
    newCaret = document.characterStart(newCaret);
    // The comparisons need the old fields, so they come before the assignments. Moving a bare
    // caret from 5 to 9 changes the caret but not the selection; collapsing 3..8 to 8..8 changes
    // the selection but not the caret. A different afterWrap counts as a caret move even at the
    // same offset.
    const bool hadSelection = anchor != caret;
    const bool caretChanged = newCaret != caret || afterWrap != caretAfterWrap;
    const bool selectionChanged =
        (hadSelection || newAnchor != newCaret) && (newAnchor != anchor || newCaret != caret);
    const qint64 oldAnchor = anchor;
    const qint64 oldCaret = caret;
    // Only a focused view draws its caret.
    const QRect oldCaretRect = focused ? caretRect() : QRect();
    anchor = newAnchor;
    caret = newCaret;
    caretAfterWrap = afterWrap;
    showCaret();
    if (focused) {
        updateCaret(oldCaretRect);
        updateCaret(caretRect());
    }
    if (focused && (hadSelection || anchor != caret)) {
        // Only the rows between what was selected and what is now change.
        const auto [from, to] = oldAnchor == anchor
                                    ? std::minmax({oldCaret, caret})
                                    : std::minmax({oldAnchor, oldCaret, anchor, caret});
        // Extending 10..20 to 10..30 repaints only the rows of 20..30. If the anchor moves too,
        // the span covers all four old and new ends.
        updateRows(wrapMap->rowOf(from), wrapMap->rowOf(to));
    }
    if (focused)
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    // Screen readers hear of a move before the view's own listeners.
    if (caretChanged) {
        accessEvents.caretMoved(caret);
        emit q.caretMoved();
    }
    if (selectionChanged) {
        accessEvents.selectionChanged(selectionStart(), selectionEnd(), caret);
        emit q.selectionChanged();
    }
}

void TextViewState::moveCaret(qint64 offset, bool select, bool afterWrap)
{
    setSelection(select ? anchor : offset, offset, afterWrap);
}

// Starts a fresh blink phase with the caret visible, so that it does not vanish while it is being
// moved. The flash time covers a whole on-and-off cycle, so 1000 ms gives a tick every 500 ms;
// zero or less leaves the caret steady.
void TextViewState::showCaret()
{
    caretShown = true;
    const int flashTime = QApplication::cursorFlashTime();
    if (focused && flashTime > 0)
        blinkTimer.start(flashTime / 2, &q);
    else
        blinkTimer.stop();
}

// --- scrolling

void TextViewState::scrollToRow(qint64 row)
{
    // The wrap map must have at least one row, even for an empty text, or the upper bound of the
    // clamp would fall below the lower one.
    row = std::clamp<qint64>(row, 0, wrapMap->rowCount() - 1);
    topOffset = wrapMap->row(row).start;
    topAnchor = topOffset;
    measureOnScreen();
    syncScrollBar();
    q.viewport()->update();
}

// Puts the scroll bar where the anchor is, without moving the text, unless
// the text ends above the bottom of the viewport.
void TextViewState::syncScrollBar()
{
    // Working from topAnchor keeps rewrapping from drifting. In one long line with rows of 100
    // bytes, anchor 500 is a row start; rows of 80 put the top at 480, and going back to 100 gives
    // 500 again. Starting from 480 instead would give 400.
    topOffset = wrapMap->row(wrapMap->rowOf(topAnchor)).start;
    qint64 top = topRow();
    // With 100 rows and room for 30 the last top row is 70. A top beyond it is pulled back
    // together with the anchor, or the next sync would start from the old place.
    const qint64 lastTop = std::max<qint64>(0, wrapMap->rowCount() - fullRowsShown());
    if (top > lastTop) {
        topOffset = wrapMap->row(lastTop).start;
        topAnchor = topOffset;
        top = topRow();
        q.viewport()->update();
    }
    QScrollBar *bar = q.verticalScrollBar();
    // Changing the bar makes Qt call scrollContentsBy, which would take the new value for a scroll
    // by the user and reset the anchor. The flag makes it return at once.
    syncingScrollBar = true;
    bar->setRange(0, scrollValue(std::max(top, lastTop)));
    bar->setPageStep(fullRowsShown());
    bar->setSingleStep(1);
    bar->setValue(scrollValue(top));
    syncingScrollBar = false;
}

void TextViewState::measureOnScreen()
{
    wrapMap->measureAround(topOffset, fullRowsShown(), 2 * rowsShown());
}

void TextViewState::startIdleMeasuring()
{
    if (!wrapMap->isExact() && !measureTimer.isActive())
        measureTimer.start();
}

void TextViewState::ensureCaretVisible()
{
    // Measuring can change row numbers, so it comes before the caret's row and the top row are
    // read.
    wrapMap->measureAround(caret, rowsShown(), rowsShown());
    const qint64 row = caretRow();
    const qint64 top = topRow();
    const int page = fullRowsShown();
    // Scrolls by the least that shows the caret's whole row. With the top at row 10 and a page of
    // 20, caret row 35 scrolls to row 16, which makes 35 the last full row.
    if (row < top)
        scrollToRow(row);
    else if (row >= top + page)
        scrollToRow(row - page + 1);
}

void TextViewState::relayout()
{
    // Layout is put off while the view is hidden or its rows wait for a font. Callers set the
    // width and metrics of the wrap map beforehand, since they are not refreshed here.
    relayoutPending = !q.isVisible() || rowsWaitForFont();
    if (relayoutPending)
        return;
    rowLayouts.setRowsShown(rowsShown());
    measureOnScreen();
    syncScrollBar();
    startIdleMeasuring();
    q.viewport()->update();
}

// --- the widget

TextView::TextView(QWidget *parent)
    : QAbstractScrollArea(parent), d(std::make_unique<TextViewState>(*this))
{
    // A bar that is always there keeps the viewport width, and so the wrapping, independent of how
    // many rows the text has.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // Replaces the placeholder width of 1 that the state was built with. The widget is not visible
    // yet, so the relayout below only marks itself as pending.
    d->wrapMap->setWidth(d->wrapWidth());
    d->relayout();
}

// Defined here because unique_ptr needs the complete TextViewState to delete it, and the header
// only declares that type.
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
    return loadWith([&](TextDocument &document) { return document.load(std::move(bytes)); });
}

bool TextView::load(LoadedText text)
{
    return loadWith([&](TextDocument &document) { return document.load(std::move(text)); });
}

bool TextView::loadWith(const std::function<bool(TextDocument &)> &loadDocument)
{
    // Painting is held back so that the new text, caret and layout appear in one repaint. The
    // resume below runs after a failed load too.
    suspendPainting();
    d->dropComposition();
    const bool loaded = loadDocument(d->document);
    if (loaded) {
        // Both offsets are reset, since syncScrollBar would otherwise work out topOffset again
        // from the old anchor.
        d->topOffset = 0;
        d->topAnchor = 0;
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
    // This call stays out of TextViewState::setSelection because replace passes through that one
    // after each edit.
    d->document.breakTyping();
    d->setSelection(anchor, caret);
}

bool TextView::insertBytes(QByteArrayView bytes)
{
    return d->replace(d->selectionStart(), d->selectionEnd(), bytes, TextDocument::EditKind::Other);
}

bool TextView::replaceBytes(qint64 from, qint64 to, QByteArrayView bytes)
{
    return d->replace(from, to, bytes, TextDocument::EditKind::Other);
}

void TextView::setReadOnly(bool readOnly)
{
    if (readOnly)
        d->dropComposition();
    d->readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
}

bool TextView::isReadOnly() const
{
    return d->readOnly;
}

void TextView::setScrollBarsShown(bool shown)
{
    setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TextView::suspendPainting()
{
    // Suspensions nest: a load inside a caller's own suspension takes the count from 1 to 2 and
    // back, and painting resumes only with the caller's resume. A resume without a suspension does
    // nothing.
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

QRect TextView::characterRect(qint64 offset) const
{
    return d->characterRect(offset);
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
    d->setSelection(range->from, range->to);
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
    // Unlike undo, redo leaves no selection, only the caret after the restored range.
    d->setSelection(range->to, range->to);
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
    // Without a selection the clipboard keeps what it holds.
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setMimeData(ClipboardText::mimeDataFor(selectedBytes()));
}

void TextView::paste()
{
    if (d->readOnly)
        return;
    const QByteArray bytes = ClipboardText::bytesFrom(QGuiApplication::clipboard()->mimeData());
    // Empty bytes passed to insertBytes would delete the selection, so a clipboard with nothing
    // usable must stop here.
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
    // setSelection does not offer the primary selection itself. The view is not scrolled to the
    // caret either, although the caret is now at the end.
    d->offerPrimarySelection();
}

void TextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A change of height alone keeps the wrapping and the row layouts. The width is set even when
    // relayout puts itself off, so that showEvent has only to call relayout.
    if (d->wrapMap->width() != d->wrapWidth()) {
        d->wrapMap->setWidth(d->wrapWidth());
        d->dropLayouts();
    }
    d->relayout();
}

void TextView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (d->relayoutPending)
        d->relayout();
}

void TextView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    if (d->syncingScrollBar)
        return;
    // The bar's value is a row number, not a distance in pixels, so the deltas are not needed. A
    // scroll by the user also sets a new anchor.
    d->topOffset = d->wrapMap->row(verticalScrollBar()->value()).start;
    d->topAnchor = d->topOffset;
    d->measureOnScreen();
    d->syncScrollBar();
    viewport()->update();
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
        // A menu shows the text after a tab in its shortcut column. The action itself gets no
        // shortcut, so it does not compete with the view for the key.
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
        // The clipboard may give no data object at all, hence the null check.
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
    // popup returns while the menu is still open, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(d->caretRect().bottomLeft())
                          : event->globalPos();
    menu->popup(at);
}

void TextView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Set before showCaret, which starts the blinking only in a focused view.
    d->focused = true;
    if (d->relayoutPending)
        d->relayout();
    d->showCaret();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The context menu borrows the focus; the selection stays shown for it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    d->dropComposition();
    d->focused = false;
    d->blinkTimer.stop();
    viewport()->update();
}

void TextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->wrapMap->setMetrics(TextMetrics(font()));
        // The kept row layouts were made with the old font. A new palette changes no positions, so
        // it needs only a repaint.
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
        // A basic timer keeps repeating, so its first tick has to stop it.
        d->tripleClickTimer.stop();
    } else if (event->timerId() == d->dragScrollTimer.timerId()) {
        d->dragScroll();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}
