// The screen rows of a text view laid out by Qt's text engine, one
// QTextLayout a row, kept for a few screens while the text, the width and
// the font stay as they are. Rows are keyed by their first byte; an edit
// keeps every row it did not touch, so a key press lays out its own row
// again, not the screen. Each row reads in the direction of its whole line,
// and every row puts its base line at the same height.
#pragma once

#include <layout/RowText.h>
#include <layout/WrapMap.h>
#include <text/TextDocument.h>

#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <unordered_map>
#include <utility>

class RowLayoutCache
{
public:
    // One laid-out row: the characters drawn and their layout.
    struct LaidOutRow
    {
        qint64 next = 0;
        // The direction of the row's line, which the layout was given.
        bool rightToLeft = false;
        RowText text;
        std::unique_ptr<QTextLayout> layout;
    };

    // Lays out rows of the document in the map's font at the map's width;
    // both must outlive the cache.
    RowLayoutCache(const TextDocument &document, const WrapMap &map);

    // Beyond this many rows the cache starts again: a few screens' worth.
    void setRowsShown(int rows);

    // The row laid out, from the cache when it still has the same extent
    // and its line the same direction.
    const LaidOutRow &laidOut(const WrapMap::Row &row);

    // Whether the line that holds the offset reads right to left: by its
    // first strong character, as Qt's own text edits take a paragraph's
    // direction, looked for in a bounded prefix of the line so that the
    // answer never costs the length of a long line. Cached per line start.
    bool isRightToLeft(qint64 offset);

    // The text option of every row of a line in the given direction.
    QTextOption rowOption(bool rightToLeft) const;
    // Lays the layout out as one row: one line at the map's width, with its
    // base line at the metrics' ascent from the row's top, which leaves room
    // above and below for the tallest fallback font the rows may use. The
    // blanks a right-to-left row ends with at a wrap hang past its left edge.
    void layOutRow(QTextLayout &layout, bool endsAtWrap) const;

    // The left and right edge on screen of the characters at positions
    // from..to of the line, which in bidirectional text need not be where
    // the caret stands at from and at to. Empty (left > right) for none.
    static std::pair<qreal, qreal> extentOf(const QTextLine &line, int from, int to);

    // Where the caret stands at the offset, from the row's left edge.
    qreal xOf(const WrapMap::Row &row, qint64 offset);
    // The offset nearest to x in the row, as a click there puts the caret.
    qint64 offsetAt(const WrapMap::Row &row, qreal x);

    // After a new width or font: nothing laid out is kept.
    void clear();
    // After a change of the text: rows that lie wholly before or after it
    // are kept, moved with the bytes after it, and so are the directions of
    // the lines whose searched prefix it did not touch.
    void keepUnchanged(const TextDocument::Change &change);

private:
    const TextDocument &document;
    const WrapMap &map;
    size_t limit = 64;
    std::unordered_map<qint64, LaidOutRow> rows;
    std::unordered_map<qint64, bool> lineDirections;
};
