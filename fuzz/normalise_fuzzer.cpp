// The line-break normalisation of a loaded script, against a slow reading of
// its rule written here on its own: one position at a time, the first rule
// that matches decides. Normalising a normalised text must change nothing.
#include <script/ScriptFile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "normalise oracle failed: %s\n", what);
        std::abort();
    }
}

// UTF-8 is the system code page, and it has no lead bytes in the double-byte
// sense, so only the three line-break rules and the plain copy take part.
std::string slowNormalise(const uint8_t *data, size_t size)
{
    std::string out;
    size_t at = 0;
    while (at < size) {
        const bool isLf = data[at] == '\n';
        const bool isCr = data[at] == '\r';
        const bool crThenLf = isCr && at + 1 < size && data[at + 1] == '\n';
        if (isLf) {
            out += "\r\n";
            at += 1;
        } else if (crThenLf) {
            out += "\r\n";
            at += 2;
        } else if (isCr) {
            out += "\r\n";
            at += 1;
        } else {
            out += char(data[at]);
            at += 1;
        }
    }
    return out;
}

// The output is as long as the input plus one byte per lone LF and lone CR.
size_t expectedLength(const uint8_t *data, size_t size)
{
    size_t length = size;
    for (size_t i = 0; i < size; ++i) {
        const bool loneLf = data[i] == '\n' && (i == 0 || data[i - 1] != '\r');
        const bool loneCr = data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n');
        length += (loneLf ? 1 : 0) + (loneCr ? 1 : 0);
    }
    return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // libFuzzer's buffer is exactly the input, so a read past it is reported.
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray normalised = ScriptFile::normaliseLineBreaks(input);

    const std::string expected = slowNormalise(data, size);
    require(normalised.size() == qsizetype(expected.size()) &&
                expected.compare(0, expected.size(), normalised.constData(),
                                 size_t(normalised.size())) == 0,
            "result differs from the byte-by-byte rule");
    require(size_t(normalised.size()) == expectedLength(data, size),
            "length is not the input's plus one per lone LF and lone CR");
    require(ScriptFile::normaliseLineBreaks(normalised) == normalised,
            "a second normalisation changed the text");
    return 0;
}
