// The final period of the default error display: a non-empty message whose
// last character has a code above the period's (0x2E) gains one period, every
// other message is shown as it is.
#include <platform/ErrorDisplay.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "period oracle failed: %s\n", what);
        std::abort();
    }
}

// The rule as it reads: a message ending in a period, a blank, a closing
// parenthesis, a quotation mark, an apostrophe, an exclamation mark, a comma, a
// hyphen, or any other character up to the period in the code table (the
// control characters and "#$%&*+") is shown unchanged; one ending in anything
// else (letters, digits, ':', '?', '/', and every byte of a character beyond
// ASCII) gains a period.
bool gainsPeriod(const uint8_t *data, size_t size)
{
    if (size == 0)
        return false;
    const char last = char(data[size - 1]);
    static const QByteArray unchanged =
        QByteArray("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f"
                   "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                   32) +
        QByteArray(" !\"#$%&'()*+,-.");
    return !unchanged.contains(last);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray shown = ErrorDisplay::withFinalPeriod(message);

    const QByteArray expected = gainsPeriod(data, size) ? message + '.' : message;
    require(shown == expected, "period rule broken");
    // The added period is itself below the limit: showing twice adds nothing.
    require(ErrorDisplay::withFinalPeriod(shown) == shown, "a second pass changed the text");
    return 0;
}
