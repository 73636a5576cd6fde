// The main window and the application shell, through the real windows.
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <errors/Errors.h>
#include <platform/ErrorDisplay.h>
#include <windows/Unit1.h>
#include <windows/Unit2.h>
#include <windows/Unit3.h>

#include <QAction>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using TestSupport::MessageBoxAnswerer;

// Runs the program's real windows and checks them from the outside: layout, menus, keys, focus and
// the text of its error boxes. init() starts the application before each test row except those of
// showCommands(), and cleanup() shuts it down again, so the tests meet in the globals Main, About
// and Welcome but each works on newly started windows. Input goes in as key presses, triggered
// actions or direct handler calls, and results that depend on the window system are polled with
// the QTRY macros. Tests that expect an error box create a MessageBoxAnswerer before provoking it
// and read the box from there.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpCreatesTheWindowsInOrder();
    void showCommands_data();
    void showCommands();
    void mainWindowLayout();
    void editorSettings();
    void menuBar();
    void accessKeysOfEachMenu();
    void menuKeysWorkFromEveryWindow_data();
    void menuKeysWorkFromEveryWindow();
    void interactiveModeStaysDisabled();
    void tabNeverReachesTheEditor();
    void interactiveModePanelFollowsTheLayout();
    void shortcutsMatchOnlyWithoutModifiers_data();
    void shortcutsMatchOnlyWithoutModifiers();
    void shortcutsWorkFromTheOtherWindows();
    void aboutShowsOneWindow();
    void exitClosesTheMainWindow();
    void periodRule_data();
    void periodRule();
    void startupFailurePeriod_data();
    void startupFailurePeriod();
    void escapingErrorReachesTheErrorBox();
    void errorEscapingAnEventReachesTheErrorBox();
    void nestedHandlerPassesItsErrorOutward();

private:
    bool m_started = false;
};

void MainWindowTest::initTestCase()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

void MainWindowTest::init()
{
    // showCommands() starts the application itself, with the show command of its row, so it must
    // not find one already running. The QByteArray makes this a comparison of contents, not of
    // pointers.
    if (QByteArray(QTest::currentTestFunction()) != "showCommands") {
        TestSupport::startApplication();
        m_started = true;
        // Key presses, focus and frame geometry mean little before the window system has exposed
        // the window. If this fails, QTest skips the test row.
        QVERIFY(QTest::qWaitForWindowExposed(Main));
    }
}

// QTest calls this after each row, also when a check failed halfway, so a popup or window that a
// test left open does not reach the next one. It also ends the application that showCommands()
// started.
void MainWindowTest::cleanup()
{
    Application::shutdown();
}

void MainWindowTest::startUpCreatesTheWindowsInOrder()
{
    QVERIFY(Main && About && Welcome);
    QCOMPARE(Program::mainWindow(), Main);
    QCOMPARE(Main->windowTitle(), QStringLiteral("Orvo IDE"));
    QCOMPARE(Program::title(), QStringLiteral("Orvo IDE"));
    QVERIFY(Main->isVisible());
    QVERIFY(!About->isVisible());
    QVERIFY(Welcome->isVisible()); // shown by FormShow
    // Focus comes with the activation, which the window system grants in its own time, hence the
    // polling.
    QTRY_COMPARE(QApplication::focusWidget(), Main->Memo1);
}

void MainWindowTest::showCommands_data()
{
    QTest::addColumn<ShowCommand>("command");
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::addColumn<bool>("welcomeShown");
    QTest::newRow("normal") << ShowCommand::Normal << Qt::WindowStates(Qt::WindowNoState) << true;
    QTest::newRow("maximised") << ShowCommand::Maximised << Qt::WindowStates(Qt::WindowMaximized)
                               << true;
    // A window that starts minimised has not been shown yet, so FormShow has not run and Welcome
    // is still hidden.
    QTest::newRow("minimised") << ShowCommand::Minimised << Qt::WindowStates(Qt::WindowMinimized)
                               << false;
}

void MainWindowTest::showCommands()
{
    QFETCH(ShowCommand, command);
    QFETCH(Qt::WindowStates, state);
    QFETCH(bool, welcomeShown);
    TestSupport::startApplication(command);
    QCOMPARE(Main->windowState(), state);
    QCOMPARE(Welcome->isVisible(), welcomeShown);
    if (command == ShowCommand::Minimised) {
        // The first restore shows the window for the first time: FormShow runs now.
        Main->showNormal();
        QTRY_VERIFY(Welcome->isVisible());
    }
}

void MainWindowTest::mainWindowLayout()
{
    // The sizes here belong together: the editor sits one pixel inside the central widget on each
    // side, so 734 x 552 leaves it 732 x 550 at (1, 1).
    QCOMPARE(Main->centralWidget()->size(), QSize(734, 552));
    QCOMPARE(Main->centralWidget()->y(), Main->menuBar()->height());
    QCOMPARE(Main->Memo1->size(), QSize(732, 550));
    QCOMPARE(Main->Memo1->mapTo(Main->centralWidget(), QPoint(0, 0)), QPoint(1, 1));
    QVERIFY(!Main->Panel1->isVisible());
    QVERIFY(!Main->Button1->isVisible());
    QCOMPARE(Main->Button1->text(), QStringLiteral("Load button "));
    QCOMPARE(Main->Button1->geometry(), QRect(176, 8, 75, 25));
    QCOMPARE(Main->Edit1->parentWidget(), Main->Panel1);

    const QRect screen = Main->screen()->geometry();
    const QSize outer = Main->frameGeometry().size();
    // The window is centred with its frame included, and max() keeps the title bar and left edge
    // reachable when the frame is larger than the screen. A frame of 740 x 600 on a 1920 x 1080
    // screen belongs at (590, 240); a frame 1100 high on it would get y = 0, not -10.
    QTRY_COMPARE(Main->frameGeometry().topLeft(),
                 QPoint(std::max(0, (screen.width() - outer.width()) / 2),
                        std::max(0, (screen.height() - outer.height()) / 2)));

    Main->resize(900, 700);
    // The editor follows the window's width less the two border pixels: 900 - 2 = 898.
    QTRY_COMPARE(Main->Memo1->width(), 898);
}

void MainWindowTest::editorSettings()
{
    ScriptMemo *memo = Main->Memo1;
    // QFontInfo reports the font that was really matched, so this fails when the family is not
    // available and another one stands in, while memo->font() would merely repeat the request.
    QCOMPARE(QFontInfo(memo->font()).family(), QStringLiteral("Liberation Sans Narrow"));
    QCOMPARE(memo->font().pixelSize(), 19);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo->isReadOnly());
    QCOMPARE(memo->contextMenuPolicy(), Qt::DefaultContextMenu);
    QCOMPARE(memo->text(), QByteArray());
    QCOMPARE(Main->Edit1->font().pixelSize(), 11);
}

void MainWindowTest::menuBar()
{
    QMenuBar *bar = Main->MainMenu1;
    QCOMPARE(Main->menuBar(), bar);
    const QList<QAction *> top = bar->actions();
    // Three entries open menus; the fourth, About1, is a plain action that runs as soon as it is
    // chosen. menuKeysWorkFromEveryWindow() relies on that difference.
    QCOMPARE(top.size(), 4);
    QCOMPARE(top[0]->menu(), Main->File1);
    QCOMPARE(top[1]->menu(), Main->View1);
    QCOMPARE(top[2]->menu(), Main->Script1);
    QCOMPARE(top[3], Main->About1);
    QVERIFY(!Main->About1->menu());
    for (QAction *action : top)
        QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));

    QCOMPARE(Main->Save1->shortcut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(Main->Run1->shortcut(), QKeySequence(Qt::Key_F5));
    // The native text is the form a menu displays, so this covers what the user reads next to the
    // item.
    QCOMPARE(Main->Save1->shortcut().toString(QKeySequence::NativeText), QStringLiteral("F2"));
    QCOMPARE(Main->Run1->shortcut().toString(QKeySequence::NativeText), QStringLiteral("F5"));

    // The menu bar is wide enough for each picture and its caption side by side.
    const QRect file = bar->actionGeometry(top[0]);
    // Only the File entry is measured: it needs its caption's width and 20 pixels more.
    QVERIFY(file.width() >= 16 + 4 + bar->fontMetrics().horizontalAdvance(QStringLiteral("File")));
}

void MainWindowTest::accessKeysOfEachMenu()
{
    QCOMPARE(Main->File1->title(), QStringLiteral("&File"));
    QCOMPARE(Main->View1->title(), QStringLiteral("&View"));
    QCOMPARE(Main->Script1->title(), QStringLiteral("&Script"));
    QCOMPARE(Main->About1->text(), QStringLiteral("&About"));

    // popup() returns at once, unlike exec(), so the captions can be compared while the menu is
    // up; the test then has to hide it itself. The access keys A, S and E must differ for each to
    // reach one item.
    Main->File1->popup(QPoint(0, 0));
    QCOMPARE(Main->Saveas1->text(), QStringLiteral("S&ave as..."));
    QCOMPARE(Main->Save1->text(), QStringLiteral("&Save"));
    QCOMPARE(Main->Exit1->text(), QStringLiteral("&Exit"));
    Main->File1->hide();
}

void MainWindowTest::menuKeysWorkFromEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");

    // Three windows by four keys make twelve rows, named like "Alt+F in About". The rows carry
    // names instead of pointers because QTest runs the data function before init(), when the
    // windows of the row do not exist yet.
    for (const QString window : {"Main", "About", "Welcome"}) {
        const QByteArray in = " in " + window.toLatin1();
        QTest::newRow("Alt+F" + in) << window << int(Qt::Key_F) << "File1";
        QTest::newRow("Alt+V" + in) << window << int(Qt::Key_V) << "View1";
        QTest::newRow("Alt+S" + in) << window << int(Qt::Key_S) << "Script1";
        // The empty menu name marks the key that runs an action instead of opening a menu.
        QTest::newRow("Alt+A" + in) << window << int(Qt::Key_A) << QString();
    }
}

// Alt with a key of the menu bar opens its menu, or runs About at once, in
// whichever window it is pressed; the focus then comes back to that window.
void MainWindowTest::menuKeysWorkFromEveryWindow()
{
    QFETCH(QString, window);
    QFETCH(int, key);
    QFETCH(QString, menu);
    QWidget *pressedIn = window == "Main"    ? static_cast<QWidget *>(Main)
                         : window == "About" ? static_cast<QWidget *>(About)
                                             : static_cast<QWidget *>(Welcome);
    // About is hidden after start-up, and a window must be visible before it can become active.
    pressedIn->show();
    pressedIn->activateWindow();
    QTRY_VERIFY(pressedIn->isActiveWindow());
    // The key goes to the widget that would receive a real press, or to the window itself when
    // nothing in it has the focus.
    QWidget *focus = pressedIn->focusWidget() ? pressedIn->focusWidget() : pressedIn;

    QTest::keyClick(focus, Qt::Key(key), Qt::AltModifier);
    if (menu.isEmpty()) {
        QTRY_VERIFY(About->isActiveWindow());
        return;
    }
    // The menus belong to Main whichever window the key was pressed in, so the lookup by object
    // name starts there.
    auto *opened = Main->findChild<QMenu *>(menu);
    QVERIFY(opened);
    QTRY_COMPARE(QApplication::activePopupWidget(), opened);
    QTest::keyClick(opened, Qt::Key_Escape);
    // A second Escape is sent only if a popup is still up after the first.
    if (QApplication::activePopupWidget())
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!opened->isVisible());
    QTRY_VERIFY(pressedIn->isActiveWindow());
}

void MainWindowTest::interactiveModeStaysDisabled()
{
    QVERIFY(!Main->Interactivemode1->isEnabled());
    QVERIFY(!Main->Interactivemode1->menuAction()->isEnabled());
    // An empty key sequence means no shortcut, so no key can reach the disabled mode around the
    // menu.
    QCOMPARE(Main->Interactivemode1->menuAction()->shortcut(), QKeySequence());
    QCOMPARE(Main->On1->shortcut(), QKeySequence());
    Main->View1->popup(QPoint(0, 0));
    QTRY_VERIFY(Main->View1->isVisible());
    QCOMPARE(Main->Interactivemode1->title(), QStringLiteral("&Interactive mode"));
    // Its key closes the menu without opening the submenu.
    QTest::keyClick(Main->View1, Qt::Key_I);
    QTRY_VERIFY(!Main->View1->isVisible());
    QVERIFY(!Main->Interactivemode1->isVisible());
    // Nor does the arrow key open it.
    Main->View1->popup(QPoint(0, 0));
    QTRY_VERIFY(Main->View1->isVisible());
    // The arrow key acts on the current item, so the submenu's entry is made current first;
    // otherwise the key press would prove nothing about it.
    Main->View1->setActiveAction(Main->Interactivemode1->menuAction());
    QTest::keyClick(Main->View1, Qt::Key_Right);
    // A menu opens a submenu from the keyboard at once, within the key press;
    // had it opened one, that would now be the active popup.
    QCOMPARE(QApplication::activePopupWidget(), Main->View1);
    QVERIFY(!Main->Interactivemode1->isVisible());
    QVERIFY(!Main->Panel1->isVisible());
    Main->View1->hide();
}

// With the panel hidden, as it is after start-up, Tab and Shift+Tab neither insert anything nor
// take the focus away. interactiveModePanelFollowsTheLayout() covers the other case, where Tab
// moves to Edit1.
void MainWindowTest::tabNeverReachesTheEditor()
{
    Main->activateWindow();
    Main->Memo1->setFocus();
    QTest::keyClicks(Main->Memo1, "ab");
    QTest::keyClick(Main->Memo1, Qt::Key_Tab);
    // Qt delivers Shift+Tab as the key Backtab with the Shift modifier.
    QTest::keyClick(Main->Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(Main->Memo1->text(), QByteArray("ab"));
    QCOMPARE(QApplication::focusWidget(), Main->Memo1);
}

void MainWindowTest::interactiveModePanelFollowsTheLayout()
{
    // The handler is called directly because the submenu leading to it is disabled.
    Main->On1Click();
    QTRY_COMPARE(Main->Memo1->height(), 550 - 40);
    // The panel takes the bottom 40 pixels: 552 - 40 = 512. The editor shrinks to 510 rows of
    // pixels from y = 1 and so ends just above 511, which keeps its one-pixel border above the
    // panel.
    QCOMPARE(Main->Panel1->geometry(), QRect(0, 512, 734, 40));
    QCOMPARE(Main->Edit1->geometry().topLeft(), QPoint(8, 8));
    // QRect::right() is the last column inside the rectangle, one less than left plus width. A
    // margin of 13 in a panel 734 wide therefore gives 720.
    QCOMPARE(Main->Edit1->geometry().right(), 734 - 13 - 1);

    Main->activateWindow();
    Main->Memo1->setFocus();
    QTest::keyClick(Main->Memo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Main->Edit1);
    // The carriage return arrives as a key press and must leave no character in the field.
    QTest::keyClicks(Main->Edit1, "x\r");
    QCOMPARE(Main->Edit1->text(), QStringLiteral("x"));
    QTest::keyClick(Main->Edit1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Main->Memo1);

    Main->Off1Click();
    QTRY_COMPARE(Main->Memo1->height(), 550);
}

void MainWindowTest::shortcutsMatchOnlyWithoutModifiers_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("saves");
    QTest::addColumn<int>("runs");
    // The last two columns count how often Save1 and Run1 must trigger. With a modifier held,
    // neither may.
    QTest::newRow("F2") << int(Qt::Key_F2) << Qt::KeyboardModifiers() << 1 << 0;
    QTest::newRow("F5") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << 0 << 1;
    QTest::newRow("Shift+F2") << int(Qt::Key_F2) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0
                              << 0;
    QTest::newRow("Ctrl+F2") << int(Qt::Key_F2) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0
                             << 0;
    QTest::newRow("Ctrl+F5") << int(Qt::Key_F5) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0
                             << 0;
}

void MainWindowTest::shortcutsMatchOnlyWithoutModifiers()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, saves);
    QFETCH(int, runs);
    // F2 without an open file ends in a modal error box, which would hold up the test if nothing
    // answered it.
    MessageBoxAnswerer answerer;
    QSignalSpy saved(Main->Save1, &QAction::triggered);
    QSignalSpy ran(Main->Run1, &QAction::triggered);
    Main->activateWindow();
    Main->Memo1->setFocus();
    QTest::keyClick(Main->Memo1, Qt::Key(key), modifiers);
    QCOMPARE(saved.size(), saves);
    QCOMPARE(ran.size(), runs);
    // The key must not leave a character in the editor either, whether or not it matched a
    // shortcut.
    QCOMPARE(Main->Memo1->text(), QByteArray());
}

void MainWindowTest::shortcutsWorkFromTheOtherWindows()
{
    MessageBoxAnswerer answerer;
    QSignalSpy saved(Main->Save1, &QAction::triggered);
    QSignalSpy ran(Main->Run1, &QAction::triggered);
    Main->About1Click();
    QTRY_VERIFY(About->isActiveWindow());
    QTest::keyClick(About, Qt::Key_F2);
    // The error box of the failed save hands the activation back when it closes.
    QTRY_VERIFY(About->isActiveWindow());
    QTest::keyClick(About, Qt::Key_F5);
    QCOMPARE(ran.size(), 1);
    Welcome->activateWindow();
    QTRY_VERIFY(Welcome->isActiveWindow());
    QTest::keyClick(Welcome, Qt::Key_F5);
    // The spies count across both windows: F2 was pressed once, in About, and F5 once in each.
    QCOMPARE(saved.size(), 1);
    QCOMPARE(ran.size(), 2);
}

void MainWindowTest::aboutShowsOneWindow()
{
    // The list of top-level widgets includes hidden ones, so About is already counted here and a
    // second instance would raise the number.
    const int windows = QApplication::topLevelWidgets().size();
    Main->About1->trigger();
    QTRY_VERIFY(About->isVisible());
    const QPoint first = About->pos();
    // About has to lose the activation first, so that the second trigger is seen to bring the same
    // window back, at the place it had.
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    Main->About1->trigger();
    QTRY_VERIFY(About->isActiveWindow());
    QCOMPARE(About->pos(), first);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
}

void MainWindowTest::exitClosesTheMainWindow()
{
    Main->About1Click();
    // Neither the open About window nor unsaved text may hold up the exit. The window must be gone
    // as soon as trigger() returns.
    QTest::keyClicks(Main->Memo1, "unsaved");
    Main->Exit1->trigger();
    QVERIFY(!Main->isVisible());
}

// The rows fit one rule: a period is added when the last byte is greater than the period's own
// code, 0x2E. Blank, comma, hyphen and closing parenthesis lie below it and the slash, 0x2F, just
// above.
void MainWindowTest::periodRule_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("Text exceeds memo capacity")
                            << QByteArray("Text exceeds memo capacity.");
    QTest::newRow("digit") << QByteArray("code 5") << QByteArray("code 5.");
    QTest::newRow("colon") << QByteArray("a:") << QByteArray("a:.");
    QTest::newRow("question mark") << QByteArray("why?") << QByteArray("why?.");
    // The last byte is 0xA9, which is negative as a signed char. It counts as greater than the
    // period only if bytes are compared unsigned.
    QTest::newRow("byte from 0x80") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9.");
    QTest::newRow("period") << QByteArray("done.") << QByteArray("done.");
    QTest::newRow("blank") << QByteArray("x ") << QByteArray("x ");
    QTest::newRow("closing parenthesis") << QByteArray("(x)") << QByteArray("(x)");
    QTest::newRow("quotation mark") << QByteArray("\"x\"") << QByteArray("\"x\"");
    QTest::newRow("apostrophe") << QByteArray("'x'") << QByteArray("'x'");
    QTest::newRow("exclamation mark") << QByteArray("x!") << QByteArray("x!");
    QTest::newRow("comma") << QByteArray("x,") << QByteArray("x,");
    QTest::newRow("hyphen") << QByteArray("x-") << QByteArray("x-");
    QTest::newRow("slash comes after the period") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void MainWindowTest::periodRule()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(ErrorDisplay::withFinalPeriod(message), shown);
}

// A start-up failure follows a simpler rule than periodRule(): a period is added unless the last
// byte already is one. So "(x)" becomes "(x)." here but stays as it is there, and an empty message
// becomes a lone period.
void MainWindowTest::startupFailurePeriod_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("Start-up failed") << QByteArray("Start-up failed.");
    QTest::newRow("period") << QByteArray("done.") << QByteArray("done.");
    QTest::newRow("closing parenthesis") << QByteArray("(x)") << QByteArray("(x).");
    QTest::newRow("quotation mark") << QByteArray("\"x\"") << QByteArray("\"x\".");
    QTest::newRow("blank") << QByteArray("x ") << QByteArray("x .");
    QTest::newRow("byte from 0x80") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9.");
    QTest::newRow("empty") << QByteArray() << QByteArray(".");
}

void MainWindowTest::startupFailurePeriod()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(ErrorDisplay::endedWithPeriod(message), shown);
}

void MainWindowTest::escapingErrorReachesTheErrorBox()
{
    MessageBoxAnswerer answerer;
    Main->activateWindow();
    Main->Memo1->setFocus();
    QTest::keyClicks(Main->Memo1, "kept");
    // Save before any file was opened: the error escapes Save1Click.
    QTest::keyClick(Main->Memo1, Qt::Key_F2);
    QCOMPARE(answerer.seen.size(), 1);
    const TestSupport::SeenMessageBox box = answerer.seen.constFirst();
    QCOMPARE(box.title, QStringLiteral("Orvo IDE"));
    // The quotes are empty because no file name has been set, and the final period is the one
    // added for display.
    QCOMPARE(box.text, QStringLiteral("Cannot create file \"\". No such file or directory."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttonCount, 1);
    QCOMPARE(box.modality, Qt::ApplicationModal);
    // A failed save must not cost the user the text.
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));

    // The application goes on: the next command works.
    Main->New1->trigger();
    QCOMPARE(Main->Memo1->text(), QByteArray());
    QCOMPARE(answerer.seen.size(), 1);
}

namespace {

// A widget whose own event handling fails, as a paste or a drop can when
// memory runs out.
class FailingWidget : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent *) override { throw std::bad_alloc(); }
    void timerEvent(QTimerEvent *event) override
    {
        // A timer with interval 0 fires again on each turn of the event loop. It is stopped before
        // the throw, since nothing after the throw would run and further boxes would upset the
        // count of two.
        killTimer(event->timerId());
        throw EInvalidOperation("Text exceeds memo capacity");
    }
};

} // namespace

void MainWindowTest::errorEscapingAnEventReachesTheErrorBox()
{
    MessageBoxAnswerer answerer;
    QTest::keyClicks(Main->Memo1, "kept");
    FailingWidget failing;
    failing.show();
    // keyClick() delivers the event before it returns, so this error gets the first box; the timer
    // fires only once QTRY_COMPARE runs the event loop, and gets the second.
    QTest::keyClick(&failing, Qt::Key_A);
    failing.startTimer(0);
    QTRY_COMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Orvo IDE"));
    QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Critical);
    // An exception from the standard library is shown by its what() text, with the period added as
    // for the program's own errors.
    QCOMPARE(answerer.seen.at(0).text, QStringLiteral("std::bad_alloc."));
    QCOMPARE(answerer.seen.at(1).text, QStringLiteral("Text exceeds memo capacity."));

    // The application goes on, with the text it had.
    QTest::keyClicks(Main->Memo1, "!");
    QCOMPARE(Main->Memo1->text(), QByteArray("kept!"));
}

// The inner runHandler() holds back the write error instead of showing it, and
// rethrowEscapedError() throws it again in the outer handler. That skips the rest of the outer
// handler, and the outermost runHandler() shows the error.
void MainWindowTest::nestedHandlerPassesItsErrorOutward()
{
    MessageBoxAnswerer answerer;
    bool outerWentOn = false;
    bool innerRan = false;
    ErrorDisplay::runHandler([&] {
        ErrorDisplay::runHandler([&] {
            innerRan = true;
            throw EWriteError("Stream write error");
        });
        ErrorDisplay::rethrowEscapedError();
        outerWentOn = true;
    });
    // Without this check the next one would also pass if neither handler had run at all.
    QVERIFY(innerRan);
    QVERIFY(!outerWentOn);
    // One error gives one box, not one for each level of nesting.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.constFirst().text, QStringLiteral("Stream write error."));
}

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it.
ORVO_TEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
