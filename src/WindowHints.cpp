// Requests to the X11 window manager that Qt has no API for.
#include "WindowHints.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace WindowHints {
namespace {

// The X connection, or null on other platforms (offscreen, Wayland).
xcb_connection_t *x11Connection()
{
    if (!qApp)
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Before a window is mapped its _NET_WM_STATE is a property that the client
// writes itself; Qt merges its own states into what it finds there.
void addStateToUnmappedWindow(xcb_connection_t *connection, xcb_window_t window,
                              xcb_atom_t state)
{
    const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr),
        &std::free);
    std::vector<xcb_atom_t> states;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        states.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    for (xcb_atom_t present : states) {
        if (present == state)
            return;
    }
    states.push_back(state);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
}

// Once it is mapped, the window manager owns the property and takes change
// requests as client messages to the root window.
void addStateToMappedWindow(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t state)
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(connection, "_NET_WM_STATE");
    message.data.data32[0] = 1; // _NET_WM_STATE_ADD
    message.data.data32[1] = state;
    message.data.data32[2] = 0;
    message.data.data32[3] = 1; // from an ordinary application
    xcb_send_event(connection, 0, rootOf(connection, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
}

class TaskbarSkipping : public QObject
{
public:
    explicit TaskbarSkipping(QWidget *window) : QObject(window)
    {
        window->installEventFilter(this);
        if (window->isVisible())
            apply(window, true);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A widget hears of its showing before it is mapped; the window manager
        // forgets the state whenever the window is withdrawn, so it is given
        // again each time. A spontaneous showing is the window manager's own
        // mapping, after which only a message reaches it.
        if (event->type() == QEvent::Show)
            apply(static_cast<QWidget *>(watched), event->spontaneous());
        return false;
    }

private:
    static void apply(QWidget *window, bool mapped)
    {
        xcb_connection_t *connection = x11Connection();
        if (!connection)
            return;
        const auto id = static_cast<xcb_window_t>(window->winId());
        const xcb_atom_t skipTaskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
        if (mapped)
            addStateToMappedWindow(connection, id, skipTaskbar);
        else
            addStateToUnmappedWindow(connection, id, skipTaskbar);
        xcb_flush(connection);
    }
};

class YieldingStayOnTop : public QObject
{
public:
    explicit YieldingStayOnTop(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                &YieldingStayOnTop::update);
        update();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A modal window blocks the others before it is mapped itself, so the
        // rank is given up before the dialog appears; a showing takes the
        // rank as it is at that moment.
        switch (event->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
        case QEvent::Show:
            update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void update()
    {
        const bool onTop = QGuiApplication::applicationState() == Qt::ApplicationActive &&
                           !QGuiApplication::modalWindow();
        Qt::WindowFlags flags = m_window->windowFlags();
        if (flags.testFlag(Qt::WindowStaysOnTopHint) == onTop)
            return;
        flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
        // QWidget::setWindowFlags would re-create the native window and hide
        // it; its QWindow passes the change on to the window manager as it is.
        m_window->overrideWindowFlags(flags);
        if (QWindow *handle = m_window->windowHandle())
            handle->setFlags(handle->flags().setFlag(Qt::WindowStaysOnTopHint, onTop));
    }

    QWidget *m_window;
};

} // namespace

void skipTaskbar(QWidget *window)
{
    new TaskbarSkipping(window);
}

void stayOnTopWhileActive(QWidget *window)
{
    new YieldingStayOnTop(window);
}

} // namespace WindowHints
