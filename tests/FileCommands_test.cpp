// File > New, Open, Save, Save as and the hidden load button, driven through the
// real dialogs as a person does, checking the bytes on disk.
#include "Files.h"
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <windows/Unit1.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::answerFileDialog;
using TestSupport::MessageBoxAnswerer;

using Files::contentOf;

namespace {

// A failing check in here leaves only this function; the calling test is marked as failed but
// carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every entry below the folder, as paths relative to it, with each file's
// bytes, so that a file written again with other bytes shows too.
QMap<QString, QByteArray> entriesBelow(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    // Hidden entries are included because settings commonly live in dot folders, which the default
    // filter would pass over.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A folder has no bytes to compare, so a fixed marker stands for it and an empty new
        // folder still shows as a new key.
        entries.insert(QDir(folder).relativeFilePath(path),
                       it.fileInfo().isDir() ? QByteArray("<folder>") : contentOf(path));
    }
    return entries;
}

} // namespace

// Each test gets newly started windows, an empty temporary folder as working directory and its own
// record of message boxes. Within a test, answerFileDialog() is called before the action that
// opens the dialog, and what it recorded is read once the action has returned.
class FileCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveBeforeAnyOpenFails();
    void openLoadsAndSaveWritesCrLf();
    void openThenNewThenSaveWritesAnEmptyFile();
    void saveAsDoesNotChangeWhereSaveWrites();
    void saveAsBeforeAnyOpenLeavesSaveFailing();
    void failedLoadStillSetsTheCurrentScriptFile();
    void cancelledDialogsChangeNothing();
    void saveAsReplacesWithoutAskingAndAddsNoExtension();
    void loadButtonIsTheSameOperationAsOpen();
    void dialogsAreApplicationModalAndPlacedAtOneThird();
    // Qt Test runs slots in the order of declaration. As the last one, this test compares the home
    // folder after the dialogs of all the others have run.
    void dialogsKeepNoSettings();

private:
    void open(const QString &path, std::function<void()> whileOpen = {});
    void type(const QByteArray &text);
    // Usable only between init() and cleanup(), since m_folder is null outside them.
    QString path(const QString &name) const { return m_folder->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<MessageBoxAnswerer> m_boxes;
    // Kept because init() changes the working directory of the whole process, and so does a
    // confirmed dialog.
    QString m_startDirectory;
    // The private home as it was before the first window of this process:
    // Qt fixes where its settings go once per process, so a file that a
    // dialog of an earlier test wrote would be in any later snapshot.
    QMap<QString, QByteArray> m_homeAtStart;
};

void FileCommandsTest::initTestCase()
{
    // Runs once, ahead of the first init(), and so before any window has been started.
    m_homeAtStart = entriesBelow(qEnvironmentVariable("HOME"));
}

void FileCommandsTest::init()
{
    m_startDirectory = QDir::currentPath();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // A file written under a relative name lands in the temporary folder, where a test that lists
    // the folder will see it.
    QDir::setCurrent(m_folder->path());
    // Created before the application starts, so that a message box shown during the start is
    // covered as well.
    m_boxes = std::make_unique<MessageBoxAnswerer>();
    TestSupport::startApplication();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    Main->activateWindow();
    Main->Memo1->setFocus();
}

void FileCommandsTest::cleanup()
{
    // The windows close while the box answerer and the folder still exist, so whatever closing
    // them sets off still finds both.
    Application::shutdown();
    m_boxes.reset();
    // The process leaves the folder before it is deleted and does not stay in a directory that no
    // longer exists.
    QDir::setCurrent(m_startDirectory);
    m_folder.reset();
}

void FileCommandsTest::open(const QString &path, std::function<void()> whileOpen)
{
    // The answer has to be prepared first, because trigger() returns only after the dialog has
    // been dealt with.
    auto seen = answerFileDialog(path, std::move(whileOpen));
    Main->Open1->trigger();
    QVERIFY(seen->shown);
    TestSupport::editWithoutChange(Main->Memo1);
}

void FileCommandsTest::type(const QByteArray &text)
{
    Main->activateWindow();
    // A dialog may have taken the activation, and getting it back takes time on a real window
    // system, so this waits before any key is sent.
    QTRY_VERIFY(Main->isActiveWindow());
    Main->Memo1->setFocus();
    QTest::keyClicks(Main->Memo1, QString::fromUtf8(text));
}

void FileCommandsTest::saveBeforeAnyOpenFails()
{
    type("text");
    QTest::keyClick(Main->Memo1, Qt::Key_F2);
    // No open dialog has been confirmed yet, so Save has an empty name to write to and reports
    // that.
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].text,
             QStringLiteral("Cannot create file \"\". No such file or directory."));
    // The failed save must not leave anything behind, not even a hidden file.
    QCOMPARE(
        QDir(m_folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("text"));
}

void FileCommandsTest::openLoadsAndSaveWritesCrLf()
{
    // One file with all three kinds of line break; each is loaded as CR LF.
    writeFile(path("script.txt"), "one\ntwo\rthree\r\n");
    auto seen = answerFileDialog(path("script.txt"));
    Main->Open1->trigger();
    QCOMPARE(seen->proposedName, QString());
    QCOMPARE(seen->acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(seen->nameFilters, QStringList{QStringLiteral("Text files (*.txt)")});
    QCOMPARE(Main->Memo1->text(), QByteArray("one\r\ntwo\r\nthree\r\n"));
    // The dialog object holds the name as file system bytes, so the expected path is encoded in
    // the same way.
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(path("script.txt")));
    // The working directory follows the confirmed dialog.
    QCOMPARE(QDir::currentPath(), QDir(m_folder->path()).canonicalPath());

    // Ctrl+End puts the cursor behind the last line break. "four" then becomes a last line without
    // a break, and saving must not add one.
    QTest::keyClick(Main->Memo1, Qt::Key_End, Qt::ControlModifier);
    type("four");
    QTest::keyClick(Main->Memo1, Qt::Key_F2);
    QCOMPARE(contentOf(path("script.txt")), QByteArray("one\r\ntwo\r\nthree\r\nfour"));
    QVERIFY(m_boxes->seen.isEmpty());

    // The next open dialog proposes the full path confirmed in the last one.
    auto again = answerFileDialog(QString());
    Main->Open1->trigger();
    // The confirmed path comes back in two parts, the bare name here and its folder in the next
    // check.
    QCOMPARE(again->proposedName, QStringLiteral("script.txt"));
    QCOMPARE(QDir(again->directory).canonicalPath(), QDir(m_folder->path()).canonicalPath());
}

void FileCommandsTest::openThenNewThenSaveWritesAnEmptyFile()
{
    writeFile(path("a.txt"), "content");
    open(path("a.txt"));
    QCOMPARE(Main->Memo1->text(), QByteArray("content"));
    // New empties the text but keeps the file that Save writes to, so the save that follows
    // truncates a.txt.
    Main->New1->trigger();
    QCOMPARE(Main->Memo1->text(), QByteArray());
    Main->Save1->trigger();
    QCOMPARE(contentOf(path("a.txt")), QByteArray());
    QVERIFY(m_boxes->seen.isEmpty());
}

void FileCommandsTest::saveAsDoesNotChangeWhereSaveWrites()
{
    writeFile(path("a.txt"), "A");
    open(path("a.txt"));
    auto seen = answerFileDialog(path("b.txt"));
    Main->Saveas1->trigger();
    // With nothing confirmed in the save dialog yet, it proposes its default name and not that of
    // the opened file.
    QCOMPARE(seen->proposedName, QStringLiteral("Script.txt"));
    QCOMPARE(seen->nameFilters, QStringList{QStringLiteral("Script file (*.txt)")});
    QCOMPARE(seen->acceptMode, QFileDialog::AcceptSave);
    QCOMPARE(contentOf(path("b.txt")), QByteArray("A"));
    QCOMPARE(Main->SaveDialog1.fileName(), QFile::encodeName(path("b.txt")));

    QTest::keyClick(Main->Memo1, Qt::Key_End, Qt::ControlModifier);
    type("2");
    Main->Save1->trigger();
    // Save still goes to the file confirmed in the open dialog: a.txt gets "A2", while b.txt keeps
    // the "A" from Save as.
    QCOMPARE(contentOf(path("a.txt")), QByteArray("A2"));
    QCOMPARE(contentOf(path("b.txt")), QByteArray("A"));

    // The save dialog now proposes the path confirmed in it.
    auto again = answerFileDialog(QString());
    Main->Saveas1->trigger();
    QCOMPARE(again->proposedName, QStringLiteral("b.txt"));
}

void FileCommandsTest::saveAsBeforeAnyOpenLeavesSaveFailing()
{
    type("x");
    answerFileDialog(path("saved.txt"));
    Main->Saveas1->trigger();
    QCOMPARE(contentOf(path("saved.txt")), QByteArray("x"));
    // The name confirmed in Save as does not count as the file for Save, so this fails just as if
    // no dialog had been used.
    Main->Save1->trigger();
    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY(m_boxes->seen[0].text.startsWith(QStringLiteral("Cannot create file \"\". ")));
}

void FileCommandsTest::failedLoadStillSetsTheCurrentScriptFile()
{
    type("kept");
    open(path("missing.txt"));
    QCOMPARE(m_boxes->seen.size(), 1);
    QCOMPARE(m_boxes->seen[0].text,
             QStringLiteral("Cannot open file \"%1\". No such file or directory.")
                 .arg(path("missing.txt")));
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    // The name is taken over even though loading failed and the old text stayed in place.
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(path("missing.txt")));

    Main->Save1->trigger();
    // As a consequence, Save creates the missing file with the text that was there before the
    // failed load.
    QCOMPARE(contentOf(path("missing.txt")), QByteArray("kept"));

    // A name typed without an extension is used as typed.
    writeFile(path("plain"), "p");
    open(path("plain"));
    QCOMPARE(Main->Memo1->text(), QByteArray("p"));
}

void FileCommandsTest::cancelledDialogsChangeNothing()
{
    writeFile(path("a.txt"), "A");
    open(path("a.txt"));
    type("+");
    // Holds the unsaved "+" too, so the comparisons below show that cancelling neither drops the
    // edit nor writes it to a.txt.
    const QByteArray text = Main->Memo1->text();

    auto openCancelled = answerFileDialog(QString());
    Main->Open1->trigger();
    QVERIFY(openCancelled->shown);
    auto saveCancelled = answerFileDialog(QString());
    Main->Saveas1->trigger();
    QVERIFY(saveCancelled->shown);
    QCOMPARE(Main->Memo1->text(), text);
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(path("a.txt")));
    // Still the bare default name without a folder, as no save dialog has been confirmed.
    QCOMPARE(Main->SaveDialog1.fileName(), QByteArray("Script.txt"));
    QCOMPARE(contentOf(path("a.txt")), QByteArray("A"));

    auto saveAgain = answerFileDialog(QString());
    Main->Saveas1->trigger();
    QCOMPARE(saveAgain->proposedName, QStringLiteral("Script.txt"));
    QVERIFY(m_boxes->seen.isEmpty());
}

void FileCommandsTest::saveAsReplacesWithoutAskingAndAddsNoExtension()
{
    writeFile(path("existing.txt"), "old content");
    type("new");
    answerFileDialog(path("existing.txt"));
    Main->Saveas1->trigger();
    QCOMPARE(contentOf(path("existing.txt")), QByteArray("new"));

    answerFileDialog(path("noext"));
    Main->Saveas1->trigger();
    QCOMPARE(contentOf(path("noext")), QByteArray("new"));
    QVERIFY(!QFile::exists(path("noext.txt")));
    // The empty list shows that replacing existing.txt raised no question.
    QVERIFY(m_boxes->seen.isEmpty());
}

void FileCommandsTest::loadButtonIsTheSameOperationAsOpen()
{
    writeFile(path("b.txt"), "from the button\n");
    // Leaves unsaved text in the editor, which the load has to replace.
    type("replaced without a question");
    answerFileDialog(path("b.txt"));
    Main->Button1->click();
    QCOMPARE(Main->Memo1->text(), QByteArray("from the button\r\n"));
    // The button sets the name in the same dialog object as Open, which is the one Save takes its
    // file from.
    QCOMPARE(Main->OpenDialog1.fileName(), QFile::encodeName(path("b.txt")));
}

void FileCommandsTest::dialogsAreApplicationModalAndPlacedAtOneThird()
{
    QSignalSpy saves(Main->Save1, &QAction::triggered);
    QSignalSpy runs(Main->Run1, &QAction::triggered);
    // The function runs while trigger() is still waiting for the dialog, so the keys reach the
    // main window at a time when it is blocked. The spies are created beforehand to catch any
    // action they set off.
    auto seen = answerFileDialog(QString(), [] {
        // Shortcuts do nothing while the dialog is up.
        QTest::keyClick(Main->Memo1, Qt::Key_F2);
        QTest::keyClick(Main->Memo1, Qt::Key_F5);
    });
    Main->Open1->trigger();
    QCOMPARE(seen->modality, Qt::ApplicationModal);
    QCOMPARE(saves.size(), 0);
    QCOMPARE(runs.size(), 0);
    const QRect monitor = Main->screen()->geometry();
    // Centred across, with a third of the free height above. On a 1920 by 1080 monitor a 720 by
    // 480 dialog stands at left (1920 - 720) / 2 = 600 and top (1080 - 480) / 3 = 200.
    QCOMPARE(seen->frame.left(), monitor.left() + (monitor.width() - seen->frame.width()) / 2);
    QCOMPARE(seen->frame.top(), monitor.top() + (monitor.height() - seen->frame.height()) / 3);
    QTRY_VERIFY(Main->isActiveWindow());
}

void FileCommandsTest::dialogsKeepNoSettings()
{
    // A cancelled and a confirmed dialog, then a whole new start of the windows:
    // nothing is written where the desktop keeps a user's settings, neither
    // by these dialogs nor by those of the tests before.
    auto cancelled = answerFileDialog(QString());
    Main->Open1->trigger();
    QVERIFY(cancelled->shown);
    writeFile(m_folder->filePath(QStringLiteral("a.txt")), "a");
    open(m_folder->filePath(QStringLiteral("a.txt")));
    auto saved = answerFileDialog(m_folder->filePath(QStringLiteral("b.txt")));
    Main->Saveas1->trigger();
    QVERIFY(saved->shown);
    // Closing the windows before the snapshot brings in whatever is written on shutdown, and the
    // new start adds what is written at startup. cleanup() then closes this second set.
    Application::shutdown();
    TestSupport::startApplication();
    const QMap<QString, QByteArray> home = entriesBelow(qEnvironmentVariable("HOME"));
    // The names are compared first, so an added or removed entry is told apart from one whose
    // bytes changed.
    QCOMPARE(home.keys(), m_homeAtStart.keys());
    QVERIFY2(home == m_homeAtStart, "a file under HOME was written again");
}

ORVO_TEST_MAIN(FileCommandsTest)
#include "FileCommands_test.moc"
