// The wrap map with a real font, held against Qt's own text engine: every
// row, laid out alone by QTextLayout in the same font, fits the width; every
// row starts on a grapheme boundary of its line; and a row that does not
// start by force starts where Qt's line breaker allows a break or after a
// blank. Kerning, ligatures, full-width punctuation, Thai, Indic conjuncts,
// Arabic joining and emoji sequences are where widths by character and
// breaks by rule of thumb go wrong.
#include "ReferenceWrap.h"

#include <editor/layout/TextMetrics.h>
#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

#include <QGuiApplication>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace {

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t';
}

// The natural width of the text laid out on one line, as the view draws a
// row: no wrapping, the direction of the row's line.
qreal drawnWidth(const QString &text, const QFont &font, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.naturalTextWidth();
}

bool isAt(QTextBoundaryFinder &finder, qsizetype position)
{
    finder.setPosition(int(position));
    return finder.isAtBoundary();
}

} // namespace

class WrapFitTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsFitAndBreakAtBoundaries_data();
    void rowsFitAndBreakAtBoundaries();
};

void WrapFitTest::rowsFitAndBreakAtBoundaries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qreal>("width");

    const QString thai = QStringLiteral(u"ภาษาไทยเขียนติดกันโดยไม่เว้นวรรคระหว่างคำ");
    const QString devanagari = QStringLiteral(u"\u0924\u094D\u0930\u093F\u092D\u0941\u0935\u0928");
    const struct
    {
        const char *name;
        QString text;
    } texts[] = {
        {"kerned pairs", QStringLiteral("AVAVAVAV WAVE To Ty Yo ").repeated(3) +
                             QStringLiteral("AVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAV")},
        {"ligatures", QStringLiteral(u"ﬁ ﬂ ffi office affluent ").repeated(3) +
                          QStringLiteral("officeaffluentffiofficeaffluentffiffl")},
        {"ideographs with full-width punctuation",
         QStringLiteral(u"漢字，漢字。「引用」漢字").repeated(6)},
        {"Thai without spaces", thai.repeated(6)},
        {"Devanagari word", devanagari.repeated(30)},
        {"Devanagari words", (devanagari + QLatin1Char(' ')).repeated(20)},
        {"Arabic", QStringLiteral(u"السلام عليكم ورحمة الله وبركاته ").repeated(3) +
                       QStringLiteral(u"مرحبابكمفيالبرنامج").repeated(3)},
        {"emoji sequences and flags",
         QStringLiteral(u"👨‍👩‍👧 🇩🇪🇫🇷 👍🏽👍🏽👍🏽 👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧 "
                        u"🏳️‍🌈🇯🇵🇰🇷 ")
             .repeated(3)},
        {"mixed scripts",
         QStringLiteral(u"abc नमस्ते 漢字 👍🏽 xyz gjpqy ").repeated(5)},
    };
    for (const auto &text : texts) {
        for (const qreal width : {120.0, 200.0, 333.5})
            QTest::addRow("%s at %g", text.name, width) << text.text.toUtf8() << width;
    }
}

void WrapFitTest::rowsFitAndBreakAtBoundaries()
{
    QFETCH(QByteArray, text);
    QFETCH(qreal, width);
    // One line, so that the line's string is the whole text's.
    QVERIFY(!text.contains('\r') && !text.contains('\n'));

    const QFont font = QGuiApplication::font();
    TextDocument document;
    document.load(text);
    WrapMap map(document, TextMetrics(font), width);
    const std::vector<qint64> starts = map.rowStarts();

    const QString line = ReferenceWrap::drawnString(text);
    const Qt::LayoutDirection direction = line.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    QTextBoundaryFinder lineBreaks(QTextBoundaryFinder::Line, line);
    std::vector<qint64> characterStarts;
    for (const ReferenceWrap::Character &c : ReferenceWrap::characters(text))
        characterStarts.push_back(c.offset);
    // Where a row may start by choice: a break that Qt's line breaker allows
    // at a grapheme boundary, or a position after a blank.
    auto breakAllowed = [&](qint64 offset) {
        const qsizetype position = ReferenceWrap::drawnPosition(text, offset);
        return isBlank(text[offset - 1]) ||
               (isAt(lineBreaks, position) && isAt(graphemes, position));
    };

    QStringList problems;
    QCOMPARE(starts.front(), 0);
    for (size_t row = 0; row < starts.size(); ++row) {
        const qint64 start = starts[row];
        const qint64 next = row + 1 < starts.size() ? starts[row + 1] : text.size();
        const QString where = QStringLiteral("row %1 at byte %2").arg(row).arg(start);
        if (next <= start) {
            problems << where + QStringLiteral(": empty");
            continue;
        }
        if (!std::binary_search(characterStarts.begin(), characterStarts.end(), start)) {
            problems << where + QStringLiteral(": inside a UTF-8 character");
            continue;
        }
        qint64 end = next;
        while (end > start && isBlank(text[end - 1]))
            --end;
        const QString drawn =
            ReferenceWrap::drawnString(QByteArrayView(text).sliced(start, end - start));
        // A row of one cluster is taken even when it is wider than the width.
        QTextBoundaryFinder rowClusters(QTextBoundaryFinder::Grapheme, drawn);
        const bool oneCluster = rowClusters.toNextBoundary() >= drawn.size();
        const qreal drawnAt = drawnWidth(drawn, font, direction);
        if (!oneCluster && drawnAt > width)
            problems << where + QStringLiteral(": \"%1\" is %2 wide").arg(drawn).arg(drawnAt);
        if (row == 0)
            continue;
        if (!isAt(graphemes, ReferenceWrap::drawnPosition(text, start)))
            problems << where + QStringLiteral(": inside a grapheme cluster");
        if (!breakAllowed(start)) {
            // Only by force: the row before offers no break at all.
            const qint64 before = starts[row - 1];
            for (qint64 offset = before + 1; offset < start; ++offset) {
                if (std::binary_search(characterStarts.begin(), characterStarts.end(), offset) &&
                    breakAllowed(offset)) {
                    problems << where + QStringLiteral(": no line break, though the row before "
                                                       "could break at byte %1")
                                            .arg(offset);
                    break;
                }
            }
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n   "))));
}

QTEST_MAIN(WrapFitTest)
#include "WrapFit_test.moc"
