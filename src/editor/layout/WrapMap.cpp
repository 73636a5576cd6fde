// The wrap map: the text cut into stretches of whole short lines or
// segments of long ones, each with its row count, exact (with the offsets of
// its wraps) once measured and estimated before. Prefix sums over the
// stretches' bytes and rows answer offset-to-row and row-to-offset in
// O(log n); an edit re-measures its own stretch only, from a few rows before
// it (or its line's start), and stops as soon as its rows meet the old ones
// again.
#include "WrapMap.h"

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

// A run of characters that must stay together (a letter with its marks, a
// word of a joining script) is measured as one, up to this many characters;
// beyond that a row may break inside it rather than grow without bound.
constexpr int maxUnitCharacters = 32;
// Bytes on either side of an edit whose stretches are taken into it, so
// that a stretch boundary never ends up inside a character the edit
// completed.
constexpr qint64 editSlack = 3;

const uchar *bytesOf(const char *data)
{
    return reinterpret_cast<const uchar *>(data);
}

bool isPlaceholder(const Utf8::Character &character)
{
    return !character.valid || isShownAsPlaceholder(character.codePoint);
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

struct Unit
{
    int length = 1;
    qreal width = 0;
    bool blank = false;
};

// The greedy wrap of one line's text: rows break after blanks, a word wider
// than the row breaks between characters, blanks hang at a row's end, and
// every row takes at least one unit.
class RowWalker
{
public:
    RowWalker(const TextMetrics &metrics, qreal width) : m_metrics(metrics), m_width(width)
    {
        for (char32_t c = 0; c < 0x80; ++c)
            m_ascii[c] = metrics.advance(c);
        m_maxAscii = metrics.maxAsciiAdvance();
        m_placeholder = metrics.placeholderAdvance();
    }

    // Calls wrap(p) for each row that starts inside [from, to) at p; stops,
    // returning false, as soon as wrap returns false.
    // plainText: the caller knows the line to be printable ASCII.
    template <typename Wrap>
    bool wrapLine(const uchar *from, const uchar *to, bool plainText, Wrap &&wrap) const
    {
        if (qreal(to - from) * m_maxAscii <= m_width && (plainText || isPlainText(from, to)))
            return true;
        const uchar *rowStart = from;
        const uchar *lastBreak = nullptr;
        qreal x = 0;
        for (const uchar *p = from; p < to;) {
            // Most text is printable ASCII that nothing joins: no call for it.
            const uchar c = *p;
            const Unit unit = c > ' ' && c < 0x7F && (p + 1 == to || p[1] < 0x80)
                                  ? Unit{1, m_ascii[c], false}
                                  : unitAt(p, to, x);
            if (unit.blank) {
                x += unit.width;
                p += unit.length;
                lastBreak = p;
                continue;
            }
            if (p > rowStart && x + unit.width > m_width) {
                const uchar *next = lastBreak ? lastBreak : p;
                if (!wrap(next))
                    return false;
                rowStart = p = next;
                lastBreak = nullptr;
                x = 0;
                continue;
            }
            x += unit.width;
            p += unit.length;
        }
        return true;
    }

private:
    static bool isPlainText(const uchar *from, const uchar *to)
    {
        for (const uchar *p = from; p < to; ++p) {
            if (*p < 0x20 || *p >= 0x7F)
                return false;
        }
        return true;
    }

    Unit unitAt(const uchar *p, const uchar *end, qreal x) const
    {
        const uchar lead = *p;
        if (lead < 0x80) {
            if (lead == '\t')
                return {1, m_metrics.tabAdvance(x), true};
            // The zero byte and the other control characters are drawn as
            // placeholders.
            if (isShownAsPlaceholder(lead))
                return {1, m_placeholder, false};
            // An ASCII character after it never joins it.
            if (p + 1 >= end || p[1] < 0x80)
                return {1, m_ascii[lead], lead == ' '};
        }
        const Utf8::Character first = Utf8::characterAt(p, end);
        if (isPlaceholder(first))
            return {first.length, m_placeholder, false};
        const bool joinsLetters = TextMetrics::needsShaping(first.codePoint);
        const uchar *q = p + first.length;
        int count = 1;
        while (q < end && count < maxUnitCharacters && *q >= 0x80) {
            const Utf8::Character next = Utf8::characterAt(q, end);
            if (isPlaceholder(next) ||
                !(TextMetrics::joinsPrevious(next.codePoint) ||
                  (joinsLetters && TextMetrics::needsShaping(next.codePoint))))
                break;
            q += next.length;
            ++count;
        }
        const int length = int(q - p);
        if (count == 1 && !joinsLetters) {
            const qreal width = first.codePoint < 0x80 ? m_ascii[first.codePoint]
                                                       : m_metrics.advance(first.codePoint);
            return {length, width, TextMetrics::isBlank(first.codePoint)};
        }
        // The run holds no placeholder, so the replacement never applies.
        const QString run = Utf8::decode(QByteArrayView(reinterpret_cast<const char *>(p), length),
                                         Utf8::placeholders);
        return {length, m_metrics.shapedWidth(run), false};
    }

    TextMetrics m_metrics;
    qreal m_width;
    std::array<qreal, 0x80> m_ascii{};
    qreal m_maxAscii = 0;
    qreal m_placeholder = 0;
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
template <typename Row>
const uchar *walkRows(const RowWalker &walker, const uchar *begin, const uchar *end, bool plainText,
                      Row &&row)
{
    BreakFinder breaks(end);
    const uchar *p = begin;
    while (true) {
        const uchar *lineEnd = breaks.next(p);
        const uchar *stop = end;
        if (!walker.wrapLine(p, lineEnd, plainText, [&](const uchar *wrap) {
                stop = wrap;
                return row(wrap, false);
            }))
            return stop;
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
    bool exact = false;
    // The wraps' offsets from the stretch start, ascending.
    std::vector<qint32> wraps;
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
    RowWalker walker;
    std::vector<Stretch> stretches;
    Sums byteSums;
    Sums rowSums;
    bool sumsDirty = true;
    qint64 estimatedCount = 0;
    qint64 bytesMeasured = 0;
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

    void resetEstimates()
    {
        for (Stretch &stretch : stretches) {
            stretch.exact = false;
            stretch.wraps = {};
            stretch.rows = estimate(stretch);
        }
        sumsDirty = true;
    }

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
        stretch.wraps = std::move(wraps);
        stretch.wraps.shrink_to_fit();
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

    void measure(size_t index)
    {
        if (stretches[index].exact)
            return;
        const qint64 start = stretchStart(index);
        fillBuffer(start, start + stretches[index].length);
        const uchar *begin = bytesOf(buffer.constData());
        std::vector<qint32> wraps;
        const bool plainText = document.isPlainAscii(start, start + stretches[index].length);
        walkRows(walker, begin, begin + buffer.size(), plainText,
                 [&](const uchar *p, bool lineStart) {
                     if (!lineStart)
                         wraps.push_back(qint32(p - begin));
                     return true;
                 });
        bytesMeasured += buffer.size();
        setMeasured(index, std::move(wraps));
    }

    // Measures the stretch again after an edit inside it, knowing its wraps
    // before: from a few rows before the edit, until a row start after the
    // edit is one it had before.
    //
    // Where a row starts is decided by the text up to the first unit of the
    // row after it (the unit that did not fit), so an edit in row k can move
    // the start of row k - 1 but not that of row k - 2: walking again from
    // the start of row k - 3, or of the edited line if later, is safe.
    void remeasure(size_t index, const std::vector<qint32> &oldWraps, qint64 editStart,
                   qint64 oldEditEnd, qint64 newEditEnd)
    {
        const qint64 start = stretchStart(index);
        const qint64 end = start + stretches[index].length;
        const qint64 delta = newEditEnd - oldEditEnd;
        constexpr ptrdiff_t rowsBack = 4;
        const auto wrapsBefore = std::lower_bound(oldWraps.begin(), oldWraps.end(), editStart);
        const qint64 wrapBack =
            wrapsBefore - oldWraps.begin() >= rowsBack ? *(wrapsBefore - rowsBack) : 0;
        const qint64 restart = std::max({start + wrapBack, start,
                                         document.lineStart(document.lineOf(start + editStart))}) -
                               start;
        // The rows up to the restart, itself included when it is a wrap.
        std::vector<qint32> wraps(oldWraps.begin(),
                                  std::upper_bound(oldWraps.begin(), oldWraps.end(), restart));
        fillBuffer(start + restart, end);
        const uchar *begin = bytesOf(buffer.constData());
        qint64 metAt = -1;
        const bool plainText = document.isPlainAscii(start + restart, end);
        const uchar *stop = walkRows(
            walker, begin, begin + buffer.size(), plainText, [&](const uchar *p, bool lineStart) {
                const qint64 at = restart + (p - begin);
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
            });
        bytesMeasured += stop - begin;
        if (metAt >= 0) {
            for (auto w = std::upper_bound(oldWraps.begin(), oldWraps.end(), metAt - delta);
                 w != oldWraps.end(); ++w)
                wraps.push_back(qint32(*w + delta));
        }
        setMeasured(index, std::move(wraps));
    }

    // --- edits
    void replaceStretches(size_t first, size_t last, std::vector<Stretch> replacement)
    {
        if (!sumsDirty && first == last && replacement.size() == 1) {
            Stretch &old = stretches[first];
            byteSums.add(first, replacement.front().length - old.length);
            rowSums.add(first, replacement.front().rows - old.rows);
            estimatedCount += (old.exact ? 1 : 0);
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

        const bool wasExact = first == last && stretches[first].exact;
        std::vector<qint32> oldWraps =
            first == last ? std::move(stretches[first].wraps) : std::vector<qint32>{};
        std::vector<Stretch> replacement = cut(from, to);
        const bool single = first == last && replacement.size() == 1;
        replaceStretches(first, last, std::move(replacement));

        if (single && wasExact) {
            remeasure(first, oldWraps, change.offset - from, change.offset + change.removed - from,
                      change.offset + change.inserted - from);
            return;
        }
        measure(stretchAt(change.offset));
        measure(stretchAt(change.offset + change.inserted));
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
    d->walker = RowWalker(d->metrics, width);
    d->resetEstimates();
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
    d->walker = RowWalker(metrics, d->width);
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
    const size_t index = d->stretchAt(offset);
    d->measure(index);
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
        if (d->stretches[index].exact)
            break;
        d->measure(index);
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
    const qint64 row = rowOf(offset);
    const size_t index = d->stretchAt(std::clamp<qint64>(offset, 0, d->document.length()));
    qint64 needed = after - (d->rowSums.prefix(index + 1) - 1 - row);
    for (size_t j = index + 1; needed > 0 && j < d->stretches.size(); ++j) {
        d->measure(j);
        needed -= d->stretches[j].rows;
    }
    needed = before - (row - d->rowSums.prefix(index));
    for (size_t j = index; needed > 0 && j-- > 0;) {
        d->measure(j);
        needed -= d->stretches[j].rows;
    }
}

bool WrapMap::measureSome(qint64 nearOffset, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    d->ensureSums();
    const size_t center = d->stretchAt(std::clamp<qint64>(nearOffset, 0, d->document.length()));
    const size_t count = d->stretches.size();
    for (size_t distance = 0;
         d->estimatedCount > 0 && (distance <= center || center + distance < count); ++distance) {
        for (size_t index : {center + distance, center - distance}) {
            if (index >= count || d->stretches[index].exact)
                continue;
            d->measure(index);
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
        d->measure(index);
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
        if (stretch.length > d->maxStretchLength)
            return "stretch too long" + where;
        if (start > 0 && !d->isLineStart(start)) {
            if (d->lineLengthAt(start) <= d->segment)
                return "segment cut in a short line" + where;
            if (document.cutsCharacter(start))
                return "segment cut inside a character" + where;
        }
        const qint64 end = start + stretch.length;
        if (stretch.forcedRows != d->forcedRows(start, end))
            return "line rows" + where;
        if (stretch.exact) {
            if (stretch.rows != stretch.forcedRows + qint64(stretch.wraps.size()))
                return "rows of a measured stretch" + where;
        } else {
            ++estimated;
            if (!stretch.wraps.empty() || stretch.rows < stretch.forcedRows ||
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
