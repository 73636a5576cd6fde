// Hostile files, hostile names and faults, each met through the real commands:
// File > Open through the open dialog, Save (F2), Save as and Script > Run
// with a stand-in Orvo.exe on a PATH of the test's own. Every case checks what
// the person sees (editor text, message), what the disk holds afterwards, the
// current script file, and whether an interpreter started. This file holds the
// fixture; each section of cases has a file of its own beside it.
#include "Fixture.h"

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
        QProcess::execute(QStringLiteral("chmod"),
                          {QStringLiteral("-R"), QStringLiteral("u+rwx"), m_root->path()});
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

ORVO_TEST_MAIN(HostileTest)
