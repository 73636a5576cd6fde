// The one scanner of line breaks in the editor's bytes: LF, CR LF and a lone
// CR, as the load's normalisation reads them.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace LineBreaks {

// The length of the longest start of the bytes in which every line break is
// a CR LF already: the offset of the first lone CR or lone LF (a CR at the
// very end is a lone one), or the size when there is none. Such a start needs
// no normalisation, and most script text is all such a start.
qsizetype crLfPrefix(const char *bytes, qsizetype size);

// Writes the bytes to out with every LF, CR LF and lone CR made a CR LF, the
// way normaliseLineBreaks does, and returns the end of what it wrote; out has
// room for twice the bytes and does not overlap them.
char *normaliseInto(const char *bytes, qsizetype size, char *out);

// Calls onText for each run of bytes without a line break and onBreak for each
// line break as the normalisation reads it. Searching with memchr keeps large
// texts with long lines fast.
template <typename OnText, typename OnBreak>
void scan(QByteArrayView bytes, OnText onText, OnBreak onBreak)
{
    if (bytes.isEmpty())
        return; // its data may be null, which memchr must not see
    const char *position = bytes.data();
    const char *const end = position + bytes.size();
    const auto find = [end](const char *from, char byte) {
        if (from >= end)
            return end;
        const void *found = std::memchr(from, byte, size_t(end - from));
        return found ? static_cast<const char *>(found) : end;
    };
    const char *nextCr = find(position, '\r');
    const char *nextLf = find(position, '\n');
    for (;;) {
        const char *lineBreak = std::min(nextCr, nextLf);
        if (lineBreak == end)
            break;
        onText(position, lineBreak);
        if (*lineBreak == '\n') {
            onBreak(false);
            position = lineBreak + 1;
            nextLf = find(position, '\n');
            continue;
        }
        const bool crLf = lineBreak + 1 < end && lineBreak[1] == '\n';
        onBreak(crLf);
        position = lineBreak + (crLf ? 2 : 1);
        nextCr = find(position, '\r');
        if (crLf)
            nextLf = find(position, '\n');
    }
    onText(position, end);
}

} // namespace LineBreaks
