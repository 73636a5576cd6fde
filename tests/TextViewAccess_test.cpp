// The text view as a screen reader and an input method meet it, on the
// offscreen platform: the accessibility interfaces queried and driven the way
// a screen reader does, and the input method's composition, commits and
// questions. The events a screen reader hears are TextViewAccessEvents_test.
#include <editor/view/TextView.h>
#include <editor/view/TextViewAccessible.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Takes the length from the array type, less the closing zero, so that zero bytes inside the
// literal survive: "a\0b" has N = 4 and gives three bytes. The plain QByteArray constructor would
// stop after a.
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

const QString replacement = QString(QChar(0xFFFD));
const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80");

// Shows a focused view ready for keys and pictures, or gives null when its window is not exposed
// in time; callers check that before they use it.
std::unique_ptr<TextView> shownView(const QByteArray &text, QSize size = {400, 300})
{
    auto view = std::make_unique<TextView>();
    view->resize(size);
    view->load(text);
    view->show();
    view->activateWindow();
    view->setFocus();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

// The interface belongs to QAccessible's cache and must not be deleted by the caller.
QAccessibleInterface *accessibleOf(TextView &view)
{
    return QAccessible::queryAccessibleInterface(&view);
}

QAccessibleTextInterface *textOf(TextView &view)
{
    return accessibleOf(view)->textInterface();
}

// Asks the way an input method does. sendEvent delivers at once, so the view has filled in its
// answer when the event is read.
QVariant ask(TextView &view, Qt::InputMethodQuery query)
{
    QInputMethodQueryEvent event(query);
    QCoreApplication::sendEvent(&view, &event);
    return event.value(query);
}

// Sends one input method event. With neither preedit nor commit it ends a composition without
// text. The replacement range counts UTF-16 units from the caret, so -1 and 1 mean the unit just
// before it.
void compose(TextView &view, const QString &preedit, const QString &commit = {},
             int replacementStart = 0, int replacementLength = 0)
{
    QList<QInputMethodEvent::Attribute> attributes;
    // Puts the composition's cursor behind its last unit; the length 1 makes that cursor visible.
    if (!preedit.isEmpty())
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()),
                                                   1);
    QInputMethodEvent event(preedit, attributes);
    // An empty commit with a replacement length still has work to do: it deletes that range.
    if (!commit.isEmpty() || replacementLength > 0)
        event.setCommitString(commit, replacementStart, replacementLength);
    QCoreApplication::sendEvent(&view, &event);
}

} // namespace

class TextViewAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void roleAndState();
    void textInUtf16Units_data();
    void textInUtf16Units();
    void boundaries_data();
    void boundaries();
    void linesAreScreenRows();
    void longLineIsReadInBoundedPieces();
    void caretAndSelection();
    void editing_data();
    void editing();
    void characterGeometry();
    void characterRectanglesMatchAnIndependentLayout_data();
    void characterRectanglesMatchAnIndependentLayout();
    void characterRectanglesOfRowsOffScreen();

    void preeditStaysOutOfTheDocument();
    void commit_data();
    void commit();
    void readOnlyRefusesInputMethods();
    void compositionIsNeverMoved_data();
    void compositionIsNeverMoved();
    void characterCommitsJoinOneStep();
    void compositionAtARowsEndStaysInTheView();
    void surroundingText_data();
    void surroundingText();
    void textAroundTheCaretHonoursItsLength_data();
    void textAroundTheCaretHonoursItsLength();
    void geometryAndFontAnswers();
    void selectionAttributeSelects();
};

void TextViewAccessTest::initTestCase()
{
    // Done once before a view exists, so that the later queries find the text view's own
    // interface.
    TextViewAccessibility::install();
    // A steady caret, so that pictures of the view differ only in what a
    // test changed.
    QApplication::setCursorFlashTime(0);
}

void TextViewAccessTest::roleAndState()
{
    auto view = shownView("print 1\r\n");
    QVERIFY(view);
    QAccessibleInterface *node = accessibleOf(*view);
    QVERIFY(node && node->isValid());
    QCOMPARE(node->role(), QAccessible::EditableText);
    QVERIFY(node->textInterface());
    QVERIFY(node->editableTextInterface());
    // State is a plain value, a picture of this moment, so it has to be asked for again after the
    // switch to read-only.
    QAccessible::State state = node->state();
    QVERIFY(state.editable);
    QVERIFY(!state.readOnly);
    QVERIFY(state.multiLine);
    QVERIFY(state.focusable);
    // Focus arrives with the window's activation, which may come later than its exposure, hence
    // the retries.
    QTRY_VERIFY(node->state().focused);
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("print 1\r\n"));

    view->setReadOnly(true);
    state = node->state();
    QVERIFY(state.readOnly);
    QVERIFY(!state.editable);
    QVERIFY(state.focusable);
}

void TextViewAccessTest::textInUtf16Units_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readable");
    QTest::newRow("ASCII") << QByteArray("print 1") << QStringLiteral("print 1");
    QTest::newRow("two-byte") << QByteArray("caf\xC3\xA9!") << QStringLiteral("café!");
    QTest::newRow("three-byte") << QByteArray("1\xE2\x82\xAC") << QStringLiteral("1€");
    QTest::newRow("four-byte, two units")
        << QByteArray("a\xF0\x9F\x98\x80z") << QStringLiteral("a") + grinning + QStringLiteral("z");
    QTest::newRow("invalid byte, one unit")
        << QByteArray("a\xFF") << QStringLiteral("a") + replacement;
    // The two bytes of a euro sign cut short give two replacement characters, not one for the
    // sequence. Positions can then be counted byte by byte within invalid text.
    QTest::newRow("cut sequence, a unit per byte")
        << QByteArray("\xE2\x82x") << replacement + replacement + QStringLiteral("x");
    // Built with bytes() because the zero would end an ordinary literal. It is shown as a
    // replacement character, so a reader never meets a zero in the string.
    QTest::newRow("zero byte") << bytes("a\0b")
                               << QStringLiteral("a") + replacement + QStringLiteral("b");
    QTest::newRow("CR LF, two units") << QByteArray("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("lone CR and LF") << QByteArray("a\rb\nc") << QStringLiteral("a\rb\nc");
    // The bytes would encode U+D800, half a pair, which UTF-8 forbids; so each of the three counts
    // as invalid.
    QTest::newRow("surrogate encoded, three bytes")
        << QByteArray("\xED\xA0\x80") << replacement + replacement + replacement;
    // Ten bytes that make seven units: two for the pair, two for CR LF, and one each for the
    // invalid byte, the é and the tab.
    QTest::newRow("everything") << QByteArray("\xF0\x9F\x98\x80\r\n\xFF\xC3\xA9\t")
                                << grinning + QStringLiteral("\r\n") + replacement +
                                       QStringLiteral("é\t");
}

// Every range a screen reader may ask for, half pairs included, is exactly
// that stretch of the text.
void TextViewAccessTest::textInUtf16Units()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readable);
    auto view = shownView(bytes);
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    QCOMPARE(qsizetype(text->characterCount()), readable.size());
    QCOMPARE(text->text(0, text->characterCount()), readable);
    // Tries all pairs of ends, with empty ranges among them. Seven units have eight ends and so 36
    // ranges. QString::mid cuts by unit, which makes it the measure even where a range starts
    // inside a pair.
    for (int from = 0; from <= readable.size(); ++from) {
        for (int to = from; to <= readable.size(); ++to)
            QCOMPARE(text->text(from, to), readable.mid(from, to - from));
    }
    // The end of the document in bytes has to come out as the count of UTF-16 units.
    view->setCaret(view->document().length());
    QCOMPARE(qsizetype(text->cursorPosition()), readable.size());
}

// Chooses between textAtOffset, textBeforeOffset and textAfterOffset. The table carries it as int.
enum Ask
{
    At,
    Before,
    After
};

void TextViewAccessTest::boundaries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("ask");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // In units: "one" is 0 to 3, its break 3 to 5, "two" 5 to 8, its break 8 to 10, "three" 10 to
    // 15. A result of -1, -1 in the table means that there is nothing to read there.
    const QByteArray lines("one\r\ntwo\r\nthree");
    const QByteArray words("hello world");
    const auto row = [](const char *name, const QByteArray &bytes, Ask ask,
                        QAccessible::TextBoundaryType boundary, int offset, int start, int end) {
        QTest::newRow(name) << bytes << int(ask) << int(boundary) << offset << start << end;
    };
    row("char", "a\r\nb", At, QAccessible::CharBoundary, 0, 0, 1);
    // CR LF is one character of two units, and the row below asks from its middle: both give 1 to
    // 3, so stepping by character never stops between CR and LF.
    row("char: CR LF is one", "a\r\nb", At, QAccessible::CharBoundary, 1, 1, 3);
    row("char: inside CR LF", "a\r\nb", At, QAccessible::CharBoundary, 2, 1, 3);
    // The end of the text has no character at it, but the one before it can still be asked for, as
    // a later row does.
    row("char: at the end", "ab", At, QAccessible::CharBoundary, 2, -1, -1);
    row("char: a pair", "x\xF0\x9F\x98\x80y", At, QAccessible::CharBoundary, 1, 1, 3);
    row("char: inside a pair", "x\xF0\x9F\x98\x80y", At, QAccessible::CharBoundary, 2, 1, 3);
    // A letter and its combining accent are two units and one character, so the reader moves over
    // both together.
    row("char: combining mark", "e\xCC\x81x", At, QAccessible::CharBoundary, 0, 0, 2);
    row("char: invalid bytes one by one", "a\xFF\xFE", At, QAccessible::CharBoundary, 2, 2, 3);
    row("char before", "a\r\nb", Before, QAccessible::CharBoundary, 3, 1, 3);
    row("char before the end", "ab", Before, QAccessible::CharBoundary, 2, 1, 2);
    row("char before the start", "ab", Before, QAccessible::CharBoundary, 0, -1, -1);
    row("char after", "a\r\nb", After, QAccessible::CharBoundary, 0, 1, 3);
    row("char after the last", "ab", After, QAccessible::CharBoundary, 1, -1, -1);
    row("word", words, At, QAccessible::WordBoundary, 1, 0, 5);
    // A blank is a stretch of its own between two words. That is why the rows for "before" world
    // and "after" hello both find 5 to 6.
    row("word: blank between", words, At, QAccessible::WordBoundary, 5, 5, 6);
    row("word: second", words, At, QAccessible::WordBoundary, 8, 6, 11);
    row("word: on the next line", "ab\r\ncd", At, QAccessible::WordBoundary, 4, 4, 6);
    row("word before", words, Before, QAccessible::WordBoundary, 8, 5, 6);
    row("word after", words, After, QAccessible::WordBoundary, 1, 5, 6);
    // A paragraph takes in the break that ends it: "two" runs to 10, not to 8, so neighbouring
    // paragraphs touch without a gap.
    row("paragraph", lines, At, QAccessible::ParagraphBoundary, 6, 5, 10);
    row("paragraph: its break", lines, At, QAccessible::ParagraphBoundary, 8, 5, 10);
    // Unlike a character, a paragraph is found at the very end of the text: offset 15 still
    // belongs to the last one.
    row("paragraph: last", lines, At, QAccessible::ParagraphBoundary, 15, 10, 15);
    row("paragraph before", lines, Before, QAccessible::ParagraphBoundary, 6, 0, 5);
    row("paragraph after", lines, After, QAccessible::ParagraphBoundary, 6, 10, 15);
    row("paragraph after the last", lines, After, QAccessible::ParagraphBoundary, 11, -1, -1);
    row("line", lines, At, QAccessible::LineBoundary, 6, 5, 10);
    row("line before", lines, Before, QAccessible::LineBoundary, 6, 0, 5);
    row("line after", lines, After, QAccessible::LineBoundary, 6, 10, 15);
    row("line before the first", lines, Before, QAccessible::LineBoundary, 2, -1, -1);
    // FF, FE, CR and LF are one unit each, so the second line starts at 4.
    row("line: invalid bytes count one each", "\xFF\xFE\r\nab", At, QAccessible::LineBoundary, 4, 4,
        6);
    row("no boundary", lines, At, QAccessible::NoBoundary, 3, 0, 15);
    row("nothing after the whole", lines, After, QAccessible::NoBoundary, 3, -1, -1);
}

// The tables a screen reader walks with its reading keys.
void TextViewAccessTest::boundaries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, ask);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(int, start);
    QFETCH(int, end);
    auto view = shownView(bytes);
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    const auto type = QAccessible::TextBoundaryType(boundary);
    // A value that is neither a position nor the -1 for nothing found, so a call that leaves its
    // out parameters untouched fails the comparison.
    int foundStart = -2;
    int foundEnd = -2;
    QString found;
    if (ask == At)
        found = text->textAtOffset(offset, type, &foundStart, &foundEnd);
    else if (ask == Before)
        found = text->textBeforeOffset(offset, type, &foundStart, &foundEnd);
    else
        found = text->textAfterOffset(offset, type, &foundStart, &foundEnd);
    QCOMPARE(foundStart, start);
    QCOMPARE(foundEnd, end);
    // The string returned has to be the stretch named by the two ends; where nothing is found it
    // is empty.
    QCOMPARE(found, start < 0 ? QString() : text->text(start, end));
}

// Lines are the rows on screen, so that a screen reader reads what a
// sighted user sees on the row the caret is in; they tile the text.
void TextViewAccessTest::linesAreScreenRows()
{
    // The é takes two bytes and one unit, so bytes and positions drift apart by one with each
    // word. A mix-up of the two shows from the second word on.
    QByteArray line;
    for (int i = 0; i < 60; ++i)
        line += "word" + QByteArray::number(i) + " \xC3\xA9 ";
    auto view = shownView(line + "\r\nend", {200, 300});
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    const TextDocument &document = view->document();
    QString read;
    int rows = 0;
    int start = 0;
    int end = 0;
    QString piece = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    // Walks from the first row with "after" questions until one answers -1. A start that fails to
    // advance would be caught at once by the comparison below.
    while (start >= 0) {
        // Each row starts where the text read so far ends, so there is neither a gap nor an
        // overlap.
        QCOMPARE(qsizetype(start), read.size());
        read += piece;
        // Goes from the unit to its byte offset and from there to the row of the view's own wrap
        // map, whose ends are bytes and are turned back into units for comparing.
        const WrapMap::Row row =
            view->wrapMap().row(view->wrapMap().rowOf(document.offsetOfUtf16(start)));
        QCOMPARE(qint64(start), document.utf16Of(row.start));
        QCOMPARE(qint64(end), document.utf16Of(row.next));
        ++rows;
        // The offset is passed by value, so the call may write the next row's start into the same
        // variable.
        piece = text->textAfterOffset(start, QAccessible::LineBoundary, &start, &end);
    }
    QCOMPARE(read, text->text(0, text->characterCount()));
    QVERIFY2(rows > 3, "the long line should wrap into several rows");
    // The final line "end" counts as a row too: the walk has to reach every row the view would
    // draw.
    QCOMPARE(qint64(rows), view->wrapMap().rowCount());
}

// A 1 MB line is never built whole for one question.
void TextViewAccessTest::longLineIsReadInBoundedPieces()
{
    // Each round adds 14 bytes and 11 units. 74899 rounds pass the megabyte and give 823889 units,
    // with no line break among them.
    QByteArray line;
    while (line.size() < 1 << 20)
        line += "abc d\xC3\xA9"
                "f \xF0\x9F\x98\x80 ";
    auto view = shownView(line);
    QVERIFY(view);
    QAccessibleInterface *node = accessibleOf(*view);
    QAccessibleTextInterface *text = node->textInterface();
    const int count = text->characterCount();
    QCOMPARE(qint64(count), view->document().utf16Length());
    const int middle = count / 2;
    int start = 0;
    int end = 0;
    const QString paragraph =
        text->textAtOffset(middle, QAccessible::ParagraphBoundary, &start, &end);
    QVERIFY(start <= middle && middle < end);
    // The paragraph is the entire line, so the answer is cut to at most 65536 units around the
    // middle. It still has to contain the position asked about.
    QVERIFY2(end - start <= 1 << 16, qPrintable(QString::number(end - start)));
    QCOMPARE(paragraph.size(), qsizetype(end - start));
    // Reading on from one piece finds the next, with nothing left out.
    int nextStart = 0;
    int nextEnd = 0;
    text->textAfterOffset(middle, QAccessible::ParagraphBoundary, &nextStart, &nextEnd);
    // The next piece begins exactly where this one ended, although no paragraph ends there.
    // Without this a reader going on by paragraphs would skip the rest of the line.
    QCOMPARE(nextStart, end);
    QVERIFY(nextEnd > nextStart);
    const QString word = text->textAtOffset(middle, QAccessible::WordBoundary, &start, &end);
    // The words of the line are three letters long, so a word found in the middle of it stays
    // short however long the line is.
    QVERIFY(word.size() < 10);
    QVERIFY(text->text(0, count).size() <= 1 << 20);
    QVERIFY(node->text(QAccessible::Value).size() <= 1 << 16);
    // The last three units are the pair and the blank. Reading them shows that the far end can be
    // reached directly.
    QCOMPARE(text->text(count - 3, count), grinning + QStringLiteral(" "));
}

void TextViewAccessTest::caretAndSelection()
{
    // a, a pair, b, CR LF, c: UTF-16 positions 0 1 3 4 6 7 against bytes 0 1 5 6 8 9.
    auto view = shownView("a\xF0\x9F\x98\x80"
                          "b\r\nc");
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    // Position 3 lies behind the pair, which is byte 5.
    text->setCursorPosition(3);
    QCOMPARE(view->caret(), qint64(5));
    QCOMPARE(text->cursorPosition(), 3);
    QCOMPARE(text->selectionCount(), 0);

    text->setSelection(0, 1, 6);
    QCOMPARE(view->anchor(), qint64(1));
    QCOMPARE(view->caret(), qint64(8));
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 6);
    QCOMPARE(text->text(start, end), grinning + QStringLiteral("b\r\n"));

    // Backwards, as a user selects with Shift+Left.
    text->setSelection(0, 7, 4);
    // Position 7 is the end of the text, byte 9, and 4 is byte 6. The view keeps the direction,
    // anchor after caret.
    QCOMPARE(view->anchor(), qint64(9));
    QCOMPARE(view->caret(), qint64(6));
    text->selection(0, &start, &end);
    // The interface gives the ends in ascending order whatever the direction; the direction shows
    // in the cursor position, which is the lower end here.
    QCOMPARE(start, 4);
    QCOMPARE(end, 7);
    QCOMPARE(text->cursorPosition(), 4);

    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    // Removing the selection leaves the caret where it was and does not jump to either end.
    QCOMPARE(text->cursorPosition(), 4);
    text->addSelection(0, 1);
    QCOMPARE(view->selectedBytes(), QByteArray("a"));
}

void TextViewAccessTest::editing_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("after");
    // A is at position 0, the pair at 1 to 3 and b at 3. Positions in this table are units, the
    // documents are bytes.
    const QByteArray pair("a\xF0\x9F\x98\x80"
                          "b");
    QTest::newRow("insert after a pair")
        << pair << "insert" << 3 << 3 << "x" << QByteArray("a\xF0\x9F\x98\x80xb");
    QTest::newRow("delete a pair") << pair << "delete" << 1 << 3 << QString() << QByteArray("ab");
    // Position 2 lies inside the pair. The range is widened to the whole character, as removing
    // half of it would leave invalid bytes behind.
    QTest::newRow("delete half a pair takes it whole")
        << pair << "delete" << 2 << 3 << QString() << QByteArray("ab");
    QTest::newRow("replace") << QByteArray("one two") << "replace" << 4 << 7
                             << QStringLiteral("drei") << QByteArray("one drei");
    QTest::newRow("insert a line break as CR LF") << QByteArray("ab") << "insert" << 1 << 1 << "\n"
                                                  << QByteArray("a\r\nb");
    QTest::newRow("delete half a CR LF takes it whole")
        << QByteArray("a\r\nb") << "delete" << 2 << 3 << QString() << QByteArray("ab");
    // An empty range never takes the character around it: an insert lands
    // before that character, an empty delete deletes nothing.
    const QByteArray crLf("a\r\nb");
    const QByteArray threeBytes("a\xE2\x82\xAC"
                                "b");
    QTest::newRow("insert between CR and LF")
        << crLf << "insert" << 2 << 2 << "x" << QByteArray("ax\r\nb");
    // An insert inside the pair must not split its four bytes; it goes to position 1, before the
    // pair.
    QTest::newRow("insert inside a pair") << pair << "insert" << 2 << 2 << "x"
                                          << QByteArray("ax\xF0\x9F\x98\x80"
                                                        "b");
    QTest::newRow("insert before a three-byte character") << threeBytes << "insert" << 1 << 1 << "x"
                                                          << QByteArray("ax\xE2\x82\xAC"
                                                                        "b");
    QTest::newRow("insert after a three-byte character") << threeBytes << "insert" << 2 << 2 << "x"
                                                         << QByteArray("a\xE2\x82\xAC"
                                                                       "xb");
    // The text with CR LF and the one with the pair are four units long, so 4 is their end. The
    // one with the euro sign has three, so 4 lies past its end and must still delete nothing.
    for (int position = 0; position <= 4; ++position) {
        QTest::addRow("empty delete at %d in a CR LF", position)
            << crLf << "delete" << position << position << QString() << crLf;
        QTest::addRow("empty delete at %d in a pair", position)
            << pair << "delete" << position << position << QString() << pair;
        QTest::addRow("empty delete at %d by a three-byte character", position)
            << threeBytes << "delete" << position << position << QString() << threeBytes;
    }
    // Two invalid bytes are two units, so the range 1 to 3 covers both, and the é that comes
    // instead is stored as its two UTF-8 bytes.
    QTest::newRow("replace invalid bytes") << QByteArray("a\xFF\xFE"
                                                         "b")
                                           << "replace" << 1 << 3 << QStringLiteral("é")
                                           << QByteArray("a\xC3\xA9"
                                                         "b");
}

// A screen reader's edits: each one undo step; none in read-only mode.
void TextViewAccessTest::editing()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, operation);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);
    auto view = shownView(before);
    QVERIFY(view);
    QAccessibleEditableTextInterface *editable = accessibleOf(*view)->editableTextInterface();
    // One closure for both passes, so the read-only view is asked for exactly the edit that the
    // writable one carries out.
    const auto edit = [&] {
        if (operation == QLatin1String("insert"))
            editable->insertText(start, text);
        else if (operation == QLatin1String("delete"))
            editable->deleteText(start, end);
        else
            editable->replaceText(start, end, text);
    };

    view->setReadOnly(true);
    edit();
    QCOMPARE(view->document().text(), before);
    // The refused edit leaves no step behind either. Otherwise the check at the end could not tell
    // how many steps the real edit made.
    QVERIFY(!view->document().canUndo());

    view->setReadOnly(false);
    edit();
    QCOMPARE(view->document().text(), after);
    view->undo();
    QCOMPARE(view->document().text(), before);
    // One undo was enough, so a replacement counts as one step and not as a removal followed by an
    // insertion.
    QVERIFY(!view->document().canUndo());
}

// Where a screen reader's magnifier and touch exploration find characters.
void TextViewAccessTest::characterGeometry()
{
    auto view = shownView("ab\tc\xC3\xA9\r\nsecond line");
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    const TextDocument &document = view->document();
    // Byte offsets. 5 is left out because it lies inside the é, and 6 and 7 because they are the
    // line break. 8 starts the second line, which is position 7.
    for (const qint64 offset : {0, 1, 2, 3, 4, 8, 10}) {
        view->setCaret(offset);
        const QRect caret = view->caretRect();
        const QRect character = text->characterRect(int(document.utf16Of(offset)));
        QVERIFY2(!character.isEmpty(), qPrintable(QString::number(offset)));
        // The caret's rectangle is in the viewport's coordinates and the character's in the
        // screen's, so one is mapped before they are compared. The pixel of tolerance is for
        // rounding.
        const QPoint caretOnScreen = view->viewport()->mapToGlobal(caret.topLeft());
        QVERIFY2(qAbs(character.left() - caretOnScreen.x()) <= 1 &&
                     qAbs(character.top() - caretOnScreen.y()) <= 1,
                 qPrintable(QStringLiteral("offset %1: character at %2,%3, caret at %4,%5")
                                .arg(offset)
                                .arg(character.left())
                                .arg(character.top())
                                .arg(caretOnScreen.x())
                                .arg(caretOnScreen.y())));
        // The way back: the middle of a character's rectangle leads to the same position.
        QCOMPARE(text->offsetAtPoint(character.center()), int(document.utf16Of(offset)));
    }
    // A point outside the text area belongs to no character.
    QCOMPARE(text->offsetAtPoint(view->viewport()->mapToGlobal(QPoint(-5, -5))), -1);
}

void TextViewAccessTest::characterRectanglesMatchAnIndependentLayout_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("left to right, a tab") << QStringLiteral("ab\tc\u00E9 xyz");
    QTest::newRow("right to left") << QStringLiteral("\u05D0\u05D1\u05D2\u05D3\u05D4");
    QTest::newRow("Hebrew words in a left-to-right line")
        << QStringLiteral("abc \u05D0\u05D1\u05D2 def");
    QTest::newRow("Latin words in a right-to-left line")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD abc \u05E2\u05D5\u05DC\u05DD");
}

// Where a screen reader's magnifier finds each character of a line: as wide
// as the glyph that Qt's own layout of the line gives it, and as far from its
// neighbours, in either direction. The layout here shares nothing with the
// view's but the font and the tab stops.
void TextViewAccessTest::characterRectanglesMatchAnIndependentLayout()
{
    QFETCH(QString, line);
    auto view = shownView(line.toUtf8(), QSize(600, 200));
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    // Uses the same font and tab stops as the view; with others the widths could not agree.
    QTextLayout layout(line, view->metrics().font());
    QTextOption option;
    option.setTabStopDistance(view->metrics().tabStopDistance());
    // Takes the direction from the text itself, so the Hebrew lines run from right to left without
    // being told.
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    // Far wider than the lines in the table, so that the layout keeps each in one row.
    row.setLineWidth(10000);
    layout.endLayout();
    // Where Qt draws the character's glyphs; a tab, which has none, spans
    // the caret's places before and after it.
    const auto extent = [&](int position) {
        QRectF box;
        for (const QGlyphRun &run : row.glyphRuns(position, 1))
            box = box.united(run.boundingRect());
        if (box.isNull()) {
            const qreal before = row.cursorToX(position);
            const qreal after = row.cursorToX(position + 1);
            // In right-to-left text the place after a character lies left of the place before it,
            // so the smaller x is the left edge and the distance is taken without its sign.
            box = QRectF(std::min(before, after), 0, std::abs(after - before), 1);
        }
        return std::pair(box.left(), box.right());
    };
    const QRect first = text->characterRect(0);
    // Both sides are measured from their own first character, which drops the view's margin and
    // its place on the screen. In a right-to-left line the first character is the rightmost, so
    // the others get negative distances.
    const qreal origin = extent(0).first;
    for (int position = 0; position < line.size(); ++position) {
        const QRect character = text->characterRect(position);
        const auto [left, right] = extent(position);
        const qreal shownLeft = character.left() - first.left();
        const qreal shownRight = shownLeft + character.width();
        // Both edges are checked, so a rectangle at the right place with a wrong width fails too.
        // The 1.5 pixels allow for whole-pixel rectangles set against fractional glyph edges.
        QVERIFY2(character.width() > 1 && std::abs(shownLeft - (left - origin)) <= 1.5 &&
                     std::abs(shownRight - (right - origin)) <= 1.5 &&
                     character.top() == first.top(),
                 qPrintable(QStringLiteral("character %1: %2..%3, Qt draws it at %4..%5")
                                .arg(position)
                                .arg(shownLeft)
                                .arg(shownRight)
                                .arg(left - origin)
                                .arg(right - origin)));
    }
}

// A screen reader may ask for a character anywhere in the text: rows off
// screen lie where scrolling would bring them, one row height apart.
void TextViewAccessTest::characterRectanglesOfRowsOffScreen()
{
    QByteArray lines;
    for (int number = 0; number < 300; ++number)
        lines += "line " + QByteArray::number(number) + "\r\n";
    auto view = shownView(lines, QSize(300, 200));
    QVERIFY(view);
    QAccessibleTextInterface *text = textOf(*view);
    const TextDocument &document = view->document();
    // Goes from line number to byte offset, to UTF-16 position, to rectangle; the lines are short,
    // so line numbers serve as row numbers.
    const auto topOfLine = [&](int number) {
        return text->characterRect(int(document.utf16Of(document.lineStart(number)))).top();
    };
    const int rowHeight = topOfLine(1) - topOfLine(0);
    QVERIFY(rowHeight > 0);
    for (int number : {20, 150, 299}) {
        const qreal expected = topOfLine(0) + qreal(number) * (topOfLine(10) - topOfLine(0)) / 10;
        QVERIFY2(std::abs(topOfLine(number) - expected) <= 1,
                 qPrintable(QStringLiteral("line %1 at %2, expected %3")
                                .arg(number)
                                .arg(topOfLine(number))
                                .arg(expected)));
        QVERIFY(text->characterRect(int(document.utf16Of(document.lineStart(number)))).width() > 1);
    }
    // Asking about far lines must not scroll the view to them.
    QCOMPARE(view->topOffset(), 0);
}

void TextViewAccessTest::preeditStaysOutOfTheDocument()
{
    auto view = shownView("ab");
    QVERIFY(view);
    view->setCaret(1);
    // Taken with the caret at its place and before the composition, so the second picture below
    // can show that nothing of it stays behind.
    const QImage plain = view->viewport()->grab().toImage();
    const quint64 revision = view->document().revision();

    compose(*view, QStringLiteral("にほ"));
    QCOMPARE(view->document().text(), QByteArray("ab"));
    // An unchanged revision is stricter than equal text: it also rules out an insert that was
    // taken back at once.
    QCOMPARE(view->document().revision(), revision);
    QVERIFY(!view->document().canUndo());
    // The composition is not part of the surrounding text either. An input method already knows it
    // and would otherwise count it twice.
    QCOMPARE(ask(*view, Qt::ImSurroundingText).toString(), QStringLiteral("ab"));
    QVERIFY2(view->viewport()->grab().toImage() != plain, "the composition is not drawn");

    // An event with empty preedit and no commit cancels the composition.
    compose(*view, QString());
    QCOMPARE(view->viewport()->grab().toImage(), plain);
    QCOMPARE(view->document().revision(), revision);
}

void TextViewAccessTest::commit_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<int>("replacementStart");
    QTest::addColumn<int>("replacementLength");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("at the caret") << QByteArray("ab") << 1 << 1 << QStringLiteral("日本") << 0 << 0
                                  << QByteArray("a\xE6\x97\xA5\xE6\x9C\xAC"
                                                "b");
    QTest::newRow("over the selection")
        << QByteArray("abcd") << 1 << 3 << QStringLiteral("é") << 0 << 0
        << QByteArray("a\xC3\xA9"
                      "d");
    // From the caret at 2, start -1 and length 1 mean the unit b, which the ß takes the place of.
    QTest::newRow("replacing the character before")
        << QByteArray("abc") << 2 << 2 << QStringLiteral("ß") << -1 << 1
        << QByteArray("a\xC3\x9F"
                      "c");
    // The pair is four bytes, but the range counts two units back from the caret at byte 5.
    QTest::newRow("replacing a pair before, in UTF-16 units")
        << QByteArray("a\xF0\x9F\x98\x80"
                      "b")
        << 5 << 5 << "x" << -2 << 2 << QByteArray("axb");
    // Start -1 and length 2 reach over the caret: b before it and c after it go, and nothing comes
    // instead.
    QTest::newRow("deleting around the caret")
        << QByteArray("abcd") << 2 << 2 << QString() << -1 << 2 << QByteArray("ad");
    // LF, a lone CR and CR LF each become one CR LF. The CR LF in the commit must not turn into
    // two breaks.
    QTest::newRow("line breaks become CR LF") << QByteArray("ab") << 1 << 1 << "1\n2\r3\r\n"
                                              << 0 << 0 << QByteArray("a1\r\n2\r\n3\r\nb");
    QTest::newRow("a pair") << QByteArray("") << 0 << 0 << grinning << 0 << 0
                            << QByteArray("\xF0\x9F\x98\x80");
}

// A commit is one edit: one Ctrl+Z takes it back whole.
void TextViewAccessTest::commit()
{
    QFETCH(QByteArray, before);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, commit);
    QFETCH(int, replacementStart);
    QFETCH(int, replacementLength);
    QFETCH(QByteArray, after);
    auto view = shownView(before);
    QVERIFY(view);
    view->setSelection(anchor, caret);
    // Opens a composition first, as a real input method does. The commit that follows carries an
    // empty preedit and so ends it.
    compose(*view, QStringLiteral("pre"));
    compose(*view, QString(), commit, replacementStart, replacementLength);
    QCOMPARE(view->document().text(), after);
    QVERIFY(!view->hasSelection());
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->document().text(), before);
    // Replacing the range or the selection and inserting the text make one step together, with
    // nothing from the composition before it.
    QVERIFY(!view->document().canUndo());
}

void TextViewAccessTest::readOnlyRefusesInputMethods()
{
    auto view = shownView("ab");
    QVERIFY(view);
    view->setReadOnly(true);
    QCOMPARE(ask(*view, Qt::ImEnabled).toBool(), false);
    QCOMPARE(ask(*view, Qt::ImReadOnly).toBool(), true);
    // Holds a preedit, a commit and a replacement of the character before the caret at once; none
    // of them may reach the document.
    compose(*view, QStringLiteral("x"), QStringLiteral("y"), -1, 1);
    QCOMPARE(view->document().text(), QByteArray("ab"));
    QVERIFY(!view->document().canUndo());

    // The answers follow the mode at the time of asking, so an input method can start again as
    // soon as the view is writable.
    view->setReadOnly(false);
    QCOMPARE(ask(*view, Qt::ImEnabled).toBool(), true);
    QCOMPARE(ask(*view, Qt::ImReadOnly).toBool(), false);
}

void TextViewAccessTest::compositionIsNeverMoved_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("a click elsewhere") << "click";
    QTest::newRow("a focus loss") << "blur";
    QTest::newRow("a load") << "load";
    QTest::newRow("read-only") << "read-only";
}

// Whatever moves the caret or the text away from a composition commits it or
// drops it: the view then looks as one that never had it.
void TextViewAccessTest::compositionIsNeverMoved()
{
    QFETCH(QString, action);
    // The same action is applied to both views, so the composition is the one difference between
    // their pictures.
    const auto act = [&](TextView &view) {
        if (action == QLatin1String("click"))
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(60, 30));
        else if (action == QLatin1String("blur"))
            view.clearFocus();
        else if (action == QLatin1String("load"))
            view.load("another\r\ntext");
        else
            view.setReadOnly(true);
    };
    // Builds a new view each time, so no state carries over from one picture to the other.
    const auto pictureAfter = [&](bool composing) {
        auto view = shownView("one two three\r\nfour five six\r\nseven");
        if (!view)
            return QImage();
        // Byte 13 is the end of "one two three". The load puts a shorter first line there, so a
        // composition kept at its old place would no longer fit the text.
        view->setCaret(13);
        if (composing)
            compose(*view, QStringLiteral("にほんご"));
        act(*view);
        return view->viewport()->grab().toImage();
    };
    const QImage expected = pictureAfter(false);
    // Two null images would compare equal, so a view that could not be shown must fail here.
    QVERIFY(!expected.isNull());
    QCOMPARE(pictureAfter(true), expected);
}

void TextViewAccessTest::characterCommitsJoinOneStep()
{
    auto view = shownView("ab");
    QVERIFY(view);
    view->setCaret(1);
    // Starts the step with a plain key, to show that typed and committed characters join.
    QTest::keyClicks(view.get(), "x");
    for (const QString &character :
         {QStringLiteral("日"), QStringLiteral("本"), QStringLiteral("語")})
        compose(*view, QString(), character);
    QCOMPARE(view->document().text(), QByteArray("ax\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
                                                 "b"));
    // One undo takes back four characters that came in four separate events.
    view->undo();
    QCOMPARE(view->document().text(), QByteArray("ab"));
    QVERIFY(!view->document().canUndo());
}

// At the end of a full row, a long composition runs past the edge: the
// candidate window is still pointed inside the view.
void TextViewAccessTest::compositionAtARowsEndStaysInTheView()
{
    auto view = shownView(QByteArray(200, 'm'), QSize(300, 200));
    QVERIFY(view);
    view->setCaret(0);
    QTest::keyClick(view.get(), Qt::Key_End);
    // The caret stands at the end of the first row although the same offset may also begin the
    // next; End must keep it on the row it was pressed in.
    QCOMPARE(view->caret(), view->wrapMap().row(0).end);
    compose(*view, QString(12, QChar(0x65E5)));
    // Asked for while the composition's cursor is at its end, the place farthest to the right. The
    // rectangle is in the view's coordinates, as is the viewport's geometry.
    const QRect caret = ask(*view, Qt::ImCursorRectangle).toRectF().toRect();
    const QRect area = view->viewport()->geometry();
    // The composition is drawn whole, the row shifted to show it: with the
    // composition's cursor at its start, the caret stands a composition's
    // width left of the edge, not at the edge where its end would be cut.
    const QString composition(12, QChar(0x65E5));
    QInputMethodEvent atStart(composition,
                              {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 0, 1)});
    QCoreApplication::sendEvent(view.get(), &atStart);
    const qreal width = QFontMetricsF(view->metrics().font()).horizontalAdvance(composition);
    // With a composition of 192 pixels, for example, the caret has to stand more than 96 left of
    // the right edge. Half the width leaves room for fonts that differ from the measured advance.
    QVERIFY2(view->caretRect().left() < view->viewport()->width() - width / 2,
             qPrintable(QString::number(view->caretRect().left())));
    QVERIFY2(area.contains(caret), qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                                                  .arg(caret.x())
                                                  .arg(caret.y())
                                                  .arg(caret.width())
                                                  .arg(caret.height())
                                                  .arg(area.width())
                                                  .arg(area.height())));
}

void TextViewAccessTest::surroundingText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("caret");
    // A null string means that no text is stated. The test then checks the general rules alone,
    // unless the document is short.
    QTest::addColumn<QString>("expected"); // the window, when short enough to say

    // Words of seven letters and a blank, so the line offers places to wrap.
    QByteArray ascii(1 << 20, 'a');
    for (qsizetype i = 7; i < ascii.size(); i += 8)
        ascii[i] = ' ';
    // Nine bytes a round that make six units, so a window counted in bytes would come out far too
    // short or begin in the wrong place.
    QByteArray mixed;
    while (mixed.size() < 1 << 20)
        mixed += "\xF0\x9F\x98\x80\xC3\xA9\xFF x";
    QTest::newRow("short line") << QByteArray("one\r\ntwo\r\nthree") << 7 << QStringLiteral("two");
    QTest::newRow("line start") << QByteArray("one\r\ntwo") << 5 << QStringLiteral("two");
    QTest::newRow("end of text") << QByteArray("one\r\ntwo") << 8 << QStringLiteral("two");
    // The caret is on the line between the two breaks. The expected text is null, but so short a
    // document is compared all the same, and the window has to be empty.
    QTest::newRow("empty line") << QByteArray("one\r\n\r\ntwo") << 5 << QString();
    QTest::newRow("invalid bytes")
        << QByteArray("a\xFF\xE2\x82"
                      "b")
        << 5 << QStringLiteral("a") + replacement + replacement + replacement + QStringLiteral("b");
    QTest::newRow("1 MB ASCII line, middle") << ascii << int(ascii.size() / 2) << QString();
    QTest::newRow("1 MB ASCII line, start") << ascii << 0 << QString();
    QTest::newRow("1 MB ASCII line, end") << ascii << int(ascii.size()) << QString();
    // Rounds down to a multiple of nine, here 524286, so the caret stands before a pair and not
    // inside one.
    QTest::newRow("1 MB line of pairs and invalid bytes")
        << mixed << int(mixed.size() / 2 / 9 * 9) << QString();
}

void TextViewAccessTest::textAroundTheCaretHonoursItsLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QByteArray line("first\r\nhello world\r\nlast");
    // The caret at byte 12 is between "hello" and the blank: the second line starts at 7.
    QTest::newRow("three each way")
        << line << 12 << 3 << QStringLiteral("llo") << QStringLiteral(" wo");
    QTest::newRow("none") << line << 12 << 0 << QString() << QString();
    // The answer ends at the line's edges, without the breaks or the neighbouring lines.
    QTest::newRow("more than the line holds")
        << line << 12 << 50 << QStringLiteral("hello") << QStringLiteral(" world");
    // One unit before the caret would be the second half of the pair. The answer is then empty and
    // so shorter than asked; after the caret c fits.
    QTest::newRow("a pair is never cut") << QByteArray("ab\xF0\x9F\x98\x80"
                                                       "cd")
                                         << 6 << 1 << QString() << QStringLiteral("c");
    QTest::newRow("two units take the pair")
        << QByteArray("ab\xF0\x9F\x98\x80"
                      "cd")
        << 6 << 2 << QStringLiteral("\U0001F600") << QStringLiteral("cd");
}

// What an input method asks for with a length, through Qt's own call.
void TextViewAccessTest::textAroundTheCaretHonoursItsLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, caret);
    QFETCH(int, length);
    QFETCH(QString, before);
    QFETCH(QString, after);
    auto view = shownView(bytes);
    QVERIFY(view);
    // queryFocusObject asks whichever object has the focus and takes no view, so the focus has to
    // have arrived first.
    QTRY_COMPARE(QGuiApplication::focusObject(), view.get());
    view->setCaret(caret);
    QCOMPARE(QInputMethod::queryFocusObject(Qt::ImTextBeforeCursor, length).toString(), before);
    QCOMPARE(QInputMethod::queryFocusObject(Qt::ImTextAfterCursor, length).toString(), after);
}

// The input method's window: bounded, within the caret's line, and with a
// caret position that agrees with the window's own text and the whole text.
void TextViewAccessTest::surroundingText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, caret);
    QFETCH(QString, expected);
    auto view = shownView(bytes);
    QVERIFY(view);
    view->setCaret(caret);
    const QString surrounding = ask(*view, Qt::ImSurroundingText).toString();
    const int position = ask(*view, Qt::ImCursorPosition).toInt();
    const int absolute = ask(*view, Qt::ImAbsolutePosition).toInt();
    // The absolute position counts units from the start of the text, while the cursor position
    // counts from the start of the window. Their difference is where the window begins.
    QCOMPARE(qint64(absolute), view->document().utf16Of(view->caret()));
    // Without a selection, anchor and cursor are one place.
    QCOMPARE(ask(*view, Qt::ImAnchorPosition).toInt(), position);
    // A stated text is compared for any document, and a null one for short documents, where it
    // means an empty window.
    if (!expected.isNull() || bytes.size() < 100)
        QCOMPARE(surrounding, expected);
    QVERIFY2(surrounding.size() <= 1000, qPrintable(QString::number(surrounding.size())));
    QVERIFY(!surrounding.contains(u'\r') && !surrounding.contains(u'\n'));
    QVERIFY(position >= 0 && position <= surrounding.size());
    // The two halves meet at the cursor and together give the window again.
    QCOMPARE(ask(*view, Qt::ImTextBeforeCursor).toString(), surrounding.left(position));
    QCOMPARE(ask(*view, Qt::ImTextAfterCursor).toString(), surrounding.mid(position));
    // The window is that stretch of the whole text, as a screen reader reads it.
    QCOMPARE(textOf(*view)->text(absolute - position, absolute - position + surrounding.size()),
             surrounding);
    if (bytes.size() > 1000) {
        // Also holds with the caret at the start or end of the line, where the window has to take
        // its units from one side. The ten units of slack leave room for keeping whole characters
        // at the edges.
        QVERIFY(surrounding.size() >= 990);
        // Whole characters: no half pair at either edge.
        QVERIFY(!surrounding.front().isLowSurrogate());
        QVERIFY(!surrounding.back().isHighSurrogate());
    }

    // Selects one byte next to the caret. It may fall inside a character: caret 5 in the row with
    // the empty line leads to byte 4, the LF of the first break. The selection must still not be
    // empty.
    view->setSelection(caret, caret == 0 ? 1 : caret - 1);
    int start = 0;
    int end = 0;
    textOf(*view)->selection(0, &start, &end);
    QVERIFY(start < end);
    // The input method and the screen reader have to be told the same selected text.
    QCOMPARE(ask(*view, Qt::ImCurrentSelection).toString(), textOf(*view)->text(start, end));
}

void TextViewAccessTest::geometryAndFontAnswers()
{
    auto view = shownView("ab\r\ncd");
    QVERIFY(view);
    view->setCaret(5);
    // Caret rectangles are in the viewport's coordinates, but the input method is answered in the
    // view's, so the viewport's position is added.
    const QRectF expected = QRectF(view->caretRect().translated(view->viewport()->pos()));
    QCOMPARE(ask(*view, Qt::ImCursorRectangle).toRectF(), expected);
    QCOMPARE(ask(*view, Qt::ImAnchorRectangle).toRectF(), expected);
    QCOMPARE(ask(*view, Qt::ImFont).value<QFont>(), view->metrics().font());
    QVERIFY(Qt::InputMethodHints(ask(*view, Qt::ImHints).toInt()) & Qt::ImhMultiLine);
    QVERIFY(ask(*view, Qt::ImMaximumTextLength).toInt() > 0);
    // The clip area has to contain the caret, or the input method could take it for hidden.
    QVERIFY(ask(*view, Qt::ImInputItemClipRectangle).toRectF().contains(expected));

    // The rectangle follows the caret as a commit moves it.
    compose(*view, QString(), QStringLiteral("xyz"));
    // Three letters further to the right, so a rectangle remembered from before the commit would
    // fail here.
    QCOMPARE(ask(*view, Qt::ImCursorRectangle).toRectF(),
             QRectF(view->caretRect().translated(view->viewport()->pos())));
    QVERIFY(ask(*view, Qt::ImCursorRectangle).toRectF().left() > expected.left());
}

void TextViewAccessTest::selectionAttributeSelects()
{
    auto view = shownView("first\r\nsecond line");
    QVERIFY(view);
    view->setCaret(9);
    // The second line starts at byte 7, so byte 9 is position 2 in the window.
    QCOMPARE(ask(*view, Qt::ImCursorPosition).toInt(), 2);
    // Counted from the start of the window, which is the caret's line.
    QInputMethodEvent event(QString(),
                            {QInputMethodEvent::Attribute(QInputMethodEvent::Selection, 0, 6)});
    QCoreApplication::sendEvent(view.get(), &event);
    QCOMPARE(view->selectedBytes(), QByteArray("second"));
    // The selection runs from the window's start, byte 7, over six units to 13, and the caret goes
    // to its far end.
    QCOMPARE(view->caret(), qint64(13));
    // Selecting through an input method changes no text and so leaves no undo step.
    QVERIFY(!view->document().canUndo());
}

QTEST_MAIN(TextViewAccessTest)
#include "TextViewAccess_test.moc"
