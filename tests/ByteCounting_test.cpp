// Tests of the document's byte scans: the same texts, and random bytes, run
// through every scan path (AVX2, SSE2, plain), each compared with the
// reference model's answers, which walk the text byte by byte. A path that
// this processor or build lacks shows as skipped, or fails where every test
// must run. The random seed is printed, and ORVO_TEST_SEED sets it.
#include "Require.h"
#include "TextModel.h"

#include <editor/text/ByteCounting.h>

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using ByteCounting::Path;

namespace {

const char *nameOf(Path path)
{
    switch (path) {
    case Path::Plain:
        return "plain";
    case Path::Sse2:
        return "SSE2";
    case Path::Avx2:
        return "AVX2";
    }
    return "?";
}

constexpr Path everyPath[] = {Path::Plain, Path::Sse2, Path::Avx2};

std::vector<Path> availablePaths()
{
    std::vector<Path> paths;
    for (const Path path : everyPath) {
        if (ByteCounting::hasPath(path))
            paths.push_back(path);
    }
    return paths;
}

const uchar *dataOf(const QByteArray &text)
{
    return reinterpret_cast<const uchar *>(text.constData());
}

// The lines and UTF-16 positions worth asking about: all of them in a short
// text, the first and last few and a spread between in a long one.
std::vector<qint64> probes(qint64 count)
{
    std::vector<qint64> values;
    for (qint64 value = -1; value <= count + 1; ++value) {
        if (value < 40 || value > count - 40 || value % 97 == 0)
            values.push_back(value);
    }
    return values;
}

// Every answer of the scans on text, against the model; the first
// difference, or an empty text.
QByteArray differenceFromModel(const QByteArray &text)
{
    const ByteCounting::Counts counts = ByteCounting::count(text);
    const QList<qsizetype> ends = TextModel::breakEnds(text);
    if (counts.bytes != text.size())
        return "bytes";
    if (counts.breaks != ends.size())
        return "line breaks: " + QByteArray::number(counts.breaks) + " instead of " +
               QByteArray::number(ends.size());
    const qint64 units = TextModel::utf16Length(text);
    if (counts.utf16 != units)
        return "UTF-16 units: " + QByteArray::number(counts.utf16) + " instead of " +
               QByteArray::number(units);
    if (counts.plain != TextModel::isPlainAscii(text, 0, text.size()))
        return "plain ASCII";
    for (const qint64 line : probes(ends.size())) {
        if (line < 1)
            continue;
        const qint64 expected = line <= ends.size() ? ends[line - 1] : text.size();
        if (ByteCounting::breakEnd(dataOf(text), text.size(), line) != expected)
            return "end of line break " + QByteArray::number(line);
    }
    for (const qint64 position : probes(units)) {
        if (ByteCounting::offsetAfterUnits(dataOf(text), text.size(), position) !=
            TextModel::offsetOfUtf16(text, position))
            return "offset after " + QByteArray::number(position) + " units";
    }
    return {};
}

// The text and every suffix of it that starts in its first 40 bytes, so that
// each character falls on every place of a 16- and 32-byte block.
QByteArray differenceOfSuffixes(const QByteArray &text)
{
    for (qsizetype start = 0; start <= std::min<qsizetype>(text.size(), 40); ++start) {
        const QByteArray difference = differenceFromModel(text.mid(start));
        if (!difference.isEmpty())
            return "from byte " + QByteArray::number(start) + ": " + difference;
    }
    return {};
}

QByteArray randomText(QRandomGenerator &random)
{
    static const QByteArray tokens[] = {
        "a",        "plain text ", "\r",           "\n",       "\r\n",         QByteArray(1, '\0'),
        "\t",       "\x7F",        "\xE2\x82\xAC", "\xE2",     "\x82\xAC",     "\xF0\x9F\x98\x80",
        "\xF0\x9F", "\xC3\xA9",    "\xFF",         "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
    };
    QByteArray text;
    const int length = random.bounded(3000);
    const bool raw = random.bounded(4) == 0;
    while (text.size() < length) {
        if (raw)
            text += char(random.bounded(256));
        else if (random.bounded(3) == 0)
            text += QByteArray(random.bounded(70), 'x');
        else
            text += tokens[random.bounded(int(std::size(tokens)))];
    }
    return text;
}

} // namespace

class ByteCountingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { ByteCounting::forcePath(ByteCounting::bestPath()); }

    void paths();
    void texts_data();
    void texts();
    void randomBytes_data();
    void randomBytes();

private:
    // One seed for the run, so that every path scans the same random texts.
    quint32 m_seed = 0;
};

// Makes the row's path the one that scans; a path that this processor or
// build lacks skips the row, or fails it where every test must run.
#define USE_ROW_PATH(path)                                                                         \
    do {                                                                                           \
        ORVO_REQUIRE(ByteCounting::hasPath(path),                                                  \
                     QByteArray("this processor or build cannot scan with ") + nameOf(path));      \
        QVERIFY(ByteCounting::forcePath(path));                                                    \
    } while (false)

void ByteCountingTest::initTestCase()
{
    bool fromEnvironment = false;
    const quint32 seed = qgetenv("ORVO_TEST_SEED").toUInt(&fromEnvironment);
    m_seed = fromEnvironment ? seed : QRandomGenerator::global()->generate();
    qInfo("seed %u (set ORVO_TEST_SEED to repeat)", m_seed);
}

void ByteCountingTest::paths()
{
    // The plain path is always there, and the best one is one of them.
    QVERIFY(ByteCounting::hasPath(Path::Plain));
    QVERIFY(ByteCounting::hasPath(ByteCounting::bestPath()));
    QCOMPARE(ByteCounting::currentPath(), ByteCounting::bestPath());
    for (const Path path : everyPath) {
        const Path before = ByteCounting::currentPath();
        const bool forced = ByteCounting::forcePath(path);
        QCOMPARE(forced, ByteCounting::hasPath(path));
        QCOMPARE(ByteCounting::currentPath(), forced ? path : before);
    }
    QByteArray names;
    for (const Path path : availablePaths())
        names += QByteArray(" ") + nameOf(path);
    qInfo("scan paths on this processor:%s", names.constData());
}

void ByteCountingTest::texts_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QByteArray>("text");

    const auto addRows = [](const char *name, const QByteArray &text) {
        for (const Path path : everyPath)
            QTest::addRow("%s, %s", name, nameOf(path)) << path << text;
    };
    const QByteArray block(15, 'x');
    addRows("empty", QByteArray());
    addRows("short", QByteArray("a\r\nb"));
    addRows("plain lines", QByteArray("print \"x\" ~ 1\r\n").repeated(20));
    addRows("CR LF across block edges", (block + "\r\n").repeated(12));
    addRows("lone CRs and LFs", QByteArray("\r\r\n\n\rx\n\r").repeated(30));
    addRows("CR at the end", QByteArray(47, 'x') + "\r");
    addRows("3-byte sequences across block edges", (block + "\xE2\x82\xAC").repeated(12));
    addRows("4-byte sequences across block edges",
            (QByteArray(14, 'x') + "\xF0\x9F\x98\x80").repeated(12));
    addRows("sequences only", QByteArray("\xF0\x9F\x98\x80\xC3\xA9").repeated(40));
    addRows("sequence cut at the end", QByteArray(60, 'x') + "\xF0\x9F\x98");
    addRows("not UTF-8",
            QByteArray("\xFF\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80\x80\xBF").repeated(12));
    addRows("control characters", QByteArray(40, 'x') + '\t' + QByteArray(40, 'y'));
    addRows("zero byte", QByteArray(40, 'x') + '\0' + QByteArray(40, 'y'));
    addRows("DEL", QByteArray(70, 'x') + '\x7F');
    // Block counts are kept per byte lane; more than 255 blocks of breaks or
    // high bytes in a row would pass a lane's 8 bits.
    addRows("many breaks", QByteArray(20000, '\n'));
    addRows("many CR LFs", QByteArray("\r\n").repeated(10000));
    addRows("many high bytes", QByteArray("\xC3\xA9").repeated(10000));
    addRows("many invalid bytes", QByteArray(20000, '\xFF'));
}

void ByteCountingTest::texts()
{
    QFETCH(Path, path);
    QFETCH(QByteArray, text);
    USE_ROW_PATH(path);
    const QByteArray difference =
        text.size() > 1000 ? differenceFromModel(text) : differenceOfSuffixes(text);
    QVERIFY2(difference.isEmpty(), difference);
}

void ByteCountingTest::randomBytes_data()
{
    QTest::addColumn<Path>("path");
    for (const Path path : everyPath)
        QTest::newRow(nameOf(path)) << path;
}

void ByteCountingTest::randomBytes()
{
    QFETCH(Path, path);
    USE_ROW_PATH(path);
    QRandomGenerator random(m_seed);
    for (int round = 0; round < 150; ++round) {
        const QByteArray text = randomText(random);
        const QByteArray difference = differenceFromModel(text);
        QVERIFY2(difference.isEmpty(), "seed " + QByteArray::number(m_seed) + ", round " +
                                           QByteArray::number(round) + ": " + difference);
    }
}

QTEST_GUILESS_MAIN(ByteCountingTest)

#include "ByteCounting_test.moc"
