// Hostile files, hostile names and faults, each met through the real commands:
// File > Open through the open dialog, Save (F2), Save as and Script > Run
// with a stand-in Orvo.exe on a PATH of the test's own. Every case checks what
// the person sees (editor text, message), what the disk holds afterwards, the
// current script file, and whether an interpreter started.
#include "FileSystemFixtures.h"
#include "HostileBytes.h"
#include "TestSupport.h"

#include "ScriptMemo.h"
#include "Unit1.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::MessageBoxAnswerer;

namespace {

int g_inputsTried = 0;
int g_faultsTried = 0;

// The stand-in interpreter notes each start: its argument count and folder.
const char standInScript[] = R"SH(#!/bin/sh
count=$#
PATH=/usr/bin:/bin
printf '%s|%s\n' "$count" "$(pwd -P)" >> "$ORVO_RUN_LOG"
)SH";

void put(const QByteArray &path, const QByteArray &bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY2(fd >= 0, path.constData());
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        QVERIFY(written > 0);
        done += written;
    }
    QCOMPARE(::close(fd), 0);
}

QByteArray contentOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return "(missing)";
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return "(not a file)";
    }
    QByteArray bytes;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// Every name in the folder, hidden ones included, as raw bytes.
QByteArrayList entriesOf(const QByteArray &folder)
{
    QByteArrayList names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {"(unreadable)"};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QString cannotOpen(const QByteArray &path, const char *reason)
{
    return QString::fromUtf8("Cannot open file \"" + path + "\". " + reason + ".");
}

QString cannotCreate(const QByteArray &path, const char *reason)
{
    return QString::fromUtf8("Cannot create file \"" + path + "\". " + reason + ".");
}

const QString writeErrorText = QStringLiteral("Stream write error.");
const QString tooLargeText = QStringLiteral("Text exceeds memo capacity.");

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// Random lowercase letters in lines of 64 bytes ending in CR LF: a text that
// a load leaves as it is.
QByteArray randomLetters(qsizetype size, quint32 seed)
{
    QByteArray bytes = randomBytes(size, seed);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 64 == 62 ? '\r' : i % 64 == 63 ? '\n' : char('a' + quint8(bytes[i]) % 26);
    return bytes;
}

} // namespace

class HostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void hostileContent_data();
    void hostileContent();
    void hugeFile();
    void oneLineOfTenMegabytes();
    void specialFiles_data();
    void specialFiles();
    void hostileNames_data();
    void hostileNames();
    void nameBytesThatAreNotUtf8();
    void nameWithDoubleQuotes();
    void pathNearTheLengthLimit();

    void fullDisk_data();
    void fullDisk();
    void fullDiskNewFileAndRun();
    void readOnlyMount();
    void folderRefusingTemporaryFile_data();
    void folderRefusingTemporaryFile();
    void lockOfAnotherProcess_data();
    void lockOfAnotherProcess();
    void fileChangedBetweenOpenAndSave_data();
    void fileChangedBetweenOpenAndSave();

    void scriptNamedLikeTheInterpreterIsNotStarted();
    void temporaryFilesArePrivateAndExclusive_data();
    void temporaryFilesArePrivateAndExclusive();
    void foreignLinkInSharedFolderIsNotFollowed();

private:
    QByteArray path(const QByteArray &name) const { return m_folder + '/' + name; }
    void open(const QByteArray &name);
    void saveAs(const QByteArray &name);
    void press(Qt::Key key);
    QStringList messages() const;
    QList<QPair<int, QByteArray>> startsSoFar();
    pid_t saveInChild(bool traced = false, bool refuseUnnamed = false);

    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_folder; // the scripts' folder inside m_root
    QByteArray m_log;
    std::unique_ptr<MessageBoxAnswerer> m_boxes;
    QByteArray m_originalPath;
    QString m_originalDirectory;
};

void HostileTest::initTestCase()
{
    QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/Orvo.exe")));
    // Started interpreters come back to this process, so that the tests wait
    // for them to end instead of for some time.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    m_originalPath = qgetenv("PATH");
    m_originalDirectory = QDir::currentPath();
}

void HostileTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const QByteArray root = QFile::encodeName(QDir(m_root->path()).canonicalPath());
    m_folder = root + "/scripts";
    m_log = root + "/starts.log";
    QCOMPARE(::mkdir(m_folder.constData(), 0755), 0);
    QCOMPARE(::mkdir((root + "/bin").constData(), 0755), 0);
    put(root + "/bin/Orvo.exe", standInScript, 0755);
    qputenv("PATH", root + "/bin");
    qputenv("ORVO_RUN_LOG", m_log);
    QVERIFY(QDir::setCurrent(QFile::decodeName(root)));

    m_boxes = std::make_unique<MessageBoxAnswerer>();
    TestSupport::startApplication();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    Main->activateWindow();
    Main->Memo1->setFocus();
}

void HostileTest::cleanup()
{
    Application::shutdown();
    m_boxes.reset();
    startsSoFar(); // no interpreter outlives its test
    qputenv("PATH", m_originalPath);
    QDir::setCurrent(m_originalDirectory);
    // Folders a test shut are opened again, so that they can be removed.
    if (m_root)
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"),
                                                    m_root->path()});
    m_root.reset();
}

void HostileTest::cleanupTestCase()
{
    qInfo("hostile inputs tried: %d; faults tried: %d", g_inputsTried, g_faultsTried);
}

void HostileTest::open(const QByteArray &name)
{
    auto answer = TestSupport::answerFileDialog(QFile::decodeName(name));
    Main->Open1->trigger();
    QVERIFY(answer->shown);
    QVERIFY2(!answer->refusedName, "the open dialog did not take the name");
}

void HostileTest::saveAs(const QByteArray &name)
{
    auto answer = TestSupport::answerFileDialog(QFile::decodeName(name));
    Main->Saveas1->trigger();
    QVERIFY(answer->shown);
    QVERIFY2(!answer->refusedName, "the save dialog did not take the name");
}

void HostileTest::press(Qt::Key key)
{
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    Main->Memo1->setFocus();
    QTest::keyClick(Main->Memo1, key);
}

QStringList HostileTest::messages() const
{
    QStringList texts;
    for (const TestSupport::SeenMessageBox &box : m_boxes->seen)
        texts << box.text;
    return texts;
}

// Waits for every interpreter started so far to end; their argument counts
// and folders.
QList<QPair<int, QByteArray>> HostileTest::startsSoFar()
{
    for (;;) {
        if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR)
            break;
    }
    QList<QPair<int, QByteArray>> starts;
    QFile log(QFile::decodeName(m_log));
    if (!log.open(QIODevice::ReadOnly))
        return starts;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const qsizetype bar = line.indexOf('|');
        if (bar > 0)
            starts << qMakePair(line.left(bar).toInt(), line.mid(bar + 1));
    }
    log.remove();
    return starts;
}

// Forks this process and has the child choose File > Save in its copy of the
// editor: the program's own save path, in a process that can be killed or
// traced. A child to be traced stops itself until the tracer lets it go on.
// The child ends with 0 when the save showed no message.
pid_t HostileTest::saveInChild(bool traced, bool refuseUnnamed)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (refuseUnnamed && !refuseUnnamedTemporaryFiles())
            ::_exit(2);
        if (traced) {
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
            ::raise(SIGSTOP);
        }
        m_boxes->seen.clear();
        Main->Save1->trigger();
        ::_exit(m_boxes->seen.isEmpty() ? 0 : 1);
    }
    return pid;
}

// ---------------------------------------------------------------------------
// Hostile content

void HostileTest::hostileContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
    row("empty", {});
    row("one byte", "x");
    row("one zero byte", QByteArray(1, '\0'));
    row("only CR", "\r");
    row("only LF", "\n");
    row("CR LF CR", "\r\n\r");
    row("LF CR", "\n\r");
    row("CR CR LF", "\r\r\n");
    row("zero bytes", QByteArray(64, '\0'));
    row("zero bytes between lines", QByteArray("a\0\nb\0\0\r\0c", 10));
    row("lone continuation bytes", "a\x80z\xBF\x80\x80");
    row("overlong two bytes", "\xC0\x80\xC1\xBF");
    row("overlong slash", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF");
    row("overlong three bytes", "\xE0\x80\x80\xE0\x9F\xBF");
    row("overlong four bytes", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF");
    row("high surrogate encoded", "\xED\xA0\x80");
    row("low surrogate encoded", "\xED\xBF\xBF");
    row("surrogate pair encoded", "\xED\xA0\xBD\xED\xB8\x80");
    row("above U+10FFFF", "\xF4\x90\x80\x80");
    row("F5 to F7 leads", "\xF5\x80\x80\x80\xF7\xBF\xBF\xBF");
    row("five and six byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80");
    row("FE and FF", "\xFE\xFF\xFF\xFE");
    row("truncated two at end", "ab\xC3");
    row("truncated three at end", "ab\xE2\x82");
    row("truncated four at end", "ab\xF0\x9F\x98");
    row("truncated before line break", "\xE2\x82\n\xF0\x9F\r");
    row("BOM UTF-8", "\xEF\xBB\xBFprint 1\n");
    row("BOM UTF-16 LE", QByteArray("\xFF\xFEp\0r\0\n\0", 8));
    row("BOM UTF-16 BE", QByteArray("\xFE\xFF\0p\0r\0\n", 8));
    row("BOM UTF-32 LE", QByteArray("\xFF\xFE\0\0p\0\0\0\r\0\0\0", 12));
    row("BOM UTF-32 BE", QByteArray("\0\0\xFE\xFF\0\0\0p\0\0\0\r", 12));
    // The shared corpus of bytes that try the editor's mapping, through the commands.
    for (const auto &[name, bytes] : HostileBytes::corpus())
        QTest::newRow(qPrintable(QStringLiteral("corpus: %1").arg(QLatin1String(name)))) << bytes;
}

void HostileTest::hostileContent()
{
    QFETCH(QByteArray, bytes);
    ++g_inputsTried;
    const QByteArray normalised = HostileBytes::normaliseCRLF(bytes);
    const QByteArray script = path("hostile.txt");
    put(script, bytes);

    open(script);
    QCOMPARE(messages(), QStringList());
    QVERIFY(Main->Memo1->text() == normalised);
    QCOMPARE(Main->OpenDialog1.fileName(), script);

    press(Qt::Key_F2);
    QVERIFY(contentOf(script) == normalised);
    saveAs(path("copy.txt"));
    QVERIFY(contentOf(path("copy.txt")) == normalised);
    press(Qt::Key_F5);
    QVERIFY(contentOf(script) == normalised);

    QCOMPARE(messages(), QStringList());
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, m_folder}}));
    QCOMPARE(entriesOf(m_folder), (QByteArrayList{"copy.txt", "hostile.txt"}));
}

void HostileTest::hugeFile()
{
    // 100 MB of short lines with lone LFs and a few bytes that are not UTF-8.
    ++g_inputsTried;
    QByteArray raw;
    QByteArray expected;
    raw.reserve(100 * 1000 * 1000);
    expected.reserve(102 * 1000 * 1000);
    const QByteArray invalid = "\xFF\xC3\xED\xA0\x80";
    for (int line = 0; raw.size() < 100 * 1000 * 1000; ++line) {
        QByteArray text = "line " + QByteArray::number(line) + " print \"x\" ";
        if (line % 97 == 0)
            text += invalid;
        raw += text + '\n';
        expected += text + "\r\n";
    }
    const QByteArray script = path("huge.txt");
    put(script, raw);
    raw.clear();
    raw.squeeze();

    QElapsedTimer timer;
    timer.start();
    open(script);
    const qint64 loadTime = timer.restart();
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->textLength(), expected.size());
    press(Qt::Key_F2);
    const qint64 saveTime = timer.elapsed();
    QCOMPARE(messages(), QStringList());
    QVERIFY(contentOf(script) == expected);
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"huge.txt"});
    qInfo("100 MB: open %lld ms, save %lld ms", loadTime, saveTime);

    // The IDE killed while it saves an edit of it, at moments spread over a
    // whole save: converting the text, writing, flushing, putting it in place.
    // The file holds the old or the new text, and nothing is left beside it.
    QTest::keyClick(Main->Memo1, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    const QByteArray newText = "new " + expected;
    timer.restart();
    pid_t child = saveInChild();
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const qint64 fullSave = qMax<qint64>(timer.elapsed(), 8);
    QVERIFY(contentOf(script) == newText);

    int oldSeen = 0;
    int newSeen = 0;
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        ++g_faultsTried;
        put(script, expected);
        const qint64 delay =
            fullSave * round / rounds + random.bounded(int(fullSave / rounds) + 1);
        child = saveInChild();
        QTest::qSleep(int(delay));
        ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const QByteArray after = contentOf(script);
        QVERIFY2(after == expected || after == newText,
                 qPrintable(QStringLiteral("killed after %1 ms: %2 bytes").arg(delay).arg(after.size())));
        ++(after == expected ? oldSeen : newSeen);
        QCOMPARE(entriesOf(m_folder), QByteArrayList{"huge.txt"});
    }
    qInfo("a save of it through File > Save takes %lld ms; killed saves left the old file %d "
          "times, the new one %d times",
          fullSave, oldSeen, newSeen);
}

void HostileTest::oneLineOfTenMegabytes()
{
    // Qt's word wrap once took many minutes over a word this long; the
    // suite's time limit stops a return of that.
    ++g_inputsTried;
    QByteArray line(10 * 1000 * 1000, 'x');
    for (qsizetype i = 1000; i < line.size(); i += 100003)
        line[i] = '\xFE';
    const QByteArray script = path("long.txt");
    put(script, line);

    QElapsedTimer timer;
    timer.start();
    open(script);
    QVERIFY(Main->Memo1->text() == line);
    const qint64 opened = timer.restart();
    QTest::keyClick(Main->Memo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(Main->Memo1, QStringLiteral("!"));
    const qint64 typed = timer.restart();
    Main->Save1->trigger();
    QVERIFY(m_boxes->seen.isEmpty());
    QVERIFY(contentOf(script) == line + "!");
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"long.txt"});
    qInfo("one line of 10 MB: open %lld ms, a key at its end %lld ms, save %lld ms", opened, typed,
          timer.elapsed());
}

// Files that are not plain files, or are out of reach. The editor holds
// "kept" before the Open; each row gives what it holds after, the message
// shown, and what a Save right after shows and leaves.
void HostileTest::specialFiles_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("loadReason"); // empty: the load succeeds
    QTest::addColumn<QByteArray>("textAfterOpen");
    QTest::addColumn<QByteArray>("saveReason"); // empty: the save succeeds

    QTest::newRow("FIFO") << QByteArray("fifo") << QByteArray("Illegal seek") << QByteArray("kept")
                          << QByteArray("Invalid argument");
    QTest::newRow("socket") << QByteArray("socket") << QByteArray("No such device or address")
                            << QByteArray("kept") << QByteArray("Invalid argument");
    QTest::newRow("/dev/zero") << QByteArray("/dev/zero") << QByteArray() << QByteArray()
                               << QByteArray("Invalid argument");
    QTest::newRow("/dev/null") << QByteArray("/dev/null") << QByteArray() << QByteArray()
                               << QByteArray("Invalid argument");
    QTest::newRow("2 GiB sparse file") << QByteArray("sparse") << QByteArray("memo capacity")
                                       << QByteArray("kept") << QByteArray();
    QTest::newRow("dangling symbolic link")
        << QByteArray("dangling") << QByteArray("No such file or directory") << QByteArray("kept")
        << QByteArray();
    QTest::newRow("symbolic link loop")
        << QByteArray("loop") << QByteArray("Too many levels of symbolic links")
        << QByteArray("kept") << QByteArray("Too many levels of symbolic links");
    QTest::newRow("file under a file") << QByteArray("underfile") << QByteArray("Not a directory")
                                       << QByteArray("kept") << QByteArray("Not a directory");
}

void HostileTest::specialFiles()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, loadReason);
    QFETCH(QByteArray, textAfterOpen);
    QFETCH(QByteArray, saveReason);
    ++g_inputsTried;

    QByteArray name = path("special.txt");
    QByteArray written; // where a successful save lands
    if (kind.startsWith('/')) {
        name = kind;
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Bound relative to the folder: its full path may be too long for an address.
        QVERIFY(QDir::setCurrent(QFile::decodeName(m_folder)));
        qstrcpy(address.sun_path, "special.txt");
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    } else if (kind == "sparse") {
        put(name, {});
        QCOMPARE(::truncate(name.constData(), off_t(1) << 31), 0);
        written = name;
    } else if (kind == "dangling") {
        QCOMPARE(::symlink("target.txt", name.constData()), 0);
        written = path("target.txt");
    } else if (kind == "loop") {
        QCOMPARE(::symlink("special.txt", name.constData()), 0);
    } else if (kind == "underfile") {
        put(path("plain"), "p");
        name = path("plain/special.txt");
    }
    const QByteArrayList entriesBefore = entriesOf(m_folder);
    const struct stat before = statusOf(name);
    QTest::keyClicks(Main->Memo1, QStringLiteral("kept"));

    QElapsedTimer timer;
    timer.start();
    open(name);
    QVERIFY2(timer.elapsed() < 10000, "the open took too long");
    if (loadReason.isEmpty())
        QCOMPARE(messages(), QStringList());
    else if (loadReason == "memo capacity")
        QCOMPARE(messages(), QStringList{tooLargeText});
    else
        QCOMPARE(messages(), QStringList{cannotOpen(name, loadReason)});
    QCOMPARE(Main->Memo1->text(), textAfterOpen);
    QCOMPARE(Main->OpenDialog1.fileName(), name);
    m_boxes->seen.clear();

    // Save writes to the chosen name all the same, as after any failed load.
    press(Qt::Key_F2);
    if (saveReason.isEmpty()) {
        QCOMPARE(messages(), QStringList());
        QCOMPARE(contentOf(written), textAfterOpen);
    } else {
        QCOMPARE(messages(), QStringList{cannotCreate(name, saveReason)});
        const struct stat after = statusOf(name);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_ino, before.st_ino);
    }
    if (kind == "dangling")
        QVERIFY(S_ISLNK(statusOf(name).st_mode));
    QByteArrayList expectedEntries = entriesBefore;
    if (kind == "dangling")
        expectedEntries = {"special.txt", "target.txt"};
    QCOMPARE(entriesOf(m_folder), expectedEntries);
    QCOMPARE(Main->Memo1->text(), textAfterOpen);
}

// ---------------------------------------------------------------------------
// Hostile names

void HostileTest::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("newline") << QByteArray("two\nlines.txt");
    QTest::newRow("single quotes") << QByteArray("it's.txt");
    QTest::newRow("spaces") << QByteArray("  my script  .txt");
    QTest::newRow("leading dash") << QByteArray("-rf");
    QTest::newRow("leading dashes") << QByteArray("--help.txt");
    QTest::newRow("semicolon") << QByteArray("a; touch PWNED1 ;.txt");
    QTest::newRow("command substitution") << QByteArray("$(touch PWNED2).txt");
    QTest::newRow("backticks") << QByteArray("`touch PWNED3`.txt");
    QTest::newRow("pipe and redirect") << QByteArray("a | tee PWNED4 > x.txt");
    QTest::newRow("glob and tilde") << QByteArray("~*?[a].txt");
    QTest::newRow("percent and backslash") << QByteArray("%s%n\\x.txt");
    QTest::newRow("UTF-8") << QByteArray("sk\xC5\x99\xC3\xAD\xC5\x88ka \xF0\x9F\x98\x80.txt");
    QTest::newRow("tab and escape") << QByteArray("a\tb\x1B[31m.txt");
    QTest::newRow("name of 255 bytes") << QByteArray(251, 'n') + ".txt";
    QTest::newRow("dots only") << QByteArray("...");
}

void HostileTest::hostileNames()
{
    QFETCH(QByteArray, name);
    ++g_inputsTried;
    const QByteArray script = path(name);
    put(script, "a\nb");

    open(script);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("a\r\nb"));
    QCOMPARE(Main->OpenDialog1.fileName(), script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("c"));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(script), QByteArray("ca\r\nb"));
    // One start of the one interpreter, with no argument, in the script's folder;
    // nothing of the name ran anywhere.
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, m_folder}}));
    QCOMPARE(entriesOf(m_folder), QByteArrayList{name});
    QCOMPARE(entriesOf(QFile::encodeName(m_root->path())),
             (QByteArrayList{"bin", "scripts"}));

    // A failure names the file exactly as it is.
    QCOMPARE(::chmod(script.constData(), 0444), 0);
    press(Qt::Key_F2);
    QCOMPARE(messages(), QStringList{cannotCreate(script, "Permission denied")});
    QCOMPARE(contentOf(script), QByteArray("ca\r\nb"));
}

void HostileTest::nameBytesThatAreNotUtf8()
{
    // The dialogs handle names as Unicode text: a byte that is not UTF-8 comes
    // back as U+FFFD, so such a file cannot be chosen. The open then names a
    // file that does not exist, and nothing is lost: the file keeps its bytes,
    // and a Save creates the name the dialog gave.
    ++g_inputsTried;
    const QByteArray real = path("caf\xE9.txt");
    put(real, "caf\xE9\n");
    const QByteArray shown = QFile::encodeName(QFile::decodeName(real));
    QVERIFY(shown != real);
    QTest::keyClicks(Main->Memo1, QStringLiteral("kept"));

    open(real);
    QCOMPARE(messages(), QStringList{cannotOpen(shown, "No such file or directory")});
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    QCOMPARE(Main->OpenDialog1.fileName(), shown);
    press(Qt::Key_F2);
    QCOMPARE(contentOf(real), QByteArray("caf\xE9\n"));
    QCOMPARE(contentOf(shown), QByteArray("kept"));
    // QTemporaryDir cannot name this file to remove it.
    QCOMPARE(::unlink(real.constData()), 0);
}

void HostileTest::nameWithDoubleQuotes()
{
    // Qt's file dialog reads a typed name holding double quotes as a list of
    // quoted names and returns the first, taken relative to the working
    // directory: 'say "hi".txt' opens "hi" there. Nothing is lost: the real
    // file keeps its bytes and a Save creates the name the dialog gave.
    ++g_inputsTried;
    const QByteArray real = path("say \"hi\".txt");
    put(real, "quoted\n");
    const QByteArray given = QFile::encodeName(QDir::currentPath()) + "/hi";
    QTest::keyClicks(Main->Memo1, QStringLiteral("kept"));

    open(real);
    QCOMPARE(messages(), QStringList{cannotOpen(given, "No such file or directory")});
    QCOMPARE(Main->OpenDialog1.fileName(), given);
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    press(Qt::Key_F2);
    QCOMPARE(contentOf(real), QByteArray("quoted\n"));
    QCOMPARE(contentOf(given), QByteArray("kept"));
}

void HostileTest::pathNearTheLengthLimit()
{
    // Folders of 200 bytes down to a full path of PATH_MAX - 1 bytes, the
    // longest a name can be; one byte more is refused with a message.
    g_inputsTried += 2;
    QByteArray folder = m_folder;
    while (folder.size() + 201 + 10 < PATH_MAX) {
        folder += '/' + QByteArray(200, 'd');
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    }
    const QByteArray longest = folder + '/' + QByteArray(PATH_MAX - 2 - folder.size(), 'f');
    QCOMPARE(longest.size(), PATH_MAX - 1);
    put(longest, "deep\n");

    open(longest);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("deep\r\n"));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(longest), QByteArray("deep\r\n"));
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, folder}}));

    const QByteArray tooLong = longest + 'g';
    open(tooLong);
    QCOMPARE(messages(), QStringList{cannotOpen(tooLong, "File name too long")});
    m_boxes->seen.clear();
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList{cannotCreate(tooLong, "File name too long")});
    QVERIFY(startsSoFar().isEmpty());
    QCOMPARE(entriesOf(folder).size(), 1);

    // A name of 256 bytes, one more than a folder entry holds: the dialogs do
    // not take it, and nothing changes.
    ++g_inputsTried;
    m_boxes->seen.clear();
    const QByteArray current = Main->OpenDialog1.fileName();
    const QByteArray text = Main->Memo1->text();
    for (QAction *command : {Main->Open1, Main->Saveas1}) {
        const QByteArray tooLong = path(QByteArray(252, 'n') + ".txt");
        auto answer = TestSupport::answerFileDialog(QFile::decodeName(tooLong));
        command->trigger();
        QVERIFY(answer->shown);
        QVERIFY(answer->refusedName);
    }
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->OpenDialog1.fileName(), current);
    QCOMPARE(Main->SaveDialog1.fileName(), QByteArray("Script.txt"));
    QCOMPARE(Main->Memo1->text(), text);
    QCOMPARE(entriesOf(m_folder), QByteArrayList{QByteArray(200, 'd')});
}

// ---------------------------------------------------------------------------
// Faults

// A save of 300 KiB over a file of 200 KiB on a tmpfs of 1 MiB, filled so that
// only the given room is left. How the file is held decides how the save goes:
// replaced by a temporary file, written in place (it has a second hard link),
// or written in place because no inode is left for a temporary file.
void HostileTest::fullDisk_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QByteArray>("outcome"); // "old", "new" or "either"
    const qint64 k = 1024;
    for (const char *held : {"replaced", "hard-linked", "no inode left"}) {
        const bool inPlace = qstrcmp(held, "replaced") != 0;
        const qint64 needed = inPlace ? 100 * k : 300 * k;
        for (qint64 room : {qint64(0), 4 * k, needed / 2, needed - 8 * k, needed + 8 * k,
                            needed + 200 * k}) {
            const QByteArray outcome = room < needed - 4 * k  ? "old"
                                       : room > needed + 4 * k ? "new"
                                                               : "either";
            QTest::addRow("%s, %lld KiB free", held, room / k) << QByteArray(held) << room << outcome;
        }
    }
}

void HostileTest::fullDisk()
{
    QFETCH(QByteArray, held);
    QFETCH(qint64, room);
    QFETCH(QByteArray, outcome);
    const bool noInode = held == "no inode left";
    Tmpfs disk(noInode ? "size=1m,nr_inodes=8" : "size=1m");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    ++g_faultsTried;
    const QByteArray script = disk.path() + "/script.txt";
    const QByteArray oldText = randomLetters(200 * 1024, 1);
    const QByteArray newText = randomLetters(300 * 1024, 2);
    put(script, newText);
    open(script);
    QVERIFY(Main->Memo1->text() == HostileBytes::normaliseCRLF(newText));
    const QByteArray savedText = Main->Memo1->text();
    put(script, oldText);
    QByteArrayList entries{"script.txt"};
    if (held == "hard-linked") {
        QCOMPARE(::link(script.constData(), (disk.path() + "/link.txt").constData()), 0);
        entries.prepend("link.txt");
    }
    if (noInode) {
        // Empty files take the inodes that are left.
        for (int i = 0;; ++i) {
            const QByteArray name = disk.path() + "/inode" + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) {
                QCOMPARE(errno, ENOSPC);
                break;
            }
            ::close(fd);
            entries << "inode" + QByteArray::number(i);
        }
    }
    const qint64 fill = disk.freeBytes() - room;
    QVERIFY(!noInode || entries.size() > 1);
    if (fill > 0) {
        const QByteArray filler = disk.path() + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 && noInode) {
            // No inode for a filler: grow the last empty file instead.
            const QByteArray last = disk.path() + "/" + entries.last();
            const int lastFd = ::open(last.constData(), O_WRONLY);
            QCOMPARE(::posix_fallocate(lastFd, 0, off_t(fill)), 0);
            ::close(lastFd);
        } else {
            QVERIFY(fd >= 0);
            QCOMPARE(::posix_fallocate(fd, 0, off_t(fill)), 0);
            ::close(fd);
            entries << "filler";
        }
    }
    std::sort(entries.begin(), entries.end());
    const ino_t inode = statusOf(script).st_ino;

    press(Qt::Key_F2);

    const QByteArray after = contentOf(script);
    const bool isOld = after == oldText;
    const bool isNew = after == savedText;
    QVERIFY2(isOld || isNew, qPrintable(QStringLiteral("a mix of %1 bytes").arg(after.size())));
    if (isOld)
        QCOMPARE(messages(), QStringList{writeErrorText});
    else
        QCOMPARE(messages(), QStringList());
    if (outcome != "either")
        QCOMPARE(isNew ? QByteArray("new") : QByteArray("old"), outcome);
    QCOMPARE(entriesOf(disk.path()), entries);
    if (held != "replaced")
        QCOMPARE(statusOf(script).st_ino, inode);
    QCOMPARE(Main->Memo1->text(), savedText);
    QCOMPARE(Main->OpenDialog1.fileName(), script);
}

void HostileTest::fullDiskNewFileAndRun()
{
    Tmpfs disk("size=256k");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    g_faultsTried += 2;
    const QByteArray script = disk.path() + "/script.txt";
    put(script, "old");
    open(script);
    // More text than the disk holds, pasted in.
    const QByteArray large = randomLetters(400 * 1024, 3);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(large));
    QTest::keyClick(Main->Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Main->Memo1, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(Main->Memo1->text() == large);

    // Save as a new file that does not fit leaves no trace.
    saveAs(disk.path() + "/new.txt");
    QCOMPARE(messages(), QStringList{writeErrorText});
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});

    // A Run that cannot save starts nothing.
    press(Qt::Key_F5);
    QCOMPARE(messages(), (QStringList{writeErrorText, writeErrorText}));
    QCOMPARE(contentOf(script), QByteArray("old"));
    QVERIFY(startsSoFar().isEmpty());
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});
    QVERIFY(Main->Memo1->text() == large);
}

void HostileTest::readOnlyMount()
{
    Tmpfs disk("size=1m");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    g_faultsTried += 3;
    const QByteArray script = disk.path() + "/script.txt";
    put(script, "old\n");
    QVERIFY(disk.makeReadOnly());

    open(script);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("old\r\n"));
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    press(Qt::Key_F2);
    press(Qt::Key_F5);
    saveAs(disk.path() + "/other.txt");
    QCOMPARE(messages(), (QStringList{cannotCreate(script, "Read-only file system"),
                                      cannotCreate(script, "Read-only file system"),
                                      cannotCreate(disk.path() + "/other.txt",
                                                   "Read-only file system")}));
    QCOMPARE(contentOf(script), QByteArray("old\n"));
    QVERIFY(startsSoFar().isEmpty());
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});
    QCOMPARE(Main->OpenDialog1.fileName(), script);
}

void HostileTest::folderRefusingTemporaryFile_data()
{
    QTest::addColumn<bool>("byPermission");
    // Root may add files to any folder; for root the no-inode row covers the case.
    if (::geteuid() != 0)
        QTest::newRow("no permission to add a file") << true;
    QTest::newRow("no inode left") << false;
}

void HostileTest::folderRefusingTemporaryFile()
{
    // The file itself may be written, its folder takes no new file: the save
    // writes in place, the folder ends as it was.
    QFETCH(bool, byPermission);
    std::unique_ptr<Tmpfs> disk;
    QByteArray folder = m_folder;
    if (!byPermission) {
        disk = std::make_unique<Tmpfs>("size=1m,nr_inodes=4");
        ORVO_REQUIRE(disk->isMounted(), disk->whyNotMounted());
        folder = disk->path();
    }
    ++g_faultsTried;
    const QByteArray script = folder + "/script.txt";
    put(script, "old text\n");
    if (byPermission) {
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
    } else {
        for (int i = 0;; ++i) {
            const int fd = ::open((folder + "/f" + QByteArray::number(i)).constData(),
                                  O_WRONLY | O_CREAT, 0644);
            if (fd < 0)
                break;
            ::close(fd);
        }
    }
    const QByteArrayList entries = entriesOf(folder);
    const ino_t inode = statusOf(script).st_ino;

    open(script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(script), QByteArray("new old text\r\n"));
    QCOMPARE(statusOf(script).st_ino, inode);
    QCOMPARE(entriesOf(folder), entries);
    QCOMPARE(startsSoFar().size(), 1);

    // A new file there is refused and leaves nothing.
    saveAs(folder + "/new.txt");
    QCOMPARE(messages(), QStringList{cannotCreate(folder + "/new.txt",
                                                  byPermission ? "Permission denied"
                                                               : "No space left on device")});
    QCOMPARE(entriesOf(folder), entries);
}

void HostileTest::lockOfAnotherProcess_data()
{
    QTest::addColumn<bool>("exclusive");
    QTest::newRow("exclusive lock") << true;
    QTest::newRow("shared lock") << false;
}

void HostileTest::lockOfAnotherProcess()
{
    QFETCH(bool, exclusive);
    ++g_faultsTried;
    const QByteArray script = path("locked.txt");
    put(script, "theirs\n");
    QTest::keyClicks(Main->Memo1, QStringLiteral("mine"));
    {
        LockHolder other(script, exclusive ? LOCK_EX : LOCK_SH);
        QVERIFY(other.isLocked());
        open(script);
        if (exclusive) {
            QCOMPARE(messages(), QStringList{cannotOpen(script, "Resource temporarily unavailable")});
            QCOMPARE(Main->Memo1->text(), QByteArray("mine"));
        } else {
            QCOMPARE(messages(), QStringList());
            QCOMPARE(Main->Memo1->text(), QByteArray("theirs\r\n"));
        }
        const QByteArray text = Main->Memo1->text();
        m_boxes->seen.clear();
        press(Qt::Key_F2);
        press(Qt::Key_F5);
        QCOMPARE(messages(), (QStringList{cannotCreate(script, "Resource temporarily unavailable"),
                                          cannotCreate(script, "Resource temporarily unavailable")}));
        QCOMPARE(contentOf(script), QByteArray("theirs\n"));
        QCOMPARE(Main->Memo1->text(), text);
        other.release();
    }
    QVERIFY(startsSoFar().isEmpty());
    // Once the other program lets go, the save goes through.
    m_boxes->seen.clear();
    press(Qt::Key_F2);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(script), Main->Memo1->text());
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"locked.txt"});
}

void HostileTest::fileChangedBetweenOpenAndSave_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QByteArray>("saveReason"); // empty: the save succeeds
    QTest::newRow("deleted") << QByteArray("deleted") << QByteArray();
    QTest::newRow("replaced by another file") << QByteArray("replaced") << QByteArray();
    QTest::newRow("replaced by a folder") << QByteArray("folder") << QByteArray("Is a directory");
    QTest::newRow("replaced by a FIFO") << QByteArray("fifo") << QByteArray("Invalid argument");
    QTest::newRow("replaced by a link to a file elsewhere") << QByteArray("link") << QByteArray();
    QTest::newRow("replaced by a dangling link") << QByteArray("dangling") << QByteArray();
    QTest::newRow("made read-only") << QByteArray("read-only") << QByteArray("Permission denied");
    QTest::newRow("folder replaced by another") << QByteArray("folder moved") << QByteArray();
}

void HostileTest::fileChangedBetweenOpenAndSave()
{
    QFETCH(QByteArray, change);
    QFETCH(QByteArray, saveReason);
    ++g_faultsTried;
    const QByteArray script = path("script.txt");
    const QByteArray elsewhere = QFile::encodeName(m_root->path()) + "/elsewhere.txt";
    put(script, "opened\n");
    open(script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("edited "));
    const QByteArray text = Main->Memo1->text();

    QByteArray landed = script; // where the text is expected
    if (change == "deleted") {
        QCOMPARE(::unlink(script.constData()), 0);
    } else if (change == "replaced") {
        put(path("theirs.tmp"), "theirs");
        QCOMPARE(::rename(path("theirs.tmp").constData(), script.constData()), 0);
    } else if (change == "folder") {
        QCOMPARE(::unlink(script.constData()), 0);
        QCOMPARE(::mkdir(script.constData(), 0755), 0);
    } else if (change == "fifo") {
        QCOMPARE(::unlink(script.constData()), 0);
        QCOMPARE(::mkfifo(script.constData(), 0644), 0);
    } else if (change == "link") {
        put(elsewhere, "victim");
        QCOMPARE(::unlink(script.constData()), 0);
        QCOMPARE(::symlink(elsewhere.constData(), script.constData()), 0);
        landed = elsewhere;
    } else if (change == "dangling") {
        QCOMPARE(::unlink(script.constData()), 0);
        QCOMPARE(::symlink(elsewhere.constData(), script.constData()), 0);
        landed = elsewhere;
    } else if (change == "read-only") {
        QCOMPARE(::chmod(script.constData(), 0444), 0);
    } else if (change == "folder moved") {
        const QByteArray moved = QFile::encodeName(m_root->path()) + "/moved";
        QCOMPARE(::rename(m_folder.constData(), moved.constData()), 0);
        QCOMPARE(::mkdir(m_folder.constData(), 0755), 0);
        put(script, "in the new folder");
    }
    const QByteArray before = contentOf(script);

    press(Qt::Key_F5);
    if (saveReason.isEmpty()) {
        QCOMPARE(messages(), QStringList());
        QCOMPARE(contentOf(landed), text);
        QCOMPARE(startsSoFar().size(), 1);
    } else {
        QCOMPARE(messages(), QStringList{cannotCreate(script, saveReason)});
        QCOMPARE(contentOf(script), before);
        QVERIFY(startsSoFar().isEmpty());
    }
    if (landed != script)
        QVERIFY(S_ISLNK(statusOf(script).st_mode));
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"script.txt"});
    QCOMPARE(Main->Memo1->text(), text);
}

// ---------------------------------------------------------------------------
// What runs and where writes land

void HostileTest::scriptNamedLikeTheInterpreterIsNotStarted()
{
    // A script saved as an executable "Orvo.exe" in the working folder, whose
    // content is a live program: Run saves it and starts only the interpreter
    // on the PATH, never the file it just wrote.
    ++g_inputsTried;
    const QByteArray planted = path("Orvo.exe");
    const QByteArray mark = QFile::encodeName(m_root->path()) + "/planted.mark";
    put(planted, "#!/usr/bin/env -S /bin/sh -c \"/usr/bin/touch " + mark + "\"", 0755);
    open(planted);
    QTest::keyClick(Main->Memo1, Qt::Key_End);
    QTest::keyClicks(Main->Memo1, QStringLiteral(" x"));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(statusOf(planted).st_mode & 0777, mode_t(0755));
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, m_folder}}));

    // With a PATH that names only the working folder, nothing starts.
    qputenv("PATH", ".::");
    press(Qt::Key_F5);
    QVERIFY(startsSoFar().isEmpty());
    QCOMPARE(messages().size(), 1);
    QCOMPARE(m_boxes->seen.constFirst().title, QStringLiteral("Orvo.exe"));
    QVERIFY(!QFile::exists(QFile::decodeName(mark)));

    // The saved file is a live program all the same.
    QCOMPARE(QProcess::execute(QFile::decodeName(planted), {}), 0);
    QVERIFY(QFile::exists(QFile::decodeName(mark)));
}

void HostileTest::temporaryFilesArePrivateAndExclusive_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("refuseUnnamed");
    QTest::newRow("existing file, unnamed temporary file") << true << false;
    QTest::newRow("existing file, named temporary file") << true << true;
    QTest::newRow("new file, unnamed temporary file") << false << false;
    QTest::newRow("new file, named temporary file") << false << true;
}

// Saves traced by strace: every file the save creates is made exclusively,
// private to the user, in the target's folder; its final mode comes only after
// its content; it is named only once complete; nothing is left behind.
void HostileTest::temporaryFilesArePrivateAndExclusive()
{
    QFETCH(bool, existing);
    QFETCH(bool, refuseUnnamed);
    const QString strace = QStandardPaths::findExecutable(
        QStringLiteral("strace"), QString::fromLocal8Bit(m_originalPath).split(QLatin1Char(':')));
    ORVO_REQUIRE(!strace.isEmpty(), "strace is not installed");
    ++g_faultsTried;
    const QByteArray script = path("script.txt");
    if (existing) {
        put(script, "old\n");
        QCOMPARE(::chmod(script.constData(), 0640), 0);
    }
    open(script);
    m_boxes->seen.clear();
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    const QByteArray text = Main->Memo1->text();

    const pid_t child = saveInChild(true, refuseUnnamed);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, WUNTRACED), child);
    QVERIFY(WIFSTOPPED(status));
    const QString log = m_root->filePath(QStringLiteral("strace.log"));
    QProcess tracer;
    tracer.start(strace,
                 {QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
                  QStringLiteral("-e"),
                  QStringLiteral("trace=open,openat,creat,link,linkat,rename,renameat,renameat2,"
                                 "fchmod,chmod,fchmodat,pwrite64,write,unlink,unlinkat"),
                  QStringLiteral("-p"), QString::number(child)});
    QVERIFY(tracer.waitForStarted());
    const auto isTraced = [child] {
        QFile file(QStringLiteral("/proc/%1/status").arg(child));
        return file.open(QIODevice::ReadOnly) && !file.readAll().contains("TracerPid:\t0\n");
    };
    QTRY_VERIFY_WITH_TIMEOUT(isTraced(), 10000);
    ::kill(child, SIGCONT);
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(tracer.waitForFinished(10000));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(contentOf(script), text);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QCOMPARE(statusOf(script).st_mode & 07777, existing ? mode_t(0640) : mode_t(0666 & ~mask));
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"script.txt"});
    QFile::remove(m_root->filePath(QStringLiteral("starts.log")));

    QFile traced(log);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QByteArray folderFd = m_folder + ">";
    int created = -1, written = -1, moded = -1, named = -1;
    int index = 0;
    for (const QByteArray &line : traced.readAll().split('\n')) {
        ++index;
        if (line.contains("/proc/self/status") || line.contains("/dev/") || line.isEmpty())
            continue;
        if (refuseUnnamed && line.contains("O_TMPFILE") && line.contains("= -1 EOPNOTSUPP"))
            continue; // refused as asked
        if (line.contains("O_TMPFILE") || line.contains("O_CREAT")) {
            qInfo("%s", line.constData());
            QVERIFY2(created < 0, "one file is made");
            created = index;
            QVERIFY2(line.startsWith("openat(") && line.contains(folderFd), line.constData());
            QVERIFY2(line.contains(", 0600)"), line.constData());
            if (line.contains("O_CREAT"))
                QVERIFY2(line.contains("O_EXCL") && line.contains("O_NOFOLLOW"), line.constData());
            QCOMPARE(line.contains("O_TMPFILE"), !refuseUnnamed);
        } else if (line.startsWith("pwrite64(") && created > 0 && written < 0) {
            written = index;
        } else if (line.startsWith("fchmod(")) {
            qInfo("%s", line.constData());
            moded = index;
        } else if (line.startsWith("linkat(") || line.startsWith("rename")) {
            qInfo("%s", line.constData());
            QVERIFY2(line.count(folderFd) >= 1, line.constData());
            QVERIFY2(line.endsWith("= 0"), line.constData());
            if (named < 0)
                named = index;
        } else if (line.startsWith("unlink")) {
            QFAIL(line.constData());
        }
    }
    QVERIFY(created > 0);
    QVERIFY(written > created);
    QVERIFY(moded > written);
    QVERIFY(named > moded);
}

void HostileTest::foreignLinkInSharedFolderIsNotFollowed()
{
    // A folder such as /tmp: everyone may add names, the sticky bit keeps them
    // apart. Another user's symbolic link put in place of the script must not
    // steer the save into a file of the user's own: the kernel refuses to
    // follow such links, and the save, which follows links itself, does too.
    ORVO_REQUIRE(::geteuid() == 0, "only root can make a link owned by another user");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    ++g_faultsTried;
    const QByteArray shared = QFile::encodeName(m_root->path()) + "/shared";
    QCOMPARE(::mkdir(shared.constData(), 0777), 0);
    QCOMPARE(::chmod(shared.constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_root->path()).constData(), 0755), 0);
    const QByteArray script = shared + "/notes.txt";
    const QByteArray victim = QFile::encodeName(m_root->path()) + "/private.txt";
    put(victim, "private");
    put(script, "notes");
    open(script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("mine "));

    QCOMPARE(::unlink(script.constData()), 0);
    QCOMPARE(::symlink(victim.constData(), script.constData()), 0);
    QCOMPARE(::lchown(script.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList{cannotCreate(script, "Permission denied")});
    QCOMPARE(contentOf(victim), QByteArray("private"));
    QVERIFY(startsSoFar().isEmpty());

    // A link of the user's own, or of the folder's owner, is followed.
    QCOMPARE(::lchown(script.constData(), 0, 0), 0);
    m_boxes->seen.clear();
    press(Qt::Key_F2);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(victim), QByteArray("mine notes"));
}

QTEST_MAIN(HostileTest)
#include "Hostile_test.moc"
