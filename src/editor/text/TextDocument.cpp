// The piece table behind TextDocument: a treap of pieces, each node summing
// its subtree. Piece boundaries never cut a CR LF or a valid UTF-8 sequence,
// so every sum is the plain sum of its pieces; an edit that would make such a
// cut copies the few bytes of that one character into the append buffer.
#include "TextDocument.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_TEXT_AVX2 1
#endif

namespace {

// Bytes of a buffer: which buffer, and where in it.
struct Span
{
    quint32 buffer = 0;
    qint64 start = 0;
    qint64 length = 0;
};

struct Counts
{
    qint64 bytes = 0;
    qint64 breaks = 0;
    qint64 utf16 = 0;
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

using Utf8::isContinuation;
using Utf8::sequenceLength;

bool isPlainByte(uchar byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n';
}

// Counts one character (or one byte that is none) at p and returns its length.
int countCharacter(const uchar *p, const uchar *end, bool &afterCr, Counts &counts)
{
    const uchar byte = *p;
    if (byte < 0x80) {
        counts.utf16 += 1;
        if (byte == '\r' || (byte == '\n' && !afterCr))
            counts.breaks += 1;
        counts.plain = counts.plain && isPlainByte(byte);
        afterCr = byte == '\r';
        return 1;
    }
    afterCr = false;
    counts.plain = false;
    const int length = sequenceLength(p, end);
    counts.utf16 += length == 4 ? 2 : 1;
    return length == 0 ? 1 : length;
}

#ifdef __SSE2__
// Which of sixteen bytes are beyond ASCII, CR, LF, or not plain text.
struct Masks
{
    unsigned high;
    unsigned crs;
    unsigned lfs;
    unsigned notPlain;
};

Masks masksOf(const uchar *p)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto mask = [](__m128i bytes) { return unsigned(_mm_movemask_epi8(bytes)); };
    const unsigned crs = mask(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    const unsigned lfs = mask(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')));
    // Compared as signed bytes, those beyond ASCII count as below the space.
    const unsigned controls = mask(_mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
                                                _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F))));
    return {mask(block), crs, lfs, controls & ~(crs | lfs)};
}

// The set bits of a 16-bit mask; std::popcount would call into libgcc on
// processors without a POPCNT instruction, as the baseline x86-64 has none.
int bitCount(unsigned mask)
{
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return int((mask + (mask >> 8)) & 0x1Fu);
}

// The line breaks among sixteen bytes: a CR, or an LF without a CR before it.
int breaksIn(const Masks &masks, bool afterCr)
{
    const unsigned lfsAfterCr = masks.lfs & ((masks.crs << 1) | (afterCr ? 1u : 0u));
    return bitCount(masks.crs) + bitCount(masks.lfs) - bitCount(lfsAfterCr);
}

// Counts of sixteen-byte blocks kept per byte lane, added up before a lane
// could pass 255.
class BlockCounter
{
public:
    // The block at p, with the byte before it readable.
    void add(const uchar *p)
    {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 1));
        const __m128i cr = _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'));
        const __m128i lf = _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'));
        const __m128i lfAfterCr = _mm_and_si128(lf, _mm_cmpeq_epi8(before, _mm_set1_epi8('\r')));
        // Compared as signed bytes, those beyond ASCII count as below zero.
        const __m128i high = _mm_cmplt_epi8(block, _mm_setzero_si128());
        const __m128i control = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F)));
        m_breaks = _mm_sub_epi8(m_breaks, _mm_or_si128(cr, _mm_andnot_si128(lfAfterCr, lf)));
        m_high = _mm_sub_epi8(m_high, high);
        m_notPlain = _mm_or_si128(m_notPlain, _mm_andnot_si128(_mm_or_si128(cr, lf), control));
        if (++m_blocks == 255)
            flush();
    }

    void flush()
    {
        breaks += sum(m_breaks);
        highBytes += sum(m_high);
        m_breaks = m_high = _mm_setzero_si128();
        m_blocks = 0;
    }
    bool plain() const { return _mm_movemask_epi8(m_notPlain) == 0; }

    qint64 breaks = 0;
    qint64 highBytes = 0;

private:
    static qint64 sum(__m128i counts)
    {
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }

    __m128i m_breaks = _mm_setzero_si128();
    __m128i m_high = _mm_setzero_si128();
    __m128i m_notPlain = _mm_setzero_si128();
    int m_blocks = 0;
};
#endif

#ifdef ORVO_TEXT_AVX2
// What the 32-byte scan found: the counts of the bytes it took, and the
// UTF-16 units of those beyond ASCII.
struct WideCounts
{
    qint64 bytes = 0;
    qint64 breaks = 0;
    qint64 highBytes = 0;
    qint64 highUnits = 0;
    bool notPlain = false;
};

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

__attribute__((target("avx2"))) qint64 laneSum(__m256i counts)
{
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
}

// The scan of countBytes() 32 bytes at a time, for processors that have
// AVX2 (most since 2013): loading a large text is mostly this scan. The byte
// before p must be readable; carried works as there.
__attribute__((target("avx2"))) const uchar *countWide(const uchar *p, const uchar *end,
                                                       int &carried, WideCounts &counts)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i breaks = zero;
    __m256i high = zero;
    __m256i notPlain = zero;
    int blocks = 0;
    const uchar *const start = p;
    for (; end - p >= 32; p += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 1));
        const __m256i cr = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r'));
        const __m256i lf = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'));
        const __m256i lfAfterCr =
            _mm256_and_si256(lf, _mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')));
        const __m256i control = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), block),
                                                _mm256_cmpeq_epi8(block, _mm256_set1_epi8(0x7F)));
        breaks = _mm256_sub_epi8(breaks, _mm256_or_si256(cr, _mm256_andnot_si256(lfAfterCr, lf)));
        high = _mm256_sub_epi8(high, _mm256_cmpgt_epi8(zero, block));
        notPlain = _mm256_or_si256(notPlain, _mm256_andnot_si256(_mm256_or_si256(cr, lf), control));
        quint64 mask = quint32(_mm256_movemask_epi8(block)) & ~((quint64(1) << carried) - 1);
        carried = 0;
        while (mask) {
            const int at = std::countr_zero(mask);
            const int length = sequenceLength(p + at, end);
            const int taken = length == 0 ? 1 : length;
            counts.highUnits += length == 4 ? 2 : 1;
            mask &= ~(((quint64(1) << taken) - 1) << at);
            carried = std::max(0, at + taken - 32);
        }
        if (++blocks == 255) {
            counts.breaks += laneSum(breaks);
            counts.highBytes += laneSum(high);
            breaks = high = zero;
            blocks = 0;
        }
    }
    counts.breaks += laneSum(breaks);
    counts.highBytes += laneSum(high);
    counts.notPlain = _mm256_movemask_epi8(notPlain) != 0;
    counts.bytes = p - start;
    return p;
}
#endif

// The counts of the bytes read on their own. Loading runs this over the whole
// text, so it goes sixteen bytes at a time and decodes only the bytes beyond
// ASCII one by one.
Counts countBytes(const uchar *p, qint64 size)
{
    Counts counts;
    counts.bytes = size;
    const uchar *const end = p + size;
    bool afterCr = false;
#ifdef __SSE2__
    if (size >= 32) {
        // The first character alone, so that every block has a byte before it.
        p += countCharacter(p, end, afterCr, counts);
        BlockCounter blocks;
        qint64 blockBytes = 0;
        int carried = 0; // bytes of this block that a sequence of the last one took
#ifdef ORVO_TEXT_AVX2
        if (hasAvx2()) {
            WideCounts wide;
            p = countWide(p, end, carried, wide);
            counts.breaks += wide.breaks;
            counts.utf16 += wide.bytes - wide.highBytes + wide.highUnits;
            counts.plain = counts.plain && !wide.notPlain;
        }
#endif
        const auto decodeHighBytes = [&](const uchar *block) {
            unsigned high = unsigned(_mm_movemask_epi8(
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block)))) &
                            ~((1u << carried) - 1);
            carried = 0;
            while (high) {
                const int at = std::countr_zero(high);
                const int length = sequenceLength(block + at, end);
                const int taken = length == 0 ? 1 : length;
                counts.utf16 += length == 4 ? 2 : 1;
                high &= ~(((1u << taken) - 1) << at);
                carried = std::max(0, at + taken - 16);
            }
        };
        // Four blocks at a time, and the decoding only where a byte is beyond ASCII.
        for (; end - p >= 64; p += 64, blockBytes += 64) {
            const auto load = [p](int block) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * block));
            };
            for (int block = 0; block < 4; ++block)
                blocks.add(p + 16 * block);
            const __m128i any =
                _mm_or_si128(_mm_or_si128(load(0), load(1)), _mm_or_si128(load(2), load(3)));
            if (carried != 0 || _mm_movemask_epi8(any) != 0) {
                for (int block = 0; block < 4; ++block)
                    decodeHighBytes(p + 16 * block);
            }
        }
        for (; end - p >= 16; p += 16, blockBytes += 16) {
            blocks.add(p);
            decodeHighBytes(p);
        }
        blocks.flush();
        counts.breaks += blocks.breaks;
        counts.utf16 += blockBytes - blocks.highBytes;
        counts.plain = counts.plain && blocks.plain();
        p += carried;
        afterCr = p[-1] == '\r';
    }
#endif
    while (p < end)
        p += countCharacter(p, end, afterCr, counts);
    return counts;
}

// The offset just after the given line break (counted from 1) in the bytes.
// Runs of 256 bytes are counted whole until the one that holds the break.
qint64 breakEnd(const uchar *p, qint64 size, qint64 line)
{
    qint64 i = 0;
    bool afterCr = false;
#ifdef __SSE2__
    const auto breakInBlock = [&] {
        const Masks masks = masksOf(p + i);
        const int breaks = breaksIn(masks, afterCr);
        if (breaks >= line)
            return true;
        line -= breaks;
        afterCr = (masks.crs >> 15) & 1;
        i += 16;
        return false;
    };
    if (size >= 16 && !breakInBlock()) {
        for (; size - i >= 256; i += 256) {
            BlockCounter run;
            for (int block = 0; block < 16; ++block)
                run.add(p + i + 16 * block);
            run.flush();
            if (run.breaks >= line)
                break;
            line -= run.breaks;
        }
        afterCr = p[i - 1] == '\r';
        while (size - i >= 16 && !breakInBlock()) {
        }
    }
#endif
    for (; i < size; ++i) {
        const uchar byte = p[i];
        if ((byte == '\r' || (byte == '\n' && !afterCr)) && --line == 0)
            return i + (byte == '\r' && i + 1 < size && p[i + 1] == '\n' ? 2 : 1);
        afterCr = byte == '\r';
    }
    return size;
}

// The offset of the character where the given number of UTF-16 units is
// reached; inside a pair, the offset of its sequence.
qint64 offsetAfterUnits(const uchar *begin, qint64 size, qint64 units)
{
    const uchar *p = begin;
    const uchar *const end = begin + size;
    while (units > 0 && p < end) {
#ifdef __SSE2__
        if (end - p >= 16 &&
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) == 0) {
            if (units < 16)
                return p - begin + units;
            units -= 16;
            p += 16;
            continue;
        }
#endif
        const int length = sequenceLength(p, end);
        const qint64 width = length == 4 ? 2 : 1;
        if (width > units)
            break;
        units -= width;
        p += length == 0 ? 1 : length;
    }
    return p - begin;
}

Counts countBytes(QByteArrayView bytes)
{
    return countBytes(reinterpret_cast<const uchar *>(bytes.data()), bytes.size());
}

// The character (a CR LF, a valid UTF-8 sequence) that the position cuts, as
// offsets from begin, when it cuts one.
struct Cut
{
    qint64 from = 0;
    qint64 to = 0;
};

std::optional<Cut> sequenceAcross(const uchar *begin, const uchar *end, const uchar *at)
{
    if (at <= begin || at >= end)
        return std::nullopt;
    for (const uchar *start = std::max(begin, at - 3); start < at; ++start) {
        const int length = sequenceLength(start, end);
        if (length > 1 && start + length > at)
            return Cut{start - begin, start + length - begin};
    }
    return std::nullopt;
}

std::optional<Cut> characterAcross(const uchar *begin, const uchar *end, const uchar *at)
{
    if (at > begin && at < end && at[-1] == '\r' && at[0] == '\n')
        return Cut{at - 1 - begin, at + 1 - begin};
    return sequenceAcross(begin, end, at);
}

struct Node
{
    Span span;
    Counts own;
    Counts sum;
    qint32 left = -1;
    qint32 right = -1;
    quint32 priority = 0;
};

// One change of an undo step, kept as references into the buffers.
struct Record
{
    qint64 offset = 0;
    qint64 removedLength = 0;
    qint64 insertedLength = 0;
    std::vector<Span> removed;
    std::vector<Span> inserted;
};

struct Step
{
    std::vector<Record> records;
};

constexpr qint64 appendBlockSize = 64 * 1024;

} // namespace

struct TextDocument::Impl
{
    qint64 pieceSize;
    // buffers[0] holds the loaded bytes; the others are append blocks, each
    // filled up to its capacity and never moved, so that views stay put.
    std::vector<QByteArray> buffers{QByteArray()};
    std::vector<Node> nodes;
    std::vector<qint32> freeNodes;
    qint32 root = -1;
    quint64 random = 0x9E3779B97F4A7C15ull;

    std::vector<Step> undoSteps;
    std::vector<Step> redoSteps;
    int stepDepth = 0;
    bool stepOpen = false;
    bool typingOpen = false;

    std::vector<std::pair<int, ChangeListener>> listeners;
    std::vector<std::pair<int, ChangeListener>> beforeListeners;
    int nextListenerId = 1;
    quint64 revision = 0;

    explicit Impl(qint64 size) : pieceSize(std::max<qint64>(size, 1)) {}

    // --- buffers
    const uchar *dataOf(const Span &span) const
    {
        return reinterpret_cast<const uchar *>(buffers[span.buffer].constData()) + span.start;
    }
    QByteArrayView viewOf(const Span &span) const
    {
        return QByteArrayView(dataOf(span), span.length);
    }

    Span append(QByteArrayView bytes)
    {
        if (buffers.size() == 1 ||
            buffers.back().capacity() - buffers.back().size() < bytes.size()) {
            QByteArray block;
            block.reserve(std::max(appendBlockSize, qint64(bytes.size())));
            buffers.push_back(std::move(block));
        }
        QByteArray &block = buffers.back();
        const Span span{quint32(buffers.size() - 1), block.size(), bytes.size()};
        block.append(bytes);
        return span;
    }

    // --- the tree
    const Counts &sumOf(qint32 t) const
    {
        static const Counts none;
        return t < 0 ? none : nodes[size_t(t)].sum;
    }
    qint64 bytesOf(qint32 t) const { return sumOf(t).bytes; }

    void update(qint32 t)
    {
        Node &node = nodes[size_t(t)];
        Counts sum = sumOf(node.left);
        sum += node.own;
        sum += sumOf(node.right);
        node.sum = sum;
    }

    quint32 nextPriority()
    {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return quint32(random >> 32);
    }

    qint32 newNode(const Span &span, const Counts &counts)
    {
        Node node;
        node.span = span;
        node.own = counts;
        node.sum = counts;
        node.priority = nextPriority();
        if (!freeNodes.empty()) {
            const qint32 t = freeNodes.back();
            freeNodes.pop_back();
            nodes[size_t(t)] = node;
            return t;
        }
        nodes.push_back(node);
        return qint32(nodes.size() - 1);
    }

    qint32 newNode(const Span &span)
    {
        return newNode(span, countBytes(dataOf(span), span.length));
    }

    qint32 merge(qint32 a, qint32 b)
    {
        if (a < 0)
            return b;
        if (b < 0)
            return a;
        if (nodes[size_t(a)].priority > nodes[size_t(b)].priority) {
            const qint32 right = merge(nodes[size_t(a)].right, b);
            nodes[size_t(a)].right = right;
            update(a);
            return a;
        }
        const qint32 left = merge(a, nodes[size_t(b)].left);
        nodes[size_t(b)].left = left;
        update(b);
        return b;
    }

    // Splits off the first `offset` bytes, cutting a piece in two if needed.
    std::pair<qint32, qint32> split(qint32 t, qint64 offset)
    {
        if (t < 0)
            return {-1, -1};
        const qint64 leftBytes = bytesOf(nodes[size_t(t)].left);
        const qint64 ownBytes = nodes[size_t(t)].own.bytes;
        if (offset <= leftBytes) {
            const auto [l, r] = split(nodes[size_t(t)].left, offset);
            nodes[size_t(t)].left = r;
            update(t);
            return {l, t};
        }
        if (offset >= leftBytes + ownBytes) {
            const auto [l, r] = split(nodes[size_t(t)].right, offset - leftBytes - ownBytes);
            nodes[size_t(t)].right = l;
            update(t);
            return {t, r};
        }
        const qint64 at = offset - leftBytes;
        const Span whole = nodes[size_t(t)].span;
        const Span head{whole.buffer, whole.start, at};
        const Span tail{whole.buffer, whole.start + at, whole.length - at};
        // The tail takes its head's rank, so that it fits wherever the head was.
        const qint32 tailNode = newNode(tail);
        nodes[size_t(tailNode)].priority = nodes[size_t(t)].priority;
        Node &node = nodes[size_t(t)];
        node.span = head;
        node.own = countBytes(dataOf(head), head.length);
        const qint32 right = std::exchange(node.right, -1);
        update(t);
        return {t, merge(tailNode, right)};
    }

    void collect(qint32 t, std::vector<Span> &spans)
    {
        if (t < 0)
            return;
        collect(nodes[size_t(t)].left, spans);
        const Span span = nodes[size_t(t)].span;
        if (!spans.empty() && spans.back().buffer == span.buffer &&
            spans.back().start + spans.back().length == span.start)
            spans.back().length += span.length;
        else
            spans.push_back(span);
        collect(nodes[size_t(t)].right, spans);
        freeNodes.push_back(t);
    }

    // Builds the nodes of a span, cut into pieces of pieceSize bytes at most
    // without cutting a character.
    qint32 buildPieces(const Span &span, qint32 tree)
    {
        const uchar *const begin = dataOf(span);
        const uchar *const end = begin + span.length;
        qint64 from = 0;
        while (from < span.length) {
            qint64 to = std::min(span.length, from + pieceSize);
            if (const auto cut = characterAcross(begin + from, end, begin + to))
                to = from + (cut->from > 0 ? cut->from : cut->to);
            tree = merge(tree, newNode(Span{span.buffer, span.start + from, to - from}));
            from = to;
        }
        return tree;
    }

    // --- raw edits: the bytes change, but neither history nor listeners hear.
    std::vector<Span> rawErase(qint64 from, qint64 to)
    {
        std::vector<Span> removed;
        if (from == to)
            return removed;
        const auto [left, rest] = split(root, from);
        const auto [middle, right] = split(rest, to - from);
        collect(middle, removed);
        root = merge(left, right);
        heal(from);
        return removed;
    }

    void rawInsert(qint64 offset, const std::vector<Span> &spans)
    {
        qint64 length = 0;
        for (const Span &span : spans)
            length += span.length;
        if (length == 0)
            return;
        // A character may now run across the offset, even when the piece
        // before it just grew.
        if (!(spans.size() == 1 && extendPieceEndingAt(root, offset, spans.front()))) {
            const auto [left, right] = split(root, offset);
            qint32 middle = -1;
            for (const Span &span : spans)
                middle = buildPieces(span, middle);
            root = merge(merge(left, middle), right);
        }
        heal(offset);
        heal(offset + length);
    }

    // Typing appends to the buffer right after what was typed before, so the
    // piece that holds that grows instead of a new piece for every key.
    bool extendPieceEndingAt(qint32 t, qint64 offset, const Span &span)
    {
        if (t < 0)
            return false;
        Node &node = nodes[size_t(t)];
        const qint64 leftBytes = bytesOf(node.left);
        const qint64 ownEnd = leftBytes + node.own.bytes;
        bool extended = false;
        if (offset <= leftBytes) {
            extended = extendPieceEndingAt(node.left, offset, span);
        } else if (offset > ownEnd) {
            extended = extendPieceEndingAt(node.right, offset - ownEnd, span);
        } else if (offset == ownEnd && node.span.buffer == span.buffer &&
                   node.span.start + node.span.length == span.start &&
                   node.span.length + span.length <= pieceSize) {
            node.span.length += span.length;
            node.own = countBytes(dataOf(node.span), node.span.length);
            extended = true;
        }
        if (extended)
            update(t);
        return extended;
    }

    // Where a new neighbour made the boundary at offset cut a character, that
    // character's bytes become a piece of their own.
    void heal(qint64 offset)
    {
        const qint64 total = bytesOf(root);
        if (offset <= 0 || offset >= total)
            return;
        const qint64 from = std::max<qint64>(0, offset - 3);
        const qint64 to = std::min(total, offset + 3);
        uchar window[6];
        qint64 filled = 0;
        forEach(root, 0, from, to, [&](QByteArrayView chunk) {
            std::memcpy(window + filled, chunk.data(), size_t(chunk.size()));
            filled += chunk.size();
            return true;
        });
        const auto cut = characterAcross(window, window + filled, window + (offset - from));
        if (!cut)
            return;
        const QByteArrayView character(window + cut->from, cut->to - cut->from);
        const Span span = append(character);
        const auto [left, rest] = split(root, from + cut->from);
        const auto [middle, right] = split(rest, character.size());
        std::vector<Span> dropped;
        collect(middle, dropped);
        root = merge(merge(left, newNode(span)), right);
    }

    // --- reading
    template <typename Chunk>
    bool forEach(qint32 t, qint64 base, qint64 from, qint64 to, const Chunk &chunk) const
    {
        if (t < 0 || from >= to)
            return true;
        const Node &node = nodes[size_t(t)];
        const qint64 start = base + bytesOf(node.left);
        const qint64 end = start + node.own.bytes;
        if (from < start && !forEach(node.left, base, from, to, chunk))
            return false;
        if (from < end && to > start) {
            const qint64 first = std::max(from, start) - start;
            const qint64 last = std::min(to, end) - start;
            const QByteArrayView view = viewOf(node.span);
            if (!chunk(view.sliced(first, last - first)))
                return false;
        }
        if (to > end)
            return forEach(node.right, end, from, to, chunk);
        return true;
    }

    // The node holding the byte at offset (offset < length) and the counts of
    // all that comes before it.
    qint32 find(qint64 offset, Counts &before) const
    {
        qint32 t = root;
        while (t >= 0) {
            const Node &node = nodes[size_t(t)];
            const qint64 leftBytes = bytesOf(node.left);
            if (offset < leftBytes) {
                t = node.left;
                continue;
            }
            before += sumOf(node.left);
            offset -= leftBytes;
            if (offset < node.own.bytes)
                return t;
            before += node.own;
            offset -= node.own.bytes;
            t = node.right;
        }
        return -1;
    }

    bool isPlain(qint32 t, qint64 base, qint64 from, qint64 to) const
    {
        if (t < 0 || from >= to)
            return true;
        const Node &node = nodes[size_t(t)];
        const qint64 end = base + node.sum.bytes;
        if (from <= base && to >= end)
            return node.sum.plain;
        const qint64 start = base + bytesOf(node.left);
        const qint64 ownEnd = start + node.own.bytes;
        if (from < start && !isPlain(node.left, base, from, to))
            return false;
        if (from < ownEnd && to > start && !node.own.plain) {
            const qint64 first = std::max(from, start) - start;
            const qint64 last = std::min(to, ownEnd) - start;
            if (!countBytes(dataOf(node.span) + first, last - first).plain)
                return false;
        }
        return to <= ownEnd || isPlain(node.right, ownEnd, from, to);
    }

    QByteArray check(qint32 t, quint32 parentPriority) const
    {
        if (t < 0)
            return {};
        const Node &node = nodes[size_t(t)];
        if (node.priority > parentPriority)
            return "a node outranks its parent";
        if (node.span.length <= 0)
            return "an empty piece";
        if (node.span.length > pieceSize + 3)
            return "a piece longer than the piece size";
        if (!(countBytes(dataOf(node.span), node.span.length) == node.own))
            return "a piece's counts differ from its bytes";
        Counts sum = sumOf(node.left);
        sum += node.own;
        sum += sumOf(node.right);
        if (!(sum == node.sum))
            return "a node's sums differ from its subtree";
        QByteArray failure = check(node.left, node.priority);
        return failure.isEmpty() ? check(node.right, node.priority) : failure;
    }

    // --- history and reports
    void announce(qint64 offset, qint64 removed, qint64 inserted)
    {
        if (beforeListeners.empty())
            return;
        const Change change{offset, removed, inserted, revision + 1};
        const auto current = beforeListeners;
        for (const auto &[id, listener] : current)
            listener(change);
    }

    void notify(qint64 offset, qint64 removed, qint64 inserted)
    {
        const Change change{offset, removed, inserted, ++revision};
        const auto current = listeners;
        for (const auto &[id, listener] : current)
            listener(change);
    }

    void record(Record change, EditKind kind)
    {
        redoSteps.clear();
        const bool typing = kind == EditKind::Typing;
        if (stepDepth > 0 && stepOpen) {
            undoSteps.back().records.push_back(std::move(change));
            return;
        }
        if (stepDepth == 0 && typing && typingOpen && joinTyping(change))
            return;
        undoSteps.push_back(Step{});
        undoSteps.back().records.push_back(std::move(change));
        stepOpen = stepDepth > 0;
        typingOpen = typing && stepDepth == 0;
    }

    bool joinTyping(Record &change)
    {
        Record &last = undoSteps.back().records.back();
        const qint64 lastEnd = last.offset + last.insertedLength;
        const bool typesOn = change.offset == lastEnd;
        const bool erasesBack =
            change.insertedLength == 0 && change.offset + change.removedLength == lastEnd;
        if (!typesOn && !erasesBack)
            return false;
        if (typesOn && change.removedLength == 0 && last.removedLength == 0 &&
            !last.inserted.empty()) {
            Span &tail = last.inserted.back();
            const Span &added = change.inserted.front();
            if (tail.buffer == added.buffer && tail.start + tail.length == added.start)
                tail.length += added.length;
            else
                last.inserted.push_back(added);
            last.insertedLength += change.insertedLength;
            return true;
        }
        undoSteps.back().records.push_back(std::move(change));
        return true;
    }

    void apply(qint64 offset, qint64 removeLength, const std::vector<Span> &inserted,
               qint64 insertedLength, EditKind kind)
    {
        Record change;
        change.offset = offset;
        change.removedLength = removeLength;
        change.insertedLength = insertedLength;
        announce(offset, removeLength, insertedLength);
        change.removed = rawErase(offset, offset + removeLength);
        rawInsert(offset, inserted);
        change.inserted = inserted;
        record(std::move(change), kind);
        notify(offset, removeLength, insertedLength);
    }

    // Replays one change and widens the range the step touched to include it.
    void replay(qint64 offset, qint64 removed, const std::vector<Span> &inserted, qint64 length,
                std::optional<Range> &range)
    {
        announce(offset, removed, length);
        rawErase(offset, offset + removed);
        rawInsert(offset, inserted);
        notify(offset, removed, length);
        const qint64 end = offset + length;
        if (!range) {
            range = Range{offset, length};
            return;
        }
        const auto moved = [&](qint64 position) {
            if (position <= offset)
                return position;
            return position >= offset + removed ? position - removed + length : end;
        };
        const qint64 from = std::min(moved(range->offset), offset);
        const qint64 to = std::max(moved(range->offset + range->length), end);
        range = Range{from, to - from};
    }
};

TextDocument::TextDocument(qint64 pieceSize) : d(std::make_unique<Impl>(pieceSize)) {}

TextDocument::~TextDocument() = default;

bool TextDocument::load(QByteArray bytes)
{
    if (bytes.size() > capacity)
        return false;
    const qint64 oldLength = length();
    d->announce(0, oldLength, bytes.size());
    d->nodes.clear();
    d->nodes.shrink_to_fit();
    d->freeNodes.clear();
    d->root = -1;
    d->buffers.clear();
    d->buffers.push_back(std::move(bytes));
    const qint64 size = d->buffers.front().size();
    d->nodes.reserve(size_t(size / d->pieceSize + 1));
    d->root = d->buildPieces(Span{0, 0, size}, -1);
    clearHistory();
    d->notify(0, oldLength, size);
    return true;
}

bool TextDocument::insert(qint64 offset, QByteArrayView bytes, EditKind kind)
{
    return replace(offset, 0, bytes, kind);
}

bool TextDocument::erase(qint64 offset, qint64 length, EditKind kind)
{
    return replace(offset, length, {}, kind);
}

bool TextDocument::replace(qint64 offset, qint64 length, QByteArrayView bytes, EditKind kind)
{
    const qint64 total = this->length();
    if (offset < 0 || length < 0 || offset > total || length > total - offset ||
        !fits(total, length, bytes.size()))
        return false;
    if (length == 0 && bytes.isEmpty())
        return true;
    std::vector<Span> inserted;
    if (!bytes.isEmpty())
        inserted.push_back(d->append(bytes));
    d->apply(offset, length, inserted, bytes.size(), kind);
    return true;
}

void TextDocument::beginStep()
{
    if (d->stepDepth++ == 0) {
        d->stepOpen = false;
        d->typingOpen = false;
    }
}

void TextDocument::endStep()
{
    if (d->stepDepth > 0 && --d->stepDepth == 0)
        d->stepOpen = false;
}

void TextDocument::breakTyping()
{
    d->typingOpen = false;
}

bool TextDocument::canUndo() const
{
    return !d->undoSteps.empty();
}

bool TextDocument::canRedo() const
{
    return !d->redoSteps.empty();
}

std::optional<TextDocument::Range> TextDocument::undo()
{
    if (d->undoSteps.empty())
        return std::nullopt;
    Step step = std::move(d->undoSteps.back());
    d->undoSteps.pop_back();
    d->typingOpen = false;
    d->stepOpen = false;
    std::optional<Range> range;
    for (auto change = step.records.rbegin(); change != step.records.rend(); ++change)
        d->replay(change->offset, change->insertedLength, change->removed, change->removedLength,
                  range);
    d->redoSteps.push_back(std::move(step));
    return range;
}

std::optional<TextDocument::Range> TextDocument::redo()
{
    if (d->redoSteps.empty())
        return std::nullopt;
    Step step = std::move(d->redoSteps.back());
    d->redoSteps.pop_back();
    d->typingOpen = false;
    d->stepOpen = false;
    std::optional<Range> range;
    for (const Record &change : step.records)
        d->replay(change.offset, change.removedLength, change.inserted, change.insertedLength,
                  range);
    d->undoSteps.push_back(std::move(step));
    return range;
}

void TextDocument::clearHistory()
{
    d->undoSteps.clear();
    d->redoSteps.clear();
    d->typingOpen = false;
    d->stepOpen = false;
}

int TextDocument::addChangeListener(ChangeListener listener)
{
    const int id = d->nextListenerId++;
    d->listeners.emplace_back(id, std::move(listener));
    return id;
}

int TextDocument::addBeforeChangeListener(ChangeListener listener)
{
    const int id = d->nextListenerId++;
    d->beforeListeners.emplace_back(id, std::move(listener));
    return id;
}

void TextDocument::removeChangeListener(int id)
{
    const auto matches = [id](const auto &entry) { return entry.first == id; };
    std::erase_if(d->listeners, matches);
    std::erase_if(d->beforeListeners, matches);
}

quint64 TextDocument::revision() const
{
    return d->revision;
}

qint64 TextDocument::length() const
{
    return d->bytesOf(d->root);
}

qint64 TextDocument::lineCount() const
{
    return d->sumOf(d->root).breaks + 1;
}

qint64 TextDocument::lineStart(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, lineCount() - 1);
    if (line == 0)
        return 0;
    // The piece that holds the line's break, then the break within it.
    qint64 offset = 0;
    qint32 t = d->root;
    while (t >= 0) {
        const Node &node = d->nodes[size_t(t)];
        const Counts &left = d->sumOf(node.left);
        if (line <= left.breaks) {
            t = node.left;
            continue;
        }
        line -= left.breaks;
        offset += left.bytes;
        if (line <= node.own.breaks)
            break;
        line -= node.own.breaks;
        offset += node.own.bytes;
        t = node.right;
    }
    const Node &node = d->nodes[size_t(t)];
    return offset + breakEnd(d->dataOf(node.span), node.span.length, line);
}

qint64 TextDocument::lineOf(qint64 offset) const
{
    if (offset >= length())
        return lineCount() - 1;
    if (offset <= 0)
        return 0;
    Counts before;
    const qint32 t = d->find(offset, before);
    const Node &node = d->nodes[size_t(t)];
    const qint64 at = offset - before.bytes;
    const uchar *const bytes = d->dataOf(node.span);
    const bool insideCrLf = at > 0 && bytes[at - 1] == '\r' && bytes[at] == '\n';
    return before.breaks + countBytes(bytes, at).breaks - (insideCrLf ? 1 : 0);
}

qint64 TextDocument::utf16Of(qint64 offset) const
{
    if (offset >= length())
        return utf16Length();
    if (offset <= 0)
        return 0;
    Counts before;
    const qint32 t = d->find(offset, before);
    const Node &node = d->nodes[size_t(t)];
    qint64 at = offset - before.bytes;
    const uchar *const bytes = d->dataOf(node.span);
    if (const auto cut = sequenceAcross(bytes, bytes + node.span.length, bytes + at))
        at = cut->from;
    return before.utf16 + countBytes(bytes, at).utf16;
}

qint64 TextDocument::offsetOfUtf16(qint64 position) const
{
    if (position <= 0)
        return 0;
    if (position >= utf16Length())
        return length();
    qint64 offset = 0;
    qint32 t = d->root;
    while (t >= 0) {
        const Node &node = d->nodes[size_t(t)];
        const Counts &left = d->sumOf(node.left);
        if (position < left.utf16) {
            t = node.left;
            continue;
        }
        position -= left.utf16;
        offset += left.bytes;
        if (position < node.own.utf16)
            break;
        position -= node.own.utf16;
        offset += node.own.bytes;
        t = node.right;
    }
    const Node &node = d->nodes[size_t(t)];
    return offset + offsetAfterUnits(d->dataOf(node.span), node.span.length, position);
}

qint64 TextDocument::utf16Length() const
{
    return d->sumOf(d->root).utf16;
}

bool TextDocument::isPlainAscii(qint64 from, qint64 to) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, length());
    return d->isPlain(d->root, 0, from, to);
}

void TextDocument::forEachChunk(qint64 from, qint64 to,
                                const std::function<bool(QByteArrayView)> &chunk) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, length());
    d->forEach(d->root, 0, from, to, chunk);
}

std::vector<QByteArrayView> TextDocument::chunks() const
{
    std::vector<QByteArrayView> views;
    views.reserve(size_t(pieceCount()));
    d->forEach(d->root, 0, 0, length(), [&views](QByteArrayView view) {
        views.push_back(view);
        return true;
    });
    return views;
}

QByteArray TextDocument::bytes(qint64 from, qint64 to) const
{
    QByteArray result;
    result.reserve(std::max<qint64>(0, std::min(to, length()) - std::max<qint64>(from, 0)));
    forEachChunk(from, to, [&result](QByteArrayView chunk) {
        result.append(chunk);
        return true;
    });
    return result;
}

QByteArray TextDocument::checkInvariants() const
{
    QByteArray failure = d->check(d->root, 0xFFFFFFFFu);
    if (!failure.isEmpty())
        return failure;
    // No boundary between two pieces cuts a character.
    qint64 offset = 0;
    bool cutFound = false;
    d->forEach(d->root, 0, 0, length(), [&](QByteArrayView piece) {
        if (offset > 0) {
            const QByteArray around = bytes(std::max<qint64>(0, offset - 3), offset + 3);
            const auto *window = reinterpret_cast<const uchar *>(around.constData());
            const qint64 at = std::min<qint64>(offset, 3);
            cutFound = characterAcross(window, window + around.size(), window + at).has_value();
        }
        if (!cutFound)
            offset += piece.size();
        return !cutFound;
    });
    if (cutFound)
        return "a piece boundary cuts a character at " + QByteArray::number(offset);
    if (!(countBytes(text()) == d->sumOf(d->root)))
        return "the root's sums differ from the whole text";
    return {};
}

qint64 TextDocument::pieceCount() const
{
    return qint64(d->nodes.size() - d->freeNodes.size());
}
