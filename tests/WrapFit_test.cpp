// The wrap map with a real font, held against Qt's own text engine and the
// rule's words in LineWrap.h: every row, laid out alone by QTextLayout in the
// same font, fits the width; every row but the last of its line is full, in
// that the text the rule would have had it take next, laid out with it, does
// not fit; every row starts on a grapheme boundary of its line, but inside a
// cluster longer than a window; and a row that does not start by force
// starts where Qt's line breaker allows a break or after a blank. Tab stops
// fall every 8 average character widths of the font as Qt's own metrics give
// them. Kerning, ligatures, full-width punctuation, Thai, Indic conjuncts,
// Arabic joining and emoji sequences are where widths by character and
// breaks by rule of thumb go wrong.
#include "ReferenceWrap.h"

#include <editor/layout/TextMetrics.h>
#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t';
}

// The platform edit control's tab stops: every 8 average character widths.
qreal tabStopDistance(const QFont &font)
{
    return 8 * QFontMetricsF(font).averageCharWidth();
}

// The natural width of the text laid out on one line, as the view draws a
// row: no wrapping, the direction of the row's line.
qreal drawnWidth(const QString &text, const QFont &font, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    option.setTabStopDistance(tabStopDistance(font));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.naturalTextWidth();
}

bool isPrintableAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 0x20 && c.unicode() < 0x7F) || c == QLatin1Char('\t');
    });
}

// The width of printable ASCII by each character's advance alone, with the
// tab stops: what it takes without kerning.
qreal byAdvances(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal stop = tabStopDistance(font);
    qreal x = 0;
    for (const QChar c : text)
        x = c == QLatin1Char('\t') ? (std::floor(x / stop) + 1) * stop
                                   : x + metrics.horizontalAdvance(c);
    return x;
}

bool isAt(QTextBoundaryFinder &finder, qsizetype position)
{
    finder.setPosition(int(position));
    return finder.isAtBoundary();
}

// How many characters the rule reads of a word at a time: four rows' worth
// of the font's average character, from 16 to 512.
qsizetype windowCharacters(const QFont &font, qreal width)
{
    return qsizetype(
        std::clamp<qreal>(4 * width / QFontMetricsF(font).averageCharWidth(), 16, 512));
}

// One line as its rows draw it, character by character (a code point, or a
// byte that is no text), with the rule's windows and breaks in the words of
// LineWrap.h.
class DrawnLine
{
public:
    DrawnLine(const QByteArray &bytes, qsizetype window)
        : m_characters(ReferenceWrap::characters(bytes)), m_window(window),
          m_graphemes(QTextBoundaryFinder::Grapheme, QString())
    {
        for (const ReferenceWrap::Character &c : m_characters) {
            m_positions.push_back(m_text.size());
            m_text += QString::fromUcs4(&c.drawn, 1);
        }
        m_positions.push_back(m_text.size());
        m_graphemes = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, m_text);
    }

    qsizetype size() const { return qsizetype(m_characters.size()); }
    // The character that starts at the byte offset, -1 when none does.
    qsizetype characterAt(qint64 offset) const
    {
        const auto found = std::lower_bound(
            m_characters.begin(), m_characters.end(), offset,
            [](const ReferenceWrap::Character &c, qint64 at) { return c.offset < at; });
        return found != m_characters.end() && found->offset == offset
                   ? found - m_characters.begin()
                   : (offset == m_characters.back().end ? size() : -1);
    }
    qint64 offsetOf(qsizetype i) const
    {
        return i < size() ? m_characters[size_t(i)].offset : m_characters.back().end;
    }
    bool isBlank(qsizetype i) const { return m_characters[size_t(i)].blank; }
    QString drawn(qsizetype from, qsizetype to) const
    {
        return m_text.sliced(m_positions[size_t(from)],
                             m_positions[size_t(to)] - m_positions[size_t(from)]);
    }
    // The same without the blanks at its end, which hang past a row's end.
    QString drawnWithoutHanging(qsizetype from, qsizetype to) const
    {
        while (to > from && isBlank(to - 1))
            --to;
        return drawn(from, to);
    }
    // A grapheme boundary of the whole line.
    bool isClusterStart(qsizetype i) const
    {
        return i == size() || isAt(m_graphemes, m_positions[size_t(i)]);
    }
    // The grapheme cluster of the line that holds character i.
    std::pair<qsizetype, qsizetype> clusterAround(qsizetype i) const
    {
        qsizetype from = i;
        while (from > 0 && !isClusterStart(from))
            --from;
        qsizetype to = i + 1;
        while (to < size() && !isClusterStart(to))
            ++to;
        return {from, to};
    }

    qsizetype wordEnd(qsizetype i) const
    {
        while (i < size() && !isBlank(i))
            ++i;
        return i;
    }
    qsizetype wordStart(qsizetype i) const
    {
        while (i > 0 && !isBlank(i - 1))
            --i;
        return i;
    }

    // The window read from character `from`, a window's start: up to the
    // word's end, at most a window's worth of characters; one that stops
    // inside the word ends at its last grapheme boundary inside, or, when it
    // holds none, a window's worth in.
    qsizetype windowEnd(qsizetype from) const
    {
        const qsizetype end = wordEnd(from);
        if (end - from <= m_window)
            return end;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, drawn(from, from + m_window));
        for (qsizetype k = from + m_window - 1; k > from; --k) {
            if (isAt(graphemes, m_positions[size_t(k)] - m_positions[size_t(from)]))
                return k;
        }
        return from + m_window;
    }

    // Where a row that holds character `from` (a window's start) may break
    // inside the window: where Qt's line breaker allows it in the window's
    // text, at a grapheme boundary of it, next to a character that is not
    // ASCII. Returns the positions in (from, end of the window).
    std::vector<qsizetype> breaksInWindow(qsizetype from) const
    {
        const qsizetype end = windowEnd(from);
        const QString text = drawn(from, end);
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        std::vector<qsizetype> result;
        for (qsizetype k = from + 1; k < end; ++k) {
            const qsizetype at = m_positions[size_t(k)] - m_positions[size_t(from)];
            if (isAt(lines, at) && isAt(graphemes, at) &&
                (text[at - 1].unicode() >= 0x80 || text[at].unicode() >= 0x80))
                result.push_back(k);
        }
        return result;
    }

    // A break after blanks: at the end of a run of them, before a character
    // that starts a cluster, or before the run's last space when the
    // character after it joins it into one cluster (a combining mark).
    bool breaksAfterBlanks(qsizetype k) const
    {
        if (k == 0 || k >= size() || !isBlank(k - 1))
            return false;
        if (!isBlank(k))
            return isClusterStart(k);
        return k + 1 < size() && !isBlank(k + 1) && !isClusterStart(k + 1);
    }

    // The window that the rule reads character k in, for a row from
    // rowStart to past k: the word's windows start at the word's start, or
    // at the row's start inside the word, and follow one another.
    qsizetype windowHolding(qsizetype rowStart, qsizetype k) const
    {
        qsizetype from = std::max(rowStart, wordStart(k));
        for (qsizetype end = windowEnd(from); end <= k; end = windowEnd(from))
            from = end;
        return from;
    }

    // What a row from rowStart that breaks before character s would have had
    // to take more, at least, had it not: the end of the unit at s. A break
    // by choice gives up what lies up to the next break; a break by force
    // gives up the next grapheme cluster, as the window that holds it has
    // it.
    qsizetype unitEnd(qsizetype rowStart, qsizetype s)
    {
        if (isBlank(s)) {
            // Only a space that the mark after it joins starts a row: after
            // a blank by choice, or else by force, the row before giving up
            // their cluster.
            if (s + 1 == size() || isBlank(s + 1))
                return s + 1;
            const qsizetype window = windowHolding(rowStart, s + 1);
            return breaksAfterBlanks(s) ? nextBreak(window, s + 1)
                                        : clusterEndInWindow(window, s + 1);
        }
        const qsizetype window = windowHolding(rowStart, s);
        const std::vector<qsizetype> breaks = breaksInWindow(window);
        if (!breaksAfterBlanks(s) && !std::binary_search(breaks.begin(), breaks.end(), s))
            return clusterEndInWindow(window, s);
        return nextBreak(window, s);
    }

private:
    // The first break after character `after`, read on window by window from
    // the window that holds it: a window's start is no break of its own.
    qsizetype nextBreak(qsizetype window, qsizetype after) const
    {
        while (true) {
            const std::vector<qsizetype> inside = breaksInWindow(window);
            const auto found = std::upper_bound(inside.begin(), inside.end(), after);
            if (found != inside.end())
                return *found;
            const qsizetype end = windowEnd(window);
            if (end < wordEnd(window)) {
                window = end;
                continue;
            }
            qsizetype k = end;
            for (; k < size() && isBlank(k); ++k) {
                if (breaksAfterBlanks(k))
                    return k;
            }
            if (k == size() || breaksAfterBlanks(k))
                return k;
            // A word that the space before it joins: no break at its start.
            window = after = k;
        }
    }

    // The end of the grapheme cluster at character k, as the window's text
    // has it.
    qsizetype clusterEndInWindow(qsizetype window, qsizetype k) const
    {
        const qsizetype end = windowEnd(window);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, drawn(window, end));
        qsizetype to = k + 1;
        while (to < end && !isAt(graphemes, m_positions[size_t(to)] - m_positions[size_t(window)]))
            ++to;
        return to;
    }

    std::vector<ReferenceWrap::Character> m_characters;
    std::vector<qsizetype> m_positions;
    QString m_text;
    qsizetype m_window;
    mutable QTextBoundaryFinder m_graphemes;
};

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

    const QFont font = QGuiApplication::font();
    const QString thai = QStringLiteral(u"ภาษาไทยเขียนติดกันโดยไม่เว้นวรรคระหว่างคำ");
    const QString devanagari = QStringLiteral(u"\u0924\u094D\u0930\u093F\u092D\u0941\u0935\u0928");
    const QString manJoined = QStringLiteral(u"\u200D\U0001F468");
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
         QStringLiteral(u"👨‍👩‍👧 🇩🇪🇫🇷 👍🏽👍🏽👍🏽 "
                        u"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧 "
                        u"🏳️‍🌈🇯🇵🇰🇷 ")
             .repeated(3)},
        {"mixed scripts",
         QStringLiteral(u"abc नमस्ते 漢字 👍🏽 xyz gjpqy ").repeated(5)},
        {"wide capitals", QStringLiteral("WWW MMM WMW MWM ").repeated(4)},
        {"tabs", QStringLiteral("a\tbb\tWWW\tiiii\t\tx\tlonger words\t\tend\t").repeated(3)},
        {"tabs in complex words",
         QStringLiteral(u"漢字\tनमस्ते\t\tabc\tภาษาไทย\t👍🏽\t")
             .repeated(3)},
        // A space and the marks after it are one cluster: the row breaks
        // before the space, or after a blank before it.
        {"combining marks after a space",
         QStringLiteral(u"abc \u0301\u0301def gh \U0001F3FD xy  \u0301z \u20DDw ").repeated(6)},
        // Narrow clusters of several characters each: a row holds about a
        // window's worth of characters, and the windows end between clusters.
        {"letters under marks", QStringLiteral(u"e\u0301\u0302\u0303").repeated(100)},
        // Clusters longer than a window: a letter under more marks than
        // the narrowest window holds, a consonant with spacing vowel signs,
        // which are wide, and a chain of joined emoji.
        {"letter under many marks", QStringLiteral(u"ab ") + QLatin1Char('a') +
                                        QString(200, QChar(0x0301)) + QStringLiteral(u" cd")},
        {"long cluster of spacing marks",
         QStringLiteral(u"xyz\u0915") + QString(200, QChar(0x093E)) + QStringLiteral(u"mno")},
        {"long chain of joined emoji",
         QStringLiteral(u"ab \U0001F468") + manJoined.repeated(100) + QStringLiteral(u" cd")},
    };
    for (const auto &text : texts) {
        for (const qreal width : {120.0, 200.0, 333.5})
            QTest::addRow("%s at %g", text.name, width) << text.text.toUtf8() << width;
    }
    // The same after letters that fill narrow rows: its marks draw
    // nothing, so the row that holds the letter holds every one of them,
    // over as many windows as they take.
    const QString underMarks = QStringLiteral("aaaaaa") + QString(40, QChar(0x0301));
    for (const qreal width : {20.0, 40.0})
        QTest::addRow("letter under many marks after letters at %g", width)
            << underMarks.toUtf8() << width;

    // A word of clusters of two characters, at a width that its first
    // window's worth of characters, 512 with the last cluster cut in two,
    // would just fill: the window ends before that cluster instead.
    const QString syllables = QLatin1Char('x') + QStringLiteral(u"\u0915\u093F").repeated(300);
    QTest::addRow("syllables filling a window")
        << syllables.toUtf8() << drawnWidth(syllables.left(512), font, Qt::LeftToRight) + 1;

    // A spacing vowel sign joins the space before it too: the row that the
    // word before fills breaks before the space.
    const QString beforeSpacingSign = QStringLiteral("abcdefghijklmnop");
    QTest::addRow("spacing vowel signs after a space")
        << (beforeSpacingSign + QStringLiteral(u" \u093E\u093E")).toUtf8()
        << drawnWidth(beforeSpacingSign, font, Qt::LeftToRight) + 1;
    QTest::addRow("spacing vowel signs after blanks")
        << (beforeSpacingSign + QStringLiteral(u"\t \u093E\u093E")).toUtf8()
        << drawnWidth(beforeSpacingSign, font, Qt::LeftToRight) + 1;

    // Short lines at the width they take, where the whole line must be one
    // row, and just under it, where it must wrap: lines of wide capitals,
    // which the map takes whole without walking them when the widest
    // printable ASCII character times their length fits, and tabs, whose
    // reach decides.
    qreal widest = 0;
    for (char c = ' '; c < 0x7F; ++c)
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(QLatin1Char(c)));
    const QString shortLines[] = {QStringLiteral("WWW MMM WWW"), QStringLiteral("MWMWMWM W"),
                                  QStringLiteral("\tWWW"), QStringLiteral("ab\tcd\tM"),
                                  QStringLiteral("abcdefghijklm\tW")};
    for (const QString &line : shortLines) {
        const QString name = QString(line).replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        const qreal whole = drawnWidth(line, font, Qt::LeftToRight);
        QTest::addRow("\"%s\" at its width", qPrintable(name)) << line.toUtf8() << whole;
        QTest::addRow("\"%s\" just under its width", qPrintable(name))
            << line.toUtf8() << whole - 0.25;
        if (!line.contains(QLatin1Char('\t')))
            QTest::addRow("\"%s\" at its length in widest characters", qPrintable(name))
                << line.toUtf8() << widest * qreal(line.size());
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
    const qsizetype window = windowCharacters(font, width);
    DrawnLine drawnLine(text, window);

    QStringList problems;
    QStringList notFull;
    bool notFullButByKerning = true;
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

        // Full: a row that ends at a wrap could not have held what the rule
        // would have had it take next as well.
        const qsizetype rowStart = drawnLine.characterAt(start);
        const qsizetype rowEnd = drawnLine.characterAt(next);
        if (row + 1 < starts.size() && rowStart >= 0 && rowEnd >= 0 && rowEnd < drawnLine.size()) {
            const qsizetype unitEnd = drawnLine.unitEnd(rowStart, rowEnd);
            const QString more = drawnLine.drawnWithoutHanging(rowStart, unitEnd);
            const qreal moreAt = drawnWidth(more, font, direction);
            if (moreAt <= width)
                notFull << where +
                               QStringLiteral(": ends at byte %1, though \"%2\", up to byte %3, "
                                              "is only %4 wide")
                                   .arg(next)
                                   .arg(more)
                                   .arg(drawnLine.offsetOf(unitEnd))
                                   .arg(moreAt);
            if (moreAt <= width && !(isPrintableAscii(more) && byAdvances(more, font) > width))
                notFullButByKerning = false;
        }

        if (row == 0)
            continue;
        if (!isAt(graphemes, ReferenceWrap::drawnPosition(text, start))) {
            // Only inside a cluster longer than a window, a window's worth
            // or more past its start, where the rule reads it in windows.
            const auto [clusterStart, clusterEnd] = drawnLine.clusterAround(rowStart);
            if (clusterEnd - clusterStart <= window || rowStart - clusterStart < window)
                problems << where + QStringLiteral(": inside a grapheme cluster");
        }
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
    // A known fault, kept in sight: printable ASCII is measured by each
    // character's own advance, so a row of kerned pairs, which Qt draws
    // narrower, ends early. Any other row that ends early fails.
    if (!notFull.isEmpty() && notFullButByKerning)
        QEXPECT_FAIL("", "plain ASCII is measured without kerning", Continue);
    QVERIFY2(notFull.isEmpty(), qPrintable(notFull.join(QStringLiteral("\n   "))));
}

QTEST_MAIN(WrapFitTest)
#include "WrapFit_test.moc"
