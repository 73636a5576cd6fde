// Input methods in the text view: the composition shown at the caret and
// kept out of the document, a commit as one undo step, and the answers an
// input method asks for. The surrounding text is a bounded window of the
// caret's line, never the whole line, so that composing in a line of
// megabytes costs what it costs in a short one.
#include "ClipboardText.h"
#include "TextView.h"
#include "TextViewState.h"
#include "Utf16Text.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

#include <algorithm>

namespace {

// The most UTF-16 units of surrounding text an input method is given; Qt's
// text widgets give about this much before the caret too.
constexpr qint64 surroundingLimit = 1000;
// The most UTF-16 units an input method gets when it asks for a length.
constexpr qint64 argumentLimit = 1 << 16;

// The window of the caret's line that an input method sees, in UTF-16
// positions over the whole text: up to half the limit before the caret and
// the rest after it, never across a line break.
struct Surrounding
{
    qint64 start = 0;
    qint64 end = 0;
    qint64 firstByte = 0;
    qint64 lastByte = 0;
};

// The end of the offset's line, before its line break.
qint64 lineEndOf(const TextDocument &document, qint64 offset)
{
    if (document.lineOf(offset) + 1 >= document.lineCount())
        return document.length();
    const qint64 next = document.nextLineStart(offset);
    return document.isCrLfAt(next - 2) ? next - 2 : next - 1;
}

Surrounding surroundingOf(const TextDocument &document, qint64 caret)
{
    const qint64 line = document.lineOf(caret);
    const qint64 lineStart = document.lineStart(line);
    const qint64 lineEnd = lineEndOf(document, caret);
    const qint64 position = document.utf16Of(caret);
    const qint64 available = document.utf16Of(lineStart);
    const qint64 availableEnd = document.utf16Of(lineEnd);
    const qint64 after =
        std::min(availableEnd - position,
                 surroundingLimit - std::min(position - available, surroundingLimit / 2));
    const qint64 before = std::min(position - available, surroundingLimit - after);
    // Whole characters only: a pair cut at an edge would be half a character.
    Surrounding window;
    window.firstByte = Utf16Text::characterAfter(document, position - before);
    window.lastByte =
        std::max(window.firstByte, Utf16Text::characterBefore(document, position + after));
    window.start = document.utf16Of(window.firstByte);
    window.end = document.utf16Of(window.lastByte);
    return window;
}

} // namespace

// As Qt's own text controls do: the input method commits what it holds,
// usually at once; whatever it leaves is no longer drawn.
void TextViewState::commitComposition()
{
    if (preedit.isEmpty())
        return;
    QGuiApplication::inputMethod()->commit();
    clearComposition();
}

void TextViewState::dropComposition()
{
    if (preedit.isEmpty())
        return;
    QGuiApplication::inputMethod()->reset();
    clearComposition();
}

void TextViewState::clearComposition()
{
    if (preedit.isEmpty())
        return;
    preedit.clear();
    preeditCursor = 0;
    preeditLayout.reset();
    q.viewport()->update();
}

void TextView::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly()) {
        d->preedit.clear();
        event->ignore();
        return;
    }
    TextDocument &text = document();
    // The input method counts selection attributes from the window it was
    // last given, around the caret as it is before this event.
    const qint64 windowStart = surroundingOf(text, caret()).start;

    const bool plainCommit = !event->commitString().isEmpty() && event->replacementStart() == 0 &&
                             event->replacementLength() == 0 && !hasSelection();
    if (plainCommit) {
        // Input methods that commit a character at a time (pinyin, kana)
        // type: consecutive commits join one undo step, as keys do.
        d->replace(caret(), caret(), ClipboardText::fromExternalText(event->commitString()),
                   TextDocument::EditKind::Typing);
    } else if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        text.beginStep();
        if (hasSelection())
            deleteSelection();
        const qint64 position = text.utf16Of(caret()) + event->replacementStart();
        const TextDocument::Range range =
            Utf16Text::byteRange(text, position, position + event->replacementLength());
        replaceBytes(range.from, range.to, ClipboardText::fromExternalText(event->commitString()));
        text.endStep();
    }

    const QString preedit = event->preeditString();
    int preeditCursor = int(preedit.size());
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preeditCursor = std::clamp(attribute.start, 0, int(preedit.size()));
        } else if (attribute.type == QInputMethodEvent::Selection) {
            const qint64 anchor = windowStart + attribute.start;
            setSelection(Utf16Text::characterBefore(text, anchor),
                         Utf16Text::characterBefore(text, anchor + attribute.length));
        }
    }
    d->preedit = preedit;
    d->preeditCursor = preeditCursor;
    ensureCaretVisible();
    viewport()->update();
    updateMicroFocus();
    event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const
{
    const bool before = query == Qt::ImTextBeforeCursor;
    if ((!before && query != Qt::ImTextAfterCursor) || !argument.isValid())
        return inputMethodQuery(query);
    // As many units as asked for, up to the caret's line's edge, and never
    // more than a bounded stretch: whole characters only.
    const TextDocument &text = document();
    const qint64 wanted = std::clamp<qint64>(argument.toLongLong(), 0, argumentLimit);
    const qint64 position = text.utf16Of(caret());
    if (before) {
        const qint64 lineStart = text.lineStart(text.lineOf(caret()));
        const qint64 from = std::max(text.utf16Of(lineStart), position - wanted);
        return Utf16Text::readableText(text, Utf16Text::characterAfter(text, from), caret());
    }
    const qint64 to = std::min(text.utf16Of(lineEndOf(text, caret())), position + wanted);
    return Utf16Text::readableText(text, caret(),
                                   std::max(caret(), Utf16Text::characterBefore(text, to)));
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const TextDocument &text = document();
    const auto surrounding = [&] { return surroundingOf(text, caret()); };
    const auto windowPosition = [&](qint64 offset) {
        const Surrounding window = surrounding();
        return int(std::clamp(text.utf16Of(offset), window.start, window.end) - window.start);
    };
    const auto windowText = [&](qint64 from, qint64 to) {
        return Utf16Text::readableText(text, from, to);
    };
    switch (query) {
    // Qt's text widgets take no input method while read-only.
    case Qt::ImEnabled:
        return isEnabled() && !isReadOnly();
    case Qt::ImReadOnly:
        return isReadOnly();
    case Qt::ImHints:
        return int(inputMethodHints() | Qt::ImhMultiLine);
    case Qt::ImFont:
        return metrics().font();
    case Qt::ImCursorRectangle: {
        // The candidate window opens beside this rectangle: it is kept in
        // the viewport, also where the composition runs past a row's end.
        const QRect area = viewport()->rect();
        QRect caret = caretRect();
        caret.moveLeft(std::clamp(caret.left(), area.left(), area.right() - caret.width() + 1));
        caret.moveTop(std::clamp(caret.top(), area.top(), area.bottom() - caret.height() + 1));
        return QRectF(caret.translated(viewport()->pos()));
    }
    case Qt::ImAnchorRectangle: {
        const QRect anchorRect = characterRect(anchor());
        const QRect rect = hasSelection()
                               ? QRect(anchorRect.topLeft(), QSize(1, anchorRect.height()))
                               : caretRect();
        return QRectF(rect.translated(viewport()->pos()));
    }
    case Qt::ImInputItemClipRectangle:
        return QRectF(viewport()->geometry());
    case Qt::ImCursorPosition:
        return windowPosition(caret());
    case Qt::ImAnchorPosition:
        return windowPosition(anchor());
    case Qt::ImAbsolutePosition:
        return text.utf16Of(caret());
    case Qt::ImSurroundingText: {
        const Surrounding window = surrounding();
        return windowText(window.firstByte, window.lastByte);
    }
    case Qt::ImTextBeforeCursor:
        return windowText(surrounding().firstByte, caret());
    case Qt::ImTextAfterCursor:
        return windowText(caret(), surrounding().lastByte);
    case Qt::ImCurrentSelection: {
        // As much of the selection as of the surrounding text.
        const qint64 start = selectionStart();
        const qint64 end =
            Utf16Text::byteRange(text, text.utf16Of(start), text.utf16Of(start) + surroundingLimit)
                .to;
        return windowText(start, std::min(end, selectionEnd()));
    }
    // The capacity counts bytes; no text holds more characters than that.
    case Qt::ImMaximumTextLength:
        return int(TextDocument::capacity);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
