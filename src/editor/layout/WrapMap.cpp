// The wrap map: the text cut into stretches of whole short lines or
// segments of long ones, each with its row count, exact (with the offsets of
// its wraps) once measured and estimated before. Prefix sums over the
// stretches' bytes and rows answer offset-to-row and row-to-offset in
// O(log n); an edit re-measures its own stretch only, from a few rows before
// it (or its line's start), and stops as soon as its rows meet the old ones
// again.
#include "WrapMap.h"

#include "LineWrap.h"
#include "RowText.h"

#include <text/Utf8.h>

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Bytes on either side of an edit whose stretches are taken into it, so
// that a stretch boundary never ends up inside a character the edit
// completed.
constexpr qint64 editSlack = 3;

const uchar *bytesOf(const char *data)
{
    return reinterpret_cast<const uchar *>(data);
}

// Prefix sums over the stretches (a Fenwick tree): a point update and a
// search by sum both in O(log n).
class Sums
{
public:
    void build(const std::vector<qint64> &values)
    {
        m_tree.assign(values.size() + 1, 0);
        for (size_t i = 1; i <= values.size(); ++i) {
            m_tree[i] += values[i - 1];
            const size_t parent = i + (i & (~i + 1));
            if (parent < m_tree.size())
                m_tree[parent] += m_tree[i];
        }
    }
    void add(size_t index, qint64 delta)
    {
        for (size_t i = index + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += delta;
    }
    // The sum of the first `count` values.
    qint64 prefix(size_t count) const
    {
        qint64 sum = 0;
        for (size_t i = count; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }
    qint64 total() const { return prefix(m_tree.size() - 1); }
    // How many leading values add up to no more than `value`.
    size_t countUpTo(qint64 value) const
    {
        const size_t n = m_tree.size() - 1;
        size_t position = 0;
        for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
            if (position + step <= n && m_tree[position + step] <= value) {
                position += step;
                value -= m_tree[position];
            }
        }
        return position;
    }

private:
    std::vector<qint64> m_tree{0};
};

// The next CR or LF at or after a position, with a memchr cursor for each,
// so that a text of LF lines looks for a CR once.
class BreakFinder
{
public:
    explicit BreakFinder(const uchar *end) : m_end(end) {}
    const uchar *next(const uchar *from)
    {
        if (!m_cr || m_cr < from)
            m_cr = find(from, '\r');
        if (!m_lf || m_lf < from)
            m_lf = find(from, '\n');
        return std::min(m_cr, m_lf);
    }

private:
    const uchar *find(const uchar *from, uchar byte) const
    {
        const void *found = std::memchr(from, byte, size_t(m_end - from));
        return found ? static_cast<const uchar *>(found) : m_end;
    }
    const uchar *m_end;
    const uchar *m_cr = nullptr;
    const uchar *m_lf = nullptr;
};

// Walks the lines of [begin, end), which starts a row, calling
// row(p, isLineStart) for each later row start; stops when it returns false.
// plainText: the caller knows them to be printable ASCII and line breaks.
// Returns where it stopped: the end, or the row start row() refused.
// widest: raised to how far the text of each line that takes one row
// reaches, or to infinity when a line wraps. endsLine: whether `end` ends
// a line; when it does not, the walk may stop early, setting cut, where it
// would need the bytes after it.
template <typename Row>
const uchar *walkRows(const LineWrapper &wrapper, const uchar *begin, const uchar *end,
                      bool plainText, bool endsLine, bool &cut, qreal &widest, Row &&row)
{
    BreakFinder breaks(end);
    const uchar *p = begin;
    while (true) {
        const uchar *lineEnd = breaks.next(p);
        const uchar *stop = end;
        if (wrapper.fitsWhole(p, lineEnd, plainText)) {
            widest = std::max(widest, wrapper.widthBound(p, lineEnd));
        } else {
            bool wrapped = false;
            qreal lastRowWidth = 0;
            const LineWrapper::Walk walked = wrapper.wrapLine(
                p, lineEnd, lineEnd < end || endsLine,
                [&](const uchar *wrap) {
                    wrapped = true;
                    widest = qInf();
                    stop = wrap;
                    return row(wrap, false);
                },
                &lastRowWidth);
            if (walked == LineWrapper::Walk::stopped)
                return stop;
            if (walked == LineWrapper::Walk::cut) {
                cut = true;
                return end;
            }
            widest = wrapped ? qInf() : std::max(widest, lastRowWidth);
        }
        if (lineEnd == end)
            return end;
        const uchar *next = lineEnd + 1;
        if (*lineEnd == '\r' && next < end && *next == '\n')
            ++next;
        if (next == end)
            return end;
        if (!row(next, true))
            return next;
        p = next;
    }
}

} // namespace

struct Stretch
{
    qint64 length = 0;
    // The row at its start, one per line start inside it, and the empty
    // last line when the text ends with a line break in it.
    qint64 forcedRows = 1;
    qint64 rows = 1;
    // Exact: its wraps are the rows of the text, from a start that is a
    // row start of its line (a line start, or the end of the exact stretch
    // before it).
    bool exact = false;
    // Estimated inside a line, but with the wraps it had when exact, from a
    // start no longer sure: exact again when the wrap of the stretch before
    // meets its start or one of its wraps, as its own text is unchanged.
    bool wrapsKept = false;
    // Measured from its own start, not yet known to be a row start, for
    // showing a place far into a long line at once: its rows are those of
    // the text as soon as the wrap before meets them, which it nearly always
    // does within a row or two.
    bool provisional = false;
    // The wraps' offsets from the stretch start, ascending.
    std::vector<qint32> wraps;
    // For an exact stretch without wraps, how far its widest row's text
    // reaches: at any width at least this its rows stay the same.
    qreal widest = qInf();
};

struct WrapMap::Impl
{
    const TextDocument &document;
    // A line longer than this is cut in segments of about this size.
    const qint64 segment;
    // A stretch may grow to this before an edit cuts it again, so that
    // typing never cuts a segment on every key press.
    const qint64 maxStretchLength = segment * 3 / 2;
    TextMetrics metrics;
    qreal width;
    LineWrapper walker;
    std::vector<Stretch> stretches;
    Sums byteSums;
    Sums rowSums;
    bool sumsDirty = true;
    qint64 estimatedCount = 0;
    qint64 bytesMeasured = 0;
    size_t frontier = 0;
    QByteArray buffer;

    Impl(const TextDocument &document, const TextMetrics &metrics, qreal width, qint64 segment)
        : document(document), segment(std::max<qint64>(segment, 8)), metrics(metrics), width(width),
          walker(metrics, width)
    {
    }

    // --- the document's lines
    bool isLineStart(qint64 offset) const
    {
        return offset == 0 || document.lineStart(document.lineOf(offset)) == offset;
    }
    // The length, break included, of the line that holds the offset.
    qint64 lineLengthAt(qint64 offset) const
    {
        const qint64 lineStart = document.lineStart(document.lineOf(offset));
        return document.nextLineStart(lineStart) - lineStart;
    }
    // The bytes of the line break that ends just before the offset: 2 after
    // a CR LF, 1 after a lone CR or LF, 0 elsewhere.
    qint64 breakLengthBefore(qint64 offset) const
    {
        if (offset >= 2 && document.isCrLfAt(offset - 2))
            return 2;
        const QByteArray last = document.bytes(std::max<qint64>(0, offset - 1), offset);
        return last == "\n" || last == "\r" ? 1 : 0;
    }

    // --- building stretches
    qint64 forcedRows(qint64 start, qint64 end) const
    {
        qint64 rows = 1 + document.lineOf(end) - document.lineOf(start);
        if (end < document.length() && end > start && isLineStart(end))
            --rows;
        return rows;
    }

    qint64 estimate(const Stretch &stretch) const
    {
        const qint64 cap = std::max(stretch.forcedRows, stretch.length);
        if (!(width > 0))
            return cap;
        const qreal byWidth = std::ceil(qreal(stretch.length) * metrics.averageAdvance() / width);
        return std::clamp(qint64(std::min<qreal>(byWidth, qreal(cap))), stretch.forcedRows, cap);
    }

    Stretch makeStretch(qint64 start, qint64 end) const
    {
        Stretch stretch;
        stretch.length = end - start;
        stretch.forcedRows = forcedRows(start, end);
        stretch.rows = estimate(stretch);
        return stretch;
    }

    // Where to cut a long line near target: at a character start that no
    // mark joins, looking back a little; the line runs well past target.
    qint64 interiorCut(qint64 target) const
    {
        const qint64 lookBack = std::min<qint64>(64, segment - 1);
        const QByteArray near = document.bytes(target - lookBack, target + 4);
        const uchar *begin = bytesOf(near.constData());
        const uchar *end = begin + near.size();
        for (qint64 k = lookBack; k > 0; --k) {
            const uchar *p = begin + k;
            if (!Utf8::isContinuation(*p) &&
                !TextMetrics::joinsPrevious(Utf8::characterAt(p, end).codePoint))
                return target - lookBack + k;
        }
        for (qint64 k = lookBack; k > 0; --k) {
            if (!Utf8::isContinuation(begin[k]))
                return target - lookBack + k;
        }
        // A run of stray continuation bytes: any one of them starts a character.
        return target;
    }

    // The start of the line that holds the offset when it lies a few bytes
    // before it, found in those bytes: cheaper than the document's line
    // look-up, which counts through a whole piece. -1 when it lies further.
    qint64 lineStartNear(qint64 offset) const
    {
        constexpr qint64 lookBack = 512;
        const qint64 from = std::max<qint64>(0, offset - lookBack);
        const QByteArray near = document.bytes(from, std::min(document.length(), offset + 1));
        for (qint64 j = offset - 1; j >= from; --j) {
            const char byte = near[j - from];
            const bool nextIsLf = j + 1 - from < near.size() && near[j + 1 - from] == '\n';
            if (byte == '\n' || (byte == '\r' && !nextIsLf))
                return j + 1;
        }
        return from == 0 ? 0 : -1;
    }

    // Cuts [from, to), whose ends are stretch boundaries, into stretches by
    // the rules, reading only a few bytes at each segment cut: whole lines up
    // to a segment, a longer line in segments.
    std::vector<Stretch> cut(qint64 from, qint64 to) const
    {
        std::vector<Stretch> result;
        if (from == to) {
            result.push_back(makeStretch(from, to));
            return result;
        }
        // The line of each boundary is known from the cut itself, so that a
        // stretch costs two look-ups in the document, not six.
        qint64 line = document.lineOf(from);
        for (qint64 position = from; position < to;) {
            qint64 next = to;
            qint64 nextLine = -1;
            bool nextIsLineStart = false;
            if (to - position > maxStretchLength) {
                const qint64 target = position + segment;
                const qint64 nearStart = lineStartNear(target);
                const qint64 targetLine = document.lineOf(nearStart >= 0 ? nearStart : target);
                const qint64 lineStart =
                    nearStart >= 0 ? nearStart : document.lineStart(targetLine);
                if (lineStart > position) {
                    next = lineStart;
                    nextLine = targetLine;
                    nextIsLineStart = true;
                } else {
                    const qint64 lineEnd = document.nextLineStart(lineStart);
                    const qint64 textEnd = lineEnd - breakLengthBefore(lineEnd);
                    if (target < textEnd) {
                        next = interiorCut(target);
                        nextLine = targetLine;
                    } else {
                        next = std::min(lineEnd, to);
                    }
                }
            }
            if (nextLine < 0) {
                nextLine = document.lineOf(next);
                nextIsLineStart = next < document.length() && isLineStart(next);
            }
            Stretch stretch;
            stretch.length = next - position;
            stretch.forcedRows = 1 + nextLine - line - (nextIsLineStart ? 1 : 0);
            stretch.rows = estimate(stretch);
            result.push_back(std::move(stretch));
            position = next;
            line = nextLine;
        }
        return result;
    }

    void rebuild()
    {
        stretches = cut(0, document.length());
        sumsDirty = true;
    }

    // At a new width, a run of whole lines that took one row each and fit
    // the new width keeps its rows; the rest is estimated again.
    void resetEstimatesFor(qreal newWidth)
    {
        bool keptBefore = false;
        for (size_t index = 0; index < stretches.size(); ++index) {
            Stretch &stretch = stretches[index];
            const bool keep = stretch.exact && stretch.wraps.empty() && stretch.widest <= newWidth &&
                              (keptBefore || startsLine(index));
            if (!keep) {
                stretch.exact = false;
                stretch.wrapsKept = false;
                stretch.provisional = false;
                stretch.widest = qInf();
                stretch.wraps = {};
                stretch.rows = estimate(stretch);
            }
            keptBefore = keep;
        }
        sumsDirty = true;
    }

    void resetEstimates() { resetEstimatesFor(-1); }

    // --- sums
    void ensureSums()
    {
        if (!sumsDirty)
            return;
        std::vector<qint64> values(stretches.size());
        std::transform(stretches.begin(), stretches.end(), values.begin(),
                       [](const Stretch &s) { return s.length; });
        byteSums.build(values);
        std::transform(stretches.begin(), stretches.end(), values.begin(),
                       [](const Stretch &s) { return s.rows; });
        rowSums.build(values);
        estimatedCount = std::count_if(stretches.begin(), stretches.end(),
                                       [](const Stretch &s) { return !s.exact; });
        sumsDirty = false;
    }

    size_t stretchAt(qint64 offset)
    {
        ensureSums();
        return std::min(byteSums.countUpTo(offset), stretches.size() - 1);
    }
    qint64 stretchStart(size_t index)
    {
        ensureSums();
        return byteSums.prefix(index);
    }

    void setMeasured(size_t index, std::vector<qint32> wraps)
    {
        ensureSums();
        Stretch &stretch = stretches[index];
        const qint64 rows = stretch.forcedRows + qint64(wraps.size());
        rowSums.add(index, rows - stretch.rows);
        if (!stretch.exact)
            --estimatedCount;
        stretch.rows = rows;
        stretch.exact = true;
        stretch.wrapsKept = false;
        stretch.provisional = false;
        stretch.widest = qInf();
        stretch.wraps = std::move(wraps);
        stretch.wraps.shrink_to_fit();
    }

    // --- a stretch start inside a line
    // A stretch inside a long line starts where the wrap of the stretch
    // before it put a row start, and is exact only while that one is: its
    // rows hang on that start.
    bool startsLine(size_t index) { return index == 0 || isLineStart(stretchStart(index)); }

    // The stretches after `index` that go on in its line lose their sure
    // start: estimated again, keeping their wraps for restore().
    void demoteFollowers(size_t index)
    {
        ensureSums();
        for (size_t j = index + 1; j < stretches.size() && stretches[j].exact && !startsLine(j);
             ++j) {
            stretches[j].exact = false;
            stretches[j].wrapsKept = true;
            ++estimatedCount;
        }
    }

    // The stretches after `index`, which is exact and ends where its wrap
    // put a row start, that kept their wraps from that same start are exact
    // again: the text they hold has not changed.
    void restoreFollowers(size_t index)
    {
        ensureSums();
        for (size_t j = index + 1; j < stretches.size() && stretches[j].wrapsKept && !startsLine(j);
             ++j) {
            stretches[j].exact = true;
            stretches[j].wrapsKept = false;
            --estimatedCount;
        }
    }

    // --- measuring
    // Copies [from, to) into the buffer, for one walk over its bytes.
    void fillBuffer(qint64 from, qint64 to)
    {
        buffer.resize(0);
        buffer.reserve(to - from);
        document.forEachChunk(from, to, [this](QByteArrayView chunk) {
            buffer.append(chunk);
            return true;
        });
    }

    // Where a read that must reach `reach` may stop, so that every row it
    // finds is the line's own: at a line start, at a blank (no word goes on
    // past it), or at the end of the line's text.
    // Looks a little way for a blank, and reads it too; past that, a walk
    // stops where it would need more.
    static constexpr qint64 blankSearch = 4096;

    struct ReadEnd
    {
        qint64 end = 0;
        bool endsLine = true;
    };
    ReadEnd readEnd(qint64 reach) const
    {
        const qint64 length = document.length();
        if (reach >= length || isLineStart(reach))
            return {std::min(reach, length), true};
        const qint64 lineEnd = document.nextLineStart(reach);
        const qint64 textEnd = lineEnd - breakLengthBefore(lineEnd);
        const qint64 searchEnd = std::min(textEnd, reach + blankSearch);
        qint64 end = searchEnd;
        qint64 at = reach;
        document.forEachChunk(reach, searchEnd, [&](QByteArrayView chunk) {
            for (const char byte : chunk) {
                ++at;
                if (byte == ' ' || byte == '\t') {
                    end = at;
                    return false;
                }
            }
            return true;
        });
        return {end, end == textEnd};
    }

    // Walks the rows from `from`, a row start, calling row(at, isLineStart)
    // for each later row start before `until`. Returns the first row start
    // at or after `until` (a line start, or the text's end when the last
    // row reaches it); returns -1 as soon as row returns false. Reads
    // `firstRead` bytes at first and more only as it must, so that a walk
    // that stops after a few rows reads a few rows.
    // widest: as walkRows() gives it, for the bytes read.
    template <typename Row>
    qint64 walk(qint64 from, qint64 until, Row &&row, qreal *widest = nullptr,
                qint64 firstRead = -1)
    {
        const qint64 length = document.length();
        qreal widestRead = 0;
        qint64 begin = from;
        qint64 chunk = std::max<qint64>(1, firstRead > 0 ? firstRead : until - from);
        qint64 reach = std::min(until, from + chunk);
        while (true) {
            const ReadEnd read = readEnd(reach);
            const qint64 end = read.end;
            fillBuffer(begin, end);
            const uchar *bytes = bytesOf(buffer.constData());
            qint64 found = -1;
            bool stopped = false;
            bool cut = false;
            qint64 lastRowStart = begin;
            const uchar *stop = walkRows(
                walker, bytes, bytes + buffer.size(), document.isPlainAscii(begin, end),
                read.endsLine, cut, widestRead, [&](const uchar *p, bool lineStart) {
                    const qint64 at = begin + (p - bytes);
                    if (at >= until) {
                        found = at;
                        return false;
                    }
                    if (!row(at, lineStart)) {
                        stopped = true;
                        return false;
                    }
                    lastRowStart = at;
                    return true;
                });
            bytesMeasured += stop - bytes;
            if (widest)
                *widest = widestRead;
            if (stopped)
                return -1;
            if (found >= 0)
                return found;
            chunk *= 2;
            if (cut) {
                // A row needs bytes past what was read: read on from it.
                begin = lastRowStart;
                reach = end + std::max<qint64>(chunk, blankSearch);
                continue;
            }
            if (end >= length)
                return length;
            // A line start at the end of what was read starts a row.
            qint64 next = -1;
            if (isLineStart(end)) {
                next = end;
            } else {
                const qint64 lineEnd = document.nextLineStart(end);
                if (end == lineEnd - breakLengthBefore(lineEnd))
                    next = lineEnd;
            }
            if (next >= until || next == length)
                return next;
            if (next >= 0) {
                if (!row(next, true))
                    return -1;
                begin = next;
                reach = std::min(until, begin + chunk);
                continue;
            }
            // The read ended at a blank inside a row: read on, further,
            // from that row's start.
            begin = lastRowStart;
            reach = end < until ? std::min(until, std::max(end + 1, begin + chunk))
                                : end + std::max<qint64>(chunk, 4096);
        }
    }

    // Measures the stretch, whose start must be sure (a line start, or the
    // end of an exact stretch), and settles its end.
    void measureOne(size_t index)
    {
        const qint64 start = stretchStart(index);
        const qint64 end = start + stretches[index].length;
        std::vector<qint32> wraps;
        qreal widest = qInf();
        const qint64 found = walk(
            start, end,
            [&](qint64 at, bool lineStart) {
                if (!lineStart)
                    wraps.push_back(qint32(at - start));
                return true;
            },
            &widest);
        settle(index, std::move(wraps), found);
        if (found == end)
            stretches[index].widest = widest;
    }

    // Measures the stretch that holds the offset, and before it those of its
    // line that its start hangs on.
    void measureAt(qint64 offset)
    {
        offset = std::clamp<qint64>(offset, 0, document.length());
        size_t index = stretchAt(offset);
        if (stretches[index].exact)
            return;
        while (index > 0 && !stretches[index - 1].exact && !startsLine(index))
            --index;
        // Measuring one may move the start of the next: look the target up
        // again after each.
        for (; !stretches[stretchAt(offset)].exact; ++index)
            measureOne(index);
    }

    // A line longer than this before a place asked for is not walked from
    // its start at once: the place is measured from its own stretch's start
    // and shown, and the walk catches up in idle time.
    const qint64 walkAtOnce = segment * 64;

    bool readable(size_t index) const
    {
        const Stretch &stretch = stretches[index];
        return stretch.exact || stretch.wrapsKept || stretch.provisional;
    }

    // Makes the rows around the offset known, exact when the walk to them
    // is short, provisional otherwise.
    void measureForReading(qint64 offset)
    {
        offset = std::clamp<qint64>(offset, 0, document.length());
        const size_t index = stretchAt(offset);
        if (readable(index))
            return;
        qint64 unmeasured = 0;
        for (size_t j = index; j > 0 && !stretches[j - 1].exact && !startsLine(j); --j) {
            unmeasured += stretches[j - 1].length;
            if (unmeasured > walkAtOnce) {
                measureProvisionally(index);
                return;
            }
        }
        measureAt(offset);
    }

    void measureProvisionally(size_t index)
    {
        const qint64 start = stretchStart(index);
        std::vector<qint32> wraps;
        walk(start, start + stretches[index].length, [&](qint64 at, bool lineStart) {
            if (!lineStart)
                wraps.push_back(qint32(at - start));
            return true;
        });
        Stretch &stretch = stretches[index];
        const qint64 rows = stretch.forcedRows + qint64(wraps.size());
        rowSums.add(index, rows - stretch.rows);
        stretch.rows = rows;
        stretch.provisional = true;
        stretch.wraps = std::move(wraps);
    }

    // Measures one stretch on the way to an exact map, the one after the
    // last measured if it can: a long line is walked from its start, one
    // stretch at a time.
    void measureNext(size_t candidate)
    {
        if (frontier < stretches.size() && !stretches[frontier].exact && frontier > 0 &&
            stretches[frontier - 1].exact && !startsLine(frontier))
            candidate = frontier;
        while (candidate > 0 && !stretches[candidate - 1].exact && !startsLine(candidate))
            --candidate;
        measureOne(candidate);
        frontier = candidate + 1;
    }

    // Makes the stretch at `index` exact with these wraps, its end moved to
    // `found`: the row start its walk met at or after its end.
    void settle(size_t index, std::vector<qint32> wraps, qint64 found)
    {
        const qint64 start = stretchStart(index);
        const qint64 end = start + stretches[index].length;
        if (found == end) {
            setMeasured(index, std::move(wraps));
            restoreFollowers(index);
            return;
        }
        // The row that crosses the end moves it: the stretches that row
        // covers join this one, and the one it ends in starts there.
        size_t last = index + 1;
        qint64 lastEnd = end + stretches[last].length;
        while (lastEnd < found)
            lastEnd += stretches[++last].length;
        std::vector<Stretch> replacement;
        Stretch measured = makeStretch(start, found);
        measured.rows = measured.forcedRows + qint64(wraps.size());
        measured.exact = true;
        measured.wraps = std::move(wraps);
        replacement.push_back(std::move(measured));
        bool sure = true;
        if (found < lastEnd) {
            const Stretch &old = stretches[last];
            const qint64 oldStart = lastEnd - old.length;
            Stretch rest = makeStretch(found, lastEnd);
            const auto at = std::lower_bound(old.wraps.begin(), old.wraps.end(), found - oldStart);
            // Rows known from an earlier start go on the same from a row
            // start they share.
            const bool met = (old.exact || old.wrapsKept || old.provisional) &&
                             at != old.wraps.end() && *at == found - oldStart;
            if (met) {
                for (auto w = at + 1; w != old.wraps.end(); ++w)
                    rest.wraps.push_back(qint32(*w - (found - oldStart)));
                rest.rows = rest.forcedRows + qint64(rest.wraps.size());
                // A provisional stretch's end is still to be settled.
                rest.exact = !old.provisional;
                rest.provisional = old.provisional;
            }
            sure = met && !old.provisional;
            replacement.push_back(std::move(rest));
        }
        const size_t lastNew = index + replacement.size() - 1;
        replaceStretches(index, last, std::move(replacement));
        if (sure)
            restoreFollowers(lastNew);
        else
            demoteFollowers(lastNew);
    }

    // The rows that a walk again after an edit starts from: an edit in row
    // k can move the start of row k - 1 (the first unit of row k no longer
    // overflows it), but not that of row k - 2.
    static constexpr qint64 rowsBack = 4;
    // Where a word that is not plain ASCII is read, Qt's line breaker and
    // grapheme rules may look at the whole window from a row's start, up to
    // its 512 characters: an edit can move breaks anywhere in the word
    // before it, back to the word's start or that far.
    static constexpr qint64 windowBytes = 4 * LineWrapper::maxWindowCharacters;

    // The offset from which rows before an edit at `editStart` stay as
    // they are, a few rows further back: the start of the edited word, at
    // most windowBytes back, and not before its line.
    qint64 unchangedBefore(qint64 editStart) const
    {
        const qint64 lineStart = document.lineStart(document.lineOf(editStart));
        const qint64 from = std::max(lineStart, editStart - windowBytes);
        const QByteArray before = document.bytes(from, editStart);
        const qsizetype blank = std::max(before.lastIndexOf(' '), before.lastIndexOf('\t'));
        return blank >= 0 ? from + blank + 1 : from;
    }

    // Whether an edit at editStart, in the exact stretch at `index`, can be
    // walked again from a row start inside the stretch.
    bool restartsInside(size_t index, qint64 editStart)
    {
        const qint64 start = stretchStart(index);
        const std::vector<qint32> &wraps = stretches[index].wraps;
        const qint64 limit = unchangedBefore(editStart) - start;
        if (std::upper_bound(wraps.begin(), wraps.end(), limit) - wraps.begin() >= rowsBack)
            return true;
        return startsLine(index) || document.lineStart(document.lineOf(editStart)) > start;
    }

    // Measures the stretch again after an edit inside it, knowing its wraps
    // before: from a few rows before the edit, until a row start after the
    // edit is one it had before, or its end is settled.
    // A provisional stretch stays provisional, its end unsettled.
    void remeasure(size_t index, const std::vector<qint32> &oldWraps, qint64 editStart,
                   qint64 oldEditEnd, qint64 newEditEnd, bool provisional)
    {
        const qint64 start = stretchStart(index);
        const qint64 end = start + stretches[index].length;
        const qint64 delta = newEditEnd - oldEditEnd;
        const auto wrapsBefore = std::upper_bound(oldWraps.begin(), oldWraps.end(),
                                                  unchangedBefore(start + editStart) - start);
        const qint64 wrapBack =
            wrapsBefore - oldWraps.begin() >= rowsBack ? *(wrapsBefore - rowsBack) : 0;
        const qint64 restart = std::max({start + wrapBack, start,
                                         document.lineStart(document.lineOf(start + editStart))}) -
                               start;
        // The rows up to the restart, itself included when it is a wrap.
        std::vector<qint32> wraps(oldWraps.begin(),
                                  std::upper_bound(oldWraps.begin(), oldWraps.end(), restart));
        qint64 metAt = -1;
        constexpr qint64 firstRead = 4096;
        const qint64 found = walk(
            start + restart, end,
            [&](qint64 offset, bool lineStart) {
            const qint64 at = offset - start;
            if (!lineStart)
                wraps.push_back(qint32(at));
            if (at < newEditEnd)
                return true;
            const bool hadRowThere =
                (lineStart && at > newEditEnd) ||
                std::binary_search(oldWraps.begin(), oldWraps.end(), at - delta);
            if (hadRowThere)
                metAt = at;
            return !hadRowThere;
            },
            nullptr, firstRead);
        if (found >= 0 && !provisional) {
            settle(index, std::move(wraps), found);
            return;
        }
        if (found < 0) {
            for (auto w = std::upper_bound(oldWraps.begin(), oldWraps.end(), metAt - delta);
                 w != oldWraps.end(); ++w)
                wraps.push_back(qint32(*w + delta));
        }
        setMeasured(index, std::move(wraps));
        if (provisional) {
            stretches[index].exact = false;
            stretches[index].provisional = true;
            ++estimatedCount;
        }
    }

    // --- edits
    void replaceStretches(size_t first, size_t last, std::vector<Stretch> replacement)
    {
        if (!sumsDirty && first == last && replacement.size() == 1) {
            Stretch &old = stretches[first];
            byteSums.add(first, replacement.front().length - old.length);
            rowSums.add(first, replacement.front().rows - old.rows);
            estimatedCount += (old.exact ? 1 : 0) - (replacement.front().exact ? 1 : 0);
            old = std::move(replacement.front());
            return;
        }
        stretches.erase(stretches.begin() + qsizetype(first),
                        stretches.begin() + qsizetype(last) + 1);
        stretches.insert(stretches.begin() + qsizetype(first),
                         std::make_move_iterator(replacement.begin()),
                         std::make_move_iterator(replacement.end()));
        sumsDirty = true;
    }

    // Takes into an edit that starts at the stretch boundary `from`, inside
    // a line, the last rows before it, whose starts the edit may move: cuts
    // the stretch before at a row start a few rows back. Returns the new
    // start of the edit's stretches, `first` their new first index.
    qint64 takeRowsBefore(size_t &first, qint64 from, qint64 limit)
    {
        if (isLineStart(from))
            return from;
        const qint64 lineStart = document.lineStart(document.lineOf(from));
        qint64 rows = 0; // row starts taken at or before the limit
        while (first > 0 && (rows < rowsBack || from > limit) && from > lineStart) {
            Stretch &before = stretches[first - 1];
            const qint64 beforeStart = from - before.length;
            const bool known = before.exact || before.wrapsKept || before.provisional;
            // Its row starts in this line and at or before the limit.
            const auto inLine =
                known ? std::upper_bound(before.wraps.begin(), before.wraps.end(),
                                         lineStart - beforeStart)
                      : before.wraps.end();
            const auto upTo = std::upper_bound(inLine, before.wraps.end(), limit - beforeStart);
            const qint64 needed = rowsBack - rows;
            if (upTo - inLine >= needed || beforeStart < lineStart) {
                const qint64 cut =
                    upTo - inLine >= needed ? *(upTo - needed) : lineStart - beforeStart;
                before.wraps.erase(std::lower_bound(before.wraps.begin(), before.wraps.end(), cut),
                                   before.wraps.end());
                before.length = cut;
                before.forcedRows = forcedRows(beforeStart, beforeStart + cut);
                before.rows = before.forcedRows + qint64(before.wraps.size());
                if (!known)
                    before.rows = estimate(before);
                sumsDirty = true;
                return beforeStart + cut;
            }
            if (beforeStart <= limit)
                rows += known ? qint64(upTo - inLine) + 1 : 1;
            --first;
            from = beforeStart;
        }
        return from;
    }

    void onChange(const TextDocument::Change &change)
    {
        ensureSums();
        const qint64 oldLength = byteSums.total();
        if (change.offset == 0 && change.removed == oldLength) {
            rebuild();
            return;
        }
        const qint64 delta = change.inserted - change.removed;
        const qint64 newLength = document.length();
        size_t first = stretchAt(std::max<qint64>(0, change.offset - editSlack));
        size_t last = stretchAt(std::min(oldLength, change.offset + change.removed + editSlack));
        qint64 from = stretchStart(first);
        // A segment cut is kept only inside a line that is still long.
        while (from > 0 && !isLineStart(from) && lineLengthAt(from) <= segment) {
            first = stretchAt(document.lineStart(document.lineOf(from)));
            from = stretchStart(first);
        }
        qint64 to = stretchStart(last) + stretches[last].length + delta;
        while (to < newLength && !isLineStart(to) && lineLengthAt(to) <= segment) {
            last = stretchAt(document.nextLineStart(to) - delta - 1);
            to = stretchStart(last) + stretches[last].length + delta;
        }

        // Typing: one exact stretch, walked again from a few rows back.
        const bool provisional = stretches[first].provisional;
        if (first == last && (stretches[first].exact || provisional) &&
            restartsInside(first, change.offset)) {
            std::vector<Stretch> replacement = cut(from, to);
            if (replacement.size() == 1) {
                std::vector<qint32> oldWraps = std::move(stretches[first].wraps);
                replaceStretches(first, last, std::move(replacement));
                remeasure(first, oldWraps, change.offset - from,
                          change.offset + change.removed - from,
                          change.offset + change.inserted - from, provisional);
                return;
            }
        }
        from = takeRowsBefore(first, from, unchangedBefore(change.offset));
        std::vector<Stretch> replacement = cut(from, to);
        const size_t lastNew = first + replacement.size() - 1;
        replaceStretches(first, last, std::move(replacement));
        demoteFollowers(lastNew);
        measureForReading(change.offset);
        measureForReading(change.offset + change.inserted);
    }

    // --- reading rows
    // The k-th row start of a measured stretch (0 its own start).
    qint64 rowStartIn(size_t index, qint64 k)
    {
        const qint64 start = stretchStart(index);
        const Stretch &stretch = stretches[index];
        const qint64 firstLine = document.lineOf(start);
        if (k == 0)
            return start;
        if (stretch.wraps.empty())
            return document.lineStart(firstLine + k);
        // Rows starting in (start, the j-th line start inside] for line j.
        auto rowsThrough = [&](qint64 j, qint64 *lineStartOut) {
            const qint64 lineStart = j == 0 ? start : document.lineStart(firstLine + j);
            if (lineStartOut)
                *lineStartOut = lineStart;
            const qint64 wraps =
                std::lower_bound(stretch.wraps.begin(), stretch.wraps.end(), lineStart - start) -
                stretch.wraps.begin();
            return j + wraps;
        };
        qint64 low = 0;
        qint64 high = stretch.forcedRows - 1;
        while (low < high) {
            const qint64 middle = (low + high + 1) / 2;
            if (rowsThrough(middle, nullptr) <= k)
                low = middle;
            else
                high = middle - 1;
        }
        qint64 lineStart = 0;
        const qint64 before = rowsThrough(low, &lineStart);
        if (before == k)
            return lineStart;
        const qint64 wrapsBefore = before - low;
        return start + stretch.wraps[size_t(wrapsBefore + (k - before) - 1)];
    }

    // Every row start of a measured stretch, in order.
    std::vector<qint64> rowStartsOf(size_t index)
    {
        const qint64 start = stretchStart(index);
        const Stretch &stretch = stretches[index];
        const qint64 firstLine = document.lineOf(start);
        std::vector<qint64> result{start};
        auto wrap = stretch.wraps.begin();
        for (qint64 j = 1; j < stretch.forcedRows; ++j) {
            const qint64 lineStart = document.lineStart(firstLine + j);
            for (; wrap != stretch.wraps.end() && start + *wrap < lineStart; ++wrap)
                result.push_back(start + *wrap);
            result.push_back(lineStart);
        }
        for (; wrap != stretch.wraps.end(); ++wrap)
            result.push_back(start + *wrap);
        return result;
    }
};

WrapMap::WrapMap(const TextDocument &document, const TextMetrics &metrics, qreal width)
    : WrapMap(document, metrics, width, segmentSize)
{
}

WrapMap::WrapMap(const TextDocument &document, const TextMetrics &metrics, qreal width,
                 qint64 segment)
    : d(std::make_unique<Impl>(document, metrics, width, segment))
{
    d->rebuild();
}

WrapMap::~WrapMap() = default;

void WrapMap::applyChange(const TextDocument::Change &change)
{
    d->onChange(change);
}

void WrapMap::setWidth(qreal width)
{
    if (width == d->width)
        return;
    d->width = width;
    d->walker = LineWrapper(d->metrics, width);
    d->resetEstimatesFor(width);
}

qint64 WrapMap::segment() const
{
    return d->segment;
}

qreal WrapMap::width() const
{
    return d->width;
}

void WrapMap::setMetrics(const TextMetrics &metrics)
{
    d->metrics = metrics;
    d->walker = LineWrapper(metrics, d->width);
    d->resetEstimates();
}

const TextMetrics &WrapMap::metrics() const
{
    return d->metrics;
}

qint64 WrapMap::rowCount() const
{
    d->ensureSums();
    return d->rowSums.total();
}

qint64 WrapMap::rowOf(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, d->document.length());
    d->measureForReading(offset);
    const size_t index = d->stretchAt(offset);
    const qint64 start = d->stretchStart(index);
    const std::vector<qint32> &wraps = d->stretches[index].wraps;
    const qint64 wrapsUpTo =
        std::upper_bound(wraps.begin(), wraps.end(), offset - start) - wraps.begin();
    return d->rowSums.prefix(index) + d->document.lineOf(offset) - d->document.lineOf(start) +
           wrapsUpTo;
}

WrapMap::Row WrapMap::row(qint64 row)
{
    size_t index = 0;
    while (true) {
        row = std::clamp<qint64>(row, 0, rowCount() - 1);
        index = std::min(d->rowSums.countUpTo(row), d->stretches.size() - 1);
        if (d->readable(index))
            break;
        d->measureForReading(d->stretchStart(index));
    }
    const qint64 k = row - d->rowSums.prefix(index);
    const Stretch &stretch = d->stretches[index];
    const qint64 stretchStart = d->stretchStart(index);
    Row result;
    result.start = d->rowStartIn(index, k);
    // The next row starts at the next line start, wrap or stretch, whichever
    // comes first.
    result.next = stretchStart + stretch.length;
    result.next = std::min(result.next, d->document.nextLineStart(result.start));
    const auto wrap =
        std::upper_bound(stretch.wraps.begin(), stretch.wraps.end(), result.start - stretchStart);
    if (wrap != stretch.wraps.end())
        result.next = std::min(result.next, stretchStart + *wrap);
    result.end = result.next;
    if (result.next > result.start && d->isLineStart(result.next))
        result.end -= d->breakLengthBefore(result.next);
    return result;
}

void WrapMap::measureAround(qint64 offset, qint64 before, qint64 after)
{
    offset = std::clamp<qint64>(offset, 0, d->document.length());
    // Measuring a stretch may move the stretches after it: count again
    // after each, until the rows on both sides are exact.
    for (bool measured = true; measured;) {
        measured = false;
        const qint64 row = rowOf(offset);
        const size_t index = d->stretchAt(offset);
        qint64 needed = after - (d->rowSums.prefix(index + 1) - 1 - row);
        for (size_t j = index + 1; needed > 0 && j < d->stretches.size() && !measured; ++j) {
            measured = !d->readable(j);
            needed -= d->stretches[j].rows;
            if (measured)
                d->measureForReading(d->stretchStart(j));
        }
        needed = before - (row - d->rowSums.prefix(index));
        for (size_t j = index; needed > 0 && j-- > 0 && !measured;) {
            measured = !d->readable(j);
            needed -= d->stretches[j].rows;
            if (measured)
                d->measureForReading(d->stretchStart(j));
        }
    }
}

bool WrapMap::measureSome(qint64 nearOffset, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    d->ensureSums();
    const size_t center = d->stretchAt(std::clamp<qint64>(nearOffset, 0, d->document.length()));
    for (size_t distance = 0; d->estimatedCount > 0 &&
                              (distance <= center || center + distance < d->stretches.size());
         ++distance) {
        for (size_t index : {center + distance, center - distance}) {
            if (index >= d->stretches.size() || d->stretches[index].exact)
                continue;
            d->measureNext(index);
            d->ensureSums();
            if (timer.elapsed() >= milliseconds)
                return isExact();
        }
    }
    return isExact();
}

bool WrapMap::isExact() const
{
    d->ensureSums();
    return d->estimatedCount == 0;
}

std::vector<qint64> WrapMap::rowStarts()
{
    std::vector<qint64> result;
    for (size_t index = 0; index < d->stretches.size(); ++index) {
        d->measureAt(d->stretchStart(index));
        const std::vector<qint64> starts = d->rowStartsOf(index);
        result.insert(result.end(), starts.begin(), starts.end());
    }
    return result;
}

std::vector<WrapMap::MeasuredStretch> WrapMap::measuredStretches() const
{
    std::vector<MeasuredStretch> result;
    qint64 start = 0;
    for (size_t index = 0; index < d->stretches.size(); ++index) {
        const qint64 end = start + d->stretches[index].length;
        if (d->stretches[index].exact)
            result.push_back({start, end, d->rowStartsOf(index)});
        start = end;
    }
    return result;
}

qint64 WrapMap::bytesMeasured() const
{
    return d->bytesMeasured;
}

std::vector<qint64> WrapMap::stretchStarts() const
{
    std::vector<qint64> result;
    qint64 start = 0;
    for (const Stretch &stretch : d->stretches) {
        result.push_back(start);
        start += stretch.length;
    }
    return result;
}

QByteArray WrapMap::checkInvariants() const
{
    const TextDocument &document = d->document;
    if (d->stretches.empty())
        return "no stretches";
    d->ensureSums();
    qint64 start = 0;
    qint64 rows = 0;
    qint64 estimated = 0;
    for (size_t index = 0; index < d->stretches.size(); ++index) {
        const Stretch &stretch = d->stretches[index];
        const QByteArray where =
            " in stretch " + QByteArray::number(qint64(index)) + " at " + QByteArray::number(start);
        if (d->byteSums.prefix(index) != start || d->rowSums.prefix(index) != rows)
            return "prefix sums" + where;
        if (stretch.length <= 0 && document.length() > 0)
            return "empty stretch" + where;
        if (start > 0 && !d->isLineStart(start)) {
            if (d->lineLengthAt(start) <= d->segment)
                return "segment cut in a short line" + where;
            if (document.cutsCharacter(start))
                return "segment cut inside a character" + where;
        }
        const qint64 end = start + stretch.length;
        if (stretch.forcedRows != d->forcedRows(start, end))
            return "line rows" + where;
        const bool startsLine = start == 0 || d->isLineStart(start);
        if (stretch.exact && !startsLine && !d->stretches[index - 1].exact)
            return "exact stretch after an estimated one in its line" + where;
        if ((stretch.wrapsKept || stretch.provisional) && (stretch.exact || startsLine))
            return "wraps kept where they are sure" + where;
        if (stretch.wrapsKept && stretch.provisional)
            return "wraps both kept and provisional" + where;
        if (stretch.exact || stretch.wrapsKept || stretch.provisional) {
            if (stretch.rows != stretch.forcedRows + qint64(stretch.wraps.size()))
                return "rows of a measured stretch" + where;
        }
        if (!stretch.exact) {
            ++estimated;
            if ((!stretch.wrapsKept && !stretch.provisional && !stretch.wraps.empty()) || stretch.rows < stretch.forcedRows ||
                stretch.rows > std::max(stretch.forcedRows, stretch.length))
                return "estimated rows" + where;
        }
        start = end;
        rows += stretch.rows;
    }
    if (start != document.length())
        return "stretch lengths add up to " + QByteArray::number(start);
    if (rows != d->rowSums.total() || d->byteSums.total() != start)
        return "totals";
    if (estimated != d->estimatedCount)
        return "estimated count";
    if (rows > document.length() + 1)
        return "more rows than bytes";
    return {};
}
