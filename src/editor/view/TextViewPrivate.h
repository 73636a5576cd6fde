// The state of a text view, shared by the files that implement it (drawing
// and keys, input methods, accessibility); nothing outside the view uses it.
#pragma once

#include "TextView.h"

#include <QString>

struct TextView::Impl
{
    // The input method's composition, drawn at the caret and not in the
    // document until committed; the cursor position within it.
    QString preedit;
    int preeditCursor = 0;

    // Replaces the bytes from..to as one edit of the given kind, keeping the
    // caret after the inserted bytes, and reports it as the user's change.
    // False, changing nothing, in read-only mode or past the capacity.
    bool replace(qint64 from, qint64 to, QByteArrayView bytes, TextDocument::EditKind kind);
};
