// UTF-16 positions over the editor bytes.
#include "Utf16Text.h"

#include <text/Utf8.h>

#include <algorithm>

namespace Utf16Text {

namespace {

// Whether the offset lies between the CR and the LF of a CR LF.
bool insideCrLf(const TextDocument &document, qint64 offset)
{
    return offset > 0 && document.isCrLfAt(offset - 1);
}

} // namespace

qint64 characterBefore(const TextDocument &document, qint64 position)
{
    const qint64 offset = document.offsetOfUtf16(position);
    return insideCrLf(document, offset) ? offset - 1 : offset;
}

qint64 characterAfter(const TextDocument &document, qint64 position)
{
    qint64 offset = document.offsetOfUtf16(position);
    if (document.utf16Of(offset) < position)
        offset = document.offsetOfUtf16(position + 1);
    return insideCrLf(document, offset) ? offset + 1 : offset;
}

QString readableText(const TextDocument &document, qint64 from, qint64 to)
{
    if (from >= to)
        return {};
    return Utf8::decode(document.bytes(from, to), Utf8::placeholders);
}

TextDocument::Range byteRange(const TextDocument &document, qint64 from, qint64 to)
{
    const qint64 count = document.utf16Length();
    from = std::clamp<qint64>(from, 0, count);
    to = std::clamp<qint64>(to, from, count);
    const qint64 first = characterBefore(document, from);
    // An empty range stays empty: an insert there must not take the
    // character around it.
    if (from == to)
        return {first, first};
    return {first, std::max(first, characterAfter(document, to))};
}

} // namespace Utf16Text
