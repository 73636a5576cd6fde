// Tests of the byte-level script file on real files, folders, FIFOs, locks
// held by other processes, small tmpfs mounts and killed saves.
#include "FileSystemFixtures.h"
#include "Files.h"
#include "Require.h"
#include "TextModel.h"
#include <editor/text/ByteCounting.h>
#include <editor/text/TextDocument.h>
#include <errors/Errors.h>
#include <script/ScriptFile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Files;

namespace {

// Byte literals that may hold zero bytes.
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    // N counts the zero that ends every literal, so N - 1 leaves it out. Zero bytes inside the
    // text stay, where a construction from the bare pointer would stop at the first one.
    return QByteArray(text, N - 1);
}

// Turns the outcome of a call into one text, so that a single comparison checks both the type of
// the error and its message. An error of another type, or none, gives a text that matches no
// expected message.
template <typename Error, typename Call> QByteArray messageOf(Call call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.message();
    } catch (const Exception &other) {
        return "wrong kind of error: " + other.message();
    }
    return "no error";
}

// Here the message has no final period; the box that Run_test.cpp sees does have one.
QByteArray createMessage(const QByteArray &path, const char *description)
{
    return "Cannot create file \"" + path + "\". " + description;
}

QByteArray openMessage(const QByteArray &path, const char *description)
{
    return "Cannot open file \"" + path + "\". " + description;
}

// The rule of the load, byte by byte, to hold the fast version against.
QByteArray normaliseSlowly(const QByteArray &in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\n') {
            out += "\r\n";
        } else if (in[i] == '\r') {
            out += "\r\n";
            // A line feed right after the carriage return belongs to the same break and is passed
            // over. So "\r\r\n" gives two breaks, not three.
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Runs work in a forked child; 0 when it returned, 1 when it threw.
int exitStatusInChild(const std::function<void()> &work, bool asNobody = false)
{
    // The work runs in a child because it changes things that cannot be undone in the test
    // process, such as the user or a resource limit. Besides 0 and 1, the result is 3 when the
    // child could not become nobody, a code that the work itself passed to _exit(), or -1 when a
    // signal ended the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asNobody) {
            const passwd *nobody = ::getpwnam("nobody");
            // The groups go first and the user last, as after setuid() the process no longer has
            // the right to change the others.
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(3);
        }
        // The child must leave through _exit(). Returning would run the rest of the tests a second
        // time, and exit() would run the parent's exit handlers and flush its copied output
        // buffers.
        try {
            work();
        } catch (const Exception &) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Calls ScriptFile directly, without the editor, on real files in a folder made anew for every
// test. Saves are checked by the bytes, the inode, the mode and the list of names in the folder
// afterwards, so that a forgotten temporary file is noticed; failures are checked by the exact
// message. Conditions that would upset the test process are set up in a forked child.
class ScriptFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void normaliseLineBreaks_data();
    void normaliseLineBreaks();
    void normaliseMatchesByteRule();
    void loadNormalisesAndCounts_data();
    void loadNormalisesAndCounts();
    void fullPath_data();
    void fullPath();
    void trimmedDescription_data();
    void trimmedDescription();
    void systemErrorDescription();

    void roundTrip_data();
    void roundTrip();
    void emptyTextGivesEmptyFile();
    void loadReadsDevicesWithoutEnd();
    void tooLargeFileIsNotRead();

    void saveErrors();
    void loadErrors();
    void fifoNeitherBlocksNorIsUsed();
    void readOnlyFileIsRefused();
    void lockOfAnotherProcess_data();
    void lockOfAnotherProcess();

    void symbolicLinksStayLinks();
    void modeIsKept();
    void newFileFollowsUmask();
    void ownerIsKept();
    void extendedAttributesAreKept();
    void hardLinkedFileIsWrittenInPlace();
    void folderWithoutRoomForTemporaryFile();
    void fileSystemWithoutUnnamedFiles();
    void writeFailureKeepsOldFile_data();
    void writeFailureKeepsOldFile();

    void fullDiskKeepsOldFile();
    void readOnlyMountIsRefused();
    void killedSaveLeavesOldOrNewFile_data();
    void killedSaveLeavesOldOrNewFile();
    void leftoverOfKilledSave_data();
    void leftoverOfKilledSave();

    void timing();

private:
    // The name in the bytes that system calls take; the file need not exist.
    QByteArray path(const char *name) const { return QFile::encodeName(m_dir->filePath(name)); }

    // Replaced by init() before each test or data row, which deletes the folder of the one before.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ScriptFileTest::initTestCase()
{
    // The messages below hold the C library's English texts.
    std::setlocale(LC_MESSAGES, "C");
}

void ScriptFileTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The rule: a CR LF pair, a lone CR and a lone LF each become one CR LF, and every other byte
// stays as it is.
void ScriptFileTest::normaliseLineBreaks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no break") << bytes("abc") << bytes("abc");
    QTest::newRow("LF") << bytes("a\nb") << bytes("a\r\nb");
    QTest::newRow("CR LF") << bytes("a\r\nb") << bytes("a\r\nb");
    QTest::newRow("lone CR") << bytes("a\rb") << bytes("a\r\nb");
    QTest::newRow("final CR") << bytes("a\r") << bytes("a\r\n");
    QTest::newRow("final LF") << bytes("a\n") << bytes("a\r\n");
    QTest::newRow("final CR LF") << bytes("a\r\n") << bytes("a\r\n");
    QTest::newRow("only CR") << bytes("\r") << bytes("\r\n");
    QTest::newRow("only LF") << bytes("\n") << bytes("\r\n");
    // Only CR before LF makes a pair. The other way round they are two breaks.
    QTest::newRow("LF CR") << bytes("a\n\rb") << bytes("a\r\n\r\nb");
    // The first CR stands alone and the second pairs with the LF, so two breaks come out.
    QTest::newRow("CR CR LF") << bytes("a\r\r\nb") << bytes("a\r\n\r\nb");
    QTest::newRow("CR LF LF") << bytes("\r\n\n") << bytes("\r\n\r\n");
    QTest::newRow("CR LF CR") << bytes("\r\n\r") << bytes("\r\n\r\n");
    QTest::newRow("LF LF") << bytes("\n\n") << bytes("\r\n\r\n");
    QTest::newRow("only CR LF") << bytes("x\r\n\r\ny\r\n") << bytes("x\r\n\r\ny\r\n");
    QTest::newRow("zero bytes") << bytes("\0a\n\0\r\0") << bytes("\0a\r\n\0\r\n\0");
    // The zero byte parts the CR from the LF, so each is a break of its own. Code that treated the
    // text as a C string would stop here.
    QTest::newRow("zero byte between CR and LF") << bytes("\r\0\n") << bytes("\r\n\0\r\n");
    // 0x81 and 0xE0 lead double-byte characters in Shift JIS; UTF-8 has no such rule.
    QTest::newRow("high bytes") << bytes("\x81\n\xE0\r\xFF") << bytes("\x81\r\n\xE0\r\n\xFF");
    // The mark is kept as ordinary text; the load does not strip it.
    QTest::newRow("byte-order mark") << bytes("\xEF\xBB\xBF\n") << bytes("\xEF\xBB\xBF\r\n");
}

void ScriptFileTest::normaliseLineBreaks()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(ScriptFile::normaliseLineBreaks(input), expected);
}

// Compares the real function with the slow rule above on 200 random texts. The fixed seed gives
// the same texts in every run, so a failure can be repeated.
void ScriptFileTest::normaliseMatchesByteRule()
{
    // Dense mixes of breaks, and long runs between them, exercise the search.
    QRandomGenerator generator(12345);
    for (int round = 0; round < 200; ++round) {
        const char alphabet[] = {'\r', '\n', '\0', 'a'};
        // The first hundred rounds stay below 64 bytes and the rest below 4096. The length can be
        // 0, so the empty text may occur as well.
        QByteArray input(generator.bounded(round < 100 ? 64 : 4096), Qt::Uninitialized);
        // In odd rounds every byte comes from the alphabet, so about half of them are breaks. In
        // even rounds only about 4 of 200 do, which leaves long runs of 'b' between them.
        const int spread = round % 2 ? 4 : 200;
        for (char &byte : input) {
            const int pick = generator.bounded(spread);
            byte = pick < 4 ? alphabet[pick] : 'b';
        }
        const QByteArray result = ScriptFile::normaliseLineBreaks(input);
        QVERIFY2(result == normaliseSlowly(input), input.toHex().constData());
    }
}

// The load reads in chunks, so the hard cases are breaks and characters that a chunk boundary cuts
// in two. The rows put each of them on such a boundary, besides texts that are all breaks or a
// random mix.
void ScriptFileTest::loadNormalisesAndCounts_data()
{
    QTest::addColumn<ByteCounting::Path>("counting");
    QTest::addColumn<QByteArray>("countingName");
    QTest::addColumn<QByteArray>("content");

    // Each text is read with every way the document has of counting bytes.
    const auto addRows = [](const char *name, const QByteArray &content) {
        using ByteCounting::Path;
        for (const auto &[path, pathName] :
             {std::pair{Path::Plain, "the plain scan"}, std::pair{Path::Sse2, "SSE2"},
              std::pair{Path::Avx2, "AVX2"}})
            QTest::addRow("%s, %s", name, pathName) << path << QByteArray(pathName) << content;
    };
    // Chunk boundaries fall at every multiple of the chunk size.
    const qsizetype chunk = ScriptFile::loadChunkSize;
    // Puts the first "before" bytes of atBoundary at the end of the first chunk and the rest at
    // the start of the second. With "\r\n" and 1, the CR is the last byte of one chunk and the LF
    // the first of the next.
    const auto around = [chunk](const QByteArray &atBoundary, qsizetype before) {
        return QByteArray(chunk - before, 'a') + atBoundary + QByteArray(100, 'b');
    };
    addRows("empty file", QByteArray());
    addRows("final CR", bytes("a\r"));
    addRows("only a CR", bytes("\r"));
    // No further chunk follows, so the CR held back to see whether an LF comes must still be
    // written out as a full break.
    addRows("final CR at a chunk's end", QByteArray(chunk - 1, 'a') + '\r');
    addRows("final CR after a chunk", QByteArray(chunk, 'a') + '\r');
    addRows("final CR LF across chunks", QByteArray(chunk - 1, 'a') + "\r\n");
    addRows("CR at a chunk's end, LF after", around("\r\n", 1));
    addRows("CR at a chunk's end, no LF after", around("\rx", 1));
    // The byte after the boundary is a CR, not an LF, so the first CR is a break of its own and
    // the second still has to find its LF.
    addRows("CR at a chunk's end, CR after", around("\r\r\n", 1));
    addRows("LF starting a chunk", around("\n", 0));
    addRows("CR LF starting a chunk", around("\r\n", 0));
    addRows("CR LF ending a chunk", around("\r\nx", 2));
    addRows("LF CR across chunks", around("\n\r", 1));
    // One byte of the character lies before the boundary and two after it; it must still be
    // counted as one character.
    addRows("three-byte character across chunks", around("\xE2\x82\xAC", 1));
    addRows("four-byte character across chunks", around("\xF0\x9F\x98\x80", 2));
    // The character lacks its third byte, so bytes of an invalid sequence are spread over both
    // chunks.
    addRows("cut character across chunks", around("\xE2\x82x\n", 1));
    addRows("invalid bytes across chunks", around("\xF0\x9F\xFF\xC0\xAF\r", 2));
    // The first part is one chunk and 101 bytes long and needs no change. The lone LF after it is
    // the first byte that makes the output differ from the input.
    addRows("lone LF after a long CR LF start", around("\r\n", 1) + "\n" + around("\n", 0));
    addRows("LF lines", QByteArray("line of text\n").repeated(40000));
    addRows("CR lines", QByteArray("line of text\r").repeated(40000));
    addRows("CR LF lines", QByteArray("line of text\r\n").repeated(40000));
    // Each byte grows to two, so the result is twice as long as the input: the largest growth the
    // load can meet.
    addRows("only LF", QByteArray(3 * chunk + 5, '\n'));
    addRows("only CR", QByteArray(3 * chunk + 5, '\r'));
    QByteArray mixed(5 * chunk + 11, Qt::Uninitialized);
    QRandomGenerator generator(2024);
    const char alphabet[] = {'\r', '\n', '\0', '\xC3', '\xA9', '\xF0', 'x'};
    for (char &byte : mixed)
        byte = generator.bounded(4) == 0 ? alphabet[generator.bounded(7)] : 'y';
    addRows("random breaks, bytes and characters", mixed);
}

void ScriptFileTest::loadNormalisesAndCounts()
{
    QFETCH(ByteCounting::Path, counting);
    QFETCH(QByteArray, countingName);
    QFETCH(QByteArray, content);
    ORVO_REQUIRE(ByteCounting::hasPath(counting),
                 "this processor or build cannot count bytes with " + countingName);
    // The choice holds for the whole process, so the guard below must put the best way back even
    // when a check leaves the function early.
    QVERIFY(ByteCounting::forcePath(counting));
    const auto restore = qScopeGuard([] { ByteCounting::forcePath(ByteCounting::bestPath()); });
    const QByteArray name = path("script.txt");
    put(name, content);
    // The expected text comes from the slow rule, so it does not depend on chunks or on the way of
    // counting.
    const QByteArray expected = normaliseSlowly(content);
    LoadedText text = ScriptFile::readText(name);
    QVERIFY(text.bytes() == expected);
    // The pieces counted as the chunks came are those of the whole text.
    const LoadedText whole{QByteArray(expected)};
    // Where the text is divided into pieces must not depend on where the chunks ended, so both the
    // lengths and the counts have to agree with those of a text taken in whole.
    QCOMPARE(text.pieces().size(), whole.pieces().size());
    for (size_t i = 0; i < whole.pieces().size(); ++i) {
        QCOMPARE(text.pieces()[i].length, whole.pieces()[i].length);
        QVERIFY(text.pieces()[i].counts == whole.pieces()[i].counts);
    }
    TextDocument document;
    // The text is moved into the document, so its pieces had to be compared before this.
    QVERIFY(document.load(std::move(text)));
    QCOMPARE(document.checkInvariants(), QByteArray());
    QVERIFY(document.text() == expected);
    // TextModel works the numbers out from the plain bytes, apart from the counts that the
    // document kept while loading.
    QCOMPARE(document.lineCount(), TextModel::lineCount(expected));
    QCOMPARE(document.utf16Length(), TextModel::utf16Length(expected));
}

void ScriptFileTest::fullPath_data()
{
    // <cwd> and <up> stand for the working folder and its parent.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("absolute") << QByteArray("/a/b.txt") << QByteArray("/a/b.txt");
    QTest::newRow("dot and dot-dot") << QByteArray("/a/./b/../c") << QByteArray("/a/c");
    QTest::newRow("above the root") << QByteArray("/../a") << QByteArray("/a");
    QTest::newRow("root") << QByteArray("/") << QByteArray("/");
    QTest::newRow("root's parent") << QByteArray("/..") << QByteArray("/");
    QTest::newRow("double slashes") << QByteArray("//a//b") << QByteArray("/a/b");
    // The final slash stays, as it marks the name as a folder; saveErrors() relies on this for "Is
    // a directory".
    QTest::newRow("final slash") << QByteArray("/a/b/") << QByteArray("/a/b/");
    QTest::newRow("relative") << QByteArray("x.txt") << QByteArray("<cwd>/x.txt");
    QTest::newRow("dot first") << QByteArray("./x.txt") << QByteArray("<cwd>/x.txt");
    QTest::newRow("dot") << QByteArray(".") << QByteArray("<cwd>");
    // The name cancels itself out and leaves the working folder, without a slash at its end.
    QTest::newRow("gone again") << QByteArray("a/..") << QByteArray("<cwd>");
    QTest::newRow("parent") << QByteArray("../x.txt") << QByteArray("<up>/x.txt");
    QTest::newRow("down and up") << QByteArray("sub/../../x") << QByteArray("<up>/x");
    // The path is worked out from the text alone; none of its parts need exist.
    QTest::newRow("not on disk") << QByteArray("no/such/x") << QByteArray("<cwd>/no/such/x");
    QTest::newRow("not UTF-8") << QByteArray("\xFF\xFE.txt") << QByteArray("<cwd>/\xFF\xFE.txt");
}

void ScriptFileTest::fullPath()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);

    QVERIFY(QDir(m_dir->path()).mkpath("up/cwd"));
    // The system reports the working folder with symbolic links resolved, so the expected path
    // must be resolved as well, in case the temporary folder is reached through a link.
    const QByteArray up = QFile::encodeName(QDir(m_dir->filePath("up")).canonicalPath());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->filePath("up/cwd")));
    const QByteArray result = ScriptFile::fullPath(name);
    // Put back before the check, since a failing one returns at once and would leave the process
    // in a folder that is about to be deleted.
    QDir::setCurrent(before);

    expected.replace("<cwd>", up + "/cwd").replace("<up>", up);
    QCOMPARE(result, expected);
}

// Spaces, periods and control bytes are taken off the end, in any mixture, until another byte is
// met. The caller can then put its own punctuation after the text.
void ScriptFileTest::trimmedDescription_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("Permission denied") << QByteArray("Permission denied");
    QTest::newRow("period") << QByteArray("Access is denied.") << QByteArray("Access is denied");
    QTest::newRow("Windows style") << QByteArray("The system cannot find the file specified.\r\n")
                                   << QByteArray("The system cannot find the file specified");
    // Everything after the "x" goes, the zero byte and 0x1F included.
    QTest::newRow("mixed tail") << bytes("x. .\t\0\x1F ") << QByteArray("x");
    QTest::newRow("inner periods stay") << QByteArray("a.b. c") << QByteArray("a.b. c");
    // 0x7F lies above the range of control bytes that are removed.
    QTest::newRow("DEL is no control here") << QByteArray("x\x7F") << QByteArray("x\x7F");
    // The last byte, 0xA4, is negative where char is signed. A plain comparison with the space
    // would take it for a control byte and cut the character in two.
    QTest::newRow("UTF-8 stays") << QByteArray("Zugriff verweigert \xC3\xA4")
                                 << QByteArray("Zugriff verweigert \xC3\xA4");
    QTest::newRow("nothing left") << QByteArray(" ... \n") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void ScriptFileTest::trimmedDescription()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(ScriptFile::trimmedDescription(text), expected);
}

void ScriptFileTest::systemErrorDescription()
{
    QCOMPARE(ScriptFile::systemErrorDescription(ENOENT), QByteArray("No such file or directory"));
    QCOMPARE(ScriptFile::systemErrorDescription(EACCES), QByteArray("Permission denied"));
    QCOMPARE(ScriptFile::systemErrorDescription(987654), QByteArray("Unknown error 987654"));
    // Covers the numbers that Linux uses, which end at 133, and some beyond them. Trimming a
    // description again must change nothing.
    for (int number = 0; number < 140; ++number) {
        const QByteArray text = ScriptFile::systemErrorDescription(number);
        QVERIFY(!text.isEmpty());
        QCOMPARE(ScriptFile::trimmedDescription(text), text);
    }
}

// Saving and plain reading must not touch a byte. Line breaks are normalised in another step, so
// here even lone CR and LF come back as they were.
void ScriptFileTest::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");

    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += char(byte);

    QTest::newRow("one line") << QByteArray("print 1");
    QTest::newRow("CR LF lines") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone LF and CR are not rewritten") << QByteArray("a\nb\rc\n\r");
    QTest::newRow("zero bytes") << bytes("\0a\0\0b\0");
    QTest::newRow("every byte value") << everyByte;
    QTest::newRow("invalid UTF-8") << QByteArray("\xC3\x28 \xE2\x82 \xF0\x9F\x98 \xFF \xC0\xAF");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFprint");
    QTest::newRow("line and paragraph separators")
        << QByteArray("a\xE2\x80\xA8"
                      "b\xE2\x80\xA9\xC2\xA0\xEF\xBF\xBC");
    QTest::newRow("long line") << QByteArray(3 * 1024 * 1024 + 7, 'x');
    QTest::newRow("random") << randomBytes(5 * 1024 * 1024 + 3);
}

void ScriptFileTest::roundTrip()
{
    QFETCH(QByteArray, text);
    const QByteArray name = path("script.txt");
    // Longer than the shortest texts, such as the 7 bytes of "print 1", so a save that did not cut
    // the file would show old bytes at the end.
    put(name, "an older, longer text that the save must not leave behind in any byte");

    ScriptFile::write(name, text);
    QVERIFY(contentOf(name) == text);
    QVERIFY(ScriptFile::read(name) == text);
    // The script is alone in its folder, so no temporary file stayed behind.
    QCOMPARE(entriesOf(QFile::encodeName(m_dir->path())), QByteArrayList{"script.txt"});
}

void ScriptFileTest::emptyTextGivesEmptyFile()
{
    const QByteArray existing = path("existing.txt");
    put(existing, "text");
    ScriptFile::write(existing, {});
    QCOMPARE(QFileInfo(QFile::decodeName(existing)).size(), 0);

    const QByteArray created = path("created.txt");
    ScriptFile::write(created, {});
    // QFileInfo gives size 0 for a missing file too, so the size alone would not prove that the
    // file was created.
    QVERIFY(QFileInfo::exists(QFile::decodeName(created)));
    QCOMPARE(QFileInfo(QFile::decodeName(created)).size(), 0);
    QCOMPARE(ScriptFile::read(created), QByteArray());
}

// /dev/zero reports a size of 0 but gives bytes for as long as it is read. The read must go by the
// reported size; one that waited for the end would not return.
void ScriptFileTest::loadReadsDevicesWithoutEnd()
{
    QCOMPARE(ScriptFile::read("/dev/zero"), QByteArray());
    QCOMPARE(ScriptFile::read("/dev/null"), QByteArray());
}

void ScriptFileTest::tooLargeFileIsNotRead()
{
    const QByteArray name = path("huge.txt");
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    // One byte over the limit, so the refusal is tested at its exact edge.
    QCOMPARE(::ftruncate(fd, ScriptFile::maxTextLength + 1), 0); // sparse: takes no space
    ::close(fd);

    QElapsedTimer timer;
    timer.start();
    // The file opens well but is too long for the memo, so the error is of another kind than for a
    // failed open.
    QCOMPARE(messageOf<EInvalidOperation>([&] { ScriptFile::read(name); }),
             QByteArray("Text exceeds memo capacity"));
    qInfo("refusing a 2 GiB file took %lld ms", timer.elapsed());
}

void ScriptFileTest::saveErrors()
{
    const QByteArray root = QFile::encodeName(m_dir->path());
    // An empty name stays empty in the message; it is not completed with the working folder.
    QCOMPARE(messageOf<EFCreateError>([] { ScriptFile::write("", "x"); }),
             QByteArray("Cannot create file \"\". No such file or directory"));

    const QByteArray missing = root + "/missing/x.txt";
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(missing, "x"); }),
             createMessage(missing, "No such file or directory"));

    // A relative name shows in full, as the working folder makes it.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The name shows in its short form: "missing/./../missing/x.txt" becomes "missing/x.txt" below
    // the working folder.
    const QByteArray relative =
        messageOf<EFCreateError>([] { ScriptFile::write("missing/./../missing/x.txt", "x"); });
    QDir::setCurrent(before);
    QCOMPARE(relative, createMessage(QFile::encodeName(QDir(m_dir->path()).canonicalPath()) +
                                         "/missing/x.txt",
                                     "No such file or directory"));

    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    // "gone/" does not exist, but its final slash already says folder, so it gets the same message
    // as the folder that does.
    for (const QByteArray &folder : {root + "/folder", root + "/folder/", root + "/gone/"})
        QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(folder, "x"); }),
                 createMessage(folder, "Is a directory"));

    const QByteArray plain = root + "/plain.txt";
    put(plain, "plain");
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(plain + "/x.txt", "x"); }),
             createMessage(plain + "/x.txt", "Not a directory"));

    // A save that replaced its target by a new file would put an ordinary file in place of the
    // device when run as root, so anything but a regular file is refused.
    QCOMPARE(messageOf<EFCreateError>([] { ScriptFile::write("/dev/null", "x"); }),
             createMessage("/dev/null", "Invalid argument"));
    // System calls take a name only up to its first zero byte, so without this refusal the text
    // would be saved to another file, "a". The message shows the whole name, zero byte included.
    QCOMPARE(
        messageOf<EFCreateError>([&] { ScriptFile::write(bytes("a\0b"), "x"); }),
        createMessage(QFile::encodeName(QDir::currentPath()) + bytes("/a\0b"), "Invalid argument"));

    // Two links that point at each other. Following them must end with an error and not go round
    // for ever.
    const QByteArray loop = root + "/loop";
    QCOMPARE(::symlink("loop2", loop.constData()), 0);
    QCOMPARE(::symlink("loop", (root + "/loop2").constData()), 0);
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(loop, "x"); }),
             createMessage(loop, "Too many levels of symbolic links"));
    QCOMPARE(contentOf(plain), QByteArray("plain"));
}

void ScriptFileTest::loadErrors()
{
    const QByteArray root = QFile::encodeName(m_dir->path());
    QCOMPARE(messageOf<EFOpenError>([] { ScriptFile::read(""); }),
             QByteArray("Cannot open file \"\". No such file or directory"));
    const QByteArray missing = root + "/missing.txt";
    QCOMPARE(messageOf<EFOpenError>([&] { ScriptFile::read(missing); }),
             openMessage(missing, "No such file or directory"));
    QCOMPARE(messageOf<EFOpenError>([&] { ScriptFile::read(root); }),
             openMessage(root, "Is a directory"));

    // A socket cannot be opened as a file at all.
    const QByteArray socketName = root + "/socket";
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Copies at most what the field holds and always ends it with a zero.
    qstrncpy(address.sun_path, socketName.constData(), sizeof address.sun_path);
    QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(messageOf<EFOpenError>([&] { ScriptFile::read(socketName); }),
             openMessage(socketName, "No such device or address"));
    ::close(socketFd);
}

void ScriptFileTest::fifoNeitherBlocksNorIsUsed()
{
    // Without a writer or reader on the other end, any blocking call would hang here.
    const QByteArray fifo = path("fifo");
    // A pipe with a name: opening one the plain way waits until another process opens the other
    // end.
    QCOMPARE(::mkfifo(fifo.constData(), 0666), 0);
    QCOMPARE(messageOf<EFOpenError>([&] { ScriptFile::read(fifo); }),
             openMessage(fifo, "Illegal seek"));
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(fifo, "x"); }),
             createMessage(fifo, "Invalid argument"));
    // The failed save must not have put a regular file in its place.
    QVERIFY(S_ISFIFO(statusOf(fifo).st_mode));
}

void ScriptFileTest::readOnlyFileIsRefused()
{
    // Also as root, whom the kernel would let write.
    const QByteArray name = path("readonly.txt");
    put(name, "keep me");
    QCOMPARE(::chmod(name.constData(), 0444), 0);
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(name, "changed"); }),
             createMessage(name, "Permission denied"));
    QCOMPARE(contentOf(name), QByteArray("keep me"));
    // The save must not lift the write protection in passing, not even for a moment that ends in
    // an error.
    QCOMPARE(statusOf(name).st_mode & 07777, mode_t(0444));
    QCOMPARE(ScriptFile::read(name), QByteArray("keep me"));
}

// A load gets along with another process that reads but not with one that writes; a save gets
// along with neither. A refused call reports the lock at once and does not wait for it.
void ScriptFileTest::lockOfAnotherProcess_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QByteArray>("expectedError");

    const QByteArray busy = "Resource temporarily unavailable";
    QTest::newRow("load, other reads") << int(LOCK_SH) << false << QByteArray();
    QTest::newRow("load, other writes") << int(LOCK_EX) << false << busy;
    QTest::newRow("save, other reads") << int(LOCK_SH) << true << busy;
    QTest::newRow("save, other writes") << int(LOCK_EX) << true << busy;
}

void ScriptFileTest::lockOfAnotherProcess()
{
    QFETCH(int, operation);
    QFETCH(bool, save);
    QFETCH(QByteArray, expectedError);

    const QByteArray name = path("locked.txt");
    put(name, "old");
    // The lock must belong to another process, and the check after this makes sure that it is held
    // before the file is used.
    LockHolder holder(name, operation);
    QVERIFY(holder.isLocked());
    if (save) {
        QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(name, "new"); }),
                 createMessage(name, expectedError.constData()));
        QCOMPARE(contentOf(name), QByteArray("old"));
    } else if (expectedError.isEmpty()) {
        QCOMPARE(ScriptFile::read(name), QByteArray("old"));
    } else {
        QCOMPARE(messageOf<EFOpenError>([&] { ScriptFile::read(name); }),
                 openMessage(name, expectedError.constData()));
    }
}

void ScriptFileTest::symbolicLinksStayLinks()
{
    QDir root(m_dir->path());
    QVERIFY(root.mkdir("real") && root.mkdir("links"));
    const QByteArray target = path("real/target.txt");
    const QByteArray link = path("links/link.txt");
    const QByteArray chain = path("chain.txt");
    put(target, "old");
    // A relative target counts from the folder of the link, not from the working folder:
    // "../real/target.txt" seen from "links" is "real/target.txt".
    QCOMPARE(::symlink("../real/target.txt", link.constData()), 0);
    QCOMPARE(::symlink(link.constData(), chain.constData()), 0);

    ScriptFile::write(chain, "through two links");
    QVERIFY(S_ISLNK(statusOf(link).st_mode));
    QVERIFY(S_ISLNK(statusOf(chain).st_mode));
    QCOMPARE(contentOf(target), QByteArray("through two links"));
    // Neither the folder of the target nor that of the link keeps a temporary file.
    QCOMPARE(entriesOf(path("real")), QByteArrayList{"target.txt"});
    QCOMPARE(entriesOf(path("links")), QByteArrayList{"link.txt"});

    // A link whose target is missing creates it, as opening through it would.
    const QByteArray dangling = path("links/dangling.txt");
    QCOMPARE(::symlink("../real/created.txt", dangling.constData()), 0);
    ScriptFile::write(dangling, "created");
    QVERIFY(S_ISLNK(statusOf(dangling).st_mode));
    QCOMPARE(contentOf(path("real/created.txt")), QByteArray("created"));

    const QByteArray toFolder = path("folder-link");
    QCOMPARE(::symlink("real", toFolder.constData()), 0);
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(toFolder, "x"); }),
             createMessage(toFolder, "Is a directory"));
}

void ScriptFileTest::modeIsKept()
{
    const QByteArray name = path("mode.txt");
    // Each mode lets the owner write, as a file without that right is refused. 0666 would lose
    // bits to a usual umask of 022, so the save has to set the mode itself and not rely on
    // creating the file with it.
    for (const mode_t mode : {0600, 0640, 0751, 0666, 0604}) {
        put(name, "old");
        QCOMPARE(::chmod(name.constData(), mode), 0);
        ScriptFile::write(name, "new");
        QCOMPARE(statusOf(name).st_mode & 07777, mode);
        QCOMPARE(contentOf(name), QByteArray("new"));
    }
}

void ScriptFileTest::newFileFollowsUmask()
{
    for (const mode_t mask : {022, 027, 0}) {
        // The mask belongs to the whole process, so it is put back before any check can return.
        // The three masks must give modes 0644, 0640 and 0666.
        const mode_t before = ::umask(mask);
        const QByteArray name = path("new.txt");
        ScriptFile::write(name, "x");
        ::umask(before);
        QCOMPARE(statusOf(name).st_mode & 07777, 0666 & ~mask);
        // The next round needs a file that does not exist; an existing one would keep its mode.
        QCOMPARE(::unlink(name.constData()), 0);
    }
}

void ScriptFileTest::ownerIsKept()
{
    ORVO_REQUIRE(::geteuid() == 0, "only root can give a file to another user");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QByteArray name = path("owned.txt");
    put(name, "old");
    // The save runs as root, and a file that root creates belongs to root. Replacing the script
    // must therefore hand the new file to the old owner and group.
    QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QCOMPARE(::chmod(name.constData(), 0640), 0);

    ScriptFile::write(name, "new");
    const struct stat status = statusOf(name);
    QCOMPARE(status.st_uid, nobody->pw_uid);
    QCOMPARE(status.st_gid, nobody->pw_gid);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(contentOf(name), QByteArray("new"));
}

void ScriptFileTest::extendedAttributesAreKept()
{
    const QByteArray name = path("tagged.txt");
    put(name, "old");
    // The macro evaluates the call first and the reason only after it failed, so errno still holds
    // the error of this call.
    ORVO_REQUIRE(::setxattr(name.constData(), "user.orvo.test", "kept", 4, 0) == 0,
                 "the temporary folder's file system takes no user attributes: " +
                     QByteArray(std::strerror(errno)));
    ScriptFile::write(name, "new");
    // Filled with zeros and longer than the 4 bytes stored, so the value can be read as a C
    // string.
    char value[16] = {};
    QCOMPARE(::getxattr(name.constData(), "user.orvo.test", value, sizeof value), ssize_t(4));
    QCOMPARE(QByteArray(value), QByteArray("kept"));
}

// Giving the name a new file would leave the second name with the old text. A file with several
// links is therefore rewritten itself, and both the inode and the link count must stay.
void ScriptFileTest::hardLinkedFileIsWrittenInPlace()
{
    const QByteArray name = path("one.txt");
    const QByteArray other = path("two.txt");
    put(name, "the old text, longer than the new one");
    QCOMPARE(::link(name.constData(), other.constData()), 0);
    const ino_t inode = statusOf(name).st_ino;

    // A shorter, a longer and an empty text in turn: each must leave the file at exactly its own
    // length, with no rest of the one before.
    for (const QByteArray &text : {QByteArray("short"), QByteArray(100000, 'L'), QByteArray()}) {
        ScriptFile::write(name, text);
        QCOMPARE(statusOf(name).st_ino, inode);
        QCOMPARE(statusOf(name).st_nlink, nlink_t(2));
        QVERIFY(contentOf(name) == text);
        QVERIFY(contentOf(other) == text);
    }
    QCOMPARE(entriesOf(QFile::encodeName(m_dir->path())), (QByteArrayList{"one.txt", "two.txt"}));
}

void ScriptFileTest::folderWithoutRoomForTemporaryFile()
{
    // A user may write the file but not create files in its folder.
    const bool root = ::geteuid() == 0;
    QVERIFY(QDir(m_dir->path()).mkdir("shut"));
    const QByteArray name = path("shut/script.txt");
    put(name, "old content");
    // Folder permissions do not hold root back, so as root the save runs as nobody. That user
    // needs to own the file and to pass through the temporary folder, which QTemporaryDir opens to
    // its owner only.
    if (root) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
    }
    // Names in the folder can be looked up but not added, removed or replaced, so the save can
    // only write into the file itself; the unchanged inode below proves it.
    QCOMPARE(::chmod(path("shut").constData(), 0555), 0);
    const ino_t inode = statusOf(name).st_ino;

    const QByteArray text = "new content\r\n";
    QCOMPARE(exitStatusInChild([&] { ScriptFile::write(name, text); }, root), 0);
    QCOMPARE(contentOf(name), text);
    QCOMPARE(statusOf(name).st_ino, inode);
    QCOMPARE(entriesOf(path("shut")), QByteArrayList{"script.txt"});

    // A new file cannot be made there at all.
    const QByteArray newName = path("shut/new.txt");
    QCOMPARE(exitStatusInChild(
                 [&] {
                     // A failed check in the child would not reach the parent's test result, so a
                     // wrong message is thrown instead and arrives as exit status 1.
                     const QByteArray message =
                         messageOf<EFCreateError>([&] { ScriptFile::write(newName, "x"); });
                     if (message != createMessage(newName, "Permission denied"))
                         throw Exception(message);
                 },
                 root),
             0);
    // The folder must be writable again, or its contents could not be deleted along with the
    // temporary folder.
    QCOMPARE(::chmod(path("shut").constData(), 0755), 0);
}

void ScriptFileTest::fileSystemWithoutUnnamedFiles()
{
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/script.txt";
    put(name, "old");
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    const QByteArray newName = folder + "/new.txt";

    // The refusal is set up in the child, so it ends with the child and later tests are not
    // affected. Status 2 tells a refusal that could not be set up from a save that failed.
    QCOMPARE(exitStatusInChild([&] {
                 if (!refuseUnnamedTemporaryFiles())
                     ::_exit(2);
                 ScriptFile::write(name, "new");
                 // An existing and a new file are both saved this way, and neither may leave a
                 // temporary name behind.
                 ScriptFile::write(newName, "created");
             }),
             0);
    QCOMPARE(contentOf(name), QByteArray("new"));
    QCOMPARE(statusOf(name).st_mode & 07777, mode_t(0640));
    QCOMPARE(contentOf(newName), QByteArray("created"));
    QCOMPARE(entriesOf(folder), (QByteArrayList{"new.txt", "script.txt"}));
}

// The three ways a save can write: to a temporary file without a name, to one with a name, and
// straight into a file that has a second link.
void ScriptFileTest::writeFailureKeepsOldFile_data()
{
    QTest::addColumn<bool>("unnamedRefused");
    QTest::addColumn<bool>("hardLinked");

    QTest::newRow("unnamed temporary file") << false << false;
    QTest::newRow("named temporary file") << true << false;
    QTest::newRow("in place") << false << true;
}

void ScriptFileTest::writeFailureKeepsOldFile()
{
    // A file size limit makes writing fail part-way, as a full disk does, without root.
    QFETCH(bool, unnamedRefused);
    QFETCH(bool, hardLinked);

    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/script.txt";
    const QByteArray old = randomBytes(300 * 1024);
    put(name, old);
    QByteArrayList entries{"script.txt"};
    if (hardLinked) {
        QCOMPARE(::link(name.constData(), (folder + "/link.txt").constData()), 0);
        // Put in front because the list of the folder's entries is compared in order of name.
        entries.prepend("link.txt");
    }
    const QByteArray tooLarge = randomBytes(2 * 1024 * 1024);

    QCOMPARE(exitStatusInChild([&] {
                 if (unnamedRefused && !refuseUnnamedTemporaryFiles())
                     ::_exit(2);
                 // The limit of 1 MiB lies between the old text of 300 KiB and the new one of 2
                 // MiB, so the old file fits and the new text does not.
                 const rlimit limit = {1024 * 1024, 1024 * 1024};
                 ::signal(SIGXFSZ, SIG_IGN);
                 if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                     ::_exit(3);
                 // SIGXFSZ, which would end the process by default, is ignored above, so going
                 // over the limit shows as a failed write. The exit codes tell the causes apart: 2
                 // and 3 for the setting up, 4 for a wrong message.
                 const QByteArray message =
                     messageOf<EWriteError>([&] { ScriptFile::write(name, tooLarge); });
                 ::_exit(message == "Stream write error" ? 0 : 4);
             }),
             0);
    QVERIFY(contentOf(name) == old);
    QCOMPARE(entriesOf(folder), entries);
}

void ScriptFileTest::fullDiskKeepsOldFile()
{
    Tmpfs disk("size=1m");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    const QByteArray name = disk.path() + "/script.txt";
    const QByteArray old = randomBytes(300 * 1024);
    ScriptFile::write(name, old);
    // Compared after the failures, as a temporary file that was deleted but still open, or space
    // reserved and not given back, would not show in the list of names.
    const qulonglong freeBefore = disk.freeBlocks();
    const QByteArray tooLarge = randomBytes(2 * 1024 * 1024);

    QCOMPARE(messageOf<EWriteError>([&] { ScriptFile::write(name, tooLarge); }),
             QByteArray("Stream write error"));
    QVERIFY(contentOf(name) == old);
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});
    QCOMPARE(disk.freeBlocks(), freeBefore);

    // A new file that does not fit leaves nothing.
    QCOMPARE(messageOf<EWriteError>([&] { ScriptFile::write(disk.path() + "/new.txt", tooLarge); }),
             QByteArray("Stream write error"));
    QCOMPARE(entriesOf(disk.path()), QByteArrayList{"script.txt"});

    // Written in place, the reservation fails before the first old byte changes.
    QCOMPARE(::link(name.constData(), (disk.path() + "/link.txt").constData()), 0);
    // The second link makes this save go into the old file itself, so there is no untouched copy
    // to fall back on. Its length has to stay as well.
    QCOMPARE(messageOf<EWriteError>([&] { ScriptFile::write(name, tooLarge); }),
             QByteArray("Stream write error"));
    QVERIFY(contentOf(name) == old);
    QCOMPARE(QFileInfo(QFile::decodeName(name)).size(), old.size());
    QCOMPARE(disk.freeBlocks(), freeBefore);

    // The disk is not left stuck: what fits is saved.
    ScriptFile::write(name, "fits");
    QCOMPARE(contentOf(name), QByteArray("fits"));
}

void ScriptFileTest::readOnlyMountIsRefused()
{
    Tmpfs disk("size=1m");
    ORVO_REQUIRE(disk.isMounted(), disk.whyNotMounted());
    const QByteArray name = disk.path() + "/script.txt";
    ScriptFile::write(name, "old");
    // Done after the first save, which needs a writable disk. From here on a load must still work
    // while every save is refused.
    QVERIFY(disk.makeReadOnly());

    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(name, "new"); }),
             createMessage(name, "Read-only file system"));
    QCOMPARE(contentOf(name), QByteArray("old"));
    const QByteArray newName = disk.path() + "/new.txt";
    QCOMPARE(messageOf<EFCreateError>([&] { ScriptFile::write(newName, "new"); }),
             createMessage(newName, "Read-only file system"));
    QCOMPARE(ScriptFile::read(name), QByteArray("old"));
}

void ScriptFileTest::killedSaveLeavesOldOrNewFile_data()
{
    QTest::addColumn<bool>("unnamedRefused");

    QTest::newRow("unnamed temporary file") << false;
    QTest::newRow("named temporary file") << true;
}

// Starts a large save in a child, kills it at a random moment and looks at what is left. The
// script must hold either the whole old text or the whole new one, whatever the moment.
void ScriptFileTest::killedSaveLeavesOldOrNewFile()
{
    QFETCH(bool, unnamedRefused);
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/script.txt";
    const QByteArray old = "print \"old\"\r\n";
    // One random block repeated 200 times makes a text long enough to be interrupted, without the
    // time to generate all of it.
    const QByteArray block = randomBytes(1024 * 1024);
    QByteArray large;
    large.reserve(200 * block.size());
    for (int i = 0; i < 200; ++i)
        large += block;

    // One whole save first, to learn how long one takes here.
    ScriptFile::write(name, old);
    QElapsedTimer timer;
    timer.start();
    const auto save = [&] {
        // Each child has to set this up for itself, as the parent is left unchanged.
        if (unnamedRefused && !refuseUnnamedTemporaryFiles())
            ::_exit(2);
        ScriptFile::write(name, large);
    };
    QCOMPARE(exitStatusInChild(save), 0);
    // At least 1, because the random delay below is drawn from 0 up to but not including this
    // number.
    const qint64 fullSave = qMax<qint64>(timer.elapsed(), 1);
    QVERIFY(contentOf(name) == large);

    // Seeded differently in each run, so that over time the kills fall at many different moments.
    QRandomGenerator generator(QRandomGenerator::global()->generate());
    int oldSeen = 0;
    int newSeen = 0;
    for (int round = 0; round < 6; ++round) {
        ScriptFile::write(name, old);
        // Forked here and not through exitStatusInChild(), which waits for the child to end; this
        // one has to be killed while it works.
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                save();
            } catch (const Exception &) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        const qint64 delay = generator.bounded(fullSave);
        QTest::qSleep(int(delay));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        const QByteArray content = contentOf(name);
        // A mixture, a cut text or a missing file matches neither and fails, and the message gives
        // the delay and the length found.
        QVERIFY2(
            content == old || content == large,
            qPrintable(QStringLiteral("after %1 ms: %2 bytes").arg(delay).arg(content.size())));
        // Counted only for the report below. No share is demanded, since it depends on chance and
        // on the speed of the disk.
        ++(content == old ? oldSeen : newSeen);
        // Killed after its temporary file got its name, a save leaves that
        // file behind; the next save of the script removes it.
        const QByteArrayList entries = entriesOf(folder);
        QVERIFY2(entries == QByteArrayList{"script.txt"} ||
                     entries == (QByteArrayList{".script.txt.orvo-save", "script.txt"}),
                 entries.join(' ').constData());
        ScriptFile::write(name, old);
        QCOMPARE(entriesOf(folder), QByteArrayList{"script.txt"});
    }
    qInfo("a 200 MB save takes %lld ms; killed saves left the old file %d times, the new one %d "
          "times",
          fullSave, oldSeen, newSeen);
}

// Only the first row is clearly a leftover. Each of the others could be something a user or
// another program put there, so it has to stay.
void ScriptFileTest::leftoverOfKilledSave_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<bool>("removed");

    QTest::newRow("this user's file") << QByteArray("file") << true;
    QTest::newRow("another user's file") << QByteArray("foreign") << false;
    QTest::newRow("file with a second link") << QByteArray("linked") << false;
    QTest::newRow("symbolic link") << QByteArray("symlink") << false;
    QTest::newRow("folder") << QByteArray("folder") << false;
}

// A file under the name that a save gives its temporary file is removed by
// the next save of that script only when it can be nothing but the leftover
// of a killed save; the save succeeds either way.
void ScriptFileTest::leftoverOfKilledSave()
{
    QFETCH(QByteArray, kind);
    QFETCH(bool, removed);
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/script.txt";
    const QByteArray leftover = folder + "/.script.txt.orvo-save";
    put(name, "old");
    QByteArrayList kept{"script.txt"};
    if (kind == "symlink") {
        // The link points at the script itself, so a save that wrote through the leftover name
        // would write to the script.
        QCOMPARE(::symlink("script.txt", leftover.constData()), 0);
    } else if (kind == "folder") {
        QCOMPARE(::mkdir(leftover.constData(), 0700), 0);
    } else {
        put(leftover, "half a save");
    }
    if (kind == "linked") {
        // The second name stays in any case; with two links the file may be in use elsewhere, so
        // the first name stays too.
        QCOMPARE(::link(leftover.constData(), (folder + "/other.txt").constData()), 0);
        kept << "other.txt";
    }
    if (kind == "foreign") {
        // Only this row needs root; the others run for any user.
        ORVO_REQUIRE(::geteuid() == 0, "giving a file to another user needs root");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(::chown(leftover.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    ScriptFile::write(name, "new");
    QCOMPARE(contentOf(name), QByteArray("new"));
    if (!removed)
        kept << ".script.txt.orvo-save";
    // The names were added in no fixed order, while the folder's list comes sorted, with the
    // leading dot before the letters.
    std::sort(kept.begin(), kept.end());
    QCOMPARE(entriesOf(folder), kept);
}

// Checks that a text of about 100 MiB survives a load and a save, and prints the times. No time is
// demanded, so a slow machine does not fail.
void ScriptFileTest::timing()
{
    const QByteArray name = path("large.txt");
    QByteArray text;
    text.reserve(100 * 1024 * 1024);
    const QByteArray line = "    if count > 10 then print \"a line of a script\" end\n";
    while (text.size() + line.size() <= 100 * 1024 * 1024)
        text += line;
    put(name, text);

    QElapsedTimer timer;
    timer.start();
    const QByteArray loaded = ScriptFile::normaliseLineBreaks(ScriptFile::read(name));
    const qint64 readTime = timer.elapsed();
    // Each line ends in a lone LF and gains one CR, so the loaded text is longer by the number of
    // line feeds.
    QCOMPARE(loaded.size(), text.size() + text.count('\n'));

    timer.restart();
    ScriptFile::write(name, text);
    const qint64 writeTime = timer.elapsed();
    QVERIFY(contentOf(name) == text);
    qInfo("100 MB: read and normalise %lld ms, save %lld ms (for information only)", readTime,
          writeTime);
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(ScriptFileTest)

#include "ScriptFile_test.moc"
