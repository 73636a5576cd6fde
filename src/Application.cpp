// The application shell: the windows' creation, the message loop's start,
// minimising the windows together, start-up failures and shutdown.
#include "Application.h"

#include "ErrorDisplay.h"
#include "Errors.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <cxxabi.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

static void initialiseResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace Application {
namespace {

std::vector<QPointer<QWidget>> createdForms;

// The frame that the window manager has put around the window: on X11 read from
// _NET_FRAME_EXTENTS, which Qt does not always follow; elsewhere, and before the
// window manager has said anything, Qt's own figure.
QMargins frameExtents(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins qtFigure(client.left() - frame.left(), client.top() - frame.top(),
                            frame.right() - client.right(), frame.bottom() - client.bottom());
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->connection() ||
        !window->testAttribute(Qt::WA_WState_Created))
        return qtFigure;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = "_NET_FRAME_EXTENTS";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return qtFigure;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window->winId(), atom->atom, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 16)
        return qtFigure;
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
}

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
        m_assumedFrame = frameExtents(m_window);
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
        if (frameExtents(m_window) != m_assumedFrame) {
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
        const QRect outer = m_window->geometry().marginsAdded(frameExtents(m_window));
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

// Hides the followers when the main window is minimised and brings back those
// that were visible when it is restored, as one application would.
class MinimiseTogether : public QObject
{
public:
    using QObject::QObject;
    std::vector<QPointer<QWidget>> followers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowStateChange)
            return false;
        auto *main = static_cast<QWidget *>(watched);
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool wasMinimised = change->oldState() & Qt::WindowMinimized;
        const bool isMinimised = main->windowState() & Qt::WindowMinimized;
        if (isMinimised && !wasMinimised) {
            hidden.clear();
            for (const auto &window : followers) {
                if (window && window->isVisible()) {
                    hidden.push_back(window);
                    window->hide();
                }
            }
        } else if (wasMinimised && !isMinimised) {
            for (const auto &window : hidden) {
                if (window)
                    window->show();
            }
            hidden.clear();
        }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> hidden;
};

// Qt announces a top-level plain QWidget to screen readers as a client area,
// and only a QMainWindow or QDialog as a window; the About and Welcome windows
// are windows too, and are announced by their captions as such.
QAccessibleInterface *accessibleWindow(const QString &className, QObject *object)
{
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

MinimiseTogether *minimiseTogether()
{
    static QPointer<MinimiseTogether> filter;
    if (!filter && mainWindow()) {
        filter = new MinimiseTogether(mainWindow());
        mainWindow()->installEventFilter(filter);
    }
    return filter;
}

QByteArray className(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
        return status == 0 && name ? QByteArray(name.get()) : QByteArray(typeid(e).name());
    } catch (...) {
        return "Exception";
    }
}

void reportStartupFailure(const std::exception_ptr &error)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString address =
        QStringLiteral("%1").arg(reinterpret_cast<quintptr>(&error), 8, 16, QChar('0')).toUpper();
    const QString text =
        QStringLiteral("Exception %1 in module %2 at %3.\n%4")
            .arg(QString::fromUtf8(className(error)), module, address,
                 QString::fromUtf8(ErrorDisplay::withFinalPeriod(ErrorDisplay::messageOf(error))));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    box.exec();
}

// Without a reachable X display Qt would abort with several lines of its own.
bool displayIsReachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace

QString title()
{
    return QStringLiteral("Orvo IDE");
}

void initialise()
{
    initialiseResources();
    QAccessible::installFactory(accessibleWindow);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/mainicon.png")));
}

QWidget *mainWindow()
{
    return createdForms.empty() ? nullptr : createdForms.front().data();
}

void detail::adopt(QWidget *form)
{
    createdForms.emplace_back(form);
}

void createAllForms()
{
    createForm(Main);
    createForm(About);
    createForm(Welcome);
}

void showMainWindow(ShowCommand command)
{
    QWidget *main = mainWindow();
    switch (command) {
    case ShowCommand::Maximised:
        main->showMaximized();
        break;
    case ShowCommand::Minimised:
        main->showMinimized();
        break;
    case ShowCommand::Normal:
        main->show();
        break;
    }
}

void shutdown()
{
    for (const auto &form : createdForms) {
        if (form)
            form->hide();
    }
    while (!createdForms.empty()) {
        delete createdForms.back().data();
        createdForms.pop_back();
    }
    Main = nullptr;
    About = nullptr;
    Welcome = nullptr;
}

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

void useWindowFont(QWidget *widget)
{
    QFont font = widget->font();
    font.setPixelSize(11);
    widget->setFont(font);
}

QFont narrowFont(const QFont &base, int pixelSize)
{
    QFont font = base;
    font.setFamilies({QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(pixelSize);
    return font;
}

void followMainWindow(QWidget *window)
{
    if (MinimiseTogether *filter = minimiseTogether())
        filter->followers.emplace_back(window);
}

int runProgram(const char *programPath, ShowCommand command,
               const std::function<void()> &createForms)
{
    // The program reads no command line, so Qt is given none but the platform
    // choice. The choice goes there rather than into the environment, which the
    // interpreter inherits as the user set it.
    std::vector<char *> argv{const_cast<char *>(programPath)};
    char platformOption[] = "-platform";
    char platform[] = "xcb";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (!displayIsReachable()) {
            std::fprintf(stderr,
                         "Orvo IDE needs a graphical desktop: no X display could be "
                         "reached (DISPLAY is \"%s\").\n",
                         qgetenv("DISPLAY").constData());
            return 1;
        }
        argv.insert(argv.end(), {platformOption, platform});
    }
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;
    // A save beyond the file-size limit must fail as a write error, not kill the editor.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv.data());
    initialise();
    // Only the main window's close ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        createForms();
        showMainWindow(command);
    } catch (...) {
        reportStartupFailure(std::current_exception());
        shutdown();
        return 1;
    }
    QApplication::exec();
    shutdown();
    return 0;
}

} // namespace Application
