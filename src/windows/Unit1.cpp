// The main window: the script editor, its menu and its commands.
#include "Unit1.h"

#include "Unit2.h"
#include "Unit3.h"

#include <editor/ScriptMemo.h>
#include <editor/ScriptText.h>
#include <platform/AccessKeys.h>
#include <platform/ErrorDisplay.h>
#include <platform/Fonts.h>
#include <platform/Interpreter.h>
#include <platform/MenuBarStyle.h>
#include <platform/Placement.h>
#include <platform/Program.h>

#include <QCoreApplication>
#include <QKeyEvent>

TMain *Main = nullptr;

TMain::TMain(QWidget *parent)
    : QMainWindow(parent), OpenDialog1(FileDialog::Kind::Open, QStringLiteral("Text files|*.txt")),
      SaveDialog1(FileDialog::Kind::Save, QStringLiteral("Script file|*.txt"), "Script.txt")
{
    setupUi(this);

    // The editor's font first: every size its text is measured in costs the
    // start-up a layout of fallback fonts, and with its own size set, the
    // client area's does not reach it.
    Memo1->setFont(Fonts::narrowFont(Memo1->font(), 19));
    Fonts::useWindowFont(ClientArea);

    MainMenu1->setStyle(new MenuBarStyle(MainMenu1));
    AccessKeys::assignOnFirstShow(MainMenu1);
    AccessKeys::reachFromEveryWindow(MainMenu1);
    Edit1->installEventFilter(this);

    // The client area below the menu bar is 734 x 552.
    resize(734, 552 + MainMenu1->sizeHint().height());
    Placement::centreOnFirstShow(this);
    Memo1->setFocus();
}

TMain::~TMain() = default;

void TMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    runShowHandlerOnce();
}

void TMain::closeEvent(QCloseEvent *event)
{
    // Closing the main window by any route ends the application, whatever
    // other windows are still shown.
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

void TMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // After a minimised start the window is first really shown when restored.
    if (event->type() == QEvent::WindowStateChange)
        runShowHandlerOnce();
}

void TMain::runShowHandlerOnce()
{
    if (m_shownOnce || !isVisible() || isMinimized())
        return;
    m_shownOnce = true;
    ErrorDisplay::runHandler([this] { FormShow(); });
}

bool TMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        for (QChar key : typed)
            Edit1KeyPress(Edit1, key);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::FormShow()
{
    Welcome->show();
}

void TMain::About1Click()
{
    ErrorDisplay::runHandler([] {
        About->show();
        About->raise();
        About->activateWindow();
    });
}

void TMain::Exit1Click()
{
    ErrorDisplay::runHandler([this] { close(); });
}

void TMain::On1Click()
{
    ErrorDisplay::runHandler([this] { Panel1->setVisible(true); });
}

void TMain::Off1Click()
{
    ErrorDisplay::runHandler([this] { Panel1->setVisible(false); });
}

void TMain::Edit1KeyPress(QObject *, QChar &)
{
    // Interactive mode does nothing with what is typed yet.
}

void TMain::New1Click()
{
    ErrorDisplay::runHandler([this] { Memo1->setText({}); });
}

void TMain::Open1Click()
{
    ErrorDisplay::runHandler([this] { openScript(); });
}

void TMain::Button1Click()
{
    ErrorDisplay::runHandler([this] { openScript(); });
}

void TMain::Save1Click()
{
    ErrorDisplay::runHandler([this] { saveScript(); });
}

void TMain::Saveas1Click()
{
    ErrorDisplay::runHandler([this] {
        if (SaveDialog1.execute())
            scriptSave(*Memo1, SaveDialog1.fileName());
    });
}

void TMain::Run1Click()
{
    ErrorDisplay::runHandler([this] {
        saveScript();
        Interpreter::start(this);
    });
}

void TMain::openScript()
{
    if (OpenDialog1.execute())
        scriptLoad(*Memo1, OpenDialog1.fileName());
}

void TMain::saveScript()
{
    scriptSave(*Memo1, OpenDialog1.fileName());
}
