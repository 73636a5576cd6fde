// The text view and the writing systems: Left and Right the way they point
// in right-to-left and mixed lines, one direction per line for all its
// rows, character boxes and the selected line break in right-to-left rows,
// rows that hold the glyphs of taller fallback fonts, and the caret at the
// end of a run of blanks. The expectations come from Qt's own editor
// (QPlainTextEdit) driven beside the view, or from QTextLayout given the
// row's text alone; the suite runs again at a fractional scale factor.
#include <editor/view/TextView.h>

#include "Require.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QTextLine>

#include <cmath>
#include <memory>

namespace {

const QSize viewSize(360, 260);

// A font whose own extents are smaller than those of the fallback fonts for
// CJK, Devanagari and emoji, as most Latin fonts' are.
QFont testFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    return font;
}

// A view and Qt's own plain text editor beside it, with the same text, font
// and viewport width, so that their rows wrap alike.
struct SideBySide
{
    std::unique_ptr<QWidget> window;
    TextView *view = nullptr;
    QPlainTextEdit *edit = nullptr;
};

SideBySide showBoth(const QString &text)
{
    SideBySide shown;
    shown.window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(shown.window.get());
    shown.view = new TextView;
    shown.edit = new QPlainTextEdit;
    for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(shown.view),
                                      static_cast<QAbstractScrollArea *>(shown.edit)}) {
        area->setFont(testFont());
        area->setFixedSize(viewSize);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        layout->addWidget(area);
    }
    shown.view->setPlainText(text);
    shown.edit->setPlainText(text);
    shown.window->show();
    if (!QTest::qWaitForWindowExposed(shown.window.get()))
        qFatal("the window was never exposed");
    return shown;
}

std::unique_ptr<TextView> showView(const QByteArray &bytes, QSize size = viewSize)
{
    auto view = std::make_unique<TextView>();
    view->setFont(testFont());
    view->resize(size);
    view->load(bytes);
    view->show();
    view->setFocus();
    if (!QTest::qWaitForWindowExposed(view.get()))
        qFatal("the view was never exposed");
    QApplication::setActiveWindow(view.get());
    if (!QTest::qWaitFor([&] { return view->hasFocus(); }))
        qFatal("the view never got the focus");
    return view;
}

QByteArray crLf(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', "\r\n");
    return bytes;
}

QTestEventList keys(std::initializer_list<QKeyCombination> combinations)
{
    QTestEventList events;
    for (QKeyCombination combination : combinations)
        events.addKeyClick(combination.key(), combination.keyboardModifiers());
    return events;
}

QTestEventList repeated(QTestEventList events, QKeyCombination key, int times)
{
    for (int i = 0; i < times; ++i)
        events.addKeyClick(key.key(), key.keyboardModifiers());
    return events;
}

QTestEventList typed(QTestEventList events, const QString &text)
{
    events.addKeyClicks(text);
    return events;
}

// The left and right edges of each character (by code point) of a row laid
// out on its own in the given direction, where Qt's layout puts the
// character's glyphs: the reference for where the view draws them.
struct Edges
{
    qreal left;
    qreal right;
};
std::vector<Edges> referenceEdges(const QString &row, Qt::LayoutDirection direction)
{
    QTextLayout layout(row, testFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    std::vector<Edges> edges;
    for (int position = 0; position < row.size(); ++position) {
        if (row.at(position).isLowSurrogate())
            continue;
        const int length = row.at(position).isHighSurrogate() ? 2 : 1;
        Edges extent{1e9, -1e9};
        for (const QGlyphRun &run : line.glyphRuns(position, length)) {
            extent.left = std::min(extent.left, run.boundingRect().left());
            extent.right = std::max(extent.right, run.boundingRect().right());
        }
        edges.push_back(extent);
    }
    return edges;
}

// The byte offset of each character of the row, in order.
std::vector<qint64> characterOffsets(const QByteArray &bytes, qint64 from, qint64 to)
{
    std::vector<qint64> offsets;
    for (qint64 at = from; at < to; ++at) {
        if ((uchar(bytes[at]) & 0xC0) != 0x80)
            offsets.push_back(at);
    }
    return offsets;
}

bool fontsFor(QFontDatabase::WritingSystem system)
{
    return !QFontDatabase::families(system).isEmpty();
}

QImage shotOf(TextView &view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TextViewWritingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void arrowsMoveAsTheyPointOnScreen_data();
    void arrowsMoveAsTheyPointOnScreen();
    void rightToLeftLineTakesTheKeysItShows();
    void rowsTakeTheirLinesDirection_data();
    void rowsTakeTheirLinesDirection();
    void rightToLeftCharactersHaveTheirWidth();
    void selectedLineBreakSitsAtTheReadingEnd_data();
    void selectedLineBreakSitsAtTheReadingEnd();
    void tallFallbackGlyphsStayInTheirRow();
    void selectionAndCaretCoverTheRowBox();
    void everyRowSharesOneBaseLine();
    void caretStaysInTheViewportWhileBlanksAreTyped_data();
    void caretStaysInTheViewportWhileBlanksAreTyped();
};

void TextViewWritingTest::init()
{
    // Hebrew is the right-to-left script of every test here.
    ORVO_REQUIRE(fontsFor(QFontDatabase::Hebrew), "no font with Hebrew is installed");
}

void TextViewWritingTest::arrowsMoveAsTheyPointOnScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTestEventList>("events");
    // Qt's editor moves by logical order (reversed in a right-to-left
    // paragraph) unless told to move visually; both agree where the line
    // reads in one direction only, and a mixed line needs the visual one.
    QTest::addColumn<bool>("visual");

    const QString lines = QStringLiteral("-----\n\u05D0\u05D1\u05D2\u05D3\u05D4\n=====\n+++++"
                                         "\n\u05D0\u05D1\u05D2\u05D3\u05D4\n#####");
    const QTestEventList home = keys({Qt::CTRL | Qt::Key_Home, Qt::Key_Down, Qt::Key_Home});
    const QTestEventList end = keys({Qt::CTRL | Qt::Key_Home, Qt::Key_Down, Qt::Key_Down,
                                     Qt::Key_Down, Qt::Key_Down, Qt::Key_End});
    for (int times = 1; times <= 7; ++times) {
        QTest::addRow("Left %d from a Hebrew line's start", times)
            << lines << typed(repeated(home, Qt::Key_Left, times), "X") << false;
        QTest::addRow("Right %d from a Hebrew line's end", times)
            << lines << typed(repeated(end, Qt::Key_Right, times), "Y") << false;
        QTest::addRow("Right %d from a Hebrew line's start", times)
            << lines << typed(repeated(home, Qt::Key_Right, times), "X") << false;
        QTest::addRow("Left %d from a Hebrew line's end", times)
            << lines << typed(repeated(end, Qt::Key_Left, times), "Y") << false;
        QTest::addRow("Shift+Left %d from a Hebrew line's start", times)
            << lines << typed(repeated(home, Qt::SHIFT | Qt::Key_Left, times), "X") << false;
        QTest::addRow("Shift+Right %d from a Hebrew line's end", times)
            << lines << typed(repeated(end, Qt::SHIFT | Qt::Key_Right, times), "X") << false;
    }
    QTest::newRow("Right from a Latin line's end into a Hebrew line")
        << lines
        << typed(keys({Qt::CTRL | Qt::Key_Home, Qt::Key_End, Qt::Key_Right, Qt::Key_Left}), "Z")
        << false;
    QTest::newRow("Left ends a selection at its left on screen")
        << lines
        << typed(repeated(repeated(home, Qt::SHIFT | Qt::Key_Left, 2), Qt::Key_Left, 1), "Z")
        << false;
    QTest::newRow("Right ends a selection at its right on screen")
        << lines
        << typed(repeated(repeated(home, Qt::SHIFT | Qt::Key_Left, 3), Qt::Key_Right, 1), "Z")
        << false;
    QTest::newRow("Left ends a Latin selection at its start")
        << lines
        << typed(keys({Qt::CTRL | Qt::Key_Home, Qt::SHIFT | Qt::Key_Right,
                       Qt::SHIFT | Qt::Key_Right, Qt::Key_Left}),
                 "Z")
        << false;

    const QString words = QStringLiteral("\u05D0\u05D1\u05D2 \u05D3\u05D4\u05D5 "
                                         "\u05D6\u05D7\u05D8\nabc def ghi");
    for (int times = 1; times <= 4; ++times) {
        QTest::addRow("Ctrl+Left %d in a Hebrew line", times)
            << words
            << typed(repeated(keys({Qt::CTRL | Qt::Key_Home}), Qt::CTRL | Qt::Key_Left, times), "Z")
            << false;
        QTest::addRow("Ctrl+Right %d from a Hebrew line's end", times)
            << words
            << typed(repeated(keys({Qt::CTRL | Qt::Key_Home, Qt::Key_End}),
                              Qt::CTRL | Qt::Key_Right, times),
                     "Z")
            << false;
        QTest::addRow("Ctrl+Shift+Left %d in a Hebrew line", times)
            << words
            << typed(repeated(keys({Qt::CTRL | Qt::Key_Home}), Qt::CTRL | Qt::SHIFT | Qt::Key_Left,
                              times),
                     "Z")
            << false;
        QTest::addRow("Ctrl+Left %d from a Latin line's end", times)
            << words
            << typed(repeated(keys({Qt::CTRL | Qt::Key_End}), Qt::CTRL | Qt::Key_Left, times), "Z")
            << false;
    }

    // Mixed lines: a Latin word in a Hebrew line, and a Hebrew word in a
    // Latin line, crossed with the arrows one step at a time up to the
    // line's edge, where Qt's editor moving visually stops at the line.
    const QString mixed = QStringLiteral("\u05D0\u05D1\u05D2 abc \u05D3\u05D4\n"
                                         "xy \u05D5\u05D6\u05D7 zw");
    for (int times = 1; times <= 9; ++times) {
        QTest::addRow("Left %d across a Latin word in a Hebrew line", times)
            << mixed << typed(repeated(keys({Qt::CTRL | Qt::Key_Home}), Qt::Key_Left, times), "Q")
            << true;
        QTest::addRow("Right %d across a Latin word in a Hebrew line", times)
            << mixed
            << typed(repeated(keys({Qt::CTRL | Qt::Key_Home, Qt::Key_End}), Qt::Key_Right, times),
                     "Q")
            << true;
        QTest::addRow("Right %d across a Hebrew word in a Latin line", times)
            << mixed
            << typed(repeated(keys({Qt::CTRL | Qt::Key_End, Qt::Key_Home}), Qt::Key_Right, times),
                     "Q")
            << true;
        QTest::addRow("Left %d across a Hebrew word in a Latin line", times)
            << mixed << typed(repeated(keys({Qt::CTRL | Qt::Key_End}), Qt::Key_Left, times), "Q")
            << true;
    }

    // A Hebrew paragraph wrapped over several rows: the arrows go on from
    // one row's edge to the next row.
    QString paragraph;
    for (int word = 0; word < 12; ++word)
        paragraph +=
            QStringLiteral("\u05D0\u05D1\u05D2\u05D3\u05D4 ") + QChar(0x05D5 + word % 6) + u' ';
    paragraph += QStringLiteral("\n-----");
    for (int times : {10, 18, 19, 20, 21, 22, 30, 40}) {
        QTest::addRow("Left %d through a wrapped Hebrew paragraph", times)
            << paragraph
            << typed(repeated(keys({Qt::CTRL | Qt::Key_Home}), Qt::Key_Left, times), "Q") << false;
        QTest::addRow("Right %d back through a wrapped Hebrew paragraph", times)
            << paragraph
            << typed(repeated(keys({Qt::CTRL | Qt::Key_End, Qt::Key_Up, Qt::Key_End}),
                              Qt::Key_Right, times),
                     "Q")
            << false;
    }
}

void TextViewWritingTest::arrowsMoveAsTheyPointOnScreen()
{
    QFETCH(QString, text);
    QFETCH(QTestEventList, events);
    QFETCH(bool, visual);

    SideBySide shown = showBoth(text);
    if (visual)
        shown.edit->document()->setDefaultCursorMoveStyle(Qt::VisualMoveStyle);
    // Where rows wrap, both must wrap alike for the comparison to mean
    // anything: the same number of rows.
    QCOMPARE(shown.view->wrapMap().rowCount(),
             qint64(shown.edit->document()->documentLayout()->documentSize().height()));
    events.simulate(shown.edit);
    events.simulate(shown.view);
    QCOMPARE(QString::fromUtf8(shown.view->document().text()),
             QString::fromUtf8(crLf(shown.edit->toPlainText())));
}

// The example that showed the keys going the wrong way: the caret put at
// the start (right edge) of a Hebrew line and moved Left twice stands after
// the second letter; put at its end (left edge) and moved Right twice, before
// the second last.
void TextViewWritingTest::rightToLeftLineTakesTheKeysItShows()
{
    const QString hebrew = QStringLiteral("\u05D0\u05D1\u05D2\u05D3\u05D4");
    const QByteArray text =
        crLf(QStringLiteral("-----\n") + hebrew + QStringLiteral("\n=====\n+++++\n") + hebrew +
             QStringLiteral("\n#####"));
    std::unique_ptr<TextView> view = showView(text);
    keys({Qt::CTRL | Qt::Key_Home, Qt::Key_Down, Qt::Key_Home, Qt::Key_Left, Qt::Key_Left,
          Qt::Key_X})
        .simulate(view.get());
    QVERIFY(view->document().text().contains(crLf(QStringLiteral("\n\u05D0\u05D1x\u05D2"))));
    keys({Qt::CTRL | Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
          Qt::Key_End, Qt::Key_Right, Qt::Key_Right, Qt::Key_Y})
        .simulate(view.get());
    QVERIFY(view->document().text().contains(
        crLf(QStringLiteral("\n\u05D0\u05D1\u05D2y\u05D3\u05D4\n"))));
}

void TextViewWritingTest::rowsTakeTheirLinesDirection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightToLeft");

    QString hebrewFirst = QStringLiteral("\u05D0\u05D1\u05D2\u05D3 \u05D4\u05D5\u05D6 ");
    for (int word = 0; word < 30; ++word)
        hebrewFirst += QStringLiteral("abc%1 ").arg(word);
    QTest::newRow("a Hebrew paragraph's rows that start with Latin words") << hebrewFirst << true;

    QString latinFirst = QStringLiteral("abcd efg ");
    for (int word = 0; word < 30; ++word)
        latinFirst += QStringLiteral("\u05D0\u05D1\u05D2%1 ").arg(QChar(0x05D3 + word % 20));
    QTest::newRow("a Latin paragraph's rows that start with Hebrew words") << latinFirst << false;
}

void TextViewWritingTest::rowsTakeTheirLinesDirection()
{
    QFETCH(QString, text);
    QFETCH(bool, rightToLeft);

    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<TextView> view = showView(bytes);
    WrapMap &rows = view->wrapMap();
    QVERIFY2(rows.rowCount() > 3, "the paragraph should wrap");
    const qreal margin = (view->viewport()->width() - rows.width()) / 2;
    int checked = 0;
    for (qint64 number = 1; number < rows.rowCount(); ++number) {
        const WrapMap::Row row = rows.row(number);
        const QString rowText = QString::fromUtf8(bytes.mid(row.start, row.end - row.start));
        // Only the rows that start with a character of the other direction
        // could go wrong; the others read in the paragraph's direction anyway.
        if (rowText.isEmpty() || (rowText.front().direction() == QChar::DirL) != rightToLeft)
            continue;
        ++checked;
        const std::vector<Edges> expected =
            referenceEdges(rowText, rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        const std::vector<qint64> offsets = characterOffsets(bytes, row.start, row.end);
        QCOMPARE(offsets.size(), expected.size());
        // The same places, up to one shift for the row's own position.
        const qreal shift = view->characterRect(offsets.front()).left() - expected.front().left;
        for (size_t index = 0; index < offsets.size(); ++index) {
            const QRect rect = view->characterRect(offsets[index]);
            QVERIFY2(std::abs(rect.left() - expected[index].left - shift) <= 1.5,
                     qPrintable(QStringLiteral("row %1, character %2").arg(number).arg(index)));
        }
    }
    QVERIFY2(checked > 0, "no row starts with a word of the other direction");

    // Every row that ends at a wrap starts its glyphs at the left edge of
    // the text's box: the blank it wraps after, which a right-to-left row
    // ends with on its left, hangs past the edge rather than leave a gap.
    for (qint64 number = 0; number + 1 < rows.rowCount(); ++number) {
        const WrapMap::Row row = rows.row(number);
        QCOMPARE(row.end, row.next);
        qreal leftmost = view->viewport()->width();
        for (qint64 offset : characterOffsets(bytes, row.start, row.end)) {
            if (bytes[offset] != ' ')
                leftmost = std::min<qreal>(leftmost, view->characterRect(offset).left());
        }
        QVERIFY2(std::abs(leftmost - margin) <= 1,
                 qPrintable(QStringLiteral("row %1 starts at %2, the text's box at %3")
                                .arg(number)
                                .arg(leftmost)
                                .arg(margin)));
    }
}

void TextViewWritingTest::rightToLeftCharactersHaveTheirWidth()
{
    const QString hebrew = QStringLiteral("\u05D0\u05D1\u05D2 \u05D3\u05D4");
    const QByteArray bytes = hebrew.toUtf8();
    std::unique_ptr<TextView> view = showView(bytes);
    const std::vector<Edges> expected = referenceEdges(hebrew, Qt::RightToLeft);
    const std::vector<qint64> offsets = characterOffsets(bytes, 0, bytes.size());
    QCOMPARE(offsets.size(), expected.size());
    const qreal shift = view->characterRect(0).left() - expected.front().left;
    for (size_t index = 0; index < offsets.size(); ++index) {
        const QRect rect = view->characterRect(offsets[index]);
        const qreal left = expected[index].left + shift;
        const qreal right = expected[index].right + shift;
        QVERIFY(rect.width() > 1);
        // The glyph's box, up to the rounding to whole pixels.
        QVERIFY2(rect.left() <= left + 1 && rect.right() + 1 >= right - 1,
                 qPrintable(QStringLiteral("character %1").arg(index)));
        QVERIFY(rect.width() <= right - left + 2);
        if (index > 0)
            QVERIFY(rect.left() < view->characterRect(offsets[index - 1]).left());
    }
}

void TextViewWritingTest::selectedLineBreakSitsAtTheReadingEnd_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("rightToLeft");

    QTest::newRow("Hebrew") << QStringLiteral("\u05D0\u05D1\u05D2\u05D3\u05D4") << true;
    QTest::newRow("Latin") << QStringLiteral("abcde") << false;
}

void TextViewWritingTest::selectedLineBreakSitsAtTheReadingEnd()
{
    QFETCH(QString, line);
    QFETCH(bool, rightToLeft);

    const QByteArray bytes = crLf(line + QStringLiteral("\nxyz"));
    std::unique_ptr<TextView> view = showView(bytes);
    const qint64 lineEnd = bytes.indexOf('\r');
    view->setSelection(0, lineEnd + 2);
    QCoreApplication::processEvents();
    const QImage shot = shotOf(*view);
    const qreal scale = shot.devicePixelRatio();
    qreal left = view->viewport()->width();
    qreal right = 0;
    for (qint64 offset : characterOffsets(bytes, 0, lineEnd)) {
        left = std::min<qreal>(left, view->characterRect(offset).left());
        right = std::max<qreal>(right, view->characterRect(offset).right() + 1);
    }
    const QRect row = view->characterRect(0);
    const int y = int((row.top() + row.height() / 2.0) * scale);
    const QColor highlight = view->palette().color(QPalette::Highlight);
    const auto highlighted = [&](qreal x) {
        return shot.pixelColor(int(x * scale), y) == highlight;
    };
    const qreal reading = rightToLeft ? left - 3 : right + 2;
    const qreal against = rightToLeft ? right + 2 : left - 3;
    QVERIFY2(highlighted(reading), "the line break is drawn selected at the row's end");
    QVERIFY2(!highlighted(against), "nothing is drawn selected at the row's start");
}

void TextViewWritingTest::tallFallbackGlyphsStayInTheirRow()
{
    ORVO_REQUIRE(fontsFor(QFontDatabase::Devanagari) && fontsFor(QFontDatabase::SimplifiedChinese),
                 "no fonts with Devanagari and Han are installed");
    const QByteArray bytes =
        crLf(QStringLiteral("\nabc \u0928\u092E\u0938\u094D\u0924\u0947 \u6F22\u5B57 "
                            "\U0001F44D\U0001F3FD xyz gjpqy\n"));
    std::unique_ptr<TextView> view = showView(bytes);
    // Neither caret nor selection: only the text is drawn.
    view->clearFocus();
    QCoreApplication::processEvents();
    const QImage shot = shotOf(*view);
    const qreal scale = shot.devicePixelRatio();
    const QColor background = shot.pixelColor(0, 0);
    const QRect row = view->characterRect(2);
    QVERIFY(row.top() > 0);
    const int top = int(std::floor(row.top() * scale)) - 1;
    const int bottom = int(std::ceil((row.top() + row.height()) * scale));
    int drawn = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixelColor(x, y) == background)
                continue;
            ++drawn;
            QVERIFY2(y >= top && y <= bottom,
                     qPrintable(QStringLiteral("a pixel of the row is drawn at (%1, %2), outside "
                                               "device rows %3..%4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(top)
                                    .arg(bottom)));
        }
    }
    QVERIFY(drawn > 0);

    // The row box holds the line as Qt lays out the row's text alone, with
    // the ascent and descent of every fallback font in it.
    const qint64 rowEnd = bytes.indexOf('\r', 2);
    QTextLayout reference(QString::fromUtf8(bytes.mid(2, rowEnd - 2)), testFont());
    reference.beginLayout();
    const QTextLine line = reference.createLine();
    reference.endLayout();
    QVERIFY2(row.height() >= line.ascent() + line.descent(),
             qPrintable(QStringLiteral("a row %1 high holds a line of %2 above and %3 below its "
                                       "base line")
                            .arg(row.height())
                            .arg(line.ascent())
                            .arg(line.descent())));
}

void TextViewWritingTest::selectionAndCaretCoverTheRowBox()
{
    ORVO_REQUIRE(fontsFor(QFontDatabase::Devanagari) && fontsFor(QFontDatabase::SimplifiedChinese),
                 "no fonts with Devanagari and Han are installed");
    const QByteArray bytes = crLf(
        QStringLiteral("plain row\nabc \u0928\u092E\u0938\u094D\u0924\u0947 \u6F22\u5B57\nend"));
    std::unique_ptr<TextView> view = showView(bytes);
    view->setSelection(0, 9);
    QCoreApplication::processEvents();
    const QImage shot = shotOf(*view);
    const qreal scale = shot.devicePixelRatio();
    const QColor highlight = view->palette().color(QPalette::Highlight);
    // The blank between the two words holds no glyph: its whole column is
    // the selection's, from the row box's top to its bottom.
    const QRect blank = view->characterRect(5);
    const QRect row = view->characterRect(0);
    const int x = int((blank.left() + blank.width() / 2.0) * scale);
    for (int y = int(std::ceil(row.top() * scale)); y < int((row.top() + row.height()) * scale);
         ++y)
        QVERIFY2(shot.pixelColor(x, y) == highlight,
                 qPrintable(QStringLiteral("device row %1").arg(y)));

    for (qint64 offset : {qint64(2), qint64(14)}) {
        view->setCaret(offset);
        const QRect box = view->characterRect(offset);
        const QRect caret = view->caretRect();
        QVERIFY(caret.top() <= box.top());
        QVERIFY(caret.bottom() >= box.bottom());
    }
}

// A row with a glyph from a taller font must not sit lower in its box than
// one without: the lowest ink of the same letter lies as far below each
// row's top.
void TextViewWritingTest::everyRowSharesOneBaseLine()
{
    ORVO_REQUIRE(fontsFor(QFontDatabase::SimplifiedChinese), "no font with Han is installed");
    const QByteArray bytes = crLf(QStringLiteral("xxx\nxxx \u6F22\u5B57\nxxx"));
    std::unique_ptr<TextView> view = showView(bytes);
    view->clearFocus();
    QCoreApplication::processEvents();
    const QImage shot = shotOf(*view);
    const qreal scale = shot.devicePixelRatio();
    const QColor background = shot.pixelColor(0, 0);
    const auto inkBottomBelowRowTop = [&](qint64 offset) {
        const QRect letter = view->characterRect(offset);
        int lowest = -1;
        for (int y = int(letter.top() * scale); y < int((letter.bottom() + 1) * scale); ++y) {
            for (int x = int(letter.left() * scale); x < int((letter.right() + 1) * scale); ++x) {
                if (shot.pixelColor(x, y) != background)
                    lowest = y;
            }
        }
        return lowest - letter.top() * scale;
    };
    const qreal plain = inkBottomBelowRowTop(0);
    QVERIFY(plain > 0);
    QVERIFY2(std::abs(inkBottomBelowRowTop(5) - plain) <= 1,
             qPrintable(QStringLiteral("%1 against %2").arg(inkBottomBelowRowTop(5)).arg(plain)));
    QVERIFY(std::abs(inkBottomBelowRowTop(bytes.size() - 3) - plain) <= 1);
}

void TextViewWritingTest::caretStaysInTheViewportWhileBlanksAreTyped_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("Latin") << QStringLiteral("abc");
    QTest::newRow("Hebrew") << QStringLiteral("\u05D0\u05D1\u05D2");
}

void TextViewWritingTest::caretStaysInTheViewportWhileBlanksAreTyped()
{
    QFETCH(QString, line);

    std::unique_ptr<TextView> view = showView(crLf(line + QStringLiteral("\nnext")));
    QTest::keyClick(view.get(), Qt::Key_End);
    const QRect area = view->viewport()->rect();
    for (int blanks = 0; blanks < 20; ++blanks) {
        QTest::keyClicks(view.get(), QStringLiteral("          "));
        QVERIFY2(area.contains(view->caretRect()),
                 qPrintable(QStringLiteral("after %1 blanks").arg(10 * (blanks + 1))));
    }
    QCOMPARE(view->document().lineCount(), 2);
}

QTEST_MAIN(TextViewWritingTest)
#include "TextViewWriting_test.moc"
