// Where a position cuts a character of the document's bytes (a CR LF or a
// valid UTF-8 sequence), and where a piece of the piece table may end: the
// one rule that both a load, piece by piece as its bytes arrive, and the
// document's own edits cut by.
#pragma once

#include "Utf8.h"

#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace Characters {

// The character that a position cuts, as offsets from begin.
struct Cut
{
    qint64 from = 0;
    qint64 to = 0;
};

inline std::optional<Cut> sequenceAcross(const uchar *begin, const uchar *end, const uchar *at)
{
    if (at <= begin || at >= end)
        return std::nullopt;
    for (const uchar *start = std::max(begin, at - 3); start < at; ++start) {
        const int length = Utf8::sequenceLength(start, end);
        if (length > 1 && start + length > at)
            return Cut{start - begin, start + length - begin};
    }
    return std::nullopt;
}

inline std::optional<Cut> characterAcross(const uchar *begin, const uchar *end, const uchar *at)
{
    if (at > begin && at < end && at[-1] == '\r' && at[0] == '\n')
        return Cut{at - 1 - begin, at + 1 - begin};
    return sequenceAcross(begin, end, at);
}

// The most bytes after a piece's nominal end that decide where it ends: a
// UTF-8 sequence is four bytes long at most.
constexpr qint64 pieceLookahead = 3;

// The end of the piece that starts at from, as an offset from begin: from +
// pieceSize, or the end, moved back to the start of a character it would cut
// (forward past it when that character starts the piece). The answer reads
// no byte beyond pieceLookahead bytes after from + pieceSize.
inline qint64 pieceEnd(const uchar *begin, const uchar *end, qint64 from, qint64 pieceSize)
{
    const qint64 size = end - begin;
    const qint64 to = std::min(size, from + pieceSize);
    if (const auto cut = characterAcross(begin + from, end, begin + to))
        return from + (cut->from > 0 ? cut->from : cut->to);
    return to;
}

} // namespace Characters
