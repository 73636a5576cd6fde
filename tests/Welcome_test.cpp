// The Welcome window through the real windows: its layout, its button's paths
// (confirmed, cancelled, failed load), its keys, close requests, and the
// stay-on-top rank that gives way to the application's modal windows.
#include "Files.h"
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <platform/WindowHints.h>
#include <windows/Unit1.h>
#include <windows/Unit3.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using TestSupport::answerFileDialog;
using TestSupport::MessageBoxAnswerer;

using Files::contentOf;

namespace {

// Written without QIODevice::Text, so line ends reach the disk as given. A failing check here
// returns from this helper only; the calling test runs on, already marked as failed. The file is
// closed on return, before a test loads it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Cancels every file dialog that comes up while it lives, and counts them.
class DialogCanceller : public QObject
{
public:
    DialogCanceller()
    {
        // Polling is needed because the click or key that opens a modal dialog does not return
        // until the dialog is gone; the timer still fires in the dialog's own event loop. Other
        // modal widgets, such as message boxes, fail the cast and are left alone.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || m_seen.contains(dialog))
                return;
            // Noted before Escape is sent, so that a dialog still visible at the next tick is
            // neither counted nor cancelled twice.
            m_seen << dialog;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        m_timer.start(5);
    }

    qsizetype count() const { return m_seen.size(); }

private:
    QTimer m_timer;
    // A destroyed dialog leaves a null entry: the count stays right, and a later dialog at the
    // same address is not taken for one already seen.
    QList<QPointer<QFileDialog>> m_seen;
};

bool staysOnTop(QWidget *window)
{
    return WindowHints::isKeptOnTop(window);
}

} // namespace

// Each test function, and each data row, runs between init() and cleanup() and so has its own
// started application, its own empty folder as current directory and its own record of message
// boxes. Nothing a test changes in the windows carries over to the next.
class WelcomeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowDefinition();
    void focusIsOnTheButton();
    void confirmedLoadClosesTheWindow();
    void cancelledDialogClosesTheWindow();
    void failedLoadKeepsTheWindowForAnotherTry();
    void keys_data();
    void keys();
    void closeRequestHidesAndLoadsNothing();
    void openFromTheMainWindowLeavesItShown();
    void shortcutsWorkWhileItIsActive_data();
    void shortcutsWorkWhileItIsActive();
    void staysOnTopExceptWhileAModalWindowIsOpen();
    void goesAndComesBackWithTheMinimisedMainWindow();
    void cannotBeMinimisedOnItsOwn();

private:
    void activateWelcome();
    QString path(const QString &name) const { return m_folder->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_folder;
    // Made anew for each test, so the sizes of seen that the tests compare count from the
    // application's start.
    std::unique_ptr<MessageBoxAnswerer> m_boxes;
    QString m_startDirectory;
};

void WelcomeTest::initTestCase()
{
    // Qt reports a connection by name that cannot be made only as a warning at run time; this
    // turns such a warning into a test failure.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

// The order matters: the current directory is moved to the temporary folder and the message box
// answerer is in place before the application starts, so relative paths resolve in the folder from
// the outset and a box during the start is met too.
void WelcomeTest::init()
{
    m_startDirectory = QDir::currentPath();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QDir::setCurrent(m_folder->path());
    m_boxes = std::make_unique<MessageBoxAnswerer>();
    TestSupport::startApplication();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    QVERIFY(QTest::qWaitForWindowExposed(Welcome));
}

// Undoes init() backwards. The answerer outlives the shutdown, and the current directory is left
// before the folder is removed, since some platforms refuse to delete a directory in use.
void WelcomeTest::cleanup()
{
    Application::shutdown();
    m_boxes.reset();
    QDir::setCurrent(m_startDirectory);
    m_folder.reset();
}

// Activation is only a request to the window system, so the event loop has to run until it is
// granted. QApplication::focusWidget() depends on it, being null while no window of the
// application is active.
void WelcomeTest::activateWelcome()
{
    Welcome->activateWindow();
    QTRY_VERIFY(Welcome->isActiveWindow());
}

void WelcomeTest::windowDefinition()
{
    QCOMPARE(Welcome->windowTitle(), QStringLiteral("Welcome!"));
    QVERIFY(Welcome->isWindow());
    QVERIFY(Welcome != Program::mainWindow());
    // Minimum and maximum equal to the size make it fixed.
    QCOMPARE(Welcome->size(), QSize(313, 215));
    QCOMPARE(Welcome->minimumSize(), QSize(313, 215));
    QCOMPARE(Welcome->maximumSize(), QSize(313, 215));

    // A title bar and nothing on it.
    const Qt::WindowFlags flags = Welcome->windowFlags();
    // This hint switches off the default title bar controls, so that only those asked for by
    // further flags appear.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                  Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        QVERIFY(!flags.testFlag(button));

    QCOMPARE(Welcome->Label1->text(), QStringLiteral("Welcome to Orvo IDE!"));
    QCOMPARE(Welcome->Label1->pos(), QPoint(8, 16));
    // Compared with the size hint, not with numbers, because the label's extent follows from the
    // font's metrics.
    QCOMPARE(Welcome->Label1->size(), Welcome->Label1->sizeHint());
    // QFontInfo names the font really in use, while font() would only repeat the one requested; a
    // missing font replaced by another therefore fails here.
    QCOMPARE(QFontInfo(Welcome->Label1->font()).family(), QStringLiteral("Liberation Sans Narrow"));
    QCOMPARE(Welcome->Label1->font().pixelSize(), 37);
    QCOMPARE(Welcome->Label1->focusPolicy(), Qt::NoFocus);

    QCOMPARE(Welcome->Button1->text(), QStringLiteral("Load script file"));
    QCOMPARE(Welcome->Button1->geometry(), QRect(16, 80, 281, 121));
    QCOMPARE(Welcome->Button1->font().pixelSize(), 11);
    // Not being the default button does not stop Enter: keys() shows that it presses the button
    // through the focus.
    QVERIFY(!Welcome->Button1->isDefault());
}

void WelcomeTest::focusIsOnTheButton()
{
    activateWelcome();
    QCOMPARE(QApplication::focusWidget(), Welcome->Button1);
    // Tab has nowhere else to go.
    QTest::keyClick(Welcome->Button1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Welcome->Button1);
}

void WelcomeTest::confirmedLoadClosesTheWindow()
{
    writeFile(path("script.txt"), "first\nsecond\r\n");
    activateWelcome();
    // Set up before the click, because the click returns only once the dialog has been answered.
    auto seen = answerFileDialog(path("script.txt"));
    QTest::mouseClick(Welcome->Button1, Qt::LeftButton);
    QVERIFY(seen->shown);
    QCOMPARE(seen->acceptMode, QFileDialog::AcceptOpen);
    // The lone LF after "first" has become CR LF, while the CR LF after "second" is not doubled.
    QCOMPARE(Main->Memo1->text(), QByteArray("first\r\nsecond\r\n"));
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(path("script.txt")));
    QVERIFY(!Welcome->isVisible());
    QVERIFY(m_boxes->seen.isEmpty());
    QVERIFY(Main->isVisible());
}

void WelcomeTest::cancelledDialogClosesTheWindow()
{
    activateWelcome();
    Main->Memo1->setText("kept");
    // An empty path makes the helper cancel the dialog instead of choosing a file.
    auto seen = answerFileDialog(QString());
    QTest::mouseClick(Welcome->Button1, Qt::LeftButton);
    QVERIFY(seen->shown);
    QVERIFY(!Welcome->isVisible());
    // The text set beforehand shows that cancelling neither loads nor clears anything.
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    QCOMPARE(Main->OpenDialog1.fileName(), QByteArray());
    QVERIFY(m_boxes->seen.isEmpty());
}

void WelcomeTest::failedLoadKeepsTheWindowForAnotherTry()
{
    activateWelcome();
    Main->Memo1->setText("kept");
    const QString missing = path("missing.txt");
    auto seen = answerFileDialog(missing);
    QTest::mouseClick(Welcome->Button1, Qt::LeftButton);
    QVERIFY(seen->shown);
    // One message, shown once although the error passed through two handlers.
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].text, QStringLiteral("Cannot open file \"%1\". No such file or "
                                                   "directory.")
                                        .arg(missing));
    QCOMPARE(m_boxes->seen[0].title, QStringLiteral("Orvo IDE"));
    QVERIFY(Welcome->isVisible());
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    // The dialog holds on to the name although the load failed; the second try below relies on
    // that for its proposal.
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(missing));

    // The button works again, and the dialog proposes the name just tried.
    writeFile(missing, "found");
    auto again = answerFileDialog(missing);
    QTest::mouseClick(Welcome->Button1, Qt::LeftButton);
    QVERIFY(again->shown);
    // Only the last part is compared, so the check holds whether or not the proposal includes the
    // folder.
    QCOMPARE(QFileInfo(again->proposedName).fileName(), QStringLiteral("missing.txt"));
    QCOMPARE(Main->Memo1->text(), QByteArray("found"));
    QVERIFY(!Welcome->isVisible());
    // Still the one message of the first try: the successful load added none.
    QCOMPARE(m_boxes->seen.size(), 1);
}

void WelcomeTest::keys_data()
{
    QTest::addColumn<int>("key");
    // A press is seen by its effects: the dialog opens, is cancelled, and the window closes.
    // Escape must cause none of them.
    QTest::addColumn<bool>("pressesTheButton");
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
}

void WelcomeTest::keys()
{
    QFETCH(int, key);
    QFETCH(bool, pressesTheButton);
    activateWelcome();
    QCOMPARE(QApplication::focusWidget(), Welcome->Button1);
    // Has to exist before the key is sent, or nothing would end the dialog that the key opens.
    DialogCanceller dialogs;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(dialogs.count(), pressesTheButton ? 1 : 0);
    // The window's fate is the reverse of the press: Space gives one cancelled dialog and a hidden
    // window, Escape no dialog and a window still shown.
    QCOMPARE(Welcome->isVisible(), !pressesTheButton);
    QVERIFY(m_boxes->seen.isEmpty());
}

void WelcomeTest::closeRequestHidesAndLoadsNothing()
{
    activateWelcome();
    // A QPointer turns null when its object is deleted, which lets the check below tell a hidden
    // window from a destroyed one.
    const QPointer<QWidget> kept = Welcome;
    Main->Memo1->setText("kept");
    DialogCanceller dialogs;
    // The same way as a window manager's close request (Alt+F4) comes in.
    QVERIFY(Welcome->windowHandle()->close());
    QVERIFY(!Welcome->isVisible());
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    QCOMPARE(Main->OpenDialog1.fileName(), QByteArray());
    // The window is kept, and the application goes on with the main window.
    QVERIFY(kept);
    QVERIFY(Main->isVisible());
    QVERIFY(m_boxes->seen.isEmpty());
}

void WelcomeTest::openFromTheMainWindowLeavesItShown()
{
    writeFile(path("script.txt"), "text");
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    auto seen = answerFileDialog(path("script.txt"));
    // The same kind of dialog as behind the button, but started from the main window's action;
    // only the button's path closes the Welcome window.
    Main->Open1->trigger();
    QVERIFY(seen->shown);
    QCOMPARE(Main->Memo1->text(), QByteArray("text"));
    QVERIFY(Welcome->isVisible());
}

void WelcomeTest::shortcutsWorkWhileItIsActive_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("F2 Save") << int(Qt::Key_F2);
    QTest::newRow("F5 Run") << int(Qt::Key_F5);
}

void WelcomeTest::shortcutsWorkWhileItIsActive()
{
    QFETCH(int, key);
    activateWelcome();
    // Before any file is opened both write to the empty current script file.
    QTest::keyClick(Welcome, Qt::Key(key));
    // The key went to the Welcome window, so the one error about the empty file name proves that
    // the command behind it ran all the same.
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].text,
             QStringLiteral("Cannot create file \"\". No such file or directory."));
    QVERIFY(Welcome->isVisible());
}

void WelcomeTest::staysOnTopExceptWhileAModalWindowIsOpen()
{
    activateWelcome();
    QVERIFY(staysOnTop(Welcome));

    // The open dialog.
    bool onTopWithDialog = true;
    // The callback takes its reading while the dialog is up. The flag starts as true, so a
    // callback that never ran would fail the test as well.
    auto seen = answerFileDialog(QString(), [&] { onTopWithDialog = staysOnTop(Welcome); });
    QTest::keyClick(Welcome->Button1, Qt::Key_Space);
    QVERIFY(seen->shown);
    QVERIFY(!onTopWithDialog);

    // A message box of the default error display.
    Welcome->show();
    // Cancelling the dialog closed the window, so it had to be shown again and needs activating
    // anew before the second half.
    activateWelcome();
    QVERIFY(staysOnTop(Welcome));
    // Keeps the answerer from dismissing the box until the timer below has looked at the window;
    // otherwise the box could be gone before the reading.
    m_boxes->holdBoxes = true;
    bool onTopWithBox = true;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped first, so that the reading is taken once.
        look.stop();
        onTopWithBox = staysOnTop(Welcome);
        // Releases the box to the answerer; without this it would stay open and the key click
        // below would not return.
        m_boxes->holdBoxes = false;
    });
    look.start(5);
    QTest::keyClick(Welcome, Qt::Key_F5);
    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY(!onTopWithBox);
    // The rank may come back a little after the box has closed, hence the wait instead of a plain
    // check.
    QTRY_VERIFY(staysOnTop(Welcome));
    QVERIFY(Welcome->isVisible());
}

void WelcomeTest::goesAndComesBackWithTheMinimisedMainWindow()
{
    Main->showMinimized();
    QTRY_VERIFY(!Welcome->isVisible());
    Main->showNormal();
    QTRY_VERIFY(Welcome->isVisible());

    // A Welcome window closed before stays closed.
    Welcome->close();
    Main->showMinimized();
    Main->showNormal();
    // Waits until the main window is really back, the moment at which the Welcome window would
    // reappear; checking earlier could pass merely because nothing had happened yet.
    QTRY_VERIFY(Main->isVisible() && !Main->isMinimized());
    QVERIFY(!Welcome->isVisible());
}

void WelcomeTest::cannotBeMinimisedOnItsOwn()
{
    Welcome->setWindowState(Qt::WindowMinimized);
    // The minimised state may hold for a moment before it is undone, so the test waits for it to
    // go and then checks that the window was not hidden instead.
    QTRY_VERIFY(!Welcome->isMinimized());
    QVERIFY(Welcome->isVisible());
}

ORVO_TEST_MAIN(WelcomeTest)
#include "Welcome_test.moc"
