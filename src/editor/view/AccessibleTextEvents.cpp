// Screen reader events for a text view's changes.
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
#include "AccessibleTextEvents.h"

#include <text/Utf8.h>

#include <QAccessible>

#include <algorithm>
#include <utility>

namespace {

// The most text an insert or remove event carries.
constexpr qint64 eventLimit = 1 << 16;
// How far a change can reach into the decoding of its neighbours: the
// longest UTF-8 sequence, less one.
constexpr qint64 sequenceReach = 3;

} // namespace

AccessibleTextEvents::AccessibleTextEvents(QObject &target, const TextDocument &document)
    : target(target), document(document)
{
}

AccessibleTextEvents::Reading AccessibleTextEvents::read(qint64 from, qint64 changeStart,
                                                         qint64 changeEnd, qint64 to) const
{
    Reading reading;
    Utf8::decode(document.bytes(from, to), Utf8::placeholders, reading.text,
                 [&](qint64 offset, int length, int units) {
                     if (from + offset + length <= changeStart)
                         reading.head += units;
                     else if (from + offset >= changeEnd)
                         reading.tail += units;
                 });
    return reading;
}

void AccessibleTextEvents::beforeChange(const TextDocument::Change &change)
{
    pending.reset();
    if (!QAccessible::isActive())
        return;
    const qint64 changeEnd = change.offset + change.removed;
    Pending next;
    next.revision = change.revision;
    next.tooLong = document.utf16Of(changeEnd) - document.utf16Of(change.offset) > eventLimit;
    if (!next.tooLong) {
        next.from = document.characterStart(std::max<qint64>(0, change.offset - sequenceReach));
        const qint64 to =
            document.characterStart(std::min(document.length(), changeEnd + sequenceReach));
        next.tailLength = to - changeEnd;
        next.before = read(next.from, change.offset, changeEnd, to);
    }
    pending = next;
}

void AccessibleTextEvents::afterChange(const TextDocument::Change &change, qint64 caret)
{
    if (!pending || pending->revision != change.revision || !QAccessible::isActive()) {
        pending.reset();
        return;
    }
    const Pending before = *std::exchange(pending, std::nullopt);
    if (before.tooLong ||
        document.utf16Of(change.offset + change.inserted) - document.utf16Of(change.offset) >
            eventLimit) {
        QAccessibleTextUpdateEvent event(&target, int(document.utf16Of(change.offset)), QString(),
                                         QString());
        QAccessible::updateAccessibility(&event);
        announceCaret(caret);
        return;
    }
    const qint64 changeEnd = change.offset + change.inserted;
    const Reading after =
        read(before.from, change.offset, changeEnd, changeEnd + before.tailLength);
    send(document.utf16Of(before.from), before.before, after);
    announceCaret(caret);
}

// Reports what differs between the two readings of the same stretch.
void AccessibleTextEvents::send(qint64 origin, const Reading &before, const Reading &after)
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
        QAccessibleTextInsertEvent event(&target, position, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(&target, position, removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(&target, position, removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleTextEvents::caretMoved(qint64 caret)
{
    if (!QAccessible::isActive()) {
        announcedCaret = -1;
        return;
    }
    announceCaret(caret);
}

// An edit moves the caret with the text without the view saying so, as the
// caret keeps its place in the text; a screen reader hears the move after
// the change, as from Qt's own text widgets.
void AccessibleTextEvents::announceCaret(qint64 caret)
{
    const qint64 position = document.utf16Of(caret);
    if (position == announcedCaret)
        return;
    announcedCaret = position;
    QAccessibleTextCursorEvent event(&target, int(position));
    QAccessible::updateAccessibility(&event);
}

void AccessibleTextEvents::selectionChanged(qint64 from, qint64 to, qint64 caret)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextSelectionEvent event(&target, int(document.utf16Of(from)),
                                        int(document.utf16Of(to)));
    event.setCursorPosition(int(document.utf16Of(caret)));
    QAccessible::updateAccessibility(&event);
}
