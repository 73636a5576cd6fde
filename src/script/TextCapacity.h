// How many bytes an editor text can hold, and the error for a text that
// would not fit: the one definition of the capacity rule.
#pragma once

#include <errors/Errors.h>

#include <QtGlobal>

namespace TextCapacity {

// A signed 32-bit text length.
constexpr qint64 maxLength = 2147483647;

inline EInvalidOperation exceeded()
{
    return EInvalidOperation("Text exceeds memo capacity");
}

} // namespace TextCapacity
