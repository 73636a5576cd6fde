// The text view's keys: which key does what, by the desktop's key bindings
// and the edit control keys they may leave out, and where each motion takes
// the caret.
#include "TextView.h"
#include "TextViewState.h"

#include "TextBoundaries.h"

#include <QKeyEvent>
#include <QTextBoundaryFinder>
#include <QTextLine>

#include <algorithm>

namespace {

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

} // namespace

// --- caret motion

void TextViewState::move(CaretMotion motion, bool select)
{
    if (motion != Motion::Up && motion != Motion::Down && motion != Motion::PageUp &&
        motion != Motion::PageDown)
        goalX = -1;
    const bool collapse = !select && anchor != caret;
    switch (motion) {
    case Motion::Left:
    case Motion::Right: {
        const bool toRight = motion == Motion::Right;
        if (collapse) {
            // A selection gives way to its end on the side the key points
            // to on screen, which in a right-to-left line is its logical end
            // for Left.
            const bool startOnLeft = !rowLayouts.isRightToLeft(caret);
            moveCaret(toRight == startOnLeft ? selectionEnd() : selectionStart(), select);
        } else {
            const qint64 target = horizontalTarget(toRight);
            moveCaret(target, select, target == caret && caretAfterWrap);
        }
        break;
    }
    case Motion::WordLeft:
    case Motion::WordRight: {
        // In a right-to-left line the word on the left is the next one.
        const bool forward = (motion == Motion::WordRight) != rowLayouts.isRightToLeft(caret);
        moveCaret(forward ? TextBoundaries::nextWord(document, caret)
                          : TextBoundaries::previousWord(document, caret),
                  select);
        break;
    }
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

// A byte that is no text, a control character and a line or paragraph
// separator are characters of their own, which nothing combines with; but the
// placeholder a row draws for them is one that Qt's layout joins with the
// marks after it, so that its visual step from one side of such a pair to the
// other skips the place between them, where Backspace and Delete stop. Within
// such a step over one of Qt's clusters the caret stops there too.
qint64 TextViewState::withinPlaceholderCluster(qint64 from, qint64 to) const
{
    if (to > from) {
        const qint64 next = TextBoundaries::nextCharacter(document, from);
        return next < to && TextBoundaries::previousCharacter(document, to) == next ? next : to;
    }
    const qint64 previous = TextBoundaries::previousCharacter(document, from);
    return previous > to && TextBoundaries::nextCharacter(document, to) == previous ? previous : to;
}

qint64 TextViewState::horizontalTarget(bool toRight)
{
    const auto step = [toRight](const QTextLayout &layout, int position) {
        return toRight ? layout.rightCursorPosition(position) : layout.leftCursorPosition(position);
    };
    const qint64 rowNumber = caretRow();
    const WrapMap::Row row = wrapMap->row(rowNumber);
    bool rightToLeft = false;
    {
        const RowLayoutCache::LaidOutRow &laid = rowLayouts.laidOut(row);
        const int position = laid.text.positionOfByte[size_t(
            std::clamp<qint64>(caret - row.start, 0, row.end - row.start))];
        int moved = step(*laid.layout, position);
        // Qt's visual steps may stop between a letter and its marks (Arabic,
        // Hebrew points); the caret goes on to the cluster's edge.
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, laid.text.text);
        for (int guard = 0; moved != position && guard < 64; ++guard) {
            clusters.setPosition(moved);
            const int further = step(*laid.layout, moved);
            if (clusters.isAtBoundary() || further == moved)
                break;
            moved = further;
        }
        if (moved != position) {
            const qint64 from = row.start + laid.text.byteOfPosition[size_t(position)];
            const qint64 to = row.start + laid.text.byteOfPosition[size_t(moved)];
            clusters.setPosition(std::min(position, moved));
            const bool oneCluster = clusters.toNextBoundary() >= std::max(position, moved);
            return oneCluster ? withinPlaceholderCluster(from, to) : to;
        }
        rightToLeft = laid.rightToLeft;
    }

    // At the row's edge on screen the caret goes on to the next row when
    // the key points the way the line reads, and back to the row before
    // when it points against it.
    const bool forward = toRight != rightToLeft;
    const qint64 otherNumber = rowNumber + (forward ? 1 : -1);
    if (otherNumber < 0 || otherNumber >= wrapMap->rowCount())
        return caret;
    const WrapMap::Row other = wrapMap->row(otherNumber);
    const WrapMap::Row &upper = forward ? row : other;
    if (upper.end != upper.next) {
        // Across a line break, to the start of the next line or the end of
        // the one before, whichever way each of them reads.
        return forward ? other.start : other.end;
    }
    // Within a line the caret enters the other row at its edge on the side
    // it comes from, as Qt's own layouts of a wrapped paragraph do. The
    // wrap's offset is both the end of one row and the start of the next:
    // it is passed over once, not twice.
    const RowLayoutCache::LaidOutRow &laid = rowLayouts.laidOut(other);
    const QTextLine line = laid.layout->lineAt(0);
    const int last = int(laid.text.text.size());
    int position = 0;
    if (line.isValid()) {
        const qreal left = std::min({qreal(0), line.cursorToX(0), line.cursorToX(last)});
        const qreal right = std::max({line.width(), line.cursorToX(0), line.cursorToX(last)});
        position = line.xToCursor(toRight ? left - 1 : right + 1);
    }
    position = std::clamp(position, 0, last);
    qint64 target = other.start + laid.text.byteOfPosition[size_t(position)];
    if (target == caret) {
        position = std::clamp(step(*laid.layout, position), 0, last);
        target = other.start + laid.text.byteOfPosition[size_t(position)];
    }
    return target;
}

void TextViewState::moveVertically(qint64 rows, bool select)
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

// --- key events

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
        d->replace(selected ? from : TextBoundaries::backspaceStart(d->document, from), to, {},
                   selected ? Kind::Other : Kind::Erasing);
        break;
    case Command::Delete:
        d->replace(from, selected ? to : TextBoundaries::nextCharacter(d->document, to), {},
                   selected ? Kind::Other : Kind::Erasing);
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
