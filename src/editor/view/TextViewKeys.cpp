// The text view's keys: which key does what, by the desktop's key bindings
// and the edit control keys they may leave out, and where each motion takes
// the caret.
#include "TextView.h"
#include "TextViewState.h"

#include "TextBoundaries.h"

#include <QKeyEvent>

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
