// Checks of the editor core's own invariants: where one fails, going on
// would corrupt memory or the text, so the program stops and says where.
// They are on in every build but Release (ORVO_CHECKS, set by the top-level
// CMakeLists.txt), so tests, fuzzing and the sanitizer runs stop at the
// first broken invariant, where Q_ASSERT would be compiled out.
#pragma once

#include <QtGlobal>

#ifdef ORVO_CHECKS
#define ORVO_CHECK_MSG(condition, message)                                                         \
    do {                                                                                           \
        if (Q_UNLIKELY(!(condition)))                                                              \
            qFatal("%s:%d: check failed: %s (%s)", __FILE__, __LINE__, #condition, message);       \
    } while (false)
#define ORVO_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (Q_UNLIKELY(!(condition)))                                                              \
            qFatal("%s:%d: check failed: %s", __FILE__, __LINE__, #condition);                     \
    } while (false)
#else
// The condition is not evaluated, but still compiled, so that it keeps up
// with the code around it.
#define ORVO_CHECK_MSG(condition, message) static_cast<void>(sizeof(!(condition)))
#define ORVO_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
