// What the benchmark programs share: the clock they report, the process's
// memory figures, and "idle": the moment the event loop has nothing left to
// run. Qt's main loop on Linux is GLib's, so idle is a GLib idle source of low
// priority, which GLib dispatches only when no event, timer or window-system
// message of Qt's is ready.
#pragma once

#include <QtGlobal>

#include <functional>

namespace Bench {

// CLOCK_MONOTONIC in nanoseconds, the clock Python's time.monotonic_ns() reads,
// so that a parent process can subtract its own start time.
qint64 nowNs();

// A field of /proc/self/status in kB, such as "VmHWM" or "VmRSS"; -1 if absent.
qint64 statusKb(const char *field);

// The CPU time, user and system, this process has spent so far, in ms.
double cpuMs();

// Calls onIdle once, from the event loop, the next time it runs dry.
void callWhenIdle(std::function<void()> onIdle);

} // namespace Bench
