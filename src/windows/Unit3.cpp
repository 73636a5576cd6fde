// The Welcome window: floats over the main window at start and offers to load
// a script file through the main window's load button.
#include "Unit3.h"

#include "Unit1.h"
#include <platform/ErrorDisplay.h>
#include <platform/Fonts.h>
#include <platform/Placement.h>
#include <platform/Program.h>
#include <platform/WindowHints.h>

#include <QEvent>
#include <QLabel>
#include <QPushButton>

TWelcome *Welcome = nullptr;

// A fixed frame with a title bar and nothing else on it: no window icon, no
// system menu, no close, minimise or maximise box.
static constexpr Qt::WindowFlags welcomeWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

TWelcome::TWelcome(QWidget *parent) : QWidget(parent, welcomeWindowFlags)
{
    setupUi(this);

    Fonts::useWindowFont(this);
    Label1->setFont(Fonts::narrowFont(Label1->font(), 37));
    // The greeting takes the size of its text and keeps its top-left corner.
    Label1->adjustSize();

    // The background is the colour of a button's face.
    setBackgroundRole(QPalette::Button);

    setFixedSize(313, 215);
    Button1->setFocus();
    Placement::centreOnFirstShow(this);
    Program::followMainWindow(this);
    WindowHints::skipTaskbar(this);
    WindowHints::stayOnTopWhileActive(this);
}

TWelcome::~TWelcome() = default;

void TWelcome::Button1Click()
{
    ErrorDisplay::runHandler([this] {
        Main->Button1->click();
        // A failed load abandons this handler here, so the window stays up for
        // another try; a cancelled dialog is no failure and closes it.
        ErrorDisplay::rethrowEscapedError();
        close();
    });
}

void TWelcome::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The window has no minimise box of its own, but some window managers offer
    // one anyway; with no taskbar entry it could not be brought back, so it
    // comes back at once. Minimising the main window hides it instead.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); },
            Qt::QueuedConnection);
}
