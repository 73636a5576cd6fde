// Screen reader access to the text view. Every answer comes from the
// document's O(log n) conversions and a bounded stretch of text around the
// position asked for, so a reader costs the same over 100 MB as over a line.
#include "TextViewAccessible.h"

#include "TextBoundaries.h"
#include "TextViewPrivate.h"

#include <text/Utf8.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <utility>

// The one way from the accessibility code into the view's state.
struct TextViewAccess
{
    static TextView::Impl &impl(TextView &view) { return *view.d; }
};

namespace TextViewAccessibility {

namespace {

// The most text one answer builds: a range asked for, or the whole text.
constexpr qint64 rangeLimit = 1 << 20;
// The most of the text given as the accessible value, which bridges read
// casually; the text interface reads the rest.
constexpr qint64 valueLimit = 1 << 16;
// The most text an insert or remove event carries (see TextEvents).
constexpr qint64 eventLimit = 1 << 16;
// How far around a position characters, words and sentences are looked for.
constexpr qint64 boundaryContext = 512;
// A line longer than this is read as paragraphs of this many units.
constexpr qint64 paragraphLimit = 1 << 16;
// How far a change can reach into the decoding of its neighbours: the
// longest UTF-8 sequence, less one.
constexpr qint64 sequenceReach = 3;

// Calls visit(offset, length, units) for each character of the bytes, in
// order, and returns their readable text.
template <typename Visit> QString decode(QByteArrayView bytes, Visit visit)
{
    QString text;
    text.reserve(bytes.size());
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = begin + bytes.size();
    for (const uchar *at = begin; at < end;) {
        const Utf8::Character character = Utf8::characterAt(at, end);
        const qsizetype before = text.size();
        if (!character.valid || character.codePoint == 0) {
            text += QChar(QChar::ReplacementCharacter);
        } else {
            text += QChar::fromUcs4(character.codePoint);
        }
        visit(qint64(at - begin), character.length, qint64(text.size() - before));
        at += character.length;
    }
    return text;
}

bool isCrLfAt(const TextDocument &document, qint64 offset)
{
    return offset > 0 && offset < document.length() &&
           document.bytes(offset - 1, offset + 1) == QByteArrayView("\r\n");
}

// The start of the character that holds the byte offset.
qint64 characterStart(const TextDocument &document, qint64 offset)
{
    return document.offsetOfUtf16(document.utf16Of(offset));
}

// The rectangle of the character at the byte offset, in viewport
// coordinates, from the view's own row layouts. Where rows begin on screen
// is read off the caret's rectangle, which the view places as it places
// every row: rows are all one height, and an off-screen caret is drawn at
// the start of a row two rows beyond the edge.
QRect characterRectInViewport(TextView &view, qint64 offset)
{
    auto &d = TextViewAccess::impl(view);
    WrapMap &map = *d.wrapMap;
    const qreal rowHeight = d.rowHeight();
    const QRect caret = d.caretRect();
    const qint64 caretRow = d.caretRow();
    const qint64 top = d.topRow();
    const qint64 caretOnScreen = std::clamp<qint64>(caretRow - top, -2, d.rowsShown() + 1);
    qreal rowsLeft = caret.left();
    if (caretOnScreen >= -1 && caretOnScreen <= d.rowsShown()) {
        // A composition shifts the caret by what is composed before its cursor.
        const qreal composed =
            QFontMetricsF(view.metrics().font()).horizontalAdvance(d.preedit.left(d.preeditCursor));
        rowsLeft -= d.xOf(map.row(caretRow), d.caret) + composed;
    }
    const qint64 rowNumber = map.rowOf(offset);
    const WrapMap::Row row = map.row(rowNumber);
    const qreal x = d.xOf(row, offset);
    const qint64 next = TextBoundaries::nextCharacter(d.document, offset);
    const qreal width =
        offset < row.end && next <= row.end ? d.xOf(row, next) - x : view.metrics().advance(U' ');
    const qreal y = caret.top() + (rowNumber - top - caretOnScreen) * rowHeight;
    return QRectF(rowsLeft + x, y, std::max<qreal>(width, 1), rowHeight).toAlignedRect();
}

// A stretch of the text in UTF-16 positions; none when start is -1.
struct Segment
{
    qint64 start = -1;
    qint64 end = -1;
    bool exists() const { return start >= 0; }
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

    QString text(const Segment &segment) const
    {
        return segment.exists() ? text(segment.start, segment.end) : QString();
    }

    Segment at(qint64 position, QAccessible::TextBoundaryType type) const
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

    Segment before(qint64 position, QAccessible::TextBoundaryType type) const
    {
        if (position < 0 || position > count() || type == QAccessible::NoBoundary)
            return {};
        if (type == QAccessible::LineBoundary) {
            const qint64 current = view.wrapMap().rowOf(characterBefore(document, position));
            return current > 0 ? row(current - 1) : Segment{};
        }
        const Segment current = at(position, type);
        const qint64 end = current.exists() ? current.start : position;
        return end > 0 ? at(end - 1, type) : Segment{};
    }

    Segment after(qint64 position, QAccessible::TextBoundaryType type) const
    {
        if (position < 0 || position >= count() || type == QAccessible::NoBoundary)
            return {};
        if (type == QAccessible::LineBoundary) {
            WrapMap &map = view.wrapMap();
            const qint64 next = map.rowOf(characterBefore(document, position)) + 1;
            return next < map.rowCount() ? nonEmpty(row(next)) : Segment{};
        }
        const Segment current = at(position, type);
        if (!current.exists() || current.end >= count())
            return {};
        return nonEmpty(at(current.end, type));
    }

private:
    static Segment nonEmpty(const Segment &segment)
    {
        return segment.start < segment.end ? segment : Segment{};
    }

    // A screen row: its text and its line break if it has one.
    Segment row(qint64 number) const
    {
        const WrapMap::Row row = view.wrapMap().row(number);
        return {document.utf16Of(row.start), document.utf16Of(row.next)};
    }

    // The bytes of the line that holds the offset, its break included.
    std::pair<qint64, qint64> lineBytes(qint64 offset) const
    {
        const qint64 line = document.lineOf(offset);
        const qint64 next =
            line + 1 < document.lineCount() ? document.lineStart(line + 1) : document.length();
        return {document.lineStart(line), next};
    }

    // The line, or in a line too long to read at once the slice of it that
    // holds the position: slices start at fixed distances from the line's
    // start, so that reading on from one slice finds the next.
    Segment paragraph(qint64 position) const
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
    Segment boundaries(qint64 position, QTextBoundaryFinder::BoundaryType type) const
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
        const QRect rect = characterRectInViewport(*view(), byte);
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
            const qint64 previous = characterStart(document, offset - 1);
            if (characterRectInViewport(*view(), previous).contains(local))
                offset = previous;
        }
        return int(document.utf16Of(offset));
    }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Q_UNUSED(endIndex);
        const qint64 byte = characterBefore(view()->document(), startIndex);
        if (!view()->viewport()->rect().contains(characterRectInViewport(*view(), byte)))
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
        const ByteRange range = byteRange(view()->document(), std::min(startOffset, endOffset),
                                          std::max(startOffset, endOffset));
        TextViewAccess::impl(*view()).replace(range.from, range.to, editorBytes(text),
                                              TextDocument::EditKind::Other);
    }

private:
    TextView *view() const { return static_cast<TextView *>(object()); }
    TextReader reader() const { return TextReader(*view()); }

    // -1 stands for the end of the text, as in Qt's own text interfaces.
    int resolved(int offset) const { return offset == -1 ? characterCount() : offset; }

    QString answer(const Segment &segment, int *startOffset, int *endOffset) const
    {
        *startOffset = int(segment.start);
        *endOffset = int(segment.end);
        return reader().text(segment);
    }
};

QAccessibleInterface *createInterface(const QString &className, QObject *object)
{
    Q_UNUSED(className);
    if (auto *view = qobject_cast<TextView *>(object))
        return new TextViewInterface(view);
    return nullptr;
}

// Sends the view's text, caret and selection events while an assistive
// technology listens. Each change is read twice: just before it, for the
// text it removes, and after it, for the text it inserts.
//
// A change is reported with the characters it touched, found by decoding a
// few bytes on each side, because an edit can join or split the bytes of a
// sequence next to it; the characters both readings share at the edges are
// left out, so that typing a letter reports that letter alone.
//
// A change of more than eventLimit units on either side (a load, select all
// and delete) is reported as a QAccessibleTextUpdateEvent without text: the
// Windows and macOS bridges take it as "the text changed, read it again",
// the AT-SPI bridge sends nothing for it rather than tens of megabytes over
// the bus, and no screen reader would speak such a text anyway.
class TextEvents : public QObject
{
public:
    explicit TextEvents(TextView &view) : QObject(&view), view(view)
    {
        TextDocument &document = view.document();
        document.addBeforeChangeListener(
            [this](const TextDocument::Change &change) { beforeChange(change); });
        document.addChangeListener(
            [this](const TextDocument::Change &change) { afterChange(change); });
        // The listeners die with the document, which the view owns.
        connect(&view, &TextView::caretMoved, this, &TextEvents::caretMoved);
        connect(&view, &TextView::selectionChanged, this, &TextEvents::selectionChanged);
    }

private:
    // What the text around a change reads as, on one side of it.
    struct Reading
    {
        QString text;
        qint64 head = 0; // units of the characters before the change
        qint64 tail = 0; // units of the characters after it
    };

    struct Pending
    {
        quint64 revision = 0;
        bool tooLong = false;
        qint64 from = 0; // the first byte read, before and after
        qint64 tailLength = 0;
        Reading before;
    };

    Reading read(qint64 from, qint64 changeStart, qint64 changeEnd, qint64 to) const
    {
        Reading reading;
        const QByteArray bytes = view.document().bytes(from, to);
        reading.text = decode(bytes, [&](qint64 offset, int length, qint64 units) {
            if (from + offset + length <= changeStart)
                reading.head += units;
            else if (from + offset >= changeEnd)
                reading.tail += units;
        });
        return reading;
    }

    void beforeChange(const TextDocument::Change &change)
    {
        pending.reset();
        if (!QAccessible::isActive())
            return;
        const TextDocument &document = view.document();
        const qint64 changeEnd = change.offset + change.removed;
        Pending next;
        next.revision = change.revision;
        next.tooLong = document.utf16Of(changeEnd) - document.utf16Of(change.offset) > eventLimit;
        if (!next.tooLong) {
            next.from =
                characterStart(document, std::max<qint64>(0, change.offset - sequenceReach));
            const qint64 to =
                characterStart(document, std::min(document.length(), changeEnd + sequenceReach));
            next.tailLength = to - changeEnd;
            next.before = read(next.from, change.offset, changeEnd, to);
        }
        pending = next;
    }

    void afterChange(const TextDocument::Change &change)
    {
        if (!pending || pending->revision != change.revision || !QAccessible::isActive()) {
            pending.reset();
            return;
        }
        const Pending before = *std::exchange(pending, std::nullopt);
        const TextDocument &document = view.document();
        if (before.tooLong ||
            document.utf16Of(change.offset + change.inserted) - document.utf16Of(change.offset) >
                eventLimit) {
            QAccessibleTextUpdateEvent event(&view, int(document.utf16Of(change.offset)), QString(),
                                             QString());
            QAccessible::updateAccessibility(&event);
            announceCaret();
            return;
        }
        const qint64 changeEnd = change.offset + change.inserted;
        const Reading after =
            read(before.from, change.offset, changeEnd, changeEnd + before.tailLength);
        send(document.utf16Of(before.from), before.before, after);
        announceCaret();
    }

    // Reports what differs between the two readings of the same stretch.
    void send(qint64 origin, const Reading &before, const Reading &after)
    {
        const QString &old = before.text;
        const QString &now = after.text;
        qsizetype head = 0;
        const qsizetype headLimit = std::min(before.head, after.head);
        while (head < headLimit && old[head] == now[head])
            ++head;
        if (head > 0 && old[head - 1].isHighSurrogate())
            --head;
        qsizetype tail = 0;
        const qsizetype tailLimit =
            std::min({before.tail, after.tail, old.size() - head, now.size() - head});
        while (tail < tailLimit && old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        if (tail > 0 && old[old.size() - tail].isLowSurrogate())
            --tail;
        const QString removed = old.mid(head, old.size() - head - tail);
        const QString inserted = now.mid(head, now.size() - head - tail);
        const int position = int(origin + head);
        if (removed.isEmpty() && inserted.isEmpty())
            return;
        if (removed.isEmpty()) {
            QAccessibleTextInsertEvent event(&view, position, inserted);
            QAccessible::updateAccessibility(&event);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent event(&view, position, removed);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(&view, position, removed, inserted);
            QAccessible::updateAccessibility(&event);
        }
    }

    void caretMoved()
    {
        if (!QAccessible::isActive()) {
            announcedCaret = -1;
            return;
        }
        announceCaret();
    }

    // An edit moves the caret with the text without the view saying so, as
    // the caret keeps its place in the text; a screen reader hears the move
    // after the change, as from Qt's own text widgets.
    void announceCaret()
    {
        const qint64 position = view.document().utf16Of(view.caret());
        if (position == announcedCaret)
            return;
        announcedCaret = position;
        QAccessibleTextCursorEvent event(&view, int(position));
        QAccessible::updateAccessibility(&event);
    }

    void selectionChanged()
    {
        if (!QAccessible::isActive())
            return;
        const TextDocument &document = view.document();
        QAccessibleTextSelectionEvent event(&view, int(document.utf16Of(view.selectionStart())),
                                            int(document.utf16Of(view.selectionEnd())));
        event.setCursorPosition(int(document.utf16Of(view.caret())));
        QAccessible::updateAccessibility(&event);
    }

    TextView &view;
    std::optional<Pending> pending;
    // The caret position screen readers were last told, or -1.
    qint64 announcedCaret = -1;
};

} // namespace

QRect caretRectAt(TextView &view, qint64 offset)
{
    const QRect character = characterRectInViewport(view, offset);
    return QRect(character.topLeft(), QSize(1, character.height()));
}

void attach(TextView &view)
{
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        return true;
    }();
    Q_UNUSED(installed);
    new TextEvents(view);
}

qint64 characterBefore(const TextDocument &document, qint64 position)
{
    const qint64 offset = document.offsetOfUtf16(position);
    return isCrLfAt(document, offset) ? offset - 1 : offset;
}

qint64 characterAfter(const TextDocument &document, qint64 position)
{
    qint64 offset = document.offsetOfUtf16(position);
    if (document.utf16Of(offset) < position)
        offset = document.offsetOfUtf16(position + 1);
    return isCrLfAt(document, offset) ? offset + 1 : offset;
}

QString readableText(const TextDocument &document, qint64 from, qint64 to)
{
    if (from >= to)
        return {};
    return decode(document.bytes(from, to), [](qint64, int, qint64) {});
}

ByteRange byteRange(const TextDocument &document, qint64 from, qint64 to)
{
    const qint64 count = document.utf16Length();
    from = std::clamp<qint64>(from, 0, count);
    to = std::clamp<qint64>(to, from, count);
    return {characterBefore(document, from),
            std::max(characterBefore(document, from), characterAfter(document, to))};
}

QByteArray editorBytes(QStringView text)
{
    QString normalised;
    normalised.reserve(text.size() + text.count(u'\n'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar character = text[i];
        if (character == u'\r' || character == u'\n') {
            normalised += QLatin1String("\r\n");
            if (character == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            normalised += character;
        }
    }
    return normalised.toUtf8();
}

} // namespace TextViewAccessibility
