// The script editor control. Text enters the widget only as EditorBytes'
// widget form and leaves it only through EditorBytes::fromDisplay; the
// widget's own plain-text conversions (which turn no-break spaces into spaces
// and separators into line feeds) are never used.
#include "ScriptMemo.h"

#include "EditorBytes.h"
#include "HiddenSelection.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace {

// The exact bytes of a copied selection, beside its text, so that copying and
// pasting or dragging inside the program keeps bytes that are not UTF-8.
const QString bytesFormat = QStringLiteral("application/x-orvo-ide-editor-bytes");
const QString textFormat = QStringLiteral("text/plain");

// A selection handed to the clipboard or a drag. The conversion waits until
// someone asks for the data: on X11 every change of a selection offers it.
class SelectionMimeData : public QMimeData
{
public:
    explicit SelectionMimeData(QString shown) : m_shown(std::move(shown)) {}

    QStringList formats() const override { return {textFormat, bytesFormat}; }

    bool hasFormat(const QString &mimeType) const override
    {
        return mimeType == textFormat || mimeType == bytesFormat;
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (!m_bytesKnown) {
            m_bytes = EditorBytes::fromDisplay(m_shown);
            m_bytesKnown = true;
        }
        if (mimeType == bytesFormat)
            return m_bytes;
        if (mimeType == textFormat)
            return EditorBytes::toExternalText(m_bytes);
        return {};
    }

private:
    QString m_shown;
    mutable QByteArray m_bytes;
    mutable bool m_bytesKnown = false;
};

// Whether the widget would take the key's text as typing. This follows Qt's
// own rule for text edits, so that text which has to be mapped is accepted or
// ignored exactly as it would be without the mapping.
bool isTyping(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse || first == u'\t' ||
           (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

// Hands the raw text of the document (U+2029 between blocks) to the sink in
// pieces of a few thousand characters: a copy of the whole text in one string
// would take twice the memory of its bytes again. A piece never ends inside a
// surrogate pair or between CR and LF, so that each maps to bytes on its own.
template <typename Sink> void forEachPiece(QTextDocument &document, Sink sink)
{
    // Small enough for the allocator to reuse the memory of the last piece.
    constexpr int pieceLength = 16384;
    const int end = document.characterCount() - 1; // without the final separator
    QTextCursor cursor(&document);
    int position = 0;
    while (position < end) {
        int pieceEnd = std::min(position + pieceLength, end);
        cursor.setPosition(position);
        cursor.setPosition(pieceEnd, QTextCursor::KeepAnchor);
        QString piece = cursor.selectedText();
        if (pieceEnd < end && piece.size() > 1 &&
            (piece.back().isHighSurrogate() || piece.back() == u'\r')) {
            piece.chop(1);
            --pieceEnd;
        }
        sink(QStringView(piece));
        position = pieceEnd;
    }
}

// Qt's word wrap looks for a word boundary from the start of each screen line
// up to the end of the word, so that a word of n characters costs time growing
// with n squared: one line of 10 MB without a blank would hold the window for
// many minutes. A text with a word this long is wrapped at any character
// instead, which keeps the work in proportion to the text.
constexpr qsizetype longestWordWrappedAtBoundaries = 10000;

bool hasOverlongWord(QStringView text)
{
    qsizetype word = 0;
    for (const QChar character : text) {
        word = character.isSpace() ? 0 : word + 1;
        if (word > longestWordWrappedAtBoundaries)
            return true;
    }
    return false;
}

// The characters of the word that ends at position, at most one more than the
// longest word wrapped at boundaries.
QString wordBefore(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    const QString text = block.text();
    const qsizetype end = position - block.position();
    qsizetype start = end;
    while (start > 0 && end - start <= longestWordWrappedAtBoundaries && !text[start - 1].isSpace())
        --start;
    return text.mid(start, end - start);
}

// The same for the word that starts at position.
QString wordAfter(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    const QString text = block.text();
    const qsizetype start = position - block.position();
    qsizetype end = start;
    while (end < text.size() && end - start <= longestWordWrappedAtBoundaries &&
           !text[end].isSpace())
        ++end;
    return text.mid(start, end - start);
}

// Whether replacing the characters from..to with the inserted text makes a word
// too long to wrap at boundaries, such as typing on at the end of a long word
// or deleting the blank between two of them.
bool editMakesOverlongWord(const QTextDocument &document, int from, int to, QStringView inserted)
{
    const int last = document.characterCount() - 1;
    from = std::clamp(from, 0, last);
    to = std::clamp(to, from, last);
    return hasOverlongWord(wordBefore(document, from) + inserted.toString() +
                           wordAfter(document, to));
}

} // namespace

ScriptMemo::ScriptMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    hideSelectionWhenUnfocused(this);
    connect(this, &QPlainTextEdit::textChanged, this, &ScriptMemo::forgetText);
}

void ScriptMemo::forgetText()
{
    m_text = QByteArray();
    m_textKnown = false;
    m_textLengthKnown = false;
}

qsizetype ScriptMemo::textLength() const
{
    if (m_textKnown)
        return m_text.size();
    if (!m_textLengthKnown) {
        qsizetype length = 0;
        forEachPiece(*document(),
                     [&length](QStringView piece) { length += EditorBytes::byteLength(piece); });
        m_textLength = length;
        m_textLengthKnown = true;
    }
    return m_textLength;
}

QByteArray ScriptMemo::text() const
{
    if (m_textKnown)
        return m_text;
    // Room for the common case, one byte per character and two per line
    // break, so that the bytes of a large text are rarely moved as they grow.
    QByteArray bytes;
    bytes.reserve(qsizetype(document()->characterCount()) + document()->blockCount());
    forEachPiece(*document(),
                 [&bytes](QStringView piece) { bytes += EditorBytes::fromDisplay(piece); });
    m_text = bytes;
    m_textKnown = true;
    return bytes;
}

bool ScriptMemo::setText(QByteArrayView bytes)
{
    return replaceText(bytes, nullptr);
}

bool ScriptMemo::setLoadedText(const QByteArray &bytes)
{
    return replaceText(bytes, &bytes);
}

bool ScriptMemo::replaceText(QByteArrayView bytes, const QByteArray *kept)
{
    if (bytes.size() > maxTextLength)
        return false;
    // Document positions are ints and a document holds one character more than
    // its text. No text maps to more units than it has bytes, so only a text of
    // the very largest size needs counting.
    constexpr qsizetype maxDisplayLength = std::numeric_limits<int>::max() - 1;
    if (bytes.size() > maxDisplayLength && EditorBytes::displayLength(bytes) > maxDisplayLength)
        return false;
    bool onlyCrLfBreaks = false;
    const QString shown = EditorBytes::toDisplay(bytes, &onlyCrLfBreaks);
    const QTextOption::WrapMode wrap = hasOverlongWord(shown)
                                           ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (wrap != wordWrapMode()) {
        // A new mode lays out the text that is there again, so it goes first.
        QPlainTextEdit::setPlainText(QString());
        setWordWrapMode(wrap);
    }
    QPlainTextEdit::setPlainText(shown);
    forgetText();
    // Other line breaks come back as CR LF, so only such bytes are the text.
    if (kept && onlyCrLfBreaks) {
        m_text = *kept;
        m_textKnown = true;
    }
    return true;
}

void ScriptMemo::suspendRepaint()
{
    if (m_repaintSuspensions++ == 0)
        setUpdatesEnabled(false);
}

void ScriptMemo::resumeRepaint()
{
    if (m_repaintSuspensions == 0 || --m_repaintSuspensions > 0)
        return;
    setUpdatesEnabled(true);
    viewport()->update();
}

void ScriptMemo::notifyTextChanged()
{
    emit changed();
}

void ScriptMemo::keyPressEvent(QKeyEvent *event)
{
    // Qt puts a line separator (U+2028) inside the line for Shift+Return and
    // ignores Ctrl+Return. The editor text knows one kind of line break only,
    // so every Return or Enter starts a new line as the plain key does.
    const int key = event->key();
    const bool returnKey = (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                           !(event->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
    if (returnKey || event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent plainReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier,
                              QStringLiteral("\r"), event->isAutoRepeat(), event->count());
        QPlainTextEdit::keyPressEvent(&plainReturn);
        event->setAccepted(plainReturn.isAccepted());
        return;
    }
    // Tab only moves the focus; when there is nowhere to move it, the key is
    // still no character of the text.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        event->ignore();
        return;
    }
    wrapAnywhereBeforeOverlongWord(*event);
    if (insertTypedText(event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

// Qt lays the changed line out again before anyone hears of the change, so a
// word that an edit makes overlong must switch the wrap mode before the edit.
void ScriptMemo::wrapAnywhereBeforeOverlongWord(const QKeyEvent &event)
{
    if (wordWrapMode() == QTextOption::WrapAnywhere || isReadOnly())
        return;
    const QTextCursor cursor = textCursor();
    int from = cursor.selectionStart();
    int to = cursor.selectionEnd();
    QString inserted;
    if (event.matches(QKeySequence::Delete) || event.matches(QKeySequence::Backspace) ||
        event.matches(QKeySequence::Cut) || event.key() == Qt::Key_Backspace ||
        event.key() == Qt::Key_Delete) {
        // Without a selection one character goes, on either side.
        if (from == to) {
            from -= 1;
            to += 1;
        }
    } else if (isTyping(event)) {
        inserted = event.text();
    } else {
        return;
    }
    if (editMakesOverlongWord(*document(), from, to, inserted))
        setWordWrapMode(QTextOption::WrapAnywhere);
}

bool ScriptMemo::insertTypedText(QKeyEvent *event)
{
    const QString typed = event->text();
    if (typed.isEmpty() || isReadOnly())
        return false;
    const QString shown = EditorBytes::fromUserText(typed);
    if (shown == typed || !isTyping(*event))
        return false;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    if (overwriteMode() && !cursor.hasSelection() && !cursor.atBlockEnd())
        cursor.deleteChar();
    cursor.insertText(shown);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    event->accept();
    return true;
}

void ScriptMemo::inputMethodEvent(QInputMethodEvent *event)
{
    const QString committed = event->commitString();
    const QString shown = EditorBytes::fromUserText(committed);
    const QTextCursor cursor = textCursor();
    if (!shown.isEmpty() && wordWrapMode() != QTextOption::WrapAnywhere &&
        editMakesOverlongWord(*document(), cursor.selectionStart(), cursor.selectionEnd(), shown))
        setWordWrapMode(QTextOption::WrapAnywhere);
    if (shown == committed) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent mapped(event->preeditString(), event->attributes());
    mapped.setCommitString(shown, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&mapped);
    event->setAccepted(mapped.isAccepted());
}

QMimeData *ScriptMemo::createMimeDataFromSelection() const
{
    return new SelectionMimeData(textCursor().selectedText());
}

bool ScriptMemo::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasFormat(bytesFormat) || (source->hasText() && !source->text().isEmpty());
}

void ScriptMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source || isReadOnly())
        return;
    QByteArray bytes;
    if (source->hasFormat(bytesFormat))
        bytes = source->data(bytesFormat);
    else if (source->hasText())
        bytes = source->text().toUtf8();
    else
        return;
    QMimeData shown;
    shown.setText(EditorBytes::toDisplay(bytes));
    const QTextCursor cursor = textCursor();
    if (wordWrapMode() != QTextOption::WrapAnywhere &&
        editMakesOverlongWord(*document(), cursor.selectionStart(), cursor.selectionEnd(),
                              shown.text()))
        setWordWrapMode(QTextOption::WrapAnywhere);
    QPlainTextEdit::insertFromMimeData(&shown);
}

void ScriptMemo::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    markPlaceholders(event->rect());
}

void ScriptMemo::markPlaceholders(const QRect &area)
{
    // Placeholders are framed over the glyph the font gives them, for the
    // visible lines only, so a large document costs nothing more when loaded.
    QPainter painter(viewport());
    painter.setPen(QColor(200, 90, 0));
    const QColor fill(255, 140, 0, 90);
    const QPointF offset = contentOffset();
    QTextCursor reader(document());
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > area.bottom())
            break;
        if (!block.isVisible() || bounds.bottom() < area.top())
            continue;
        const QTextLayout *layout = block.layout();
        const QPointF origin = bounds.topLeft() + layout->position();
        // A single block can hold a whole file in millions of lines.
        int first = 0;
        int last = layout->lineCount();
        while (first < last) {
            const int middle = first + (last - first) / 2;
            if (origin.y() + layout->lineAt(middle).rect().bottom() < area.top())
                first = middle + 1;
            else
                last = middle;
        }
        for (int index = first; index < layout->lineCount(); ++index) {
            const QTextLine line = layout->lineAt(index);
            const qreal top = origin.y() + line.y();
            if (top > area.bottom())
                break;
            const int start = line.textStart();
            reader.setPosition(block.position() + start);
            reader.setPosition(block.position() + start + line.textLength(),
                               QTextCursor::KeepAnchor);
            const QString text = reader.selectedText();
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (!EditorBytes::isPlaceholderAt(text, i))
                    continue;
                const qreal left = line.cursorToX(start + int(i));
                const qreal right = line.cursorToX(start + int(i) + 1);
                const QRectF box(origin.x() + qMin(left, right), top, qAbs(right - left),
                                 line.height());
                painter.fillRect(box, fill);
                painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
    }
}
