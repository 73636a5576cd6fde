// Where the program's windows appear.
#include "Placement.h"

#include "X11.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Placement {

QMargins frameExtentsOf(QWidget *window)
{
    xcb_connection_t *connection = X11::connection();
    if (!connection || !window->testAttribute(Qt::WA_WState_Created)) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                        frame.right() - client.right(), frame.bottom() - client.bottom());
    }
    const std::vector<uint32_t> values =
        X11::property(connection, xcb_window_t(window->winId()),
                      X11::atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (values.size() != 4)
        return {};
    return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
}

namespace {

// Placement that waits for the window's first showing in a normal state. On X11
// the window manager adds its frame only after the window is mapped, so the
// placement is made again, once, when the frame's real size becomes known.
class FirstShowCentring : public QObject
{
public:
    explicit FirstShowCentring(QWidget *window) : QObject(window), m_window(window)
    {
        m_frameWatch.setInterval(20);
        connect(&m_frameWatch, &QTimer::timeout, this, &FirstShowCentring::checkFrame);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool showing = event->type() == QEvent::Show ||
                             (event->type() == QEvent::WindowStateChange && m_window->isVisible());
        if (showing && !m_placed && m_window->windowState() == Qt::WindowNoState) {
            m_placed = true;
            centre();
            m_frameWatch.start();
        }
        return false;
    }

private:
    void centre()
    {
        QWidget *active = QApplication::activeWindow();
        QScreen *screen = active ? active->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->geometry();
        m_assumedFrame = frameExtentsOf(m_window);
        const QSize outer = m_window->size().grownBy(m_assumedFrame);
        const int left = std::max(0, (area.width() - outer.width()) / 2);
        const int top = std::max(0, (area.height() - outer.height()) / 2);
        // Placed by its client area, which means the same on every platform.
        const QPoint client = area.topLeft() + QPoint(left, top) +
                              QPoint(m_assumedFrame.left(), m_assumedFrame.top());
        m_window->setGeometry(QRect(client, m_window->size()));
    }

    void checkFrame()
    {
        // A window manager that adds no frame leaves nothing to correct.
        if (++m_checks > 150 || !m_window->isVisible()) {
            deleteLater();
            m_frameWatch.stop();
            return;
        }
        if (frameExtentsOf(m_window) != m_assumedFrame) {
            centre();
            deleteLater();
            m_frameWatch.stop();
        }
    }

    QWidget *m_window;
    QTimer m_frameWatch;
    QMargins m_assumedFrame;
    bool m_placed = false;
    int m_checks = 0;
};

} // namespace

void centreOnFirstShow(QWidget *window)
{
    window->installEventFilter(new FirstShowCentring(window));
}

} // namespace Placement
