// Requests to the X11 window manager that Qt has no API for.
#include "WindowHints.h"

#include "X11.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace WindowHints {
namespace {

using X11::atom;

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Adds a state to or removes it from a window's _NET_WM_STATE. Before the
// window is mapped the property is the client's to write, and Qt merges its own
// states into what it finds there; once mapped, the window manager owns it and
// takes change requests as client messages to the root window. Both are done,
// since a window can be between the two.
void setState(QWidget *widget, const char *stateName, bool on)
{
    xcb_connection_t *connection = X11::connection();
    if (!connection || !widget->windowHandle())
        return;
    // The platform window's own id: Qt may re-create the native window when it
    // is shown again, and the widget's cached id would then be stale.
    const auto window = static_cast<xcb_window_t>(widget->windowHandle()->winId());
    const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t state = atom(connection, stateName);

    std::vector<xcb_atom_t> states = X11::property(connection, window, netWmState, XCB_ATOM_ATOM);
    const auto present = std::find(states.begin(), states.end(), state);
    if (on && present == states.end())
        states.push_back(state);
    else if (!on && present != states.end())
        states.erase(present);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());

    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = netWmState;
    message.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    message.data.data32[1] = state;
    message.data.data32[2] = 0;
    message.data.data32[3] = 1; // from an ordinary application
    xcb_send_event(connection, 0, rootOf(connection, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

// Gives a state to a window each time it is shown: the window manager forgets
// the states of a window that is withdrawn. A widget hears of its showing
// before it is mapped, when the property is written, and again when the window
// manager has mapped it.
class StateOnShow : public QObject
{
public:
    StateOnShow(QWidget *window, const char *stateName)
        : QObject(window), m_window(window), m_stateName(stateName)
    {
        window->installEventFilter(this);
        if (window->isVisible())
            apply();
    }

    void set(bool on)
    {
        if (on == m_on)
            return;
        m_on = on;
        if (m_window->isVisible())
            apply();
    }
    bool isOn() const { return m_on; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            apply();
        return false;
    }

private:
    void apply() { setState(m_window, m_stateName, m_on); }

    QWidget *m_window;
    const char *m_stateName;
    bool m_on = true;
};

// Keeps a window's stay-on-top rank while the application is active and no
// modal window of it is open. The rank is a window manager state of our own,
// not Qt::WindowStaysOnTopHint: Qt re-creates the native window at its next
// showing after every change of that flag, which would lose the window's other
// states and its identity for the window manager.
class YieldingStayOnTop : public StateOnShow
{
public:
    static constexpr const char *name = "WindowHints::stayOnTopWhileActive";

    explicit YieldingStayOnTop(QWidget *window) : StateOnShow(window, "_NET_WM_STATE_ABOVE")
    {
        setObjectName(name);
        connect(qApp, &QGuiApplication::applicationStateChanged, this, &YieldingStayOnTop::update);
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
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
        return StateOnShow::eventFilter(watched, event);
    }

private:
    void update()
    {
        set(QGuiApplication::applicationState() == Qt::ApplicationActive &&
            !QGuiApplication::modalWindow());
    }
};

} // namespace

void skipTaskbar(QWidget *window)
{
    new StateOnShow(window, "_NET_WM_STATE_SKIP_TASKBAR");
}

void stayOnTopWhileActive(QWidget *window)
{
    new YieldingStayOnTop(window);
}

bool isKeptOnTop(const QWidget *window)
{
    const auto *rank = static_cast<const YieldingStayOnTop *>(window->findChild<QObject *>(
        QLatin1StringView(YieldingStayOnTop::name), Qt::FindDirectChildrenOnly));
    return rank && rank->isOn();
}

} // namespace WindowHints
