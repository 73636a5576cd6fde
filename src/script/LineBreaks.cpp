// The load's line-break normalisation.
#include "LineBreaks.h"
#include "ScriptFile.h"

#include <editor/text/ByteCounting.h>

#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_SCRIPT_AVX2 1
#endif

namespace LineBreaks {
namespace {

using ByteCounting::Path;

// Whether the byte at i is a break that normalisation widens: a CR whose next
// byte is no LF (also one at the very end), or an LF whose byte before is no CR.
bool isLone(const char *bytes, qsizetype size, qsizetype i)
{
    if (bytes[i] == '\r')
        return i + 1 == size || bytes[i + 1] != '\n';
    return bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
}

// The CRs and the LFs among 64 bytes, a bit for each byte.
struct BreakBits
{
    quint64 crs = 0;
    quint64 lfs = 0;
};

// The lone breaks among the 64 bytes at i, which are not the last ones:
// bytes[i + 64] exists.
inline quint64 loneOf(const BreakBits &bits, const char *bytes, qsizetype i)
{
    const quint64 crBefore = (bits.crs << 1) | quint64(i > 0 && bytes[i - 1] == '\r');
    const quint64 lfAfter = (bits.lfs >> 1) | (quint64(bytes[i + 64] == '\n') << 63);
    return (bits.crs & ~lfAfter) | (bits.lfs & ~crBefore);
}

#ifdef __SSE2__
inline BreakBits breaksIn64(const char *p)
{
    BreakBits bits;
    for (int block = 0; block < 4; ++block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * block));
        const quint64 crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        const quint64 lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        bits.crs |= crs << (16 * block);
        bits.lfs |= lfs << (16 * block);
    }
    return bits;
}

// The offset of the first lone break from i on, or where the blocks stop
// short of the end; the loop is in one function so that it is one loop.
qsizetype firstLone(const char *bytes, qsizetype i, qsizetype size)
{
    for (; i + 64 < size; i += 64) {
        if (const quint64 lone = loneOf(breaksIn64(bytes + i), bytes, i))
            return i + std::countr_zero(lone);
    }
    return i;
}
#endif

#ifdef ORVO_SCRIPT_AVX2
__attribute__((target("avx2"))) BreakBits breaksIn64Wide(const char *p)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const quint64 crs = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr))) |
                        quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr)))) << 32;
    const quint64 lfs = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf))) |
                        quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)))) << 32;
    return {crs, lfs};
}

__attribute__((target("avx2"))) qsizetype firstLoneWide(const char *bytes, qsizetype i,
                                                        qsizetype size)
{
    for (; i + 64 < size; i += 64) {
        if (const quint64 lone = loneOf(breaksIn64Wide(bytes + i), bytes, i))
            return i + std::countr_zero(lone);
    }
    return i;
}
#endif

#ifdef __SSE2__
quint64 loneIn64(const char *bytes, qsizetype i, Path path)
{
#ifdef ORVO_SCRIPT_AVX2
    if (path == Path::Avx2)
        return loneOf(breaksIn64Wide(bytes + i), bytes, i);
#endif
    return loneOf(breaksIn64(bytes + i), bytes, i);
}
#endif

} // namespace

// 64 bytes at a time, on the path of the document's byte counts
// (ByteCounting.h), so that the tests run each path this processor has.
qsizetype crLfPrefix(const char *bytes, qsizetype size)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const Path path = ByteCounting::currentPath();
#ifdef ORVO_SCRIPT_AVX2
    if (path == Path::Avx2)
        i = firstLoneWide(bytes, i, size);
#endif
    if (path == Path::Sse2)
        i = firstLone(bytes, i, size);
#endif
    for (; i < size; ++i) {
        if (isLone(bytes, size, i))
            return i;
    }
    return size;
}

// The bytes up to the next lone break are copied 64 at a time: a text of
// short lines with LF breaks would otherwise cost a call for every line.
char *normaliseInto(const char *bytes, qsizetype size, char *out)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const Path path = ByteCounting::currentPath();
#endif
    while (i < size) {
#ifdef __SSE2__
        // The copy may pass what the block keeps, but stays inside the room
        // of twice the bytes.
        if (path != Path::Plain && i + 64 < size) {
            const quint64 lone = loneIn64(bytes, i, path);
            std::memcpy(out, bytes + i, 64);
            const int run = lone ? std::countr_zero(lone) : 64;
            out += run;
            i += run;
            if (lone == 0)
                continue;
        }
#endif
        if (isLone(bytes, size, i)) {
            // This byte alone is the break: no LF follows the lone CR, no CR
            // comes before the lone LF.
            *out++ = '\r';
            *out++ = '\n';
        } else {
            *out++ = bytes[i];
        }
        ++i;
    }
    return out;
}

} // namespace LineBreaks

namespace ScriptFile {
namespace {

qsizetype breaksToWiden(QByteArrayView bytes)
{
    qsizetype count = 0;
    LineBreaks::scan(
        bytes, [](const char *, const char *) {}, [&count](bool crLf) { count += crLf ? 0 : 1; });
    return count;
}

QByteArray normalised(QByteArrayView bytes, qsizetype added)
{
    QByteArray result(bytes.size() + added, Qt::Uninitialized);
    char *out = result.data();
    LineBreaks::scan(
        bytes,
        [&out](const char *from, const char *to) {
            std::memcpy(out, from, size_t(to - from));
            out += to - from;
        },
        [&out](bool) {
            *out++ = '\r';
            *out++ = '\n';
        });
    return result;
}

} // namespace

QByteArray normaliseLineBreaks(QByteArrayView bytes)
{
    const qsizetype added = breaksToWiden(bytes);
    return added == 0 ? bytes.toByteArray() : normalised(bytes, added);
}

QByteArray normaliseLineBreaks(const QByteArray &bytes)
{
    if (LineBreaks::crLfPrefix(bytes.constData(), bytes.size()) == bytes.size())
        return bytes;
    const qsizetype added = breaksToWiden(bytes);
    return added == 0 ? bytes : normalised(bytes, added);
}

} // namespace ScriptFile
