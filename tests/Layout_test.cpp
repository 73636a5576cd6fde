// Tests of the layout layer without a view: the wrap map's rows with
// fixed-width metrics (the wrapping rules by table, long lines in segments,
// edits and width changes against a wrap from scratch), the tab rule against
// what Qt's text layout draws, and the decoding of a row's bytes.
#include "FollowDocument.h"
#include "ReferenceWrap.h"

#include <editor/layout/RowText.h>
#include <editor/layout/TextMetrics.h>
#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

#include <vector>

using Starts = QList<qint64>;

namespace {

template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// Every character, placeholder and shaped character 10 wide; tab stops
// every 80.
const qreal advance = 10;

Starts toList(const std::vector<qint64> &starts)
{
    return Starts(starts.begin(), starts.end());
}

// What holds of a map without measuring it: its own sums and rules, and the
// rows of its measured stretches those of a wrap from scratch.
QByteArray checked(const WrapMap &map, const TextDocument &document)
{
    return ReferenceWrap::check(map, document.text());
}

// What must hold of any map at any time: the above, the same rows as a wrap
// from scratch once all is measured, and rows and offsets that lead to each
// other.
QByteArray mapProblem(WrapMap &map, const TextDocument &document)
{
    const QByteArray invariants = checked(map, document);
    if (!invariants.isEmpty())
        return invariants;
    const std::vector<qint64> starts = map.rowStarts();
    const std::vector<qint64> scratch = ReferenceWrap::rowStarts(map, document.text());
    if (starts != scratch)
        return "rows differ from a wrap from scratch";
    if (map.rowCount() != qint64(starts.size()))
        return "row count";
    // Every row of a small text, a sample of a large one.
    const qint64 step = std::max<qint64>(1, qint64(starts.size()) / 60);
    for (qint64 row = 0; row < qint64(starts.size()); row += step) {
        const WrapMap::Row r = map.row(row);
        const qint64 next = row + 1 < qint64(starts.size()) ? starts[row + 1] : document.length();
        if (r.start != starts[row] || r.next != next || r.end < r.start || r.end > r.next)
            return "row " + QByteArray::number(row);
        const bool endsInRow = r.end < r.next || row + 1 == qint64(starts.size());
        if (map.rowOf(r.start) != row || (endsInRow && map.rowOf(r.end) != row))
            return "row of the offsets of row " + QByteArray::number(row);
    }
    return {};
}

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void wraps_data();
    void wraps();
    void rowEnds();
    void followsOnlyTheChangesItIsHanded();
    void longLineInSegments();
    void editInLongLineKeepsTheRestMeasured();
    void breakJoinsLinesWithoutForcedRows();
    void estimatesUntilMeasured();
    void randomEditsAndWidths_data();
    void randomEditsAndWidths();
    void tabAdvanceMatchesTextLayout();
    void rowText_data();
    void rowText();
    void everyControlCharacterIsAPlaceholder();
};

void LayoutTest::wraps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<Starts>("starts");

    QTest::newRow("empty") << QByteArray() << 100.0 << Starts{0};
    QTest::newRow("fits") << bytes("abc def") << 70.0 << Starts{0};
    QTest::newRow("word boundary") << bytes("aaa bbb ccc") << 70.0 << Starts{0, 8};
    QTest::newRow("overlong word breaks anywhere")
        << bytes("abcdefghij") << 40.0 << Starts{0, 4, 8};
    QTest::newRow("word after a blank, then broken")
        << bytes("ab cdefghij") << 40.0 << Starts{0, 3, 7};
    QTest::newRow("trailing blanks hang") << bytes("abc    ") << 30.0 << Starts{0};
    QTest::newRow("blanks hang before a wrap") << bytes("abc   d") << 30.0 << Starts{0, 6};
    QTest::newRow("row of one character wider than the width")
        << bytes("ab") << 5.0 << Starts{0, 1};
    // A tab at x = 80 goes to the next stop, 160, not nowhere.
    QTest::newRow("tab at a stop") << bytes("abcdefgh\tz") << 165.0 << Starts{0, 9};
    QTest::newRow("tab before the stop") << bytes("abcdefg\tz") << 165.0 << Starts{0};
    // The second row starts at "yy": its tab reaches 80 from there.
    QTest::newRow("tab stops count from the row start")
        << bytes("xxxxxxxxx yy\tz") << 100.0 << Starts{0, 10};
    QTest::newRow("tab hangs like a blank") << bytes("abcdefghij\tb") << 100.0 << Starts{0, 11};
    QTest::newRow("CR LF at a row edge") << bytes("abcd\r\nefgh") << 40.0 << Starts{0, 6};
    QTest::newRow("CR LF after a wrap") << bytes("abcde\r\nf") << 40.0 << Starts{0, 4, 7};
    QTest::newRow("lone CR and LF") << bytes("a\rb\nc\n") << 100.0 << Starts{0, 2, 4, 6};
    QTest::newRow("CR LF at the end") << bytes("a\r\n") << 100.0 << Starts{0, 3};
    QTest::newRow("placeholder byte") << bytes("ab\xFF"
                                               "cd")
                                      << 30.0 << Starts{0, 3};
    QTest::newRow("truncated sequence") << bytes("ab\xE2\x82"
                                                 "cd")
                                        << 30.0 << Starts{0, 3};
    QTest::newRow("NUL") << bytes("ab\0cd") << 30.0 << Starts{0, 3};
    QTest::newRow("surrogate pair") << bytes("ab\xF0\x9F\x98\x80"
                                             "cd")
                                    << 20.0 << Starts{0, 2, 7};
    // e + U+0301 is 20 wide and never split.
    QTest::newRow("combining mark stays with its base") << bytes("abce\xCC\x81"
                                                                 "f")
                                                        << 30.0 << Starts{0, 3};
    QTest::newRow("combining mark in the narrowest rows") << bytes("abce\xCC\x81"
                                                                   "f")
                                                          << 10.0 << Starts{0, 1, 2, 3, 6};
    QTest::newRow("ideographic space is a break") << bytes("ab\xE3\x80\x80"
                                                           "cd")
                                                  << 30.0 << Starts{0, 5};
    QTest::newRow("no-break space is none") << bytes("ab\xC2\xA0"
                                                     "cd")
                                            << 30.0 << Starts{0, 4};
    QTest::newRow("line separator is a placeholder, not a break") << bytes("ab\xE2\x80\xA8"
                                                                           "cd")
                                                                  << 30.0 << Starts{0, 5};
}

void LayoutTest::wraps()
{
    QFETCH(QByteArray, text);
    QFETCH(qreal, width);
    QFETCH(Starts, starts);

    TextDocument document;
    document.load(text);
    WrapMap map(document, TextMetrics::fixed(advance), width);
    FollowDocument follow(document, map);
    QCOMPARE(toList(map.rowStarts()), starts);
    QCOMPARE(map.rowCount(), qint64(starts.size()));
    QVERIFY(map.isExact());
    QCOMPARE(mapProblem(map, document), QByteArray());

    // The same text typed in byte by byte from an empty document.
    TextDocument typed;
    WrapMap typedMap(typed, TextMetrics::fixed(advance), width);
    FollowDocument followTyped(typed, typedMap);
    for (qsizetype i = 0; i < text.size(); ++i)
        typed.insert(i, text.mid(i, 1));
    QCOMPARE(toList(typedMap.rowStarts()), starts);
    QCOMPARE(checked(typedMap, typed), QByteArray());
}

void LayoutTest::rowEnds()
{
    TextDocument document;
    document.load(bytes("abcdef\r\ngh\rij\n\nk"));
    WrapMap map(document, TextMetrics::fixed(advance), 40);
    FollowDocument follow(document, map);
    struct Expected
    {
        qint64 start, end, next;
    };
    const Expected rows[] = {{0, 4, 4},    {4, 6, 8},    {8, 10, 11},
                             {11, 13, 14}, {14, 14, 15}, {15, 16, 16}};
    map.measureAround(0, 0, 10);
    QCOMPARE(map.rowCount(), qint64(std::size(rows)));
    for (qint64 row = 0; row < qint64(std::size(rows)); ++row) {
        const WrapMap::Row r = map.row(row);
        QCOMPARE(r.start, rows[row].start);
        QCOMPARE(r.end, rows[row].end);
        QCOMPARE(r.next, rows[row].next);
    }
    // Clamped to the rows there are.
    QCOMPARE(map.row(-5).start, 0);
    QCOMPARE(map.row(100).start, 15);
    // The offset of a line break, and between its CR and LF, is its row's.
    QCOMPARE(map.rowOf(6), 1);
    QCOMPARE(map.rowOf(7), 1);
    QCOMPARE(map.rowOf(8), 2);
    QCOMPARE(map.rowOf(4), 1);
}

void LayoutTest::followsOnlyTheChangesItIsHanded()
{
    // The owner decides when the map learns of a change: until it is handed
    // over, the map still describes the text before it.
    TextDocument document;
    document.load(bytes("abc def\nghi"));
    WrapMap map(document, TextMetrics::fixed(advance), 40);
    std::vector<TextDocument::Change> changes;
    const int id = document.addChangeListener(
        [&](const TextDocument::Change &change) { changes.push_back(change); });
    QCOMPARE(toList(map.rowStarts()), (Starts{0, 4, 8}));

    QVERIFY(document.insert(8, "\r\n"));
    QCOMPARE(changes.size(), size_t(1));
    QCOMPARE(map.rowCount(), 3);
    QVERIFY(!map.checkInvariants().isEmpty());
    map.applyChange(changes.back());
    QCOMPARE(toList(map.rowStarts()), (Starts{0, 4, 8, 10}));
    QCOMPARE(mapProblem(map, document), QByteArray());
    document.removeChangeListener(id);
}

void LayoutTest::longLineInSegments()
{
    QByteArray line;
    while (line.size() < 200 * 1024)
        line += "word \xC3\xA9t\xC3\xA9 ";
    TextDocument document;
    document.load("short\r\n" + line + "\r\nafter\r\n");
    WrapMap map(document, TextMetrics::fixed(advance), 800);
    FollowDocument follow(document, map);
    const std::vector<qint64> stretches = map.stretchStarts();
    QVERIFY(stretches.size() >= 3);
    for (size_t i = 1; i < stretches.size(); ++i)
        QVERIFY(stretches[i] - stretches[i - 1] <= WrapMap::segmentSize * 3 / 2);
    // Each segment cut starts a row of its own.
    const std::vector<qint64> starts = map.rowStarts();
    for (qint64 cut : stretches)
        QVERIFY(std::binary_search(starts.begin(), starts.end(), cut));
    QCOMPARE(mapProblem(map, document), QByteArray());
}

void LayoutTest::editInLongLineKeepsTheRestMeasured()
{
    // Words of random lengths, so that rows after an edit fall into step
    // with the old ones again as prose does.
    QRandomGenerator random(7);
    QByteArray line;
    while (line.size() < 300 * 1024)
        line += QByteArray(int(random.bounded(1, 12)), char('a' + random.bounded(26))) + ' ';
    TextDocument document;
    document.load(line);
    WrapMap map(document, TextMetrics::fixed(advance), 800);
    FollowDocument follow(document, map);
    QVERIFY(!map.isExact());
    while (!map.measureSome(0, 100)) {
    }
    const qint64 rows = map.rowCount();
    const qint64 middle = line.size() / 2;
    const qsizetype stretchCount = qsizetype(map.stretchStarts().size());

    // Each edit in the middle measures its own stretch at once, walking a
    // few rows around it only, and the other stretches stay measured.
    auto edit = [&](auto change) {
        const qint64 walked = map.bytesMeasured();
        change();
        QVERIFY(map.isExact());
        QVERIFY2(map.bytesMeasured() - walked < WrapMap::segmentSize / 4,
                 qPrintable(QString::number(map.bytesMeasured() - walked)));
        QCOMPARE(checked(map, document), QByteArray());
    };
    edit([&] { document.insert(middle, "x", TextDocument::EditKind::Typing); });
    QCOMPARE(qsizetype(map.stretchStarts().size()), stretchCount);
    // Blanks let the words around them move to the row before.
    edit([&] { document.insert(middle + 1, "  a b c d e f ", TextDocument::EditKind::Typing); });
    edit([&] { document.erase(middle, 15); });
    QCOMPARE(map.rowCount(), rows);
    QCOMPARE(toList(map.rowStarts()), toList(ReferenceWrap::rowStarts(map, document.text())));

    // An edit at a segment cut joins the segments around it.
    const qint64 cut = map.stretchStarts()[3];
    document.insert(cut, "\xE2\x82\xAC");
    document.erase(cut - 1, 2);
    QCOMPARE(checked(map, document), QByteArray());
    QCOMPARE(toList(map.rowStarts()), toList(ReferenceWrap::rowStarts(map, document.text())));
}

void LayoutTest::breakJoinsLinesWithoutForcedRows()
{
    // A long line cut in segments that becomes short must lose its cuts, or
    // a row would break in the middle of a normal line.
    const QByteArray line(100 * 1024, 'a');
    TextDocument document;
    document.load(line + "\n" + "tail");
    WrapMap map(document, TextMetrics::fixed(advance), 1e9);
    FollowDocument follow(document, map);
    QVERIFY(map.stretchStarts().size() >= 2);
    document.erase(10, line.size() - 20);
    QCOMPARE(checked(map, document), QByteArray());
    QCOMPARE(toList(map.rowStarts()), (Starts{0, 21}));
    // Deleting the line break joins two short lines into one row.
    document.erase(20, 1);
    QCOMPARE(toList(map.rowStarts()), (Starts{0}));
    QCOMPARE(mapProblem(map, document), QByteArray());
}

void LayoutTest::estimatesUntilMeasured()
{
    QByteArray text;
    for (int i = 0; i < 100000; ++i)
        text += "line of text " + QByteArray::number(i) + "\r\n";
    TextDocument document;
    document.load(text);
    WrapMap map(document, TextMetrics::fixed(advance), 1000);
    FollowDocument follow(document, map);
    QVERIFY(!map.isExact());
    // Short lines are estimated at one row each, so that the count is right
    // before anything is measured.
    QCOMPARE(map.rowCount(), document.lineCount());
    map.measureAround(text.size() / 2, 50, 50);
    const qint64 row = map.rowOf(text.size() / 2);
    QCOMPARE(map.row(row + 40).start, document.lineStart(document.lineOf(text.size() / 2) + 40));
    map.setWidth(50);
    QVERIFY(!map.isExact());
    QVERIFY(map.rowCount() > document.lineCount());
    QVERIFY(map.rowCount() <= text.size() + 1);
    QCOMPARE(checked(map, document), QByteArray());
    while (!map.measureSome(text.size(), 50)) {
    }
    QCOMPARE(mapProblem(map, document), QByteArray());
}

void LayoutTest::randomEditsAndWidths_data()
{
    QTest::addColumn<qint64>("segment");
    QTest::addColumn<quint32>("seed");
    for (const qint64 segment : {8, 13, 40, 200})
        QTest::addRow("segment %lld", segment) << segment << quint32(segment);
}

void LayoutTest::randomEditsAndWidths()
{
    QFETCH(qint64, segment);
    QFETCH(quint32, seed);
    static const QByteArray pieces[] = {
        "a",
        "word ",
        "\r\n",
        "\r",
        "\n",
        QByteArray(1, '\0'),
        "\t",
        "  ",
        "\xE2\x82\xAC",
        "\xE2",
        "\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xFF",
        "e\xCC\x81",
        "\xCC\x81\xCC\x81",
        "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
        "\xE3\x80\x80",
        "longerwordwithoutblanks",
    };
    QRandomGenerator random(seed);
    TextDocument document;
    WrapMap map(document, TextMetrics::fixed(advance), 100, segment);
    FollowDocument follow(document, map);
    QCOMPARE(map.segment(), segment);
    for (int step = 0; step < 800; ++step) {
        const quint32 operation = random.bounded(12);
        const qint64 length = document.length();
        if (operation < 5) {
            QByteArray inserted;
            const int count = int(random.bounded(1, 8));
            for (int i = 0; i < count; ++i)
                inserted += pieces[random.bounded(int(std::size(pieces)))];
            // Now and then a line several segments long.
            if (random.bounded(20) == 0)
                inserted =
                    inserted.repeated(int(random.bounded(1, 5) * segment / inserted.size()) + 1);
            document.insert(random.bounded(length + 1), inserted, TextDocument::EditKind::Typing);
        } else if (operation < 8) {
            const qint64 offset = random.bounded(length + 1);
            const qint64 most = random.bounded(30) == 0 || length > 2000 ? length : 12;
            document.erase(offset, random.bounded(std::min(most, length - offset) + 1));
        } else if (operation == 8) {
            document.undo();
        } else if (operation == 9) {
            document.redo();
        } else if (operation == 10) {
            map.setWidth(qreal(random.bounded(1, 30)) * advance);
        } else {
            map.measureSome(random.bounded(length + 1), 1);
        }
        const QByteArray problem = mapProblem(map, document);
        if (!problem.isEmpty())
            QFAIL(qPrintable("step " + QByteArray::number(step) + ": " + problem));
    }
}

void LayoutTest::tabAdvanceMatchesTextLayout()
{
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const TextMetrics metrics(font);
    QVERIFY(metrics.tabStopDistance() > 0);
    QVERIFY(metrics.rowHeight() > 0);
    QTextOption option;
    option.setTabStopDistance(metrics.tabStopDistance());
    option.setWrapMode(QTextOption::NoWrap);
    for (const QString &before :
         {QString(), QStringLiteral("a"), QStringLiteral("abcdefg"), QStringLiteral("abcdefgh"),
          QStringLiteral("W\tii"), QStringLiteral("abcdefghijklmnopq")}) {
        const QString text = before + QLatin1Char('\t') + QLatin1Char('x');
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const qreal tabAt = line.cursorToX(int(before.size()));
        const qreal afterTab = line.cursorToX(int(before.size()) + 1);
        QVERIFY2(qAbs(tabAt + metrics.tabAdvance(tabAt) - afterTab) < 0.5,
                 qPrintable(QStringLiteral("%1: tab from %2 to %3, rule says %4")
                                .arg(before)
                                .arg(tabAt)
                                .arg(afterTab)
                                .arg(tabAt + metrics.tabAdvance(tabAt))));
    }
}

void LayoutTest::rowText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("positionOfByte");
    QTest::addColumn<QList<int>>("placeholders");

    const QString box{QChar(placeholderCharacter)};
    QTest::newRow("ASCII") << bytes("ab") << QStringLiteral("ab") << QList<int>{0, 1, 2}
                           << QList<int>{};
    QTest::newRow("NUL") << bytes("a\0b") << QStringLiteral("a") + box + QStringLiteral("b")
                         << QList<int>{0, 1, 2, 3} << QList<int>{1};
    QTest::newRow("bytes that are no text, one box each")
        << bytes("\xFF\xC0\x80\xED\xA0\x80") << QString(box.repeated(6))
        << QList<int>{0, 1, 2, 3, 4, 5, 6} << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("truncated sequence") << bytes("\xE2\x82x") << box + box + QStringLiteral("x")
                                        << QList<int>{0, 1, 2, 3} << QList<int>{0, 1};
    QTest::newRow("line separator") << bytes("a\xE2\x80\xA8") << QStringLiteral("a") + box
                                    << QList<int>{0, 1, 1, 1, 2} << QList<int>{1};
    QTest::newRow("byte order mark")
        << bytes("\xEF\xBB\xBF") << box << QList<int>{0, 0, 0, 1} << QList<int>{0};
    QTest::newRow("valid multibyte") << bytes("\xC3\xA9\xE2\x82\xAC") << QStringLiteral("é€")
                                     << QList<int>{0, 0, 1, 1, 1, 2} << QList<int>{};
    QTest::newRow("surrogate pair") << bytes("\xF0\x9F\x98\x80!") << QStringLiteral("😀!")
                                    << QList<int>{0, 0, 0, 0, 2, 3} << QList<int>{};
    QTest::newRow("tab is text") << bytes("\t") << QStringLiteral("\t") << QList<int>{0, 1}
                                 << QList<int>{};
    QTest::newRow("escape") << bytes("a\x1B[m") << QStringLiteral("a") + box + QStringLiteral("[m")
                            << QList<int>{0, 1, 2, 3, 4} << QList<int>{1};
    QTest::newRow("form feed and vertical tab")
        << bytes("\x0C\x0B") << box + box << QList<int>{0, 1, 2} << QList<int>{0, 1};
    QTest::newRow("DEL") << bytes("x\x7F") << QStringLiteral("x") + box << QList<int>{0, 1, 2}
                         << QList<int>{1};
    QTest::newRow("C1 next line") << bytes("\xC2\x85x") << box + QStringLiteral("x")
                                  << QList<int>{0, 0, 1, 2} << QList<int>{0};
    QTest::newRow("no-break space after C1 is text")
        << bytes("\xC2\x9F\xC2\xA0") << box + QStringLiteral(u"\u00A0") << QList<int>{0, 0, 1, 1, 2}
        << QList<int>{0};
    QTest::newRow("line break at the end is not drawn")
        << bytes("ab\r\n") << QStringLiteral("ab") << QList<int>{0, 1, 2, 2, 2} << QList<int>{};
}

void LayoutTest::rowText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QList<int>, positionOfByte);
    QFETCH(QList<int>, placeholders);

    const RowText row = RowText::decode(bytes);
    QCOMPARE(row.text, text);
    QCOMPARE(QList<int>(row.positionOfByte.begin(), row.positionOfByte.end()), positionOfByte);
    QCOMPARE(QList<int>(row.placeholders.begin(), row.placeholders.end()), placeholders);
    QCOMPARE(row.byteOfPosition.size(), size_t(row.text.size()) + 1);
    // Each position leads to its character's first byte, which leads back.
    for (int position = 0; position < row.text.size(); ++position) {
        const int byte = row.byteOfPosition[position];
        const int back = row.positionOfByte[byte];
        QVERIFY(back == position || (back == position - 1 && row.text[back].isHighSurrogate()));
    }
}

// Every control character is a marked placeholder, so that no byte of a
// script is drawn as nothing: C0 but tab, LF and CR, DEL and C1. The rule is
// written out here from the code charts, not taken from the code.
void LayoutTest::everyControlCharacterIsAPlaceholder()
{
    for (char32_t c = 0; c <= 0xFF; ++c) {
        const bool control =
            (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7F && c <= 0x9F);
        const QByteArray character = QString::fromUcs4(&c, 1).toUtf8();
        const RowText row = RowText::decode("x" + character + "y");
        const std::vector<int> expected = control ? std::vector<int>{1} : std::vector<int>{};
        QVERIFY2(row.placeholders == expected, qPrintable(QString::number(uint(c), 16)));
        QCOMPARE(isShownAsPlaceholder(c), control);
    }
}

QTEST_MAIN(LayoutTest)
#include "Layout_test.moc"
