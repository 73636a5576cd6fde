// The final period of the default error display: a non-empty message whose
// last character has a code above the period's (0x2E) gains one period, every
// other message is shown as it is.
#include "ErrorDisplay.h"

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

// In UTF-8 every byte of a character longer than one byte is 0x80 or above, so
// the last byte answers for the last character, invalid sequences included.
bool gainsPeriod(const uint8_t *data, size_t size)
{
    return size > 0 && data[size - 1] > 0x2E;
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
