// Tests of the layout layer without a view: the wrap map's rows with
// fixed-width metrics (the wrapping rules by table, long lines in segments,
// edits and width changes against a wrap from scratch), the wrap from scratch
// itself against the same table, the tab rule against what Qt's text layout
// draws, and the decoding of a row's bytes.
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
#include <QTextBoundaryFinder>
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

std::vector<qint64> scratch(const WrapMap &map, const TextDocument &document)
{
    return ReferenceWrap::rowStarts(document.text(), advance, map.width());
}

// What holds of a map without measuring it: its own sums and rules, and the
// rows of its measured stretches those of a wrap from scratch.
QByteArray checked(const WrapMap &map, const TextDocument &document)
{
    return ReferenceWrap::check(map, document.text(), advance);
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
    const std::vector<qint64> expected = scratch(map, document);
    if (starts != expected) {
        // Whether the history or the rule is at fault.
        TextDocument freshDocument;
        freshDocument.load(document.text());
        WrapMap fresh(freshDocument, map.metrics(), map.width(), map.segment());
        return "rows differ from a wrap from scratch " +
               ReferenceWrap::difference(starts, expected) +
               (fresh.rowStarts() == expected ? " (a fresh map of the same bytes agrees with it)"
                                              : " (a fresh map of the same bytes too)");
    }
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

// The positions 0 < k < size where Qt's boundary finder of the type has a
// boundary in the string.
QList<int> boundaries(QTextBoundaryFinder::BoundaryType type, const QString &s)
{
    QTextBoundaryFinder finder(type, s);
    QList<int> result;
    for (int k = 1; k < s.size(); ++k) {
        finder.setPosition(k);
        if (finder.isAtBoundary())
            result.append(k);
    }
    return result;
}

QList<int> range(int from, int to)
{
    QList<int> result;
    for (int k = from; k < to; ++k)
        result.append(k);
    return result;
}

// Pieces of text for random edits: every kind of character the rule treats
// on its own, whole and cut in the middle.
const QByteArray editPieces[] = {
    "a",
    "word ",
    "\r\n",
    "\r",
    "\n",
    QByteArray(1, '\0'),
    "\x01",
    "\x7F",
    "\xC2\x85",
    "\t",
    "  ",
    "\xE2\x82\xAC",
    "\xE2",
    "\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xFF",
    "\xED\xA0\x80",
    "e\xCC\x81",
    "\xCC\x81\xCC\x81",
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
    // Thai words without spaces, Devanagari with a virama, ideographs with
    // full-width punctuation.
    "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
    "\xE0\xB9\x80\xE0\xB8\x82\xE0\xB8\xB5\xE0\xB8\xA2\xE0\xB8\x99",
    "\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF",
    "\xE0\xA4\x95\xE0\xA5\x8D",
    "\xE6\xBC\xA2\xE5\xAD\x97",
    "\xEF\xBC\x8C",
    "\xE3\x80\x80",
    // A family joined by ZWJs, a lone joiner, regional indicators alone and in
    // pairs, a skin tone.
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
    "\xE2\x80\x8D",
    "\xF0\x9F\x87\xA9",
    "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
    "longerwordwithoutblanks",
};

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void wraps_data();
    void wraps();
    void referenceWraps_data();
    void referenceWraps();
    void rowEnds();
    void followsOnlyTheChangesItIsHanded();
    void longLineInSegments();
    void editInLongLineKeepsTheRestMeasured();
    void breakJoinsLinesWithoutForcedRows();
    void estimatesUntilMeasured();
    void randomEditsAndWidths_data();
    void randomEditsAndWidths();
    void editHistoryLeavesNoTrace_data();
    void editHistoryLeavesNoTrace();
    void tabAdvanceMatchesTextLayout();
    void rowText_data();
    void rowText();
    void everyControlCharacterIsAPlaceholder();
};

// The wrap rule by example, worked out by hand at 10 per drawn code point.
// Where a row depends on Qt's line breaker or grapheme clusters, the row
// names the boundaries the expectation was worked out from (UTF-16
// positions in the drawn string of the first line), and the test checks
// that Qt's boundary finders give exactly those.
void LayoutTest::wraps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<Starts>("starts");
    QTest::addColumn<bool>("byQt");
    QTest::addColumn<QList<int>>("lineBreaks");
    QTest::addColumn<QList<int>>("clusters");

    auto plain = [](const char *name, const QByteArray &text, qreal width, const Starts &starts) {
        QTest::newRow(name) << text << width << starts << false << QList<int>{} << QList<int>{};
    };
    auto byQt = [](const char *name, const QByteArray &text, qreal width, const Starts &starts,
                   const QList<int> &lineBreaks, const QList<int> &clusters) {
        QTest::newRow(name) << text << width << starts << true << lineBreaks << clusters;
    };

    plain("empty", QByteArray(), 100, {0});
    plain("fits", bytes("abc def"), 70, {0});
    plain("word boundary", bytes("aaa bbb ccc"), 70, {0, 8});
    plain("overlong word breaks anywhere", bytes("abcdefghij"), 40, {0, 4, 8});
    plain("word after a blank, then broken", bytes("ab cdefghij"), 40, {0, 3, 7});
    plain("trailing blanks hang", bytes("abc    "), 30, {0});
    plain("blanks hang before a wrap", bytes("abc   d"), 30, {0, 6});
    plain("row of one character wider than the width", bytes("ab"), 5, {0, 1});
    // The row that takes a character wider than itself ends right after it,
    // so the blank after it starts the next row.
    // A character wider than the row fills it alone; its blank hangs after it.
    plain("blank after a character wider than the row", bytes("a b"), 5, {0, 2});
    // Qt would break after the hyphen; a plain word breaks only by force.
    plain("hyphen is no break in a plain word", bytes("aaa-bbb"), 50, {0, 5});
    // A tab at x = 80 goes to the next stop, 160, not nowhere.
    plain("tab at a stop", bytes("abcdefgh\tz"), 165, {0, 9});
    plain("tab before the stop", bytes("abcdefg\tz"), 165, {0});
    plain("tab reaches the stop after x", bytes("a\tb"), 85, {0, 2});
    // The second row starts at "yy": its tab reaches 80 from there.
    plain("tab stops count from the row start", bytes("xxxxxxxxx yy\tz"), 100, {0, 10});
    plain("tab hangs like a blank", bytes("abcdefghij\tb"), 100, {0, 11});
    plain("CR LF at a row edge", bytes("abcd\r\nefgh"), 40, {0, 6});
    plain("CR LF after a wrap", bytes("abcde\r\nf"), 40, {0, 4, 7});
    plain("lone CR and LF", bytes("a\rb\nc\n"), 100, {0, 2, 4, 6});
    plain("CR LF at the end", bytes("a\r\n"), 100, {0, 3});
    plain("only a line break", bytes("\n"), 100, {0, 1});
    plain("CR, then CR LF", bytes("\r\r\n"), 100, {0, 1, 3});

    // A placeholder is a character of a complex word, drawn as U+FFFD.
    byQt("placeholder byte",
         bytes("ab\xFF"
               "cd"),
         30, {0, 3}, {}, {1, 2, 3, 4});
    byQt("truncated sequence",
         bytes("ab\xE2\x82"
               "cd"),
         30, {0, 3}, {}, {1, 2, 3, 4, 5});
    byQt("NUL", bytes("ab\0cd"), 30, {0, 3}, {}, {1, 2, 3, 4});
    byQt("control character", bytes("a\x01z"), 20, {0, 2}, {}, {1, 2});
    byQt("placeholder byte with a combining mark",
         bytes("ab\xFF\xCC\x81"
               "cd"),
         20, {0, 2, 5}, {}, {1, 2, 4, 5});
    byQt("line separator is a placeholder, not a break",
         bytes("ab\xE2\x80\xA8"
               "cd"),
         30, {0, 5}, {}, {1, 2, 3, 4});
    // ab | U+1F600 | cd: three pieces.
    byQt("surrogate pair",
         bytes("ab\xF0\x9F\x98\x80"
               "cd"),
         20, {0, 2, 6}, {2, 4}, {1, 2, 4, 5});
    // e + U+0301 is 20 wide and never split.
    byQt("combining mark stays with its base",
         bytes("abce\xCC\x81"
               "f"),
         30, {0, 3}, {}, {1, 2, 3, 5});
    byQt("combining mark in the narrowest rows",
         bytes("abce\xCC\x81"
               "f"),
         10, {0, 1, 2, 3, 6}, {}, {1, 2, 3, 5});
    // The last cluster, wider than the row, is the line's last row.
    byQt("cluster wider than the row ends the line", bytes("ae\xCC\x81"), 10, {0, 1}, {}, {1});
    // Marks with no letter before them are a cluster of their own.
    byQt("combining marks at the line start", bytes("\xCC\x81\xCC\x81"), 10, {0}, {}, {});
    byQt("combining marks before a line break", bytes("\xCC\x81\xCC\x81\r\nx"), 10, {0, 6}, {}, {});
    // Man ZWJ woman ZWJ girl: one cluster, 50 wide, 18 bytes.
    byQt("family joined by ZWJ stays whole",
         bytes("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
               "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
         10, {0, 18}, {8}, {8});
    byQt("family after a letter",
         bytes("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 30,
         {0, 1}, {1}, {1});
    // A cluster wider than the row fills it alone: the blank after it hangs
    // there, and the next row starts with the word after.
    byQt("blank after a cluster wider than the row",
         bytes("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 x"), 30,
         {0, 19}, {9}, {8, 9});
    byQt("flags stay whole",
         bytes("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), 10, {0, 8}, {4},
         {4});
    byQt("ideographs break between each other",
         bytes("\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97"), 30,
         {0, 9}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5});
    // abc | ideograph | ideograph | def; the second row starts in the word.
    byQt("letters next to ideographs",
         bytes("abc\xE6\xBC\xA2\xE5\xAD\x97"
               "def"),
         40, {0, 6}, {3, 4, 5}, range(1, 8));
    // Ideograph | ideograph and full-width comma | ideograph | ideograph.
    byQt("full-width comma stays with the ideograph before",
         bytes("\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\x8C\xE6\xBC\xA2\xE5\xAD\x97"), 20, {0, 3, 9},
         {1, 3, 4}, {1, 2, 3, 4});
    byQt("ideographic space is no blank but breaks after it",
         bytes("ab\xE3\x80\x80"
               "cd"),
         30, {0, 5}, {3}, {1, 2, 3, 4});
    byQt("no-break space is none",
         bytes("ab\xC2\xA0"
               "cd"),
         30, {0, 4}, {}, {1, 2, 3, 4});
    byQt("complex word after blanks", bytes("ab \xE6\xBC\xA2\xE5\xAD\x97"), 30, {0, 3}, {3, 4},
         {1, 2, 3, 4});
    // Qt breaks after the hyphen, but between two ASCII characters that is no
    // break even in a complex word.
    byQt("ASCII break inside a complex word", bytes("\xC3\xA9-abcdef"), 40, {0, 5}, {2},
         range(1, 8));
    // Thai words without a space between them: a 40 wide word, a 30 wide one.
    byQt(
        "Thai words",
        bytes(
            "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"),
        50, {0, 12}, {4}, range(1, 7));
    // 600 ideographs: Qt's line breaker sees at most 512 characters at a
    // time, cut back to 511 so as to end on a boundary inside. The second
    // window's start is no break, so the first row, 511 wide, breaks before
    // its last ideograph.
    QByteArray ideographs;
    for (int i = 0; i < 600; ++i)
        ideographs += "\xE6\xBC\xA2";
    byQt("complex word longer than a window", ideographs, 5110, {0, 1530}, range(1, 600),
         range(1, 600));
    // The same with letters that Qt does not break between: the first
    // window fills the row exactly, and nothing of the second fits after it.
    byQt("complex word longer than a window, without breaks", QByteArray("\xC3\xA9").repeated(600),
         5110, {0, 1022}, {}, range(1, 600));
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

void LayoutTest::referenceWraps_data()
{
    wraps_data();
}

// The wrap from scratch that every other test trusts, against the table.
void LayoutTest::referenceWraps()
{
    QFETCH(QByteArray, text);
    QFETCH(qreal, width);
    QFETCH(Starts, starts);
    QFETCH(bool, byQt);
    QFETCH(QList<int>, lineBreaks);
    QFETCH(QList<int>, clusters);

    if (byQt) {
        // The boundaries of the first line.
        const qsizetype lineEnd = text.indexOf('\r') >= 0 ? text.indexOf('\r') : text.size();
        const QString drawn = ReferenceWrap::drawnString(QByteArrayView(text).first(lineEnd));
        QCOMPARE(boundaries(QTextBoundaryFinder::Line, drawn), lineBreaks);
        QCOMPARE(boundaries(QTextBoundaryFinder::Grapheme, drawn), clusters);
    }
    QCOMPARE(toList(ReferenceWrap::rowStarts(text, advance, width)), starts);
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
    // The cuts do not show: the rows are those of the whole line, as in a
    // map that cuts nothing.
    QCOMPARE(mapProblem(map, document), QByteArray());
    WrapMap uncut(document, TextMetrics::fixed(advance), 800, document.length() + 1);
    for (qint64 start : uncut.stretchStarts())
        QVERIFY(start == 0 || document.text().at(start - 1) == '\n');
    QCOMPARE(toList(map.rowStarts()), toList(uncut.rowStarts()));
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
    QCOMPARE(toList(map.rowStarts()), toList(scratch(map, document)));

    // An edit at a segment cut joins the segments around it.
    const qint64 cut = map.stretchStarts()[3];
    document.insert(cut, "\xE2\x82\xAC");
    document.erase(cut - 1, 2);
    QCOMPARE(checked(map, document), QByteArray());
    QCOMPARE(toList(map.rowStarts()), toList(scratch(map, document)));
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
            QFAIL(qPrintable("step " + QByteArray::number(step) + ": " + problem + ", width " +
                             QByteArray::number(map.width()) + ", text " +
                             document.text().left(300).toHex(' ')));
    }
}

void LayoutTest::editHistoryLeavesNoTrace_data()
{
    QTest::addColumn<qint64>("segment");
    QTest::addColumn<quint32>("seed");
    for (const qint64 segment : {8, 11, 16, 29, 64})
        QTest::addRow("segment %lld", segment) << segment << quint32(1000 + segment);
}

// Rows depend only on the text: after a history of edits, undos, width
// changes and partial measuring on a map whose short segments cut lines
// often, its rows are those of a wrap from scratch of the final bytes and of
// a fresh map of them. ORVO_WRAP_SEED replaces the seed of every row.
void LayoutTest::editHistoryLeavesNoTrace()
{
    QFETCH(qint64, segment);
    QFETCH(quint32, seed);
    if (qEnvironmentVariableIsSet("ORVO_WRAP_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("ORVO_WRAP_SEED"));
    QRandomGenerator random(seed);
    for (int script = 0; script < 8; ++script) {
        const QByteArray where =
            "seed " + QByteArray::number(seed) + ", script " + QByteArray::number(script);
        TextDocument document;
        WrapMap map(document, TextMetrics::fixed(advance), qreal(random.bounded(1, 25)) * advance,
                    segment);
        FollowDocument follow(document, map);
        for (int step = 0; step < 150; ++step) {
            const quint32 operation = random.bounded(12);
            const qint64 length = document.length();
            if (operation < 5) {
                QByteArray inserted;
                const int count = int(random.bounded(1, 6));
                for (int i = 0; i < count; ++i)
                    inserted += editPieces[random.bounded(int(std::size(editPieces)))];
                if (random.bounded(12) == 0)
                    inserted = inserted.repeated(
                        int(random.bounded(1, 5) * segment / inserted.size()) + 1);
                document.insert(random.bounded(length + 1), inserted,
                                random.bounded(2) ? TextDocument::EditKind::Typing
                                                  : TextDocument::EditKind::Other);
            } else if (operation < 8) {
                const qint64 offset = random.bounded(length + 1);
                document.erase(offset, random.bounded(std::min<qint64>(12, length - offset) + 1));
            } else if (operation == 8) {
                document.undo();
            } else if (operation == 9) {
                document.redo();
            } else if (operation == 10) {
                // Half widths too, between two multiples of the advance.
                map.setWidth(qreal(random.bounded(2, 50)) * advance / 2);
            } else {
                map.measureAround(random.bounded(length + 1), random.bounded(4), random.bounded(4));
            }
            if (step % 10 == 0) {
                const QByteArray problem = checked(map, document);
                if (!problem.isEmpty())
                    QFAIL(qPrintable(where + ", step " + QByteArray::number(step) + ": " + problem +
                                     ", width " + QByteArray::number(map.width()) + ", text " +
                                     document.text().left(400).toHex(' ')));
            }
        }
        const QByteArray text = document.text();
        const std::vector<qint64> starts = map.rowStarts();
        const std::vector<qint64> expected = ReferenceWrap::rowStarts(text, advance, map.width());
        TextDocument freshDocument;
        freshDocument.load(text);
        WrapMap fresh(freshDocument, TextMetrics::fixed(advance), map.width(), segment);
        const std::vector<qint64> freshStarts = fresh.rowStarts();
        const QByteArray about =
            ", width " + QByteArray::number(map.width()) + ", text " + text.left(300).toHex(' ');
        QVERIFY2(starts == expected,
                 qPrintable(where + ": the map's rows differ from a wrap from scratch " +
                            ReferenceWrap::difference(starts, expected) + about));
        QVERIFY2(starts == freshStarts,
                 qPrintable(where + ": the map's rows differ from a fresh map's " +
                            ReferenceWrap::difference(starts, freshStarts) + about));
        QCOMPARE(map.checkInvariants(), QByteArray());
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
