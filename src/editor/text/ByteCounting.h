// The counts the document sums over its pieces (bytes, line breaks, UTF-16
// units, plain ASCII) and the two scans that find a place by them, read
// straight off the bytes. Loading a large text is mostly this counting, so it
// goes 32 bytes at a time where the processor has AVX2, sixteen with SSE2,
// and byte by byte otherwise; every path gives the same answers.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace ByteCounting {

// What a run of bytes holds, by the rules of TextDocument: a CR LF is one
// line break, and a byte that is not part of a valid UTF-8 sequence is one
// UTF-16 unit.
struct Counts
{
    qint64 bytes = 0;
    qint64 breaks = 0;
    qint64 utf16 = 0;
    // Every byte printable ASCII (space to '~'), CR or LF.
    bool plain = true;

    Counts &operator+=(const Counts &other)
    {
        bytes += other.bytes;
        breaks += other.breaks;
        utf16 += other.utf16;
        plain = plain && other.plain;
        return *this;
    }
    bool operator==(const Counts &) const = default;
};

// The counts of the bytes read on their own: a CR at the end counts as a
// break, and a sequence cut at either end as bytes that are no text.
Counts count(const uchar *bytes, qint64 size);
Counts count(QByteArrayView bytes);

// The offset just after the given line break (counted from 1) in the bytes,
// or size when they hold fewer breaks.
qint64 breakEnd(const uchar *bytes, qint64 size, qint64 line);

// The offset of the character where the given number of UTF-16 units is
// reached; inside a pair, the offset of its sequence; size when the bytes
// hold fewer units.
qint64 offsetAfterUnits(const uchar *bytes, qint64 size, qint64 units);

// The ways of scanning, so that tests can run each one the processor has.
enum class Path
{
    Plain,
    Sse2,
    Avx2,
};

// The fastest path this build and processor have; the one in use unless a
// test forces another.
Path bestPath();
// Whether this build and processor can take the path.
bool hasPath(Path path);
// Scans with the path from now on, in every thread; refused, returning false
// and changing nothing, when the processor or build lacks it.
bool forcePath(Path path);
Path currentPath();

} // namespace ByteCounting
