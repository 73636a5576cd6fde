// Script > Run through the real main window: the save before the start, and the
// start of the interpreter, played by a real stand-in program named Orvo.exe
// that notes each of its starts in a log.
#include "Files.h"
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <windows/Unit1.h>
#include <windows/Unit3.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::MessageBoxAnswerer;

using Files::contentOf;

namespace {

// One start of a stand-in, as it noted it.
struct Start
{
    QString who; // which stand-in ran
    int argumentCount = -1;
    qint64 pid = 0;
    qint64 session = 0;
    QString input;
    QString output;
    QString errorOutput;
    QString folder;         // the working directory, symbolic links resolved
    QString ignoredSignals; // SigIgn and SigBlk of /proc/<pid>/status, in hex
    QString blockedSignals;
    QStringList descriptors; // what each open descriptor refers to
    // NAME=value entries. They come from a file of their own, as a value may itself hold the '|'
    // or the line break that separates the fields of the log.
    QByteArrayList environment;
};

// The stand-in notes its start in one write, so that starts that overlap
// cannot mix their lines, and its environment as it was given in a file of its
// own. Its own PATH lets the tests give the IDE any PATH.
const char standInScript[] = R"(#!/bin/sh
count=$#
PATH=/usr/bin:/bin
read -r stat < /proc/$$/stat
set -- $stat
session=$6
input=$(readlink /proc/$$/fd/0)
output=$(readlink /proc/$$/fd/1)
errors=$(readlink /proc/$$/fd/2)
folder=$(pwd -P)
while read -r name value rest; do
    case $name in
    SigIgn:) ignored=$value ;;
    SigBlk:) blocked=$value ;;
    esac
done < /proc/$$/status
descriptors=$(for fd in /proc/$$/fd/*; do readlink "$fd"; done | tr '\n' ',')
cat /proc/$$/environ > "$ORVO_RUN_LOG.$$.environ"
printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "WHO" "$count" "$$" "$session" "$input" \
    "$output" "$errors" "$folder" "$ignored" "$blocked" "$descriptors" >> "$ORVO_RUN_LOG"
)";

// Gives an empty string when the link cannot be read. A target longer than the buffer comes back
// cut, without a sign of it.
QString linkTarget(const QByteArray &link)
{
    char target[4096];
    // readlink() adds no terminating zero, so the text must be built from the length it returns.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    return length < 0 ? QString() : QString::fromLocal8Bit(target, length);
}

QString canonical(const QString &folder)
{
    return QDir(folder).canonicalPath();
}

// A check that fails in here is recorded against the running test but by default leaves only this
// function, so the test itself goes on to its next line.
void writeFile(const QString &path, const QByteArray &bytes,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // Set last, so that the file can be given permissions under which it could not have been
    // opened for writing. This also replaces whatever mode the umask gave the new file.
    QVERIFY(file.setPermissions(permissions));
}

// Mode 0755 in octal.
const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther;

// Puts who in place of the one WHO in the script, so that the log tells which copy ran. The name
// must not hold a '|', which would add a field to the log line.
void writeStandIn(const QString &folder, const QString &who,
                  QFile::Permissions permissions = executable)
{
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/Orvo.exe"),
              QByteArray(standInScript).replace("WHO", who.toUtf8()), permissions);
}

} // namespace

class RunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runBeforeAnyOpenStartsNothing();
    void runAfterOpenSavesThenStartsOnce();
    void f5TwiceWritesTwiceAndStartsTwice();
    void f5FromTheWelcomeWindow();
    void runAfterSaveAsOnlyFailsLikeBeforeAnyOpen();
    void runWritesTheOpenedFileNotTheSaveAsName();
    void runAfterNewWritesAnEmptyFile();
    void runAfterFailedLoadCreatesTheFile();
    void failedSaveStartsNothing_data();
    void failedSaveStartsNothing();
    void interpreterNotStartable_data();
    void interpreterNotStartable();
    void workingDirectoryCannotPlantAnInterpreter_data();
    void workingDirectoryCannotPlantAnInterpreter();
    void firstExecutableAlongThePathStarts_data();
    void firstExecutableAlongThePathStarts();
    void interpreterGetsNothingOfTheIdesOwnSetUp();

private:
    void setPath(const QStringList &folders);
    void openScript(const QString &path);
    void typeInEditor(const QByteArray &keys);
    QList<Start> startsSoFar();

    QByteArray m_originalPath;
    QString m_originalFolder;
    std::unique_ptr<QTemporaryDir> m_root;
    // Made before the application starts and released after it shuts down, so that a box shown at
    // either end is answered too. Tests count the entries of its seen list.
    std::unique_ptr<MessageBoxAnswerer> m_answerer;
    QString m_bin;     // where the stand-in "path" lives
    QString m_scripts; // a folder for the scripts
    QString m_log;
};

// When a check fails here, Qt Test runs none of the test functions.
void RunTest::initTestCase()
{
    // The lookup tries the folder of the running executable first.
    QVERIFY2(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/Orvo.exe")),
             "the test's own folder must not hold an Orvo.exe");
    // Started interpreters come to this process once the IDE lets them go, so
    // that the tests can wait for them to end instead of for some time.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    // Both are process-wide and change in every test, so cleanup() needs the values from before
    // the first one.
    m_originalPath = qgetenv("PATH");
    m_originalFolder = QDir::currentPath();
}

// The folder, the environment and the working directory are set up before the application starts,
// so that it finds them in place from its first moment.
void RunTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_bin = m_root->filePath(QStringLiteral("bin"));
    m_scripts = m_root->filePath(QStringLiteral("scripts"));
    m_log = m_root->filePath(QStringLiteral("starts.log"));
    writeStandIn(m_bin, QStringLiteral("path"));
    QVERIFY(QDir().mkpath(m_scripts));
    // A file created by a relative or empty name would land in the test's folder, where
    // runBeforeAnyOpenStartsNothing() looks for it.
    QVERIFY(QDir::setCurrent(m_root->path()));
    qputenv("ORVO_RUN_LOG", QFile::encodeName(m_log));
    setPath({m_bin});

    m_answerer = std::make_unique<MessageBoxAnswerer>();
    TestSupport::startApplication();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    Main->activateWindow();
    // Keyboard shortcuts such as F5 work only in an active window, and a window system may
    // activate a window some time after it was asked to.
    QTRY_VERIFY(Main->isActiveWindow());
    Main->Memo1->setFocus();
}

void RunTest::cleanup()
{
    Application::shutdown();
    m_answerer.reset();
    startsSoFar(); // no stand-in outlives its test
    qputenv("PATH", m_originalPath);
    QDir::setCurrent(m_originalFolder);
    m_root.reset();
}

// Joins the entries as they are, so that empty ones count: {"BIN", ""} gives "BIN:" and {""} gives
// an empty PATH.
void RunTest::setPath(const QStringList &folders)
{
    qputenv("PATH", QFile::encodeName(folders.join(QLatin1Char(':'))));
}

// The answer must be arranged before the trigger, which brings up the dialog. Only the showing of
// the dialog is checked, not the load, so runAfterFailedLoadCreatesTheFile() can pass a name that
// does not exist.
void RunTest::openScript(const QString &path)
{
    auto seen = TestSupport::answerFileDialog(path);
    Main->Open1->trigger();
    QVERIFY(seen->shown);
}

// Types at the cursor, wherever the last action left it. Line breaks are sent by the tests as
// separate Return keys.
void RunTest::typeInEditor(const QByteArray &keys)
{
    // As a person would, wait for the main window to take the keyboard again
    // after a dialog or message box.
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    Main->Memo1->setFocus();
    QTest::keyClicks(Main->Memo1, QString::fromUtf8(keys));
}

// Waits until every interpreter started so far has ended, then reads their log.
// After a Run, a started interpreter is already a child of this process.
QList<Start> RunTest::startsSoFar()
{
    for (;;) {
        // Blocks until some child ends and collects it, then asks for the next. With no child left
        // the call fails with ECHILD, which ends the loop; an interruption by a signal only
        // repeats the call.
        const pid_t ended = ::waitpid(-1, nullptr, 0);
        if (ended < 0 && errno != EINTR)
            break;
    }
    QList<Start> starts;
    QFile log(m_log);
    if (!log.open(QIODevice::ReadOnly))
        return starts;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() != 11) {
            qWarning("unreadable log line: %s", line.constData());
            continue;
        }
        QByteArrayList environment = contentOf(m_log + '.' + fields[2] + ".environ").split('\0');
        environment.removeAll(QByteArray());
        starts << Start{QString::fromUtf8(fields[0]),
                        fields[1].toInt(),
                        fields[2].toLongLong(),
                        fields[3].toLongLong(),
                        QString::fromUtf8(fields[4]),
                        QString::fromUtf8(fields[5]),
                        QString::fromUtf8(fields[6]),
                        QString::fromUtf8(fields[7]),
                        QString::fromUtf8(fields[8]),
                        QString::fromUtf8(fields[9]),
                        QString::fromUtf8(fields[10]).split(QLatin1Char(','), Qt::SkipEmptyParts),
                        environment};
    }
    return starts;
}

// With no file opened, Run tries to save under an empty name. That save must fail with one box,
// start nothing and leave the typed text in the editor.
void RunTest::runBeforeAnyOpenStartsNothing()
{
    typeInEditor("kept");
    Main->Run1->trigger();
    QCOMPARE(m_answerer->seen.size(), 1);
    const TestSupport::SeenMessageBox box = m_answerer->seen.constFirst();
    QCOMPARE(box.title, QStringLiteral("Orvo IDE"));
    QCOMPARE(box.text, QStringLiteral("Cannot create file \"\". No such file or directory."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(startsSoFar().isEmpty());
    // Only files are listed, so the folders "bin" and "scripts" do not count. An empty list also
    // proves that no log was written.
    QCOMPARE(QDir(m_root->path()).entryList(QDir::Files), QStringList{});
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
}

void RunTest::runAfterOpenSavesThenStartsOnce()
{
    const QString script = m_scripts + QStringLiteral("/hello.txt");
    writeFile(script, "old\r\ntext");
    openScript(script);
    QCOMPARE(Main->Memo1->text(), QByteArray("old\r\ntext"));
    // Selects the whole text, so that the typing after it replaces what was loaded.
    QTest::keyClick(Main->Memo1, Qt::Key_A, Qt::ControlModifier);
    typeInEditor("print 1");
    QTest::keyClick(Main->Memo1, Qt::Key_Return);
    typeInEditor("x");
    QCOMPARE(Main->Memo1->text(), QByteArray("print 1\r\nx"));

    Main->Run1->trigger();

    // Read before any waiting: the save must be complete when the trigger returns, not only when
    // the interpreter ends.
    QCOMPARE(contentOf(script), QByteArray("print 1\r\nx"));
    const QList<Start> starts = startsSoFar();
    QCOMPARE(starts.size(), 1);
    const Start start = starts.constFirst();
    QCOMPARE(start.who, QStringLiteral("path"));
    QCOMPARE(start.argumentCount, 0);
    // A confirmed open dialog makes the file's folder the working directory.
    QCOMPARE(start.folder, canonical(m_scripts));
    QCOMPARE(start.session, start.pid); // the leader of a session of its own
    QCOMPARE(start.input, QStringLiteral("/dev/null"));
    // The interpreter shares the output and error output of the IDE, which in this test is the
    // test process itself.
    QCOMPARE(start.output, linkTarget("/proc/self/fd/1"));
    QCOMPARE(start.errorOutput, linkTarget("/proc/self/fd/2"));
    QVERIFY(m_answerer->seen.isEmpty());
    QCOMPARE(Main->Memo1->text(), QByteArray("print 1\r\nx"));
}

void RunTest::f5TwiceWritesTwiceAndStartsTwice()
{
    const QString script = m_scripts + QStringLiteral("/twice.txt");
    writeFile(script, "");
    openScript(script);
    typeInEditor("one");
    QTest::keyClick(Main->Memo1, Qt::Key_F5);
    QCOMPARE(contentOf(script), QByteArray("one"));
    typeInEditor(" two");
    // The cursor still stands after "one", so the second save must hold "one two". Each F5 saves
    // and starts again, even while the first interpreter may still run.
    QTest::keyClick(Main->Memo1, Qt::Key_F5);
    QCOMPARE(contentOf(script), QByteArray("one two"));

    const QList<Start> starts = startsSoFar();
    QCOMPARE(starts.size(), 2);
    for (const Start &start : starts) {
        QCOMPARE(start.argumentCount, 0);
        QCOMPARE(start.folder, canonical(m_scripts));
    }
    // Two log lines from one process would not count as two starts.
    QVERIFY(starts[0].pid != starts[1].pid);
    QVERIFY(m_answerer->seen.isEmpty());
}

// F5 must work from the other window as well, without hiding it or moving the work to the main
// window first.
void RunTest::f5FromTheWelcomeWindow()
{
    const QString script = m_scripts + QStringLiteral("/welcome.txt");
    writeFile(script, "from welcome");
    openScript(script);
    Welcome->show();
    Welcome->activateWindow();
    QTRY_VERIFY(Welcome->isActiveWindow());
    QTest::keyClick(Welcome, Qt::Key_F5);
    QCOMPARE(startsSoFar().size(), 1);
    QCOMPARE(contentOf(script), QByteArray("from welcome"));
    QVERIFY(Welcome->isVisible());
    QVERIFY(m_answerer->seen.isEmpty());
}

// Save As writes a file but does not set the name that Run saves to; only Open does. So Run fails
// here as if nothing had been opened, and " second" does not reach the saved file.
void RunTest::runAfterSaveAsOnlyFailsLikeBeforeAnyOpen()
{
    const QString saved = m_scripts + QStringLiteral("/saved.txt");
    typeInEditor("first");
    auto seen = TestSupport::answerFileDialog(saved);
    Main->Saveas1->trigger();
    QVERIFY(seen->shown);
    QCOMPARE(contentOf(saved), QByteArray("first"));
    typeInEditor(" second");

    Main->Run1->trigger();

    QCOMPARE(m_answerer->seen.size(), 1);
    QCOMPARE(m_answerer->seen.constFirst().text,
             QStringLiteral("Cannot create file \"\". No such file or directory."));
    QCOMPARE(contentOf(saved), QByteArray("first"));
    QVERIFY(startsSoFar().isEmpty());
}

// After Open and then Save As to another name, Run still writes the opened file. The copy keeps
// the text it had at the moment of Save As.
void RunTest::runWritesTheOpenedFileNotTheSaveAsName()
{
    const QString opened = m_scripts + QStringLiteral("/opened.txt");
    const QString other = m_root->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    writeFile(opened, "opened");
    openScript(opened);
    auto seen = TestSupport::answerFileDialog(other + QStringLiteral("/copy.txt"));
    Main->Saveas1->trigger();
    QVERIFY(seen->shown);
    typeInEditor("edited ");

    Main->Run1->trigger();

    // Loading leaves the cursor at the start, so the typed text comes before the loaded text.
    QCOMPARE(contentOf(opened), QByteArray("edited opened"));
    QCOMPARE(contentOf(other + QStringLiteral("/copy.txt")), QByteArray("opened"));
    const QList<Start> starts = startsSoFar();
    QCOMPARE(starts.size(), 1);
    // The save dialog moved the working directory last.
    QCOMPARE(starts.constFirst().folder, canonical(other));
    QVERIFY(m_answerer->seen.isEmpty());
}

// New clears the text but keeps the opened name, so the next Run empties that file. contentOf()
// gives "(missing)" for a file that is not there, so the empty result also shows that it still
// exists.
void RunTest::runAfterNewWritesAnEmptyFile()
{
    const QString script = m_scripts + QStringLiteral("/cleared.txt");
    writeFile(script, "something to lose");
    openScript(script);
    Main->New1->trigger();

    Main->Run1->trigger();

    QCOMPARE(contentOf(script), QByteArray(""));
    QCOMPARE(startsSoFar().size(), 1);
    QVERIFY(m_answerer->seen.isEmpty());
}

void RunTest::runAfterFailedLoadCreatesTheFile()
{
    const QString script = m_scripts + QStringLiteral("/new.txt");
    typeInEditor("typed first");
    openScript(script); // does not exist: the load fails, the name stays
    QCOMPARE(m_answerer->seen.size(), 1);
    QVERIFY(m_answerer->seen.constFirst().text.startsWith(QStringLiteral("Cannot open file")));

    Main->Run1->trigger();

    QCOMPARE(contentOf(script), QByteArray("typed first"));
    QCOMPARE(startsSoFar().size(), 1);
    // Still the one box from the failed load: Run added none.
    QCOMPARE(m_answerer->seen.size(), 1);
}

void RunTest::failedSaveStartsNothing_data()
{
    QTest::addColumn<bool>("removeFolder");
    QTest::newRow("read-only file") << false;
    QTest::newRow("folder removed") << true;
}

// The file or folder is made unwritable only after the load, so that the name is set and the save
// is the first thing to fail. A failed save must keep Run from starting the interpreter with an
// old script.
void RunTest::failedSaveStartsNothing()
{
    QFETCH(bool, removeFolder);
    const QString script = m_scripts + QStringLiteral("/locked.txt");
    writeFile(script, "as it was");
    openScript(script);
    if (removeFolder)
        QVERIFY(QDir(m_scripts).removeRecursively());
    else
        QVERIFY(
            QFile::setPermissions(script, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    typeInEditor("changed ");

    Main->Run1->trigger();

    QCOMPARE(m_answerer->seen.size(), 1);
    const TestSupport::SeenMessageBox box = m_answerer->seen.constFirst();
    QCOMPARE(box.title, QStringLiteral("Orvo IDE"));
    QCOMPARE(box.text, QStringLiteral("Cannot create file \"%1\". %2.")
                           .arg(script, removeFolder ? QStringLiteral("No such file or directory")
                                                     : QStringLiteral("Permission denied")));
    QCOMPARE(contentOf(script), removeFolder ? QByteArray("(missing)") : QByteArray("as it was"));
    QVERIFY(startsSoFar().isEmpty());
}

void RunTest::interpreterNotStartable_data()
{
    QTest::addColumn<QString>("onThePath"); // what the one PATH folder holds as Orvo.exe
    QTest::addColumn<QString>("reason");    // the system's word on a start that failed
    // Where no candidate passes the lookup there is no system error to show, so the reason is
    // empty.
    QTest::newRow("nothing") << QStringLiteral("nothing") << QString();
    QTest::newRow("a file without execute permission")
        << QStringLiteral("not executable") << QString();
    QTest::newRow("a folder") << QStringLiteral("folder") << QString();
    // The file exists and may be executed, but the interpreter its first line names does not
    // exist. The kernel reports that with the same ENOENT as for a missing file.
    QTest::newRow("a program whose exec fails")
        << QStringLiteral("exec fails") << QStringLiteral("No such file or directory");
}

void RunTest::interpreterNotStartable()
{
    QFETCH(QString, onThePath);
    QFETCH(QString, reason);
    const QString folder = m_root->filePath(QStringLiteral("broken"));
    const QString candidate = folder + QStringLiteral("/Orvo.exe");
    QVERIFY(QDir().mkpath(folder));
    // "nothing" matches none of these cases and leaves the folder empty.
    if (onThePath == QStringLiteral("not executable"))
        writeStandIn(folder, QStringLiteral("path"), QFile::ReadOwner | QFile::WriteOwner);
    else if (onThePath == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(candidate));
    else if (onThePath == QStringLiteral("exec fails"))
        writeFile(candidate, "#!/nonexistent/interpreter\n", executable);
    setPath({folder});
    const QString script = m_scripts + QStringLiteral("/unstarted.txt");
    writeFile(script, "");
    openScript(script);
    typeInEditor("saved anyway");

    Main->Run1->trigger();

    // The save comes before the lookup, so the text is on disk although nothing could be started.
    QCOMPARE(contentOf(script), QByteArray("saved anyway"));
    QVERIFY(startsSoFar().isEmpty());
    // The shell's own message, owned by the main window; the Run command itself
    // reports nothing.
    QCOMPARE(m_answerer->seen.size(), 1);
    const TestSupport::SeenMessageBox box = m_answerer->seen.constFirst();
    QCOMPARE(box.title, QStringLiteral("Orvo.exe"));
    QVERIFY2(box.text.startsWith(QStringLiteral("'Orvo.exe' cannot be found.")),
             qPrintable(box.text));
    // The box has a second line only when the system gave a reason, and that line names the full
    // path of the file that was tried.
    if (reason.isEmpty())
        QVERIFY(!box.text.contains(QLatin1Char('\n')));
    else
        QVERIFY2(box.text.endsWith(candidate + QStringLiteral(": ") + reason),
                 qPrintable(box.text));
    QCOMPARE(box.owner.data(), Main);
    QCOMPARE(box.modality, Qt::ApplicationModal);

    // The editor stays usable.
    typeInEditor(" and more");
    // F2 saves to the opened file without a start, so no second box may appear.
    QTest::keyClick(Main->Memo1, Qt::Key_F2);
    QCOMPARE(contentOf(script), QByteArray("saved anyway and more"));
    QCOMPARE(m_answerer->seen.size(), 1);
}

void RunTest::workingDirectoryCannotPlantAnInterpreter_data()
{
    QTest::addColumn<QStringList>("path"); // "BIN" stands for the stand-in's folder
    QTest::addColumn<bool>("found");
    // An empty entry in PATH means the working directory by long custom, just as "." does. Each
    // such entry must be passed over, while the absolute folder beside it is still used.
    QTest::newRow("absolute folder only") << QStringList{"BIN"} << true;
    QTest::newRow("dot first") << QStringList{".", "BIN"} << true;
    QTest::newRow("empty entry first") << QStringList{"", "BIN"} << true;
    QTest::newRow("empty entry last") << QStringList{"BIN", ""} << true;
    QTest::newRow("relative folder first") << QStringList{"tools", "BIN"} << true;
    QTest::newRow("dot only") << QStringList{"."} << false;
    QTest::newRow("empty PATH") << QStringList{""} << false;
}

void RunTest::workingDirectoryCannotPlantAnInterpreter()
{
    QFETCH(QStringList, path);
    QFETCH(bool, found);
    // init() makes a new folder for each row, so the data function cannot know its name and the
    // word is replaced here.
    for (QString &folder : path) {
        if (folder == QStringLiteral("BIN"))
            folder = m_bin;
    }
    setPath(path);
    // Opening the script makes this folder the working directory, so ".", an empty entry and
    // "tools" would each lead to a planted program.
    writeStandIn(m_scripts, QStringLiteral("planted"));
    writeStandIn(m_scripts + QStringLiteral("/tools"), QStringLiteral("planted"));
    const QString script = m_scripts + QStringLiteral("/script.txt");
    writeFile(script, "");
    openScript(script);
    // Without this the test could pass for the wrong reason, with the planted programs out of
    // reach.
    QCOMPARE(canonical(QDir::currentPath()), canonical(m_scripts));

    Main->Run1->trigger();

    const QList<Start> starts = startsSoFar();
    if (found) {
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.constFirst().who, QStringLiteral("path"));
        QCOMPARE(starts.constFirst().folder, canonical(m_scripts));
        QVERIFY(m_answerer->seen.isEmpty());
    } else {
        QVERIFY(starts.isEmpty());
        QCOMPARE(m_answerer->seen.size(), 1);
        QCOMPARE(m_answerer->seen.constFirst().title, QStringLiteral("Orvo.exe"));
    }
}

void RunTest::firstExecutableAlongThePathStarts_data()
{
    QTest::addColumn<bool>("firstIsExecutable");
    QTest::addColumn<QString>("who");
    QTest::newRow("first folder wins") << true << QStringLiteral("first");
    QTest::newRow("a file without execute permission is passed over")
        << false << QStringLiteral("path");
}

void RunTest::firstExecutableAlongThePathStarts()
{
    QFETCH(bool, firstIsExecutable);
    QFETCH(QString, who);
    const QString first = m_root->filePath(QStringLiteral("first"));
    // With mode 0600 in place of 0755 the first file exists but may not be executed, so the search
    // must go on to the next folder.
    writeStandIn(first, QStringLiteral("first"),
                 firstIsExecutable ? executable : QFile::ReadOwner | QFile::WriteOwner);
    // A trailing slash names the same folder.
    setPath({first, m_bin + QLatin1Char('/')});
    const QString script = m_scripts + QStringLiteral("/script.txt");
    writeFile(script, "");
    openScript(script);

    Main->Run1->trigger();

    const QList<Start> starts = startsSoFar();
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().who, who);
    QVERIFY(m_answerer->seen.isEmpty());
}

// The IDE ignores SIGXFSZ for itself; a process may also have been started
// with signals ignored or blocked. The interpreter starts as the desktop would
// start it: every signal at its default, none blocked, the user's environment
// exactly, and no descriptor of the IDE's beyond the standard ones.
void RunTest::interpreterGetsNothingOfTheIdesOwnSetUp()
{
    const QString marker = m_root->filePath(QStringLiteral("held-open"));
    writeFile(marker, "");
    // Opened without O_CLOEXEC, so a plain fork and exec would hand this descriptor on to the
    // interpreter.
    const int held = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    qputenv("ORVO_USER_VARIABLE", "as the user set it = with blanks");

    // An ignored signal stays ignored and a blocked one stays blocked across exec, so without a
    // reset in the IDE both would show in the interpreter's status.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction fileSize = {};
    struct sigaction pipe = {};
    QVERIFY(::sigaction(SIGXFSZ, &ignore, &fileSize) == 0);
    QVERIFY(::sigaction(SIGPIPE, &ignore, &pipe) == 0);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    sigset_t mask;
    QVERIFY(::pthread_sigmask(SIG_BLOCK, &blocked, &mask) == 0);
    // Runs also when a check fails and leaves the function early, so that later tests do not
    // inherit these settings.
    const auto restoreSignals = qScopeGuard([&] {
        ::sigaction(SIGXFSZ, &fileSize, nullptr);
        ::sigaction(SIGPIPE, &pipe, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    });

    const QString script = m_scripts + QStringLiteral("/script.txt");
    writeFile(script, "");
    openScript(script);
    // Copied right before the Run, after the application has started and opened a file, so that it
    // holds what the interpreter should be given.
    QByteArrayList ownEnvironment;
    for (char **variable = environ; *variable; ++variable)
        ownEnvironment << QByteArray(*variable);

    Main->Run1->trigger();

    const QList<Start> starts = startsSoFar();
    QCOMPARE(starts.size(), 1);
    const Start start = starts.constFirst();
    // Bit n - 1 stands for signal n. The numbers from 32 up to SIGRTMIN are the
    // C library's own and no program may use them; glibc's posix_spawn leaves
    // them ignored in every program it starts.
    quint64 libraryOwn = 0;
    // With glibc, where SIGRTMIN is 34, this sets the bits for signals 32 and 33, which is
    // 0x180000000.
    for (int signal = 32; signal < SIGRTMIN; ++signal)
        libraryOwn |= quint64(1) << (signal - 1);
    bool readable = false;
    const quint64 ignored = start.ignoredSignals.toULongLong(&readable, 16);
    QVERIFY2(readable, qPrintable(start.ignoredSignals));
    // Compared as hex text so that a failure shows which signals are left. SIGXFSZ, number 25 on
    // common Linux systems, would show as 1000000, and SIGPIPE, number 13, as 1000.
    QCOMPARE(QString::number(ignored & ~libraryOwn, 16), QStringLiteral("0"));
    QCOMPARE(start.blockedSignals.toULongLong(&readable, 16), quint64(0));
    QVERIFY2(readable, qPrintable(start.blockedSignals));
    QVERIFY2(!start.descriptors.contains(QDir(marker).canonicalPath()),
             qPrintable(start.descriptors.join(QLatin1Char(' '))));
    QByteArrayList given = start.environment;
    // The order of the variables does not matter, but a missing, added, changed or doubled one
    // makes the sorted lists differ.
    std::sort(ownEnvironment.begin(), ownEnvironment.end());
    std::sort(given.begin(), given.end());
    QCOMPARE(given, ownEnvironment);
    QVERIFY(m_answerer->seen.isEmpty());
}

ORVO_TEST_MAIN(RunTest)
#include "Run_test.moc"
