// What others could do to a save or a run: a script named like the
// interpreter, the temporary file's privacy, another user's link.
#include "Fixture.h"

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
    tracer.start(
        strace,
        {QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
         QStringLiteral("-e"),
         QStringLiteral(
             "trace=open,openat,creat,link,linkat,rename,renameat,renameat2,"
             "fchmod,chmod,fchmodat,pwrite64,pwritev,pwritev2,write,writev,unlink,unlinkat"),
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
        } else if ((line.startsWith("pwrite64(") || line.startsWith("pwritev")) && created > 0 &&
                   written < 0) {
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
