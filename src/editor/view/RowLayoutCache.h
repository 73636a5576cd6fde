// The screen rows of a text view laid out by Qt's text engine, one
// QTextLayout a row, kept for a few screens while the text, the width and
// the font stay as they are. Rows are keyed by their first byte; an edit
// keeps every row it did not touch, so a key press lays out its own row
// again, not the screen.
#pragma once

#include <layout/RowText.h>
#include <layout/WrapMap.h>
#include <text/TextDocument.h>

#include <QTextLayout>

#include <memory>
#include <unordered_map>

class RowLayoutCache
{
public:
    // One laid-out row: the characters drawn and their layout.
    struct LaidOutRow
    {
        qint64 next = 0;
        RowText text;
        std::unique_ptr<QTextLayout> layout;
    };

    // Lays out rows of the document in the map's font at the map's width;
    // both must outlive the cache.
    RowLayoutCache(const TextDocument &document, const WrapMap &map);

    // Beyond this many rows the cache starts again: a few screens' worth.
    void setRowsShown(int rows);

    // The row laid out, from the cache when it still has the same extent.
    const LaidOutRow &laidOut(const WrapMap::Row &row);

    // Where the caret stands at the offset, from the row's left edge.
    qreal xOf(const WrapMap::Row &row, qint64 offset);
    // The offset nearest to x in the row, as a click there puts the caret.
    qint64 offsetAt(const WrapMap::Row &row, qreal x);

    // After a new width or font: nothing laid out is kept.
    void clear();
    // After a change of the text: rows that lie wholly before or after it
    // are kept, moved with the bytes after it.
    void keepUnchanged(const TextDocument::Change &change);

private:
    const TextDocument &document;
    const WrapMap &map;
    size_t limit = 64;
    std::unordered_map<qint64, LaidOutRow> rows;
};
