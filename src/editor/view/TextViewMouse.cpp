// The text view and the mouse: click, drag, shift-click, double and triple
// click, the middle button's paste, and the X11 primary selection that a
// mouse or keyboard selection offers to other programs.
#include "TextView.h"
#include "TextViewState.h"

#include "ClipboardText.h"
#include "TextBoundaries.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

namespace {

// How often a drag outside the viewport scrolls the text a row.
constexpr int dragScrollInterval = 50;

// What the view hands to the X11 primary selection: the bytes are read only
// when another program asks, or copied once before the text changes.
class PrimarySelectionData : public QMimeData
{
public:
    PrimarySelectionData(TextView &view, qint64 from, qint64 to)
        : m_view(&view), m_from(from), m_to(to)
    {
    }

    // Copies the selected bytes while the text still holds them.
    void keepBytes()
    {
        if (!m_kept && m_view)
            m_bytes = m_view->document().bytes(m_from, m_to);
        m_kept = true;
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
        if (!m_kept && !m_view)
            return {};
        const QByteArray bytes = m_kept ? m_bytes : m_view->document().bytes(m_from, m_to);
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
    bool m_kept = false;
    QByteArray m_bytes;
};

} // namespace

void TextViewState::offerPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (anchor == caret || !clipboard->supportsSelection())
        return;
    auto *data = new PrimarySelectionData(q, selectionStart(), selectionEnd());
    clipboard->setMimeData(data, QClipboard::Selection);
    primarySelection = data;
}

void TextViewState::keepPrimarySelection()
{
    if (primarySelection)
        static_cast<PrimarySelectionData *>(primarySelection.data())->keepBytes();
}

// A drag extends the selection to the point by characters, or by whole
// words after a double-click.
void TextViewState::extendMouseSelection()
{
    bool afterWrap = false;
    const qint64 offset = offsetAt(dragPoint, &afterWrap);
    if (mouseSelection != MouseSelection::Words) {
        moveCaret(offset, true, afterWrap);
        return;
    }
    const TextDocument::Range word = TextBoundaries::wordAt(document, offset);
    if (offset < wordAnchorFrom)
        setSelection(wordAnchorTo, word.from);
    else
        setSelection(wordAnchorFrom, std::max(word.to, wordAnchorTo));
}

// While a drag is held outside the viewport, the text scrolls a row at a
// time towards it and the selection follows.
void TextViewState::dragScroll()
{
    const int y = dragPoint.y();
    if (y < 0)
        scrollToRow(topRow() - 1);
    else if (y >= q.viewport()->height())
        scrollToRow(topRow() + 1);
    extendMouseSelection();
}

// --- mouse events

void TextView::mousePressEvent(QMouseEvent *event)
{
    d->commitComposition();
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
        d->setSelection(d->document.lineStart(line), d->document.nextLineStart(offset));
        d->tripleClickTimer.stop();
        d->mouseSelection = TextViewState::MouseSelection::None;
        d->offerPrimarySelection();
        return;
    }
    d->moveCaret(offset, event->modifiers() & Qt::ShiftModifier, afterWrap);
    d->mouseSelection = TextViewState::MouseSelection::Characters;
    d->dragPoint = point;
}

void TextView::mouseMoveEvent(QMouseEvent *event)
{
    if (d->mouseSelection == TextViewState::MouseSelection::None ||
        !(event->buttons() & Qt::LeftButton))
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
    if (d->mouseSelection != TextViewState::MouseSelection::None)
        d->offerPrimarySelection();
    d->mouseSelection = TextViewState::MouseSelection::None;
}

void TextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    bool afterWrap = false;
    const qint64 offset = d->offsetAt(event->position().toPoint(), &afterWrap);
    const TextDocument::Range word = TextBoundaries::wordAt(d->document, offset);
    d->goalX = -1;
    d->document.breakTyping();
    d->setSelection(word.from, word.to);
    d->wordAnchorFrom = word.from;
    d->wordAnchorTo = word.to;
    d->mouseSelection = TextViewState::MouseSelection::Words;
    d->tripleClickPoint = event->position().toPoint();
    d->tripleClickTimer.start(QApplication::doubleClickInterval(), this);
}
