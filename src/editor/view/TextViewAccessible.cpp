// Screen reader access to the text view. Every answer comes from the
// document's O(log n) conversions, the view's public geometry and a bounded
// stretch of text around the position asked for, so a reader costs the same
// over 100 MB as over a line. The events that report changes are sent by
// the view itself (AccessibleTextEvents).
#include "TextViewAccessible.h"

#include "ClipboardText.h"
#include "TextView.h"
#include "Utf16Text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace TextViewAccessibility {

namespace {

using Utf16Text::characterAfter;
using Utf16Text::characterBefore;
using Utf16Text::readableText;

// The most text one answer builds: a range asked for, or the whole text.
constexpr qint64 rangeLimit = 1 << 20;
// The most of the text given as the accessible value, which bridges read
// casually; the text interface reads the rest.
constexpr qint64 valueLimit = 1 << 16;
// How far around a position characters, words and sentences are looked for.
constexpr qint64 boundaryContext = 512;
// A line longer than this is read as paragraphs of this many units.
constexpr qint64 paragraphLimit = 1 << 16;

// A stretch of the text in UTF-16 positions, from..to; none when from is -1.
struct Utf16Range
{
    qint64 from = -1;
    qint64 to = -1;
    bool exists() const { return from >= 0; }
};

// What a screen reader finds where, the way Qt's own text widgets answer,
// over a bounded stretch around each position asked for.
class TextReader
{
public:
    explicit TextReader(TextView &view) : view(view), document(view.document()) {}

    qint64 count() const { return document.utf16Length(); }

    // The exact units from..to of the readable text, also when a position
    // falls between the two units of a pair.
    QString text(qint64 from, qint64 to) const
    {
        from = std::clamp<qint64>(from, 0, count());
        to = std::clamp<qint64>(to, from, std::min(count(), from + rangeLimit));
        const qint64 first = document.offsetOfUtf16(from);
        qint64 last = document.offsetOfUtf16(to);
        if (document.utf16Of(last) < to)
            last = document.offsetOfUtf16(to + 1);
        const QString whole = readableText(document, first, last);
        return whole.mid(from - document.utf16Of(first), to - from);
    }

    QString text(const Utf16Range &range) const
    {
        return range.exists() ? text(range.from, range.to) : QString();
    }

    Utf16Range at(qint64 position, QAccessible::TextBoundaryType type) const
    {
        if (position < 0 || position > count())
            return {};
        switch (type) {
        case QAccessible::CharBoundary:
            if (position == count())
                return {};
            return boundaries(position, QTextBoundaryFinder::Grapheme);
        case QAccessible::WordBoundary:
            return boundaries(position, QTextBoundaryFinder::Word);
        case QAccessible::SentenceBoundary:
            return boundaries(position, QTextBoundaryFinder::Sentence);
        case QAccessible::LineBoundary:
            return row(view.wrapMap().rowOf(characterBefore(document, position)));
        case QAccessible::ParagraphBoundary:
            return paragraph(position);
        case QAccessible::NoBoundary:
            return {0, std::min(count(), rangeLimit)};
        }
        return {};
    }

    Utf16Range before(qint64 position, QAccessible::TextBoundaryType type) const
    {
        if (position < 0 || position > count() || type == QAccessible::NoBoundary)
            return {};
        if (type == QAccessible::LineBoundary) {
            const qint64 current = view.wrapMap().rowOf(characterBefore(document, position));
            return current > 0 ? row(current - 1) : Utf16Range{};
        }
        const Utf16Range current = at(position, type);
        const qint64 end = current.exists() ? current.from : position;
        return end > 0 ? at(end - 1, type) : Utf16Range{};
    }

    Utf16Range after(qint64 position, QAccessible::TextBoundaryType type) const
    {
        if (position < 0 || position >= count() || type == QAccessible::NoBoundary)
            return {};
        if (type == QAccessible::LineBoundary) {
            WrapMap &map = view.wrapMap();
            const qint64 next = map.rowOf(characterBefore(document, position)) + 1;
            return next < map.rowCount() ? nonEmpty(row(next)) : Utf16Range{};
        }
        const Utf16Range current = at(position, type);
        if (!current.exists() || current.to >= count())
            return {};
        return nonEmpty(at(current.to, type));
    }

private:
    static Utf16Range nonEmpty(const Utf16Range &range)
    {
        return range.from < range.to ? range : Utf16Range{};
    }

    // A screen row: its text and its line break if it has one.
    Utf16Range row(qint64 number) const
    {
        const WrapMap::Row row = view.wrapMap().row(number);
        return {document.utf16Of(row.start), document.utf16Of(row.next)};
    }

    // The bytes of the line that holds the offset, its break included.
    std::pair<qint64, qint64> lineBytes(qint64 offset) const
    {
        return {document.lineStart(document.lineOf(offset)), document.nextLineStart(offset)};
    }

    // The line, or in a line too long to read at once the slice of it that
    // holds the position: slices start at fixed distances from the line's
    // start, so that reading on from one slice finds the next.
    Utf16Range paragraph(qint64 position) const
    {
        const auto [first, next] = lineBytes(characterBefore(document, position));
        const qint64 start = document.utf16Of(first);
        const qint64 end = document.utf16Of(next);
        if (end - start <= paragraphLimit)
            return {start, end};
        const qint64 sliceStart = start + (position - start) / paragraphLimit * paragraphLimit;
        const qint64 sliceEnd = std::min(sliceStart + paragraphLimit, end);
        return {document.utf16Of(characterBefore(document, sliceStart)),
                document.utf16Of(characterBefore(document, sliceEnd))};
    }

    // The item of the kind around the position, found as Qt's text widgets
    // find it, in the text of its line up to boundaryContext units away.
    Utf16Range boundaries(qint64 position, QTextBoundaryFinder::BoundaryType type) const
    {
        const auto [first, next] = lineBytes(characterBefore(document, position));
        const qint64 from =
            characterAfter(document, std::max(document.utf16Of(first), position - boundaryContext));
        const qint64 to =
            characterBefore(document, std::min(document.utf16Of(next), position + boundaryContext));
        const qint64 origin = document.utf16Of(from);
        const QString window = readableText(document, from, std::max(from, to));
        QTextBoundaryFinder finder(type, window);
        finder.setPosition(int(std::clamp<qint64>(position - origin, 0, window.size())));
        const auto isItemBoundary = [&finder] {
            return finder.boundaryReasons() &
                   (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
        };
        while (!isItemBoundary() && finder.toPreviousBoundary() > 0) {
        }
        const qint64 start = std::max<qsizetype>(finder.position(), 0);
        while (finder.toNextBoundary() >= 0 && finder.position() < window.size() &&
               !isItemBoundary()) {
        }
        const qint64 end = finder.position() < 0 ? window.size() : finder.position();
        return {origin + start, origin + std::max(start, end)};
    }

    TextView &view;
    const TextDocument &document;
};

// The view to a screen reader: a QAccessibleWidget for the name, the focus
// and the tree, with the text and editing interfaces over the document.
class TextViewInterface : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    explicit TextViewInterface(TextView *view) : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const bool readOnly = view()->isReadOnly();
        state.readOnly = readOnly;
        state.editable = !readOnly;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // The value is the text when it is short; a longer text gives its start,
    // since bridges ask for the value casually and a screen reader reads a
    // long text through the text interface in pieces.
    QString text(QAccessible::Text type) const override
    {
        if (type != QAccessible::Value)
            return QAccessibleWidget::text(type);
        return reader().text(0, valueLimit);
    }

    // --- QAccessibleTextInterface
    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (index != 0 || !view()->hasSelection())
            return;
        const TextDocument &document = view()->document();
        *startOffset = int(document.utf16Of(view()->selectionStart()));
        *endOffset = int(document.utf16Of(view()->selectionEnd()));
    }

    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }

    // The view has one selection, which a new one replaces.
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int index) override
    {
        if (index == 0)
            view()->setCaret(view()->caret());
    }

    void setSelection(int index, int startOffset, int endOffset) override
    {
        if (index != 0)
            return;
        const TextDocument &document = view()->document();
        view()->setSelection(characterBefore(document, startOffset),
                             characterBefore(document, endOffset));
    }

    int cursorPosition() const override { return int(view()->document().utf16Of(view()->caret())); }

    void setCursorPosition(int position) override
    {
        view()->setCaret(characterBefore(view()->document(), position));
    }

    QString text(int startOffset, int endOffset) const override
    {
        return reader().text(startOffset, endOffset);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        return answer(reader().before(resolved(offset), type), startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        return answer(reader().after(resolved(offset), type), startOffset, endOffset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return answer(reader().at(resolved(offset), type), startOffset, endOffset);
    }

    int characterCount() const override { return int(view()->document().utf16Length()); }

    QRect characterRect(int offset) const override
    {
        const qint64 byte = characterBefore(view()->document(), offset);
        const QRect rect = view()->characterRect(byte);
        if (rect.isNull())
            return {};
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }

    // The character under the point, or -1 where there is none.
    int offsetAtPoint(const QPoint &point) const override
    {
        QWidget *viewport = view()->viewport();
        const QPoint local = viewport->mapFromGlobal(point);
        if (!viewport->rect().contains(local))
            return -1;
        const TextDocument &document = view()->document();
        qint64 offset = view()->offsetAt(local);
        // offsetAt answers where a click puts the caret: before the
        // character under the point, or after it when the point lies on the
        // character's far half.
        if (offset > 0) {
            const qint64 previous = document.characterStart(offset - 1);
            if (view()->characterRect(previous).contains(local))
                offset = previous;
        }
        return int(document.utf16Of(offset));
    }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Q_UNUSED(endIndex);
        const qint64 byte = characterBefore(view()->document(), startIndex);
        if (!view()->viewport()->rect().contains(view()->characterRect(byte)))
            view()->scrollToOffset(byte);
    }

    // The text has no attributes of its own: one font, one colour.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

    // --- QAccessibleEditableTextInterface: each edit is one undo step, and
    // nothing changes in read-only mode.
    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }

    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }

    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        const TextDocument::Range range = Utf16Text::byteRange(
            view()->document(), std::min(startOffset, endOffset), std::max(startOffset, endOffset));
        view()->replaceBytes(range.from, range.to, ClipboardText::fromExternalText(text));
    }

private:
    TextView *view() const { return static_cast<TextView *>(object()); }
    TextReader reader() const { return TextReader(*view()); }

    // -1 stands for the end of the text, as in Qt's own text interfaces.
    int resolved(int offset) const { return offset == -1 ? characterCount() : offset; }

    QString answer(const Utf16Range &range, int *startOffset, int *endOffset) const
    {
        *startOffset = int(range.from);
        *endOffset = int(range.to);
        return reader().text(range);
    }
};

QAccessibleInterface *createInterface(const QString &className, QObject *object)
{
    Q_UNUSED(className);
    if (auto *view = qobject_cast<TextView *>(object))
        return new TextViewInterface(view);
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace TextViewAccessibility
