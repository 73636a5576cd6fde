// The application shell: title, the creation of the windows, the message loop,
// minimising the windows together, the start-up failure report and shutdown.
#pragma once

#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <new>

class QWidget;

// How whoever started the program asked for its main window to appear.
enum class ShowCommand
{
    Normal,
    Maximised,
    Minimised
};

namespace Application {

QString title();

// Loads the pictures and sets the application icon; needs the QApplication.
void initialise();

// The first window created through createForm; closing it ends the application.
QWidget *mainWindow();

namespace detail {
void adopt(QWidget *form);
}

// Creates a window the way every window of the program is created: the reference
// holds the object before its construction starts, so that code running during the
// construction already finds it there, and is null again if the construction fails.
template <typename Form> void createForm(Form *&reference)
{
    void *memory = ::operator new(sizeof(Form));
    reference = static_cast<Form *>(memory);
    try {
        new (memory) Form();
    } catch (...) {
        reference = nullptr;
        ::operator delete(memory);
        throw;
    }
    detail::adopt(reference);
}

// Creates Main, About and Welcome, in that order.
void createAllForms();

// The part of the message loop before its first message: the main window appears
// in the state the show command asks for.
void showMainWindow(ShowCommand command);

// Hides every window and destroys them, the last created first.
void shutdown();

// Where a window's outer frame goes, given the frame's size.
using FramePosition = std::function<QPoint(const QSize &outer)>;

// Moves the window so that its outer frame, window manager's decoration
// included, has its top-left corner where asked, also when the frame becomes
// known only after the window is mapped.
void placeByFrame(QWidget *window, FramePosition where);

enum class LaterShowings
{
    KeepPosition,
    // Onto the monitor of the window that is active then, when that is another.
    FollowActiveMonitor,
};

// Centres the window on the screen of the active window when it is first shown
// (clamped at the screen's top-left corner).
void centreOnFirstShow(QWidget *window, LaterShowings later = LaterShowings::KeepPosition);

// Gives the widget, and what it holds, the font of the program's windows: the
// desktop's family, 11 pixels high (a size in pixels, which a .ui font cannot hold).
void useWindowFont(QWidget *widget);

// "Arial Narrow" in pixels, or the metric-compatible Liberation Sans Narrow
// where Arial is not installed, as Linux desktops have it.
QFont narrowFont(const QFont &base, int pixelSize);

// Windows that disappear with the minimised main window and come back with it.
void followMainWindow(QWidget *window);

// The whole program: start-up, message loop, shutdown. Returns the exit code:
// 0 after a normal end, 1 when the start-up failed before the message loop.
int runProgram(const char *programPath, ShowCommand command,
               const std::function<void()> &createForms = createAllForms);

} // namespace Application
