// Loaded with LD_PRELOAD into an unchanged Qt program: once as many top-level
// windows as ORVO_BENCH_WINDOWS says (default 1) are visible, every visible one
// has painted, and the event loop has run dry, it prints "ready <clock>" with
// the monotonic clock in nanoseconds and ends the process at once. The parent
// that started the process subtracts its own start time.
#include "Idle.h"

#include <QApplication>
#include <QEvent>
#include <QSet>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class StartupProbe : public QObject
{
public:
    explicit StartupProbe(int windows) : m_windows(windows) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_painted.insert(static_cast<QWidget *>(watched)->window());
            // Checked once the paint is over and nothing else is waiting.
            if (!m_checkPending) {
                m_checkPending = true;
                Bench::callWhenIdle([this] { check(); });
            }
        }
        return false;
    }

private:
    void check()
    {
        m_checkPending = false;
        int visible = 0;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (!m_painted.contains(window))
                return; // its paint is still to come and will check again
            ++visible;
        }
        if (visible < m_windows)
            return;
        std::printf("ready %lld\n", static_cast<long long>(Bench::nowNs()));
        std::fflush(stdout);
        // Nothing of the program's shutdown belongs to its start-up.
        ::_exit(0);
    }

    int m_windows;
    QSet<QWidget *> m_painted;
    bool m_checkPending = false;
};

void installProbe()
{
    const int windows = qEnvironmentVariableIntValue("ORVO_BENCH_WINDOWS");
    qApp->installEventFilter(new StartupProbe(windows > 0 ? windows : 1));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
