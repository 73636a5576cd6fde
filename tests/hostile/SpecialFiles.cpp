// Special files where a script is expected: FIFOs, devices, folders, sockets.
#include "Fixture.h"

// A row's kind tells specialFiles() what to create, and its reasons are matched against the
// messages shown. A textAfterOpen of "kept" means a failed load must leave the typed text alone;
// an empty one means the load replaced it with nothing.
void HostileTest::specialFiles_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("loadReason"); // empty: the load succeeds
    QTest::addColumn<QByteArray>("textAfterOpen");
    QTest::addColumn<QByteArray>("saveReason"); // empty: the save succeeds

    // The reasons are the system's own error texts, here for ESPIPE and EINVAL, so they depend on
    // the C library's wording.
    QTest::newRow("FIFO") << QByteArray("fifo") << QByteArray("Illegal seek") << QByteArray("kept")
                          << QByteArray("Invalid argument");
    QTest::newRow("socket") << QByteArray("socket") << QByteArray("No such device or address")
                            << QByteArray("kept") << QByteArray("Invalid argument");
    QTest::newRow("/dev/zero") << QByteArray("/dev/zero") << QByteArray() << QByteArray()
                               << QByteArray("Invalid argument");
    QTest::newRow("/dev/null") << QByteArray("/dev/null") << QByteArray() << QByteArray()
                               << QByteArray("Invalid argument");
    // "memo capacity" is a marker, not a system error: specialFiles() turns it into tooLargeText.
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
        // With no writer at the other end, a plain blocking open for reading would wait here for
        // ever and never reach the time check.
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Bound relative to the folder: its full path may be too long for an address.
        QVERIFY(QDir::setCurrent(QFile::decodeName(m_folder)));
        qstrcpy(address.sun_path, "special.txt");
        // Binding creates the socket's file, which stays in the folder after the descriptor is
        // closed.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    } else if (kind == "sparse") {
        put(name, {});
        // 1 << 31 is 2147483648 bytes, one more than a signed 32-bit integer holds, hence the
        // off_t cast. Extending by truncate writes no data, so the file takes almost no disk
        // space.
        QCOMPARE(::truncate(name.constData(), off_t(1) << 31), 0);
        written = name;
    } else if (kind == "dangling") {
        // A relative target is resolved from the link's own folder, so a save through the link
        // creates target.txt beside it.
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
    // Typed text makes a failed load, which keeps it, distinguishable from a successful load of
    // nothing.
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
    // Without this the load's message would be counted among those of the save.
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
        // The same inode shows that a refused save did not swap the special file for a new one.
        QCOMPARE(after.st_ino, before.st_ino);
    }
    // The save must write through the link, not replace it with a regular file.
    if (kind == "dangling")
        QVERIFY(S_ISLNK(statusOf(name).st_mode));
    QByteArrayList expectedEntries = entriesBefore;
    if (kind == "dangling")
        expectedEntries = {"special.txt", "target.txt"};
    // Comparing the whole folder also catches temporary files left behind by a save.
    QCOMPARE(entriesOf(m_folder), expectedEntries);
    QCOMPARE(Main->Memo1->text(), textAfterOpen);
}

// ---------------------------------------------------------------------------
// Hostile names
