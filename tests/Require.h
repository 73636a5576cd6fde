// The one decision whether a test that this machine cannot run is skipped or
// fails.
#pragma once

#include <QByteArray>
#include <QTest>

namespace TestSupport {

// Whether every test must run here: the CI test command sets ORVO_REQUIRE_ALL_TESTS,
// so that a machine without mount rights or strace cannot report green.
inline bool allTestsRequired()
{
    const QByteArray value = qgetenv("ORVO_REQUIRE_ALL_TESTS");
    return !value.isEmpty() && value != "0";
}

} // namespace TestSupport

// Skips the running test with the reason when this machine lacks what it needs;
// where every test must run, fails it with the reason instead.
#define ORVO_REQUIRE(available, reason)                                                     \
    do {                                                                                   \
        if (!(available)) {                                                                \
            const QByteArray orvoReason = QByteArray(reason);                              \
            if (TestSupport::allTestsRequired())                                           \
                QFAIL(("this test must run here but cannot: " + orvoReason).constData());  \
            QSKIP(orvoReason.constData());                                                 \
        }                                                                                  \
    } while (false)
