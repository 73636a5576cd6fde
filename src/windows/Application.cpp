// The application shell: the windows' creation, the message loop's start,
// start-up failures and shutdown.
#include "Application.h"

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <errors/Errors.h>
#include <platform/ErrorDisplay.h>
#include <platform/Program.h>
#include <view/TextViewAccessible.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSettings>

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
                 QString::fromUtf8(ErrorDisplay::endedWithPeriod(ErrorDisplay::messageOf(error))));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    ErrorDisplay::showCriticalBox(nullptr, QStringLiteral("Application Error"), text);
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

void initialise()
{
    initialiseResources();
    // The program keeps no settings. Qt's file dialog would remember its
    // history, folder and view in the user's configuration and read them back
    // at the next start; with no folder to keep them in, nothing persists.
    // The dialog asks for the native format (QSettings(UserScope,
    // "QtProject")), which on Linux is an INI file too but has paths of its
    // own, taken from XDG_CONFIG_HOME or ~/.config: both formats are moved.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
    QAccessible::installFactory(accessibleWindow);
    TextViewAccessibility::install();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/mainicon.png")));
}

void createAllForms()
{
    createForm(Main);
    createForm(About);
    createForm(Welcome);
}

void showMainWindow(ShowCommand command)
{
    QWidget *main = Program::mainWindow();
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
    const std::vector<QPointer<QWidget>> windows = Program::windows();
    for (const auto &window : windows) {
        if (window)
            window->hide();
    }
    for (auto window = windows.rbegin(); window != windows.rend(); ++window)
        delete window->data();
    Program::forgetWindows();
    Main = nullptr;
    About = nullptr;
    Welcome = nullptr;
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
    ErrorDisplay::CatchingApplication application(argc, argv.data());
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
