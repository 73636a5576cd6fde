// How the editor text falls into screen rows at one width and font: for
// each stretch of text, how many rows it takes, exact where it has been
// measured and estimated elsewhere, so that opening a large text costs no
// layout and an edit costs the layout of its own stretch only.
//
// Stretches follow one another over the whole text. A stretch holds whole
// lines when they are short, or one segment of a line longer than
// segmentSize; a segment starts where the rows of the segment before it put
// a row start, so the cut is never seen. How a line falls into rows is the
// rule in LineWrap.h: rows depend only on the text, the width and the font.
#pragma once

#include "TextMetrics.h"

#include <text/TextDocument.h>

#include <QByteArray>

#include <memory>
#include <vector>

class WrapMap
{
public:
    // A line longer than this is cut into segments of about this size.
    static constexpr qint64 segmentSize = 64 * 1024;

    // The map never changes the document and does not subscribe to it: its
    // owner hands it each change through applyChange(), in the order the
    // owner writes down. The document must outlive the map.
    WrapMap(const TextDocument &document, const TextMetrics &metrics, qreal width);
    // The same with another segment size (at least 8 bytes), so that tests
    // and fuzzing reach the segment rules with small texts.
    WrapMap(const TextDocument &document, const TextMetrics &metrics, qreal width, qint64 segment);
    ~WrapMap();
    WrapMap(const WrapMap &) = delete;
    WrapMap &operator=(const WrapMap &) = delete;

    // Call after every change of the document, before anything that reads
    // rows: until then the map still describes the text before the change.
    void applyChange(const TextDocument::Change &change);

    // The segment size this map cuts long lines by.
    qint64 segment() const;

    // A new font makes every stretch estimated again, and so does a new
    // width, except for runs of whole lines that took one row each and still
    // fit; the caller measures what it shows at once, the rest in idle slices.
    void setWidth(qreal width);
    qreal width() const;
    void setMetrics(const TextMetrics &metrics);
    const TextMetrics &metrics() const;

    // The rows of the whole text, exact and estimated: at least 1, and no
    // more than the text has bytes plus one.
    qint64 rowCount() const;

    struct Row
    {
        qint64 start = 0; // the offset of the row's first byte
        qint64 end = 0;   // the end of its text, before a line break
        qint64 next = 0;  // where the next row starts (the text's length for the last)
    };
    // The row that holds the offset: an offset at a wrap belongs to the row
    // it starts, the offset of a line break to the row before it. Measures
    // the offset's stretch first: exactly, or, far into a line longer than
    // 64 segments whose start is not yet walked, from the stretch's own
    // start until measureSome() catches up (rowStarts() is always exact).
    qint64 rowOf(qint64 offset);
    // The row with the given number, clamped to the rows there are;
    // measures its stretch first, which may change rowCount().
    Row row(qint64 row);

    // Measures the stretches that hold the rows from `before` rows above the
    // offset's row to `after` rows below it, for what is on screen.
    void measureAround(qint64 offset, qint64 before, qint64 after);
    // Measures estimated stretches for about the given time, nearest to the
    // offset first; returns true once every stretch is exact.
    bool measureSome(qint64 nearOffset, int milliseconds);
    bool isExact() const;

    // --- for tests and fuzzing
    // The starts of every row, measuring everything: O(n).
    std::vector<qint64> rowStarts();
    // The row starts of each measured stretch, [from, to), measuring
    // nothing, so that a check can compare them with a wrap from scratch of
    // the same bytes while other stretches stay estimated.
    struct MeasuredStretch
    {
        qint64 from = 0;
        qint64 to = 0;
        std::vector<qint64> rowStarts;
    };
    std::vector<MeasuredStretch> measuredStretches() const;
    // The bytes walked by measuring since construction, to see that an edit
    // walks a few rows around it and not its whole segment.
    qint64 bytesMeasured() const;
    // The stretch boundaries, in order, starting with 0.
    std::vector<qint64> stretchStarts() const;
    // Checks the sums and the stretch rules; an empty text when all hold.
    // Whether the rows are right is for the caller to compare with a wrap
    // from scratch (tests/ReferenceWrap.h).
    QByteArray checkInvariants() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
