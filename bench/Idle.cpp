// The benchmarks' clock, memory figures and idle detection.
#include "Idle.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>

// GLib comes with Qt as a library, but its headers are not installed on a
// build machine; these three declarations are its stable C interface.
extern "C" {
using gboolean = int;
using gpointer = void *;
using guint = unsigned int;
using GSourceFunc = gboolean (*)(gpointer);
using GDestroyNotify = void (*)(gpointer);
guint g_idle_add_full(int priority, GSourceFunc function, gpointer data, GDestroyNotify notify);
}

namespace Bench {
namespace {

// G_PRIORITY_LOW: below Qt's posted events, timers, sockets and window-system
// events (all at G_PRIORITY_DEFAULT) and below Qt's idle-priority timers.
constexpr int lowPriority = 300;

gboolean runOnce(gpointer data)
{
    (*static_cast<std::function<void()> *>(data))();
    return 0; // removes the source
}

void destroy(gpointer data)
{
    delete static_cast<std::function<void()> *>(data);
}

} // namespace

qint64 nowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 statusKb(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

void callWhenIdle(std::function<void()> onIdle)
{
    g_idle_add_full(lowPriority, runOnce, new std::function<void()>(std::move(onIdle)), destroy);
}

double cpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace Bench
