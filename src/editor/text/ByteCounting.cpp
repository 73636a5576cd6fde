// The byte scans behind ByteCounting.h. Each path is the plain byte loop
// with a block scan in front of it that takes the bulk of the bytes; the loop
// finishes what the blocks leave, so every path ends in the same answers.
#include "ByteCounting.h"
#include "Utf8.h"

#include <algorithm>
#include <atomic>
#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_TEXT_AVX2 1
#endif

namespace ByteCounting {

namespace {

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
__attribute__((target("avx2,popcnt"))) const uchar *countWide(const uchar *p, const uchar *end,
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
        if (mask != 0) {
            // Text beyond ASCII is mostly two-byte characters (accented
            // letters): when each lead byte (C2 to DF) of the block has its
            // one continuation byte (80 to BF) within the block, and no other
            // byte is beyond ASCII, each lead is one unit, without decoding.
            // Compared as signed bytes, continuations are below -64 and such
            // leads between -63 and -32.
            const quint64 continuations =
                quint32(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), block)));
            const quint64 leads = quint32(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpgt_epi8(block, _mm256_set1_epi8(-63)),
                                 _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), block))));
            if ((leads | continuations) == mask && continuations == leads << 1) {
                counts.highUnits += std::popcount(leads);
                mask = 0;
            }
        }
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

bool hasAvx2()
{
#ifdef ORVO_TEXT_AVX2
    __builtin_cpu_init();
    // Every processor with AVX2 counts bits in one instruction too.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// The path every scan takes: read once per scan, so that a test may switch it.
std::atomic<Path> &activePath()
{
    static std::atomic<Path> path{bestPath()};
    return path;
}

Path pathInUse()
{
    return activePath().load(std::memory_order_relaxed);
}

} // namespace

// Loading runs this over the whole text, so it goes sixteen bytes at a time
// (or 32) and decodes only the bytes beyond ASCII one by one.
Counts count(const uchar *p, qint64 size)
{
    Counts counts;
    counts.bytes = size;
    const uchar *const end = p + size;
    bool afterCr = false;
#ifdef __SSE2__
    const Path path = size >= 32 ? pathInUse() : Path::Plain;
    if (path != Path::Plain) {
        // The first character alone, so that every block has a byte before it.
        p += countCharacter(p, end, afterCr, counts);
        BlockCounter blocks;
        qint64 blockBytes = 0;
        int carried = 0; // bytes of this block that a sequence of the last one took
#ifdef ORVO_TEXT_AVX2
        if (path == Path::Avx2) {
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

Counts count(QByteArrayView bytes)
{
    return count(reinterpret_cast<const uchar *>(bytes.data()), bytes.size());
}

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
    if (size >= 16 && pathInUse() != Path::Plain && !breakInBlock()) {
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

// Sixteen bytes of ASCII at a time are sixteen units.
qint64 offsetAfterUnits(const uchar *begin, qint64 size, qint64 units)
{
    const uchar *p = begin;
    const uchar *const end = begin + size;
#ifdef __SSE2__
    const bool blocks = size >= 16 && pathInUse() != Path::Plain;
#endif
    while (units > 0 && p < end) {
#ifdef __SSE2__
        if (blocks && end - p >= 16 &&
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

Path bestPath()
{
    if (hasAvx2())
        return Path::Avx2;
#ifdef __SSE2__
    return Path::Sse2;
#else
    return Path::Plain;
#endif
}

bool hasPath(Path path)
{
    switch (path) {
    case Path::Plain:
        return true;
    case Path::Sse2:
#ifdef __SSE2__
        return true;
#else
        return false;
#endif
    case Path::Avx2:
        return hasAvx2();
    }
    return false;
}

bool forcePath(Path path)
{
    if (!hasPath(path))
        return false;
    activePath().store(path, std::memory_order_relaxed);
    return true;
}

Path currentPath()
{
    return pathInUse();
}

} // namespace ByteCounting
