// How many bytes an editor text can hold, and the error for a text that
// would not fit: the one definition of the capacity rule.
#pragma once

#include <editor/text/TextDocument.h>
#include <errors/Errors.h>

#include <QtGlobal>

namespace TextCapacity {

// The editor's byte document holds the text, so its capacity is the rule.
constexpr qint64 maxLength = TextDocument::capacity;

inline EInvalidOperation exceeded()
{
    return EInvalidOperation("Text exceeds memo capacity");
}

} // namespace TextCapacity
