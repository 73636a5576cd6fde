// Tests of saving the editor's byte document straight from its pieces through
// the crash-safe script save: the bytes on disk, links kept, a full disk and a
// killed save, which must all leave the old file whole.
#include "FileSystemFixtures.h"
#include "Files.h"
#include "Require.h"

#include <editor/text/TextDocument.h>
#include <errors/Errors.h>
#include <script/ScriptFile.h>
#include <script/TextCapacity.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

// The document refuses what the script file refuses: one capacity rule.
static_assert(TextDocument::capacity == TextCapacity::maxLength);

namespace {

using Files::contentOf;
using Files::entriesOf;

// Builds text from whole 47-byte lines and stops before a line would pass the size, so the result
// may be shorter than asked: 20000 gives 425 lines, 19975 bytes. The euro sign puts a three-byte
// character into each line.
QByteArray scriptText(qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    const QByteArray line = "    if count > 10 then print \"\xE2\x82\xAC a line\" end\r\n";
    while (text.size() + line.size() <= size)
        text += line;
    return text;
}

// Scattered edits leave the document as many pieces from both buffers; the
// model is edited alike.
void editScattered(TextDocument &document, QByteArray &model, int edits)
{
    // The fixed seed repeats the same edits on each run, so a failure can be reproduced.
    QRandomGenerator random(17);
    for (int i = 0; i < edits; ++i) {
        // The upper bound is exclusive, so the + 1 lets an insert land at the very end. Offsets
        // count bytes and may split a euro sign or a CR LF, which the document has to take as it
        // comes.
        const qint64 offset = random.bounded(int(model.size() + 1));
        const QByteArray typed = QByteArray::number(i) + (i % 3 ? "\r\n" : "\xC3\xA9");
        QVERIFY(document.insert(offset, typed));
        model.insert(offset, typed);
        // The size already counts the bytes just typed. An insert of three bytes at the end
        // therefore skips the erase, which would otherwise reach past the text.
        if (i % 4 == 0 && offset + 5 <= model.size()) {
            QVERIFY(document.erase(offset, 5));
            model.remove(offset, 5);
        }
    }
}

void save(const TextDocument &document, const QByteArray &name)
{
    ScriptFile::writeChunks(name, document.chunks());
}

} // namespace

class TextSaveTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so no row finds a file left by another.
    void init() { m_dir.emplace(); }
    void cleanup() { m_dir.reset(); }

    void savesTheDocumentBytes_data();
    void savesTheDocumentBytes();
    void keepsLinks();
    void fullDiskKeepsOldFile();
    void killedSaveLeavesOldOrNewFile();

private:
    // Encoded to bytes because link, symlink and chmod take the name as a C string.
    QByteArray path(const char *name) const { return QFile::encodeName(m_dir->filePath(name)); }

    // Optional because QTemporaryDir makes its folder on construction and removes it on
    // destruction; emplace and reset tie both to one test.
    std::optional<QTemporaryDir> m_dir;
};

void TextSaveTest::savesTheDocumentBytes_data()
{
    QTest::addColumn<qint64>("pieceSize");
    QTest::addColumn<int>("edits");
    QTest::newRow("as loaded") << TextDocument::defaultPieceSize << 0;
    QTest::newRow("edited") << TextDocument::defaultPieceSize << 300;
    // More pieces than one vectored write takes.
    QTest::newRow("tiny pieces") << qint64(7) << 50;
}

void TextSaveTest::savesTheDocumentBytes()
{
    QFETCH(qint64, pieceSize);
    QFETCH(int, edits);
    QByteArray model = scriptText(64 * 1024);
    TextDocument document(pieceSize);
    QVERIFY(document.load(model));
    editScattered(document, model, edits);
    // Checked before saving, so that a wrong edit is not taken for a wrong save.
    QCOMPARE(document.text(), model);
    // The row with 7-byte pieces is the one that enters here: 1394 lines are 65518 bytes, and
    // divided by 7 that is about 9360 pieces.
    if (pieceSize < 100)
        QVERIFY(document.pieceCount() > 2048);

    const QByteArray name = path("script.txt");
    save(document, name);
    QVERIFY(contentOf(name) == model);
    // Over an existing longer file too.
    QVERIFY(document.erase(0, document.length() / 2));
    // Half the text is gone, so a tail of the old, longer file would show up in the next
    // comparison.
    model.remove(0, model.size() / 2);
    save(document, name);
    QVERIFY(contentOf(name) == model);
    // The script stands alone in its folder: neither save left a temporary file behind.
    QCOMPARE(entriesOf(QFile::encodeName(m_dir->path())), QByteArrayList{"script.txt"});
}

// A hard link makes the save write in place, a symbolic link is followed:
// both paths take the chunks.
void TextSaveTest::keepsLinks()
{
    const QByteArray target = path("target.txt");
    const QByteArray hard = path("hard.txt");
    const QByteArray symbolic = path("symbolic.txt");
    QByteArray model = scriptText(20000);
    TextDocument document(512);
    QVERIFY(document.load(model));
    save(document, target);
    QCOMPARE(::link(target.constData(), hard.constData()), 0);
    // A relative target is resolved from the link's own folder, so the bare name is enough.
    QCOMPARE(::symlink("target.txt", symbolic.constData()), 0);
    QCOMPARE(::chmod(target.constData(), 0640), 0);

    editScattered(document, model, 40);
    save(document, symbolic);
    // The hard link shares the target's inode. Had the save renamed a new file over the target,
    // this name would still show the old bytes.
    QVERIFY(contentOf(hard) == model);
    QVERIFY(contentOf(target) == model);
    QVERIFY(S_ISLNK(statusOf(symbolic).st_mode));
    // Two names, target and hard link; a symbolic link does not count.
    QCOMPARE(statusOf(target).st_nlink, nlink_t(2));
    QCOMPARE(statusOf(target).st_mode & 07777, mode_t(0640));
}

void TextSaveTest::fullDiskKeepsOldFile()
{
    Tmpfs disk("size=1m");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    const QByteArray name = disk.path() + "/script.txt";
    const QByteArray old = scriptText(300 * 1024);
    ScriptFile::write(name, old);
    const qulonglong freeBefore = disk.freeBlocks();

    // Edited into more than the disk holds, in many pieces.
    QByteArray model = scriptText(900 * 1024);
    TextDocument document(4096);
    QVERIFY(document.load(model));
    editScattered(document, model, 200);
    // 921576 bytes of script and 409600 of x come to about 1.33 million, above the disk's 1048576
    // even without the scattered edits.
    QVERIFY(document.insert(document.length() / 2, QByteArray(400 * 1024, 'x')));
    QCOMPARE(document.pieceCount() > 200, true);

    QVERIFY_THROWS_EXCEPTION(EWriteError, save(document, name));
    QVERIFY(contentOf(name) == old);
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});
    // Equal free blocks show that the failed save gave back its space, which a folder listing
    // alone cannot tell.
    QCOMPARE(disk.freeBlocks(), freeBefore);

    // Written in place (a second link), the reservation fails before the
    // first old byte changes.
    QCOMPARE(::link(name.constData(), (disk.path() + "/link.txt").constData()), 0);
    QVERIFY_THROWS_EXCEPTION(EWriteError, save(document, name));
    QVERIFY(contentOf(name) == old);
    QCOMPARE(disk.freeBlocks(), freeBefore);

    // What fits is saved.
    QVERIFY(document.erase(1000, document.length() - 2000));
    // The first and last 1000 bytes remain. The second link still exists, so the file is shortened
    // in place.
    save(document, name);
    QVERIFY(contentOf(name) == document.text());
}

void TextSaveTest::killedSaveLeavesOldOrNewFile()
{
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/script.txt";
    const QByteArray old = "print \"old\"\r\n";
    QByteArray model = scriptText(100 * 1024 * 1024);
    TextDocument document;
    QVERIFY(document.load(model));
    editScattered(document, model, 1000);
    // A flat copy taken before the fork, to compare the file with after each round.
    const QByteArray edited = document.text();

    ScriptFile::write(name, old);
    QElapsedTimer timer;
    timer.start();
    save(document, name);
    // At least 1, because the random delay below needs an upper bound above zero.
    const qint64 fullSave = qMax<qint64>(timer.elapsed(), 1);
    QVERIFY(contentOf(name) == edited);

    QRandomGenerator generator(QRandomGenerator::global()->generate());
    int oldSeen = 0;
    int newSeen = 0;
    for (int round = 0; round < 6; ++round) {
        ScriptFile::write(name, old);
        const pid_t pid = ::fork();
        // The child leaves through _exit on both paths. A normal return would run the rest of the
        // test twice and remove the parent's temporary folder.
        if (pid == 0) {
            try {
                save(document, name);
            } catch (const Exception &) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        const qint64 delay = generator.bounded(fullSave);
        QTest::qSleep(int(delay));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        // The child has been reaped by now, so nothing writes to the file any more. If it had
        // finished before the kill, the signal met a process not yet waited for and changed
        // nothing.
        const QByteArray content = contentOf(name);
        QVERIFY2(
            content == old || content == edited,
            qPrintable(QStringLiteral("after %1 ms: %2 bytes").arg(delay).arg(content.size())));
        ++(content == old ? oldSeen : newSeen);
        QCOMPARE(entriesOf(folder), QByteArrayList{"script.txt"});
    }
    // The tallies are reported and not checked, since where a kill lands depends on the machine's
    // speed.
    qInfo("a save of %lld pieces takes %lld ms; killed saves left the old file %d times, the new "
          "one %d times",
          document.pieceCount(), fullSave, oldSeen, newSeen);
}

QTEST_GUILESS_MAIN(TextSaveTest)

#include "TextSave_test.moc"
