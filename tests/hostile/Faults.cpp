// Faults on the way: a full disk, a read-only mount, a folder that takes no
// temporary file, another program's lock, a file changed behind the editor.
#include "Fixture.h"

// Puts the editor's open, save, Save as and run commands in front of storage that fails or changes
// under them, then checks the messages, the bytes and names on disk, the text in the editor and
// the interpreter starts. Each test first builds its fault on a small tmpfs or in the fixture's
// folder, then drives the editor by keys and dialogs. Messages pile up in the fixture until a test
// clears them, so an expected list covers the commands since the last clearing. The _data
// functions supply the rows that the test of the same name fetches.
void HostileTest::fullDisk_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QByteArray>("outcome"); // "old", "new" or "either"
    const qint64 k = 1024;
    for (const char *held : {"replaced", "hard-linked", "no inode left"}) {
        const bool inPlace = qstrcmp(held, "replaced") != 0;
        // Writing in place only needs room for the growth, 300 - 200 = 100 KiB. Replacing needs
        // the whole new text beside the old one, 300 KiB.
        const qint64 needed = inPlace ? 100 * k : 300 * k;
        for (qint64 room :
             {qint64(0), 4 * k, needed / 2, needed - 8 * k, needed + 8 * k, needed + 200 * k}) {
            // Within 4 KiB of the need the result is left open. For a replaced file the limits are
            // 296 and 304 KiB, so the row with 292 KiB must keep the old text and the row with 308
            // KiB must end with the new.
            const QByteArray outcome = room < needed - 4 * k   ? "old"
                                       : room > needed + 4 * k ? "new"
                                                               : "either";
            QTest::addRow("%s, %lld KiB free", held, room / k)
                << QByteArray(held) << room << outcome;
        }
    }
}

// The new text gets into the editor by being loaded from the script itself; the file is then put
// back to the old text. The save under test therefore has 300 KiB in memory against 200 KiB on
// disk, without any typing.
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
        // A second name for the same inode. Were the file replaced instead of written in place,
        // link.txt would stay behind with the old text and the inode check at the end would fail.
        QCOMPARE(::link(script.constData(), (disk.path() + "/link.txt").constData()), 0);
        entries.prepend("link.txt");
    }
    if (noInode) {
        // Empty files take the inodes that are left.
        for (int i = 0;; ++i) {
            const QByteArray name = disk.path() + "/inode" + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) {
                // Only running out of inodes may end the loop; another error would mean that the
                // disk is not in the state the row asks for.
                QCOMPARE(errno, ENOSPC);
                break;
            }
            ::close(fd);
            entries << "inode" + QByteArray::number(i);
        }
    }
    // Measured after every other file is in place, since those take from the same space. With 824
    // KiB free and a row of 150 KiB, the filler takes 674 KiB.
    const qint64 fill = disk.freeBytes() - room;
    // The branch below grows the last entry. Without at least one empty file that entry would be
    // script.txt, and the file under test would be spoilt.
    QVERIFY(!noInode || entries.size() > 1);
    if (fill > 0) {
        const QByteArray filler = disk.path() + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 && noInode) {
            // No inode for a filler: grow the last empty file instead.
            const QByteArray last = disk.path() + "/" + entries.last();
            const int lastFd = ::open(last.constData(), O_WRONLY);
            // Allocating takes real blocks, where merely setting a length would leave a hole and
            // the disk as free as before. The call returns its error number instead of setting
            // errno, hence the comparison with 0.
            QCOMPARE(::posix_fallocate(lastFd, 0, off_t(fill)), 0);
            ::close(lastFd);
        } else {
            QVERIFY(fd >= 0);
            QCOMPARE(::posix_fallocate(fd, 0, off_t(fill)), 0);
            ::close(fd);
            entries << "filler";
        }
    }
    // The comparison with the folder's listing depends on order. Sorting has to wait until here
    // because the filler step relies on the last entry being the newest empty file.
    std::sort(entries.begin(), entries.end());
    const ino_t inode = statusOf(script).st_ino;

    press(Qt::Key_F2);

    const QByteArray after = contentOf(script);
    const bool isOld = after == oldText;
    const bool isNew = after == savedText;
    // Whatever the room, the file must hold one text or the other completely. A write in place
    // that ran out halfway would show up here as a mix.
    QVERIFY2(isOld || isNew, qPrintable(QStringLiteral("a mix of %1 bytes").arg(after.size())));
    // The message has to agree with the disk: an error exactly when the old text is still there,
    // silence when the new one is.
    if (isOld)
        QCOMPARE(messages(), QStringList{writeErrorText});
    else
        QCOMPARE(messages(), QStringList());
    if (outcome != "either")
        QCOMPARE(isNew ? QByteArray("new") : QByteArray("old"), outcome);
    QCOMPARE(entriesOf(disk.path()), entries);
    if (held != "replaced")
        QCOMPARE(statusOf(script).st_ino, inode);
    // The editor keeps the text and the current file name after a failed save too, so the user can
    // try again.
    QCOMPARE(Main->Memo1->text(), savedText);
    QCOMPARE(Main->OpenDialog1.fileName(), script);
}

// Covers two commands on a disk of 256 KiB with a text of 400 KiB: Save as to a new name, then
// Run, which saves before it starts anything.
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
    // Selecting all first makes the paste replace the loaded "old", so that the editor holds
    // exactly the large text.
    QTest::keyClick(Main->Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Main->Memo1, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(Main->Memo1->text() == large);

    // Save as a new file that does not fit leaves no trace.
    saveAs(disk.path() + "/new.txt");
    QCOMPARE(messages(), QStringList{writeErrorText});
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});

    // A Run that cannot save starts nothing.
    press(Qt::Key_F5);
    // The list was not cleared after Save as, so the second error is the one from Run.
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
    // The script has to be written before this, as nothing can be put on the disk afterwards.
    QVERIFY(disk.makeReadOnly());

    open(script);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("old\r\n"));
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    press(Qt::Key_F2);
    press(Qt::Key_F5);
    saveAs(disk.path() + "/other.txt");
    // One refusal each for Save, Run and Save as, in that order. The failed Save as names
    // other.txt, yet the current file remains script.txt, as checked below.
    QCOMPARE(messages(),
             (QStringList{cannotCreate(script, "Read-only file system"),
                          cannotCreate(script, "Read-only file system"),
                          cannotCreate(disk.path() + "/other.txt", "Read-only file system")}));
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
    // Stays empty in the permission row, which uses the fixture's own folder. Declared out here so
    // that the mount lasts for the whole test and not just for the block that makes it.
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
        // Comes after the script is written, since the folder takes no new file from here on. The
        // fixture's cleanup gives the permissions back before it removes the folder.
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
    // Taken once the fault is set up, so the files that used up the inodes count as part of the
    // folder's expected state.
    const QByteArrayList entries = entriesOf(folder);
    const ino_t inode = statusOf(script).st_ino;

    open(script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(script), QByteArray("new old text\r\n"));
    // The same inode shows that the text was written into the existing file and not into a
    // replacement.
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
    // Text to recognise later: it must survive an open that is refused and give way to one that
    // succeeds.
    QTest::keyClicks(Main->Memo1, QStringLiteral("mine"));
    {
        LockHolder other(script, exclusive ? LOCK_EX : LOCK_SH);
        QVERIFY(other.isLocked());
        open(script);
        if (exclusive) {
            // This is the error of a lock attempt that does not wait. One that waited would hang
            // the test, because the holder lets go only further down.
            QCOMPARE(messages(),
                     QStringList{cannotOpen(script, "Resource temporarily unavailable")});
            QCOMPARE(Main->Memo1->text(), QByteArray("mine"));
        } else {
            QCOMPARE(messages(), QStringList());
            QCOMPARE(Main->Memo1->text(), QByteArray("theirs\r\n"));
        }
        const QByteArray text = Main->Memo1->text();
        m_boxes->seen.clear();
        // A save is refused under a shared lock as well, although reading was allowed. In the
        // exclusive row the refused open has still made this the current file, which is why both
        // messages name it.
        press(Qt::Key_F2);
        press(Qt::Key_F5);
        QCOMPARE(messages(),
                 (QStringList{cannotCreate(script, "Resource temporarily unavailable"),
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
    // The rows end differently: "mine" replaces the other program's text after the refused open,
    // while the shared row writes back "theirs" with CR LF.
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
    // Lies outside the scripts' folder, so that the final listing of that folder is script.txt
    // alone in the link rows too.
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
        // Renaming over the script puts a different inode under the same name, the way many
        // programs save.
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
        // Nothing exists at the target yet, so the save has to create it there and leave the link
        // alone.
        QCOMPARE(::symlink(elsewhere.constData(), script.constData()), 0);
        landed = elsewhere;
    } else if (change == "read-only") {
        QCOMPARE(::chmod(script.constData(), 0444), 0);
    } else if (change == "folder moved") {
        const QByteArray moved = QFile::encodeName(m_root->path()) + "/moved";
        // The path stays the same but now leads into a new folder. The save is expected to follow
        // the path and overwrite the file there, not the one that moved away.
        QCOMPARE(::rename(m_folder.constData(), moved.constData()), 0);
        QCOMPARE(::mkdir(m_folder.constData(), 0755), 0);
        put(script, "in the new folder");
    }
    // Read after the change, so a refused save is measured against what the other party left and
    // not against the text first opened.
    const QByteArray before = contentOf(script);

    // Run saves first, so one key shows both whether the text landed and whether a refused save
    // holds back the interpreter.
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
    // A save through a link must leave the link itself standing; replacing it by a regular file
    // would cut it off from its target.
    if (landed != script)
        QVERIFY(S_ISLNK(statusOf(script).st_mode));
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"script.txt"});
    QCOMPARE(Main->Memo1->text(), text);
}

// ---------------------------------------------------------------------------
// What runs and where writes land
