// The text view keeps the user's place when the text is wrapped again: the
// byte at the top of the screen stays on screen through any resize, and
// resizing back and forth does not move the text.
#include <editor/view/TextView.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

// A single line of words, as a long generated or minified script is.
QByteArray longLine(qint64 size)
{
    const QByteArray words[] = {"alpha ",     "be ",         "gamma_delta ", "e ",
                                "zeta(eta) ", "theta.iota ", "kappa ",       "lambda_mu_nu "};
    QByteArray line;
    line.reserve(size + 16);
    for (size_t i = 0; line.size() < size; i = (i * 7 + 3) % std::size(words))
        line += words[i];
    line.truncate(size);
    return line;
}

// Whether the row that holds the byte is on screen.
bool onScreen(TextView &view, qint64 offset)
{
    WrapMap &map = view.wrapMap();
    const qint64 top = map.rowOf(view.topOffset());
    const qint64 row = map.rowOf(offset);
    const qint64 rowsShown = view.viewport()->height() / qMax(1, int(view.metrics().rowHeight()));
    return row >= top && row < top + qMax<qint64>(1, rowsShown);
}

} // namespace

class TextViewScrollTest : public QObject
{
    Q_OBJECT

private slots:
    void resizingKeepsTheTopByteOnScreen_data();
    void resizingKeepsTheTopByteOnScreen();
};

void TextViewScrollTest::resizingKeepsTheTopByteOnScreen_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("pages");
    QTest::newRow("a line of 200 KB, a few pages down") << qint64(200'000) << 5;
    QTest::newRow("a line of 2 MB, twenty pages down") << qint64(2'000'000) << 20;
}

void TextViewScrollTest::resizingKeepsTheTopByteOnScreen()
{
    QFETCH(qint64, size);
    QFETCH(int, pages);
    TextView view;
    view.resize(734, 400);
    view.load(longLine(size));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    for (int page = 0; page < pages; ++page)
        QTest::keyClick(&view, Qt::Key_PageDown);
    const qint64 top = view.topOffset();
    QVERIFY(top > 0);

    // Narrower in small steps, then back, as a dragged window edge does.
    for (int width = 734; width >= 534; width -= 8) {
        view.resize(width, 400);
        QVERIFY2(onScreen(view, top), qPrintable(QStringLiteral("at width %1").arg(width)));
    }
    for (int width = 534; width <= 734; width += 8) {
        view.resize(width, 400);
        QVERIFY2(onScreen(view, top), qPrintable(QStringLiteral("at width %1").arg(width)));
    }
    // Back at the first width, the text stands where it stood.
    QCOMPARE(view.topOffset(), top);
}

QTEST_MAIN(TextViewScrollTest)
#include "TextViewScroll_test.moc"
