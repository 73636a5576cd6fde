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
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins qtFigure(client.left() - frame.left(), client.top() - frame.top(),
                            frame.right() - client.right(), frame.bottom() - client.bottom());
    xcb_connection_t *connection = X11::connection();
    if (!connection || !window->testAttribute(Qt::WA_WState_Created))
        return qtFigure;
    const std::vector<uint32_t> values =
        X11::property(connection, xcb_window_t(window->winId()),
                      X11::atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (values.size() != 4)
        return qtFigure;
    return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
}

namespace {

// One placement of a window by its outer frame. On X11 the window manager adds
// its frame only after the window is mapped, so the placement is made again,
// once, when the frame's real size becomes known.
class FramePlacement : public QObject
{
public:
    FramePlacement(QWidget *window, FramePosition where)
        : QObject(window), m_window(window), m_where(std::move(where))
    {
        place();
        m_frameWatch.setInterval(20);
        connect(&m_frameWatch, &QTimer::timeout, this, &FramePlacement::checkFrame);
        m_frameWatch.start();
    }

    void retire()
    {
        m_frameWatch.stop();
        deleteLater();
    }

private:
    void place()
    {
        m_assumedFrame = frameExtentsOf(m_window);
        const QPoint frameTopLeft = m_where(m_window->size().grownBy(m_assumedFrame));
        // Placed by its client area, which means the same on every platform.
        const QPoint client = frameTopLeft + QPoint(m_assumedFrame.left(), m_assumedFrame.top());
        m_window->setGeometry(QRect(client, m_window->size()));
    }

    void checkFrame()
    {
        // A window manager that adds no frame leaves nothing to correct.
        if (++m_checks > 150 || !m_window->isVisible()) {
            retire();
            return;
        }
        if (frameExtentsOf(m_window) != m_assumedFrame) {
            place();
            retire();
        }
    }

    QWidget *m_window;
    FramePosition m_where;
    QTimer m_frameWatch;
    QMargins m_assumedFrame;
    int m_checks = 0;
};

// The monitor that shows the application's active window, or the primary one.
QScreen *activeMonitor()
{
    QWidget *active = QApplication::activeWindow();
    return active ? active->screen() : QGuiApplication::primaryScreen();
}

// Centres the window on the active window's monitor at its first showing in a
// normal state; later showings keep its position or, when asked, carry it over
// to the monitor of the window that is active then.
class ScreenCentring : public QObject
{
public:
    ScreenCentring(QWidget *window, LaterShowings later)
        : QObject(window), m_window(window), m_later(later)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool showing = event->type() == QEvent::Show ||
                             (event->type() == QEvent::WindowStateChange && m_window->isVisible());
        if (!showing || m_window->windowState() != Qt::WindowNoState)
            return false;
        QScreen *monitor = activeMonitor();
        if (!monitor)
            return false;
        if (!m_placed) {
            m_placed = true;
            centreOn(monitor->geometry());
        } else if (m_later == LaterShowings::FollowActiveMonitor && event->type() == QEvent::Show &&
                   !event->spontaneous()) {
            moveOnto(monitor);
        }
        return false;
    }

private:
    void centreOn(const QRect &area)
    {
        placeByFrame(m_window, [area](const QSize &outer) {
            return area.topLeft() + QPoint(std::max(0, (area.width() - outer.width()) / 2),
                                           std::max(0, (area.height() - outer.height()) / 2));
        });
    }

    // The same offset from the new monitor's top-left corner as from the old
    // one's, then left and up as far as the right and bottom edges need.
    void moveOnto(QScreen *monitor)
    {
        const QRect outer = m_window->geometry().marginsAdded(frameExtentsOf(m_window));
        QScreen *current = QGuiApplication::screenAt(outer.center());
        if (current == monitor)
            return;
        const QPoint offset =
            outer.topLeft() - (current ? current : m_window->screen())->geometry().topLeft();
        const QRect area = monitor->geometry();
        placeByFrame(m_window, [area, offset](const QSize &size) {
            const QPoint wanted = area.topLeft() + offset;
            return QPoint(std::min(wanted.x(), area.left() + area.width() - size.width()),
                          std::min(wanted.y(), area.top() + area.height() - size.height()));
        });
    }

    QWidget *m_window;
    LaterShowings m_later;
    bool m_placed = false;
};

} // namespace

void placeByFrame(QWidget *window, FramePosition where)
{
    // A newer placement replaces one that still waits for the frame.
    for (QObject *child : window->children()) {
        if (auto *earlier = dynamic_cast<FramePlacement *>(child))
            earlier->retire();
    }
    new FramePlacement(window, std::move(where));
}

void centreOnFirstShow(QWidget *window, LaterShowings later)
{
    window->installEventFilter(new ScreenCentring(window, later));
}

} // namespace Placement
