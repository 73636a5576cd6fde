// The About window: the program's name, version and credits, with the logo and
// the application icon, and a button that closes it.
#include "Unit2.h"

#include <platform/ErrorDisplay.h>
#include <platform/Fonts.h>
#include <platform/Placement.h>
#include <platform/Program.h>
#include <platform/WindowHints.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>

TAbout *About = nullptr;

// A fixed frame with the system menu and the close box, and no minimise or
// maximise box: only the main window minimises the application.
static constexpr Qt::WindowFlags aboutWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                                    Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowCloseButtonHint;

TAbout::TAbout(QWidget *parent) : QWidget(parent, aboutWindowFlags)
{
    setupUi(this);

    Fonts::useWindowFont(this);

    setFixedSize(399, 308);
    // The first activation puts the focus on "Okey!"; later ones restore it.
    Button1->setFocus();
    Placement::centreOnFirstShow(this, Placement::LaterShowings::FollowActiveMonitor);
    Program::followMainWindow(this);
    WindowHints::skipTaskbar(this);
}

TAbout::~TAbout() = default;

void TAbout::Button1Click()
{
    ErrorDisplay::runHandler([this] { close(); });
}

void TAbout::paintEvent(QPaintEvent *event)
{
    // The window's colour is that of a button's highlight, lighter than the
    // ordinary window background, and shows wherever no control covers it.
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Light));
}

void TAbout::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && isActiveWindow())
        passActivationOn();
}

// Closing the active About window hands the activation to another window of the
// application, not to whatever the window manager happened to focus before. An
// ordinary window goes before one that stays on top: normally the main window.
void TAbout::passActivationOn()
{
    const auto canTakeIt = [this](QWidget *window) {
        return window && window != this && window->isVisible() && window->isEnabled() &&
               !window->isMinimized() && !window->isModal() &&
               (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog);
    };
    QWidgetList candidates{Program::mainWindow()};
    candidates += QApplication::topLevelWidgets();
    for (bool stayingOnTop : {false, true}) {
        for (QWidget *window : candidates) {
            if (canTakeIt(window) && WindowHints::isKeptOnTop(window) == stayingOnTop) {
                window->activateWindow();
                return;
            }
        }
    }
}
