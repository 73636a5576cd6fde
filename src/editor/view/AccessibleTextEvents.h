// The events that tell a screen reader what changed in a text view: the
// text inserted, removed or replaced, the caret and the selection, each in
// UTF-16 positions over the whole text. The view calls it at its place in
// the order that a change is handled; it reads the document, never the view.
#pragma once

#include <text/TextDocument.h>

#include <QString>

#include <optional>

class QObject;

class AccessibleTextEvents
{
public:
    // Events are sent for the target, the widget that shows the document.
    AccessibleTextEvents(QObject &target, const TextDocument &document);

    // Each change is read twice: just before it, for the text it removes,
    // and after it, for the text it inserts, with the caret where the view
    // has put it by then.
    void beforeChange(const TextDocument::Change &change);
    void afterChange(const TextDocument::Change &change, qint64 caret);

    void caretMoved(qint64 caret);
    void selectionChanged(qint64 from, qint64 to, qint64 caret);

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

    Reading read(qint64 from, qint64 changeStart, qint64 changeEnd, qint64 to) const;
    void send(qint64 origin, const Reading &before, const Reading &after);
    void announceCaret(qint64 caret);

    QObject &target;
    const TextDocument &document;
    std::optional<Pending> pending;
    // The caret position screen readers were last told, or -1.
    qint64 announcedCaret = -1;
};
