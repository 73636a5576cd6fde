// The text view as a user drives it: keys, the mouse, the clipboard, undo,
// the context menu, the read-only and scroll-bar-less modes, and drawing, on
// a real widget on the offscreen platform.
#include <editor/view/TextView.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTextLine>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// A window holding the view, as the editor's windows do, with an F5 action
// of its own to show which keys the view leaves to the window.
struct Shown
{
    // Owns everything in the struct: the view and the action are children of this window, so they
    // die with it and the two raw pointers below only borrow them. It also makes the struct
    // movable but not copyable.
    std::unique_ptr<QWidget> window;
    TextView *view = nullptr;
    QAction *run = nullptr;
};

// Returns only once the view is on screen and has the focus, so a test can send keys and read
// geometry at once. The checks end in qFatal because the QTest macros leave with a bare return,
// which a function returning a value cannot do.
Shown show(const QByteArray &text, QSize size = {400, 300})
{
    Shown shown;
    shown.window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(shown.window.get());
    shown.view = new TextView;
    // The layout hands the view to the window as a child, which settles who deletes it.
    layout->addWidget(shown.view);
    shown.run = new QAction(shown.window.get());
    // A starting shortcut only; windowKeysReachTheWindow gives the action a different key for each
    // of its rows.
    shown.run->setShortcut(Qt::Key_F5);
    shown.window->addAction(shown.run);
    shown.window->resize(size);
    shown.view->load(text);
    shown.window->show();
    // The focus asked for here takes effect when the window becomes the active one, hence the
    // activation and the wait further down.
    shown.view->setFocus();
    if (!QTest::qWaitForWindowExposed(shown.window.get()))
        qFatal("the view's window was never exposed");
    QApplication::setActiveWindow(shown.window.get());
    // Without the focus, keys sent through the window would miss the view, and its selection would
    // not be drawn in the highlight colour.
    if (!QTest::qWaitFor([&] { return shown.view->hasFocus(); }))
        qFatal("the view never got the focus");
    return shown;
}

// The middle of the character at the offset, in viewport coordinates.
QPoint pointAt(TextView &view, qint64 offset)
{
    // Finds the place by moving the caret there and reading its rectangle, then puts the old
    // selection back. The point holds only until the text scrolls or is laid out again, so tests
    // ask for it just before they use it.
    const qint64 caret = view.caret();
    const qint64 anchor = view.anchor();
    view.setCaret(offset);
    const QRect rect = view.caretRect();
    // The anchor goes first and the caret second; swapped, a selection made backwards would come
    // back with its ends exchanged.
    view.setSelection(anchor, caret);
    // One pixel to the right of the caret's left edge and at half its height, so that a click
    // there falls on this character and rounds to the offset before it, not to the one after.
    return {rect.x() + 1, rect.center().y()};
}

// Turns each combination into a press and a release. Inside the test class this is called as
// ::keys, because the test method of the same name hides it there.
QTestEventList keys(std::initializer_list<QKeyCombination> combinations)
{
    QTestEventList events;
    for (QKeyCombination combination : combinations)
        events.addKeyClick(combination.key(), combination.keyboardModifiers());
    return events;
}

// One key click for each character of the text, to be replayed later by simulate().
QTestEventList typed(const QString &text)
{
    QTestEventList events;
    events.addKeyClicks(text);
    return events;
}

// Runs the event loop for the given number of periods of the interval, long
// enough for whatever repeats at that interval to show itself; true when the
// periods all passed.
bool runPeriods(int interval, int periods)
{
    // The timer needs a running event loop, which qWaitFor provides while it polls; timers of the
    // view under test therefore run in the same stretch and get their chance to fire.
    QTimer timer;
    int passed = 0;
    QObject::connect(&timer, &QTimer::timeout, [&passed] { ++passed; });
    timer.start(interval);
    // The 5000 ms on top are slack for a slow machine: four periods of 50 ms may take up to 5200
    // ms before this gives up and returns false.
    return QTest::qWaitFor([&passed, periods] { return passed >= periods; },
                           interval * periods + 5000);
}

} // namespace

// QTest runs each private slot as a test; a slot whose name ends in _data runs first and fills a
// table, and its partner then runs once for each row. Each test builds its own window, but the
// clipboard and the cursor flash time belong to the whole application, so a test sets the
// clipboard itself before relying on it and puts a changed flash time back.
class TextViewTest : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void typingTakesTheKeysText();
    void caretNeverSplitsACharacter_data();
    void caretNeverSplitsACharacter();
    void shiftSelects_data();
    void shiftSelects();
    void homeAndEndKeepToTheScreenRow();
    void pageDownMovesByTheRowsOnScreen();
    void undoAndRedoBringTheCaretBack();
    void windowKeysReachTheWindow_data();
    void windowKeysReachTheWindow();
    void mouseClickPlacesTheCaret();
    void mouseDragAndShiftClickSelect();
    void doubleClickSelectsAWord();
    void dragOutsideScrollsAndSelects();
    void doubleClickAndDragSelectsWords();
    void selectionIsHiddenWithoutFocus();
    void caretBlinkRepaintsTheCaretAlone();
    void fontChangeLaysOutAgain();
    void rowsWaitUntilTheyAreSeen();
    void applicationEndWaitsForTheRows();
    void copyGivesBothForms();
    void pasteTakesTheExactBytesOrNormalisedText_data();
    void pasteTakesTheExactBytesOrNormalisedText();
    void cutRemovesWhatItCopies();
    void readOnlyMovesAndCopiesButNeverChanges();
    void contextMenuActsAsTheKeys();
    void scrollBarIsAlwaysShownAndCountsRows();
    void withoutScrollBarsTheWheelStillScrolls();
    void idleMeasuringKeepsTheTextInPlace();
    void longSingleLineEditsAndPaints();
    void placeholdersAreMarked();
    void textChangedFollowsEveryChange();
    void textChangedSeesEveryLayerUpToDate();
    void suspendedPaintingPaintsOnceWhenResumed();
};

// Each row gives a text, a caret, the keys to press, and the text and caret that must result.
// Carets are byte offsets into the UTF-8 text, not character counts.
void TextViewTest::keys_data()
{
    // The values of a row must follow these columns in order and in exact type, which is why
    // offsets are written as 1LL and texts as QByteArray: QTest does not convert a plain int or a
    // string literal.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<qint64>("expectedCaret");

    // The letter is at 0, the mark at 1 and 2, and x at 3, so 1 lies between a letter and its
    // mark.
    const QByteArray combining = "e\xCC\x81x"; // e, U+0301, x
    // The literal is split because a hex escape takes in every hex digit after it: \x80b would be
    // read as one escape. The character covers offsets 1 to 4 and b is at 5.
    const QByteArray fourBytes = "a\xF0\x9F\x98\x80"
                                 "b"; // a, U+1F600, b

    QTest::newRow("typing") << QByteArray("ac") << 1LL << typed("bb") << QByteArray("abbc") << 3LL;
    // A new line is two bytes, so the caret goes from 1 to 3.
    QTest::newRow("Return inserts CR LF")
        << QByteArray("ab") << 1LL << ::keys({Qt::Key_Return}) << QByteArray("a\r\nb") << 3LL;
    QTest::newRow("keypad Enter inserts CR LF")
        << QByteArray("ab") << 1LL << ::keys({Qt::KeypadModifier | Qt::Key_Enter})
        << QByteArray("a\r\nb") << 3LL;
    QTest::newRow("Shift+Return inserts CR LF")
        << QByteArray("ab") << 2LL << ::keys({Qt::SHIFT | Qt::Key_Return}) << QByteArray("ab\r\n")
        << 4LL;
    // Offset 3 is just after the LF; both bytes of the break go and the caret lands at 1. Taking
    // the LF alone would leave a stray CR.
    QTest::newRow("Backspace takes a CR LF whole")
        << QByteArray("a\r\nb") << 3LL << ::keys({Qt::Key_Backspace}) << QByteArray("ab") << 1LL;
    QTest::newRow("Delete takes a CR LF whole")
        << QByteArray("a\r\nb") << 1LL << ::keys({Qt::Key_Delete}) << QByteArray("ab") << 1LL;
    // A byte that is no UTF-8 counts as one character, so only the last of the two goes and the
    // caret moves from 3 to 2.
    QTest::newRow("Backspace takes one invalid byte")
        << QByteArray("a\xFF\xFE") << 3LL << ::keys({Qt::Key_Backspace}) << QByteArray("a\xFF")
        << 2LL;
    QTest::newRow("Delete takes one invalid byte")
        << QByteArray("\xFF\xFE") << 0LL << ::keys({Qt::Key_Delete}) << QByteArray("\xFE") << 0LL;
    // A continuation byte with no lead byte before it is a character of its
    // own, at the very start of the text and at the end of a run longer
    // than the stretch the keys read around the caret.
    const QByteArray looseAtStart = "\x8D"
                                    "ab";
    // 301 bytes in all: x at 0 and loose bytes from 1 to 300. Nowhere in the run is there a lead
    // byte to find, however far back a search goes.
    const QByteArray looseRun = "x" + QByteArray(300, '\x80');
    QTest::newRow("Backspace takes a loose continuation byte at the start")
        << looseAtStart << 1LL << ::keys({Qt::Key_Backspace}) << QByteArray("ab") << 0LL;
    QTest::newRow("Ctrl+Backspace takes a loose continuation byte at the start")
        << looseAtStart << 1LL << ::keys({Qt::CTRL | Qt::Key_Backspace}) << QByteArray("ab")
        << 0LL;
    // Only one byte may go: the caret moves from 301 to 300, and left(300) keeps x with 299 loose
    // bytes.
    QTest::newRow("Backspace takes the last of a long run of loose continuation bytes")
        << looseRun << 301LL << ::keys({Qt::Key_Backspace}) << looseRun.left(300) << 300LL;
    // A byte order mark is a character of its own wherever it stands, also
    // right after a symbol (a decoder that drops a leading one makes it
    // part of the character before).
    QTest::newRow("Backspace takes a byte order mark alone")
        << QByteArray("\xEF\xBF\xBC\xEF\xBB\xBF") << 6LL << ::keys({Qt::Key_Backspace})
        << QByteArray("\xEF\xBF\xBC") << 3LL;
    // The mark after the byte order mark must stay behind: three bytes go and the two of U+0301
    // remain.
    QTest::newRow("Delete takes a byte order mark alone")
        << QByteArray("\xEF\xBB\xBF\xCC\x81") << 0LL << ::keys({Qt::Key_Delete})
        << QByteArray("\xCC\x81") << 0LL;
    // The placeholder drawn for a byte that is no text is one that Qt's
    // layout joins with a mark after it; the arrows still stop between the
    // two, as Backspace and Delete do.
    const QByteArray markAfterByte = "a\xB5\xE0\xB9\x88"; // a, 0xB5, U+0E48
    // The stray byte is at 1 and its mark covers 2 to 4, so 2 is the stop between them, reached
    // from 5 by Left and from 1 by Right.
    QTest::newRow("Left stops between a byte that is no text and its mark")
        << markAfterByte << 5LL << ::keys({Qt::Key_Left}) << markAfterByte << 2LL;
    QTest::newRow("Right stops between a byte that is no text and its mark")
        << markAfterByte << 1LL << ::keys({Qt::Key_Right}) << markAfterByte << 2LL;
    // The length is given because a literal would otherwise end at the NUL. The first Left goes
    // from 4 to 2, before the mark, and the second to 1, before the NUL.
    QTest::newRow("Left steps over a NUL and then its mark")
        << QByteArray("a\0\xCC\x81", 4) << 4LL << ::keys({Qt::Key_Left, Qt::Key_Left})
        << QByteArray("a\0\xCC\x81", 4) << 1LL;
    // Four bytes of emoji, four of skin tone and two of accent make 10; only the accent goes,
    // which leaves the caret at 8.
    QTest::newRow("Backspace takes an accent off an emoji with a skin tone")
        << QByteArray("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xCC\x81") << 10LL
        << ::keys({Qt::Key_Backspace}) << QByteArray("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") << 8LL;
    // Qt 6.4's grapheme finder puts a boundary between CR and LF after an
    // Indic letter; the keys still take and pass a CR LF whole.
    const QByteArray indicBeforeBreak = "\xE0\xA4\xB7\r\nx"; // U+0937, CR LF, x
    // The letter takes offsets 0 to 2, the CR is at 3, the LF at 4 and x at 5, so the four rows on
    // this text go between 3 and 5 and never stop at 4.
    QTest::newRow("Delete takes a CR LF whole after a Devanagari letter")
        << indicBeforeBreak << 3LL << ::keys({Qt::Key_Delete}) << QByteArray("\xE0\xA4\xB7x")
        << 3LL;
    QTest::newRow("Backspace takes a CR LF whole after a Devanagari letter")
        << indicBeforeBreak << 5LL << ::keys({Qt::Key_Backspace})
        << QByteArray("\xE0\xA4\xB7x") << 3LL;
    QTest::newRow("Right steps over a CR LF after a Devanagari letter")
        << indicBeforeBreak << 3LL << ::keys({Qt::Key_Right}) << indicBeforeBreak << 5LL;
    QTest::newRow("Left steps over a CR LF after a Devanagari letter")
        << indicBeforeBreak << 5LL << ::keys({Qt::Key_Left}) << indicBeforeBreak << 3LL;
    // Backspace and Delete differ here: Backspace takes only the mark, two bytes from 3 back to 1,
    // while Delete in the next row takes the letter together with its mark.
    QTest::newRow("Backspace takes the combining mark off its letter")
        << combining << 3LL << ::keys({Qt::Key_Backspace}) << QByteArray("ex") << 1LL;
    QTest::newRow("Delete takes a letter with its combining mark")
        << combining << 0LL << ::keys({Qt::Key_Delete}) << QByteArray("x") << 0LL;
    QTest::newRow("Backspace takes a four-byte character")
        << fourBytes << 5LL << ::keys({Qt::Key_Backspace}) << QByteArray("ab") << 1LL;
    QTest::newRow("Delete takes a four-byte character")
        << fourBytes << 1LL << ::keys({Qt::Key_Delete}) << QByteArray("ab") << 1LL;
    QTest::newRow("Backspace at the start does nothing")
        << QByteArray("ab") << 0LL << ::keys({Qt::Key_Backspace}) << QByteArray("ab") << 0LL;
    QTest::newRow("Right steps over a CR LF")
        << QByteArray("a\r\nb") << 1LL << ::keys({Qt::Key_Right}) << QByteArray("a\r\nb") << 3LL;
    QTest::newRow("Left steps over a CR LF")
        << QByteArray("a\r\nb") << 3LL << ::keys({Qt::Key_Left}) << QByteArray("a\r\nb") << 1LL;
    QTest::newRow("Right steps over a four-byte character")
        << fourBytes << 1LL << ::keys({Qt::Key_Right}) << fourBytes << 5LL;
    QTest::newRow("Left steps over a combining sequence")
        << combining << 3LL << ::keys({Qt::Key_Left}) << combining << 0LL;
    // The first press goes to "two" at 4, the second passes both blanks to "three" at 9.
    QTest::newRow("Ctrl+Right goes to the next word")
        << QByteArray("one two  three") << 0LL
        << ::keys({Qt::CTRL | Qt::Key_Right, Qt::CTRL | Qt::Key_Right})
        << QByteArray("one two  three") << 9LL;
    // From inside "three" the first press goes to that word's start at 9, the second to "two" at
    // 4.
    QTest::newRow("Ctrl+Left goes to the word start")
        << QByteArray("one two  three") << 11LL
        << ::keys({Qt::CTRL | Qt::Key_Left, Qt::CTRL | Qt::Key_Left})
        << QByteArray("one two  three") << 4LL;
    // The blank before the erased word stays, whereas Ctrl+Delete in the next row takes the blank
    // after the word along with it.
    QTest::newRow("Ctrl+Backspace erases a word")
        << QByteArray("one two") << 7LL << ::keys({Qt::CTRL | Qt::Key_Backspace})
        << QByteArray("one ") << 4LL;
    QTest::newRow("Ctrl+Delete erases a word")
        << QByteArray("one two") << 0LL << ::keys({Qt::CTRL | Qt::Key_Delete}) << QByteArray("two")
        << 0LL;
    // The typed letters show where each jump went: x lands after the last character and y before
    // the first, and the caret ends just after y.
    QTest::newRow("Ctrl+End and Ctrl+Home")
        << QByteArray("a\r\nb\r\nc") << 3LL
        << ::keys({Qt::CTRL | Qt::Key_End, Qt::Key_X, Qt::CTRL | Qt::Key_Home, Qt::Key_Y})
        << QByteArray("ya\r\nb\r\ncx") << 1LL;
    QTest::newRow("Ctrl+End") << QByteArray("a\r\nb\r\nc") << 3LL
                              << ::keys({Qt::CTRL | Qt::Key_End}) << QByteArray("a\r\nb\r\nc")
                              << 7LL;
    QTest::newRow("Ctrl+Home") << QByteArray("a\r\nb\r\nc") << 4LL
                               << ::keys({Qt::CTRL | Qt::Key_Home}) << QByteArray("a\r\nb\r\nc")
                               << 0LL;
    // The second line starts at 4. Home goes there from 5, Delete takes the c, and End stops at 5,
    // before the CR LF and not after it.
    QTest::newRow("Home and End of a line")
        << QByteArray("ab\r\ncd\r\n") << 5LL << ::keys({Qt::Key_Home, Qt::Key_Delete, Qt::Key_End})
        << QByteArray("ab\r\nd\r\n") << 5LL;
    // Column 3 does not exist in the middle line, so the caret passes through its end at 7; the
    // wanted column is remembered, and the last line, which starts at 9, gets the caret at 12.
    QTest::newRow("Down and Up keep the column")
        << QByteArray("abcd\r\nx\r\nabcd") << 3LL << ::keys({Qt::Key_Down, Qt::Key_Down})
        << QByteArray("abcd\r\nx\r\nabcd") << 12LL;
    QTest::newRow("Up from the last line")
        << QByteArray("abcd\r\nabcd") << 8LL << ::keys({Qt::Key_Up}) << QByteArray("abcd\r\nabcd")
        << 2LL;
    // Shift+Right selects the b, and the typed x takes its place, so the caret ends at 2.
    QTest::newRow("typing over a selection")
        << QByteArray("abcd") << 1LL << ::keys({Qt::SHIFT | Qt::Key_Right, Qt::Key_X})
        << QByteArray("axcd") << 2LL;
    QTest::newRow("Ctrl+A then Delete")
        << QByteArray("ab\r\ncd") << 1LL << ::keys({Qt::CTRL | Qt::Key_A, Qt::Key_Delete})
        << QByteArray() << 0LL;
    // Tab is left to the window, so neither the text nor the caret may change.
    QTest::newRow("Tab is no text")
        << QByteArray("ab") << 1LL << ::keys({Qt::Key_Tab}) << QByteArray("ab") << 1LL;
    QTest::newRow("Ctrl+letter is no text")
        << QByteArray("ab") << 1LL << ::keys({Qt::CTRL | Qt::Key_B}) << QByteArray("ab") << 1LL;
}

void TextViewTest::keys()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, caret);
    QFETCH(QTestEventList, events);
    QFETCH(QByteArray, expected);
    QFETCH(qint64, expectedCaret);

    Shown shown = show(text);
    // Loading leaves the caret at the start, so the row's caret is set before its keys are
    // replayed.
    shown.view->setCaret(caret);
    events.simulate(shown.view);
    QCOMPARE(shown.view->document().text(), expected);
    QCOMPARE(shown.view->caret(), expectedCaret);
}

// The events carry an unknown key code, so the text in the event is the only thing that can tell
// the view what to insert.
void TextViewTest::typingTakesTheKeysText()
{
    Shown shown = show("");
    TextView &view = *shown.view;
    for (const QString &text :
         {QStringLiteral("\u00E9"), QStringLiteral("\u20AC"), QStringLiteral("\U0001F600")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(&view, &press);
        QVERIFY(press.isAccepted());
    }
    // Two, three and four bytes of UTF-8, hence the caret at 9. The last character reaches the
    // view as two UTF-16 units and must become one four-byte sequence, not two broken ones.
    QCOMPARE(view.document().text(), QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    QCOMPARE(view.caret(), 9);
    // One undo step for what was typed in a row.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    // A single undo has to take back all three insertions.
    QCOMPARE(view.document().text(), QByteArray());
}

// An offset inside a character moves back to that character's start, and one outside the text
// moves to the nearer end.
void TextViewTest::caretNeverSplitsACharacter_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("expected");

    // Offset 2 falls between the CR at 1 and the LF at 2, so the caret goes back to 1.
    QTest::newRow("between CR and LF") << QByteArray("a\r\nb") << 2LL << 1LL;
    QTest::newRow("inside a two-byte character") << QByteArray("a\xC3\xA9") << 2LL << 1LL;
    QTest::newRow("inside a four-byte character") << QByteArray("\xF0\x9F\x98\x80") << 3LL << 0LL;
    // Each invalid byte is a character of its own, so the offset between them is a proper stop and
    // stays as asked.
    QTest::newRow("between invalid bytes") << QByteArray("\xFF\xFE") << 1LL << 1LL;
    // With no lead byte before them, the two continuation bytes do not join, and 2 is a boundary
    // as well.
    QTest::newRow("after a lone continuation byte") << QByteArray("a\x80\x80") << 2LL << 2LL;
    QTest::newRow("past the end") << QByteArray("ab") << 9LL << 2LL;
    QTest::newRow("before the start") << QByteArray("ab") << -3LL << 0LL;
}

void TextViewTest::caretNeverSplitsACharacter()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, asked);
    QFETCH(qint64, expected);

    Shown shown = show(text);
    // Both ends are set to the same offset, so that the anchor is shown to be corrected in the
    // same way as the caret.
    shown.view->setSelection(asked, asked);
    QCOMPARE(shown.view->caret(), expected);
    QCOMPARE(shown.view->anchor(), expected);
}

// Offsets in the text that shiftSelects loads: "two" starts at 4, the CR LF is at 7 and 8, "three"
// starts at 9, "four" at 15, and the length is 19. Each row must leave the anchor where expected,
// not only the caret.
void TextViewTest::shiftSelects_data()
{
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<qint64>("expectedAnchor");
    QTest::addColumn<qint64>("expectedCaret");

    // "one two\r\nthree four"
    QTest::newRow("Shift+Right") << 0LL
                                 << ::keys({Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Right})
                                 << 0LL << 2LL;
    // From the start of the second line, one step passes both bytes of the break, from 9 to 7.
    QTest::newRow("Shift+Left over the CR LF")
        << 9LL << ::keys({Qt::SHIFT | Qt::Key_Left}) << 9LL << 7LL;
    QTest::newRow("Ctrl+Shift+Right")
        << 0LL << ::keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Right}) << 0LL << 4LL;
    QTest::newRow("Ctrl+Shift+Left")
        << 7LL << ::keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Left}) << 7LL << 4LL;
    // Column 1 of the first line becomes column 1 of the second, which starts at 9, hence 10.
    QTest::newRow("Shift+Down") << 1LL << ::keys({Qt::SHIFT | Qt::Key_Down}) << 1LL << 10LL;
    QTest::newRow("Shift+Up") << 10LL << ::keys({Qt::SHIFT | Qt::Key_Up}) << 10LL << 1LL;
    QTest::newRow("Shift+End") << 4LL << ::keys({Qt::SHIFT | Qt::Key_End}) << 4LL << 7LL;
    QTest::newRow("Shift+Home") << 12LL << ::keys({Qt::SHIFT | Qt::Key_Home}) << 12LL << 9LL;
    QTest::newRow("Ctrl+Shift+End")
        << 2LL << ::keys({Qt::CTRL | Qt::SHIFT | Qt::Key_End}) << 2LL << 19LL;
    QTest::newRow("Ctrl+Shift+Home")
        << 12LL << ::keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Home}) << 12LL << 0LL;
    // The text has only two lines, so a page down stops at the last one, in the column it began
    // in.
    QTest::newRow("Shift+Page Down") << 0LL << ::keys({Qt::SHIFT | Qt::Key_PageDown}) << 0LL << 9LL;
    // The selection runs from anchor 2 back to caret 0. Right drops it and goes to its end at 2; a
    // plain step from the caret would have given 1.
    QTest::newRow("Right without Shift ends a selection at its end")
        << 2LL << ::keys({Qt::SHIFT | Qt::Key_Left, Qt::SHIFT | Qt::Key_Left, Qt::Key_Right}) << 2LL
        << 2LL;
    QTest::newRow("Left without Shift ends a selection at its start")
        << 2LL << ::keys({Qt::SHIFT | Qt::Key_Right, Qt::Key_Left}) << 2LL << 2LL;
}

void TextViewTest::shiftSelects()
{
    QFETCH(qint64, caret);
    QFETCH(QTestEventList, events);
    QFETCH(qint64, expectedAnchor);
    QFETCH(qint64, expectedCaret);

    Shown shown = show("one two\r\nthree four");
    shown.view->setCaret(caret);
    events.simulate(shown.view);
    QCOMPARE(shown.view->anchor(), expectedAnchor);
    QCOMPARE(shown.view->caret(), expectedCaret);
}

// Sixty words with no line break make one line that wraps into several rows. The offset where two
// rows meet is both the end of one and the start of the next, so each step here checks the caret's
// height on screen as well as its offset.
void TextViewTest::homeAndEndKeepToTheScreenRow()
{
    QByteArray text;
    for (int word = 0; word < 60; ++word)
        text += "word" + QByteArray::number(word) + ' ';
    Shown shown = show(text, {250, 300});
    TextView &view = *shown.view;
    QVERIFY2(view.wrapMap().rowCount() > 3, "the line should wrap");
    // The second row has text both before and after it, so a Home or End that went to the ends of
    // the whole line would be told apart from one that keeps to the row.
    const WrapMap::Row row = view.wrapMap().row(1);
    QVERIFY(row.start > 0);
    view.setCaret(row.start + 2);
    // Kept as the mark of this row; the offset alone cannot say on which of two rows the caret is
    // drawn.
    const int rowY = view.caretRect().y();

    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.caret(), row.end);
    QCOMPARE(view.caretRect().y(), rowY);
    // At the right of the row, not at the left edge, where the same offset would be drawn as the
    // start of the next row.
    QVERIFY(view.caretRect().x() > 100);

    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.caret(), row.start);
    QCOMPARE(view.caretRect().y(), rowY);

    // Left from the end of a wrapped row steps back within that row.
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Left);
    QCOMPARE(view.caret(), row.end - 1);
    QCOMPARE(view.caretRect().y(), rowY);

    // Typing at the end of a wrapped row goes where the caret is shown: the
    // row keeps its first word, and the caret is drawn just after what was
    // typed, wherever the new wrap puts it.
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClicks(&view, "Q");
    // The letter sits at the offset the caret had, so the caret is then one byte further on.
    QCOMPARE(view.document().bytes(row.end, row.end + 1), QByteArray("Q"));
    QCOMPARE(view.caret(), row.end + 1);
    QCOMPARE(view.wrapMap().row(1).start, row.start);
    // Asked of the typed letter itself, since the new wrap may have moved it to the next row.
    const QRect typed = view.characterRect(row.end);
    QVERIFY(typed.width() > 0);
    QCOMPARE(view.caretRect().y(), typed.y());
    // One pixel is allowed for rounding between the caret's place and the letter's right edge.
    QVERIFY2(qAbs(view.caretRect().x() - (typed.x() + typed.width())) <= 1,
             qPrintable(QStringLiteral("caret at %1, typed character from %2 to %3")
                            .arg(view.caretRect().x())
                            .arg(typed.x())
                            .arg(typed.x() + typed.width())));
    // Backspace takes it away again.
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCOMPARE(view.document().text(), text);
    QCOMPARE(view.caret(), row.end);
}

// Works out by its own measurement how many rows fit in the viewport, then holds the scroll bar
// and the page keys to that number. The lines are too short to wrap, so rows and lines count
// alike.
void TextViewTest::pageDownMovesByTheRowsOnScreen()
{
    QByteArray text;
    for (int line = 0; line < 200; ++line)
        text += "line " + QByteArray::number(line) + "\r\n";
    Shown shown = show(text);
    TextView &view = *shown.view;
    // Every row is as high as one line of the view's font that holds a
    // letter of each script whose fallback font may run taller than it: x,
    // Hebrew alef, Arabic ain, Devanagari na, Bengali ka, Tamil ka, Thai ko
    // kai, the ideograph for Han, hiragana a, Hangul han and the thumbs-up
    // emoji. A page is the rows that fit wholly below the first row's top.
    QTextLayout probe(QStringLiteral("x\u05D0\u0639\u0928\u0995\u0B95\u0E01\u6F22\u3042\uD55C"
                                     "\U0001F44D"),
                      view.font());
    // A line has a height only after it is created, and it can be created only between these two
    // calls.
    probe.beginLayout();
    const QTextLine line = probe.createLine();
    probe.endLayout();
    const qreal rowHeight = line.height();
    // The caret is at the start of the text after loading, so its top is where the first row
    // begins, below any margin.
    const int firstRowTop = view.caretRect().top();
    // The cast drops a row that fits only in part: with 276 pixels below the first row's top and
    // rows of 20.5, 13.46 becomes 13.
    const qint64 rowsOnScreen = qint64((view.viewport()->height() - firstRowTop) / rowHeight);
    QVERIFY2(rowsOnScreen > 3, qPrintable(QStringLiteral("%1 rows of %2 pixels from %3 in %4")
                                              .arg(rowsOnScreen)
                                              .arg(rowHeight)
                                              .arg(firstRowTop)
                                              .arg(view.viewport()->height())));
    QCOMPARE(view.verticalScrollBar()->pageStep(), rowsOnScreen);

    QTest::keyClick(&view, Qt::Key_PageDown);
    QCOMPARE(view.document().lineOf(view.caret()), rowsOnScreen);
    QCOMPARE(view.verticalScrollBar()->value(), rowsOnScreen);
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));

    QTest::keyClick(&view, Qt::Key_PageUp);
    QCOMPARE(view.caret(), 0);
    QCOMPARE(view.verticalScrollBar()->value(), 0);

    // The text ends in a line break, so its end lies on an empty last row, which must come fully
    // into view with the bar at its maximum.
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view.caret(), view.document().length());
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

void TextViewTest::undoAndRedoBringTheCaretBack()
{
    Shown shown = show("one two three");
    TextView &view = *shown.view;
    view.setCaret(3);
    QTest::keyClicks(&view, "xyz");
    QCOMPARE(view.document().text(), QByteArray("onexyz two three"));

    // After the typing, "onexyz" fills 0 to 5 and a blank is at 6, so "two" covers 7 to 10.
    view.setSelection(7, 10); // "two"
    QTest::keyClick(&view, Qt::Key_Delete);
    // The blanks on both sides of the deleted word remain.
    QCOMPARE(view.document().text(), QByteArray("onexyz  three"));

    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view.document().text(), QByteArray("onexyz two three"));
    // Undoing a deletion brings back the selection that was deleted, not just a caret.
    QCOMPARE(view.selectionStart(), 7);
    QCOMPARE(view.selectionEnd(), 10);

    // The three typed letters go as one step, and the caret returns to where the typing began.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view.document().text(), QByteArray("one two three"));
    QCOMPARE(view.caret(), 3);
    QVERIFY(!view.hasSelection());

    QTest::keyClick(&view, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(view.document().text(), QByteArray("onexyz two three"));
    // Redo leaves the caret after what it put back: 3 plus the three letters.
    QCOMPARE(view.caret(), 6);
    // Ctrl+Shift+Z redoes as Ctrl+Y does, here the deletion, which leaves the caret at 7 where the
    // word was.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.document().text(), QByteArray("onexyz  three"));
    QCOMPARE(view.caret(), 7);
}

void TextViewTest::windowKeysReachTheWindow_data()
{
    QTest::addColumn<QKeyCombination>("key");
    // True when the key must go to the view although the window has a shortcut on that same key.
    QTest::addColumn<bool>("viewTakesIt");

    QTest::newRow("F5") << QKeyCombination(Qt::Key_F5) << false;
    QTest::newRow("F2") << QKeyCombination(Qt::Key_F2) << false;
    QTest::newRow("Alt+F") << QKeyCombination(Qt::ALT | Qt::Key_F) << false;
    QTest::newRow("Tab") << QKeyCombination(Qt::Key_Tab) << false;
    QTest::newRow("Ctrl+Z") << QKeyCombination(Qt::CTRL | Qt::Key_Z) << true;
    QTest::newRow("letter") << QKeyCombination(Qt::Key_F) << true;
    QTest::newRow("Home") << QKeyCombination(Qt::Key_Home) << true;
}

void TextViewTest::windowKeysReachTheWindow()
{
    QFETCH(QKeyCombination, key);
    QFETCH(bool, viewTakesIt);

    Shown shown = show("text");
    QSignalSpy fired(shown.run, &QAction::triggered);
    // Qt first offers a key that is also a shortcut to the focused widget, and the action fires
    // only if the widget does not claim it. Giving the action the tested key thus shows which side
    // won.
    shown.run->setShortcut(key);
    QTest::keyClick(shown.view, key.key(), key.keyboardModifiers());
    QCOMPARE(fired.size(), viewTakesIt ? 0 : 1);
    // A key left to the window must not also type; Alt+F, for one, may not leave an f in the text.
    if (!viewTakesIt)
        QCOMPARE(shown.view->document().text(), QByteArray("text"));
}

// The first line covers 0 to 9 with its CR LF at 10 and 11, the second starts at 12, and the text
// is 23 bytes long.
void TextViewTest::mouseClickPlacesTheCaret()
{
    Shown shown = show("first line\r\nsecond line");
    TextView &view = *shown.view;
    const QPoint point = pointAt(view, 15);
    // Moves the caret away, so that only the click can bring it to 15.
    view.setCaret(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(view.caret(), 15);
    // offsetAt must give the same answer as the click for the same point.
    QCOMPARE(view.offsetAt(point), 15);

    // Past the end of a line, the caret goes to its end, never into the CR LF.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(view.viewport()->width() - 5, pointAt(view, 3).y()));
    // Offset 10 is before the CR.
    QCOMPARE(view.caret(), 10);
    // Below the last line, to the end of the text.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(view.viewport()->width() - 5, view.viewport()->height() - 3));
    QCOMPARE(view.caret(), view.document().length());
}

void TextViewTest::mouseDragAndShiftClickSelect()
{
    Shown shown = show("first line\r\nsecond line");
    TextView &view = *shown.view;
    QWidget *viewport = view.viewport();
    // The drag goes from the first line into the second, so the selection spans the line break.
    const QPoint from = pointAt(view, 2);
    const QPoint to = pointAt(view, 16);

    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QCOMPARE(view.anchor(), 2);
    QCOMPARE(view.caret(), 16);

    // A plain click drops the selection and sets a new anchor at 4, from which the click with
    // Shift then extends.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(view, 4));
    QVERIFY(!view.hasSelection());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(view, 8));
    QCOMPARE(view.anchor(), 4);
    QCOMPARE(view.caret(), 8);
}

// The point is inside "two", which covers 4 to 7; the blanks around it stay out of the selection.
void TextViewTest::doubleClickSelectsAWord()
{
    Shown shown = show("one two three");
    TextView &view = *shown.view;
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(view, 5));
    QCOMPARE(view.selectionStart(), 4);
    QCOMPARE(view.selectionEnd(), 7);
    QCOMPARE(view.selectedBytes(), QByteArray("two"));
}

void TextViewTest::dragOutsideScrollsAndSelects()
{
    QByteArray text;
    for (int line = 0; line < 300; ++line)
        text += "line " + QByteArray::number(line) + "\r\n";
    Shown shown = show(text);
    TextView &view = *shown.view;
    QWidget *viewport = view.viewport();
    // Taken before the press, while the text is still at its top.
    const QPoint start = pointAt(view, 2);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Twenty pixels under the bottom edge, at the same distance from the left.
    const QPoint below(start.x(), viewport->height() + 20);
    // Each change of the bar's value counts as one scrolling step.
    QSignalSpy scrolled(view.verticalScrollBar(), &QScrollBar::valueChanged);
    QElapsedTimer clock;
    clock.start();
    // The mouse moves only this once; the steps after it have to come from the view itself.
    QTest::mouseMove(viewport, below);
    // The text keeps scrolling, step by step, while the mouse stays below.
    QTRY_VERIFY(scrolled.size() >= 4);
    // The average time between steps, say 200 ms for 4 steps giving 50 ms. It is at least 1,
    // because runPeriods takes it as the interval of a timer.
    const int period = std::max<int>(1, int(clock.elapsed() / scrolled.size()));
    QVERIFY(view.topOffset() > view.document().lineStart(3));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    const qint64 top = view.topOffset();
    QCOMPARE(view.anchor(), 2);
    // The caret has followed the text down to the visible part, while the anchor stayed at 2 where
    // the button went down.
    QVERIFY(view.caret() > top);
    // After the release, no further step comes in several of those periods.
    const qsizetype steps = scrolled.size();
    // The event loop runs on for four periods with the button up, so a step timer still going
    // would show itself in the count.
    QVERIFY(runPeriods(period, 4));
    QCOMPARE(scrolled.size(), steps);
    QCOMPARE(view.topOffset(), top);
}

// Offsets: "alpha" starts at 0, "beta" at 6, "gamma" at 11 and "delta" at 17. After a double
// click, the drag extends by whole words.
void TextViewTest::doubleClickAndDragSelectsWords()
{
    Shown shown = show("alpha beta gamma delta");
    TextView &view = *shown.view;
    QWidget *viewport = view.viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointAt(view, 7));
    QCOMPARE(view.selectedBytes(), QByteArray("beta"));
    QTest::mouseMove(viewport, pointAt(view, 13));
    QCOMPARE(view.selectedBytes(), QByteArray("beta gamma"));
    // Going back past the first word turns the selection round, yet the word that was
    // double-clicked stays in it.
    QTest::mouseMove(viewport, pointAt(view, 1));
    QCOMPARE(view.selectedBytes(), QByteArray("alpha beta"));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(view, 1));
    QCOMPARE(view.selectedBytes(), QByteArray("alpha beta"));
    // A third click selects the line.
    view.load("first line\r\nsecond line\r\nthird");
    // The second line starts at 12, so 15 lies inside it; the double click and the click after it
    // at the same point make the three.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointAt(view, 15));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(view, 15));
    // The line's break belongs to the selection.
    QCOMPARE(view.selectedBytes(), QByteArray("second line\r\n"));
}

void TextViewTest::selectionIsHiddenWithoutFocus()
{
    Shown shown = show("selected text");
    // Another widget that can take the focus inside the same window, so that the view loses it
    // while the window stays active.
    auto *other = new QLineEdit(shown.window.get());
    shown.window->layout()->addWidget(other);
    TextView &view = *shown.view;
    view.setSelection(0, 8);
    // The colour is named from the Active group, since a palette may hold a different one for a
    // widget without the focus.
    const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    const auto highlighted = [&] {
        // The viewport paints itself into the image at once, so the count reflects the present
        // state without waiting for a paint event.
        const QImage shot = view.viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixelColor(x, y) == highlight;
        }
        return count;
    };
    // The background behind eight selected letters covers far more than 50 pixels, while a stray
    // pixel or two of that colour would not pass.
    QVERIFY(highlighted() > 50);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(highlighted(), 0);
    view.setFocus();
    QTRY_VERIFY(view.hasFocus());
    // The selection was only hidden: it shows again with nothing having set it anew.
    QVERIFY(highlighted() > 50);
}

// Records the areas painted, so that a test can tell what an idle view repaints.
class PaintRecorder : public QObject
{
public:
    // In the viewport's coordinates and in the order the paints came; tests clear it to start
    // counting afresh.
    QList<QRect> painted;

protected:
    // Only takes note: the base class returns false, so the event goes on to the viewport and the
    // painting is done as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted << static_cast<QPaintEvent *>(event)->rect();
        return QObject::eventFilter(watched, event);
    }
};

void TextViewTest::caretBlinkRepaintsTheCaretAlone()
{
    QByteArray text;
    for (int line = 0; line < 100; ++line)
        text += "a line of text to paint\r\n";
    // The flash time holds for the whole application, so the old value is kept to be put back.
    const int flashTime = QApplication::cursorFlashTime();
    // Set before the view exists. It is the time of a full blink, on and off, so the caret changes
    // every 50 ms.
    QApplication::setCursorFlashTime(100);
    Shown shown = show(text);
    TextView &view = *shown.view;
    view.setCaret(30);
    // Declared after the window, so it is destroyed first; Qt drops an event filter whose object
    // is gone.
    PaintRecorder recorder;
    view.viewport()->installEventFilter(&recorder);
    // Whatever was still to be painted goes with one full paint; from then
    // on only the blinking caret asks for paint.
    view.viewport()->update();
    QTRY_VERIFY(recorder.painted.contains(view.viewport()->rect()));
    recorder.painted.clear();
    QTRY_VERIFY(recorder.painted.size() >= 3);
    // Put back before the checks below, because a failing one leaves the function at once.
    QApplication::setCursorFlashTime(flashTime);
    for (const QRect &area : std::as_const(recorder.painted)) {
        // A few pixels are the width of a caret; a row or the whole viewport painted again would
        // be much wider.
        QVERIFY2(area.width() <= 4, qPrintable(QString::number(area.width())));
        QVERIFY(area.intersects(view.caretRect()));
    }
}

void TextViewTest::fontChangeLaysOutAgain()
{
    Shown shown = show("some text\r\nmore");
    TextView &view = *shown.view;
    // Offset 11 starts the second line, after nine letters and the CR LF, so its place on screen
    // depends on the height of the row above.
    view.setCaret(11);
    const QRect before = view.caretRect();
    QFont bigger = view.font();
    bigger.setPixelSize(40);
    view.setFont(bigger);
    QCOMPARE(view.metrics().font().pixelSize(), 40);
    const QRect after = view.caretRect();
    QVERIFY(after.height() > before.height());
    QVERIFY(after.y() > before.y());
    // The click shows that finding the offset under the mouse uses the new layout as well; with
    // the old row height, this point would lie on another row or below the text.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, after.center().y()));
    QCOMPARE(view.caret(), 11);
}

// The row height takes the fallback fonts of many scripts to work out, the
// costliest part of a start-up: a hidden view, and a shown one that is empty
// and without the focus, go without it, and end up as a view that had it.
void TextViewTest::rowsWaitUntilTheyAreSeen()
{
    QFont font = QApplication::font();
    font.setPixelSize(31); // a size that no other test lays out
    QByteArray lines;
    for (int line = 0; line < 500; ++line)
        lines += "line " + QByteArray::number(line) + "\r\n";

    // A window of the given view, and a line edit to hold the focus.
    const auto windowOf = [](TextView *view) {
        // The caller's pointer owns the window, and the window owns the view through its layout.
        // The pointer to the view is good only as long as the window is kept.
        auto window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        auto *edit = new QLineEdit;
        layout->addWidget(edit);
        layout->addWidget(view);
        window->resize(400, 460);
        window->show();
        // Takes the focus away from the view, which would otherwise need its row height to show a
        // caret.
        edit->setFocus();
        QApplication::setActiveWindow(window.get());
        return window;
    };

    // Hidden, in a window shown before: font changes, text and selection
    // cost no row height.
    auto *hidden = new TextView;
    std::unique_ptr<QWidget> hiddenWindow = windowOf(hidden);
    QVERIFY(QTest::qWaitForWindowExposed(hiddenWindow.get()));
    hiddenWindow->hide();
    QFont smaller = font;
    smaller.setPixelSize(29);
    // A first size, so that the change to the tested font right after it is a change made while
    // hidden too.
    hidden->setFont(smaller);
    hidden->setFont(font);
    hidden->load(lines);
    hidden->setSelection(3, 200);
    // Nothing above may have asked for the row height.
    QVERIFY(!hidden->metrics().rowsKnown());

    // Shown empty, without the focus: the rows come in the background.
    auto *empty = new TextView;
    empty->setFont(font);
    std::unique_ptr<QWidget> emptyWindow = windowOf(empty);
    QVERIFY(QTest::qWaitForWindowExposed(emptyWindow.get()));
    QVERIFY(!empty->hasFocus());
    // Nobody asks for the height here; the wait merely runs the event loop until it has come.
    QTRY_VERIFY(empty->metrics().rowsKnown());
    // Kept for the comparison at the end with a measurement made in this thread.
    const qreal rowHeight = empty->metrics().rowHeight();
    const qreal ascent = empty->metrics().ascent();

    // From here on the hidden view has to catch up with the font, text and selection it was given
    // while out of sight.
    hiddenWindow->show();
    // The view the other two are compared with: it gets its text and selection only after it is on
    // screen.
    auto *known = new TextView;
    known->setFont(font);
    std::unique_ptr<QWidget> knownWindow = windowOf(known);
    QVERIFY(QTest::qWaitForWindowExposed(hiddenWindow.get()));
    QVERIFY(QTest::qWaitForWindowExposed(knownWindow.get()));
    known->load(lines);
    known->setSelection(3, 200);
    QTRY_COMPARE(empty->verticalScrollBar()->pageStep(), known->verticalScrollBar()->pageStep());
    // Makes sure the bar was really set up: two views that had both kept a scroll bar's default
    // page step would agree as well and prove nothing.
    QVERIFY(known->verticalScrollBar()->pageStep() != QScrollBar().pageStep());
    empty->load(lines);
    empty->setSelection(3, 200);
    for (TextView *view : {hidden, empty}) {
        QCOMPARE(view->verticalScrollBar()->maximum(), known->verticalScrollBar()->maximum());
        QCOMPARE(view->verticalScrollBar()->pageStep(), known->verticalScrollBar()->pageStep());
        // Same text, font, selection and window size, so the caret's place and the drawn image
        // must match to the pixel.
        QCOMPARE(view->caretRect(), known->caretRect());
        QCOMPARE(view->viewport()->grab().toImage(), known->viewport()->grab().toImage());
    }

    // Measured in a thread of its own, with a font rebuilt there from this
    // one's description, the rows are those measured here.
    emptyWindow.reset();
    hiddenWindow.reset();
    knownWindow.reset();
    const TextMetrics measuredHere(font);
    // A new TextMetrics of the same font starts without the row height; the next line makes it
    // work the height out here.
    QVERIFY(!measuredHere.rowsKnown());
    QCOMPARE(measuredHere.rowHeight(), rowHeight);
    QCOMPARE(measuredHere.ascent(), ascent);
}

// A program may end its application with windows it never deleted, whose
// row heights threads are still working out from Qt's font database.
void TextViewTest::applicationEndWaitsForTheRows()
{
    QProcess program;
    // The program's path comes from a macro, which must expand to a plain string literal, as
    // QStringLiteral accepts nothing else.
    program.start(QStringLiteral(ORVO_VIEW_OUTLIVES_APPLICATION), {});
    // Fails if the program cannot start as well as if it is still running after 30 seconds.
    QVERIFY(program.waitForFinished(30000));
    const QByteArray errors = program.readAllStandardError();
    // Tells a crash from an ordinary end; the exit code means something only after an ordinary
    // one.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, errors.constData());
    QVERIFY2(program.exitCode() == 0, errors.constData());
    // Qt's warnings on the error output count as failure even if the program ended with code 0:
    // they tell of a thread still using the font database while it was being torn down.
    QVERIFY2(!errors.contains("QFontDatabase") && !errors.contains("QMutex"),
             errors.constData());
}

void TextViewTest::copyGivesBothForms()
{
    // Holds a CR LF, a lone CR, a lone LF, an invalid byte and a two-byte character, so that the
    // two clipboard forms have to differ.
    const QByteArray text = "a\r\nb\xFF\rc\nd\xC3\xA9";
    Shown shown = show(text);
    TextView &view = *shown.view;
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // The bytes form is the text unchanged, invalid byte and mixed line breaks included.
    QCOMPARE(data->data(TextView::bytesMimeType), text);
    // In the text form, each kind of line break becomes one LF and the invalid byte becomes
    // U+FFFD.
    QCOMPARE(data->text(), QStringLiteral("a\nb\uFFFD\nc\nd\u00E9"));

    // Emptied so that the check below cannot pass on what the first copy left there.
    QGuiApplication::clipboard()->clear();
    view.setSelection(0, 1);
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
}

// The paste goes between the two brackets of "<>", so a byte lost or added at either end shows.
void TextViewTest::pasteTakesTheExactBytesOrNormalisedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("LF becomes CR LF")
        << QStringLiteral("x\ny") << QByteArray() << QByteArray("<x\r\ny>");
    QTest::newRow("CR becomes CR LF")
        << QStringLiteral("x\ry") << QByteArray() << QByteArray("<x\r\ny>");
    // A CR LF must not be doubled into two breaks, and each of the two bare LFs at the end becomes
    // a break of its own.
    QTest::newRow("CR LF stays") << QStringLiteral("x\r\ny\n\n") << QByteArray()
                                 << QByteArray("<x\r\ny\r\n\r\n>");
    QTest::newRow("text as UTF-8")
        << QStringLiteral("\u00E9") << QByteArray() << QByteArray("<\xC3\xA9>");
    // The bytes go in as they are: the bare LF stays an LF and the NUL survives. The lengths 4 and
    // 6 are given because the literals hold a NUL.
    QTest::newRow("our bytes win over the text")
        << QStringLiteral("ignored") << QByteArray("\xFF\n\0z", 4) << QByteArray("<\xFF\n\0z>", 6);
}

void TextViewTest::pasteTakesTheExactBytesOrNormalisedText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);

    Shown shown = show("<>");
    TextView &view = *shown.view;
    auto *data = new QMimeData;
    data->setText(text);
    // An empty column means that the clipboard offers text only, as another program would.
    if (!bytes.isEmpty())
        data->setData(TextView::bytesMimeType, bytes);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    view.setCaret(1);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view.document().text(), expected);
    // Just before the closing bracket, which is the last byte.
    QCOMPARE(view.caret(), expected.size() - 1);

    // Shift+Insert pastes too, and the paste is one undo step.
    QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    // The second paste is gone in one undo, and the first is still there.
    QCOMPARE(view.document().text(), expected);
}

void TextViewTest::cutRemovesWhatItCopies()
{
    Shown shown = show("ab\xFF\r\ncd");
    TextView &view = *shown.view;
    // From the b to the end of the line break: one letter, the invalid byte, the CR and the LF.
    view.setSelection(1, 5);
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(view.document().text(), QByteArray("acd"));
    // The cut bytes come back exactly, although the invalid one has no text of its own.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(TextView::bytesMimeType),
             QByteArray("b\xFF\r\n"));
    view.setSelection(0, 1);
    // Shift+Delete with a selection is a cut, so the letter must reach the clipboard too, not just
    // vanish.
    QTest::keyClick(&view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(view.document().text(), QByteArray("cd"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
}

void TextViewTest::readOnlyMovesAndCopiesButNeverChanges()
{
    const QByteArray text = "one two\r\nthree";
    Shown shown = show(text);
    TextView &view = *shown.view;
    view.setReadOnly(true);
    // Gives Ctrl+V something to paste, so that the unchanged text shows a refusal and not an empty
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

    view.setCaret(0);
    QTest::keyClicks(&view, "typed");
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view.document().text(), text);

    // Moving and selecting still work; the selection is then what the cut and Backspace below
    // would have removed.
    QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.selectedBytes(), QByteArray("one "));
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCOMPARE(view.document().text(), text);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one "));

    // Made writable for one deletion, so that there is a step in the undo history when the view is
    // read-only again.
    view.setReadOnly(false);
    QTest::keyClick(&view, Qt::Key_Delete);
    QCOMPARE(view.document().text(), QByteArray("two\r\nthree"));
    view.setReadOnly(true);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    // Undo is a change like any other, so it is refused although there is something to undo.
    QCOMPARE(view.document().text(), QByteArray("two\r\nthree"));
    // The refusal also covers a direct call from the program, which learns of it from the return
    // value.
    QVERIFY(!view.insertBytes("x"));
}

void TextViewTest::contextMenuActsAsTheKeys()
{
    struct Case
    {
        bool readOnly;
        bool selected;
    };
    // Editable with a selection, editable without one, and read-only with one.
    for (const Case &test : {Case{false, true}, Case{false, false}, Case{true, true}}) {
        Shown shown = show("one two");
        TextView &view = *shown.view;
        // Gives undo a step and makes the text "xone two"; it has to come before the view may turn
        // read-only.
        QTest::keyClicks(&view, "x");
        view.setReadOnly(test.readOnly);
        QGuiApplication::clipboard()->setText(QStringLiteral("P"));
        if (test.selected)
            view.setSelection(0, 3);
        // Inside the selection 0 to 3 when there is one.
        const QPoint point = pointAt(view, 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                view.viewport()->mapToGlobal(point));
        QApplication::sendEvent(view.viewport(), &event);
        // Sending the event returns while the menu is open, so the test can go on to examine it;
        // the wait covers the time until it is up.
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const auto action = [&](const char *name) {
            // Actions are found by their object name, so the checks do not depend on the wording
            // of the labels.
            QAction *found = menu->findChild<QAction *>(QLatin1String(name));
            if (!found)
                qFatal("no %s in the context menu", name);
            return found;
        };
        const bool editable = !test.readOnly;
        // These entries are not in a read-only menu at all, and looking one up there would end the
        // program.
        if (editable) {
            QVERIFY(action("edit-undo")->isEnabled());
            QCOMPARE(action("edit-cut")->isEnabled(), test.selected);
            QVERIFY(action("edit-paste")->isEnabled());
            QCOMPARE(action("edit-delete")->isEnabled(), test.selected);
        }
        QCOMPARE(action("edit-copy")->isEnabled(), test.selected);
        QVERIFY(action("select-all")->isEnabled());
        // The label itself shows the shortcut, written the way the platform writes it.
        QVERIFY(action("edit-copy")
                    ->text()
                    .contains(QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)));

        // The entries in their order, with a bar for each separator, so that a missing, added or
        // moved entry shows.
        const QList<QAction *> order = menu->actions();
        QStringList names;
        for (QAction *entry : order)
            names << (entry->isSeparator() ? QStringLiteral("|") : entry->objectName());
        // A read-only text is offered nothing that edits.
        QCOMPARE(names, editable ? QStringList({"edit-undo", "|", "edit-cut", "edit-copy",
                                                "edit-paste", "edit-delete", "|", "select-all"})
                                 : QStringList({"edit-copy", "|", "select-all"}));

        if (test.selected && editable) {
            // The selection "xon" goes to the clipboard and "e two" remains.
            action("edit-cut")->trigger();
            QCOMPARE(view.document().text(), QByteArray("e two"));
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("xon"));
        } else if (editable) {
            // Without a selection the caret is still after the typed x, so P lands at 1.
            action("edit-paste")->trigger();
            QCOMPARE(view.document().text(), QByteArray("xPone two"));
        } else {
            action("edit-copy")->trigger();
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("xon"));
            action("select-all")->trigger();
            QCOMPARE(view.selectedBytes(), QByteArray("xone two"));
        }
        // Closed here so that the next round does not find this menu as the active popup.
        menu->close();
    }
}

void TextViewTest::scrollBarIsAlwaysShownAndCountsRows()
{
    Shown shown = show("short");
    TextView &view = *shown.view;
    // Shown even though the text fits and the range is empty.
    QVERIFY(view.verticalScrollBar()->isVisible());
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    QCOMPARE(view.verticalScrollBar()->maximum(), 0);

    QByteArray text;
    for (int line = 0; line < 1000; ++line)
        text += "line\r\n";
    view.load(text);
    const QScrollBar *bar = view.verticalScrollBar();
    // A thousand line breaks make 1001 rows, the last one empty. The maximum is the top row when
    // the last page is full, hence rows less one page.
    QCOMPARE(bar->maximum() + bar->pageStep(), 1001);
    view.scrollToOffset(view.document().lineStart(500));
    QCOMPARE(bar->value(), 500);
    QCOMPARE(view.topOffset(), view.document().lineStart(500));

    // An edit above the top keeps the same text on screen.
    view.document().insert(0, "new\r\nlines\r\n");
    QCOMPARE(view.topOffset(), view.document().lineStart(502));
    QCOMPARE(bar->value(), 502);
}

void TextViewTest::withoutScrollBarsTheWheelStillScrolls()
{
    QByteArray text;
    for (int line = 0; line < 100; ++line)
        text += "line\r\n";
    Shown shown = show(text);
    TextView &view = *shown.view;
    view.setScrollBarsShown(false);
    QTRY_VERIFY(!view.verticalScrollBar()->isVisible());
    // The hidden bar still has its range, and the last check below holds it to the position the
    // wheel scrolled to.
    QVERIFY(view.verticalScrollBar()->maximum() > 0);

    const QPoint middle = view.viewport()->rect().center();
    // An angle of -120 is one notch of an ordinary wheel towards the user, which scrolls down.
    QWheelEvent wheel(middle, view.viewport()->mapToGlobal(middle), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    QVERIFY(view.topOffset() > 0);
    QCOMPARE(view.topOffset(), view.document().lineStart(view.verticalScrollBar()->value()));
}

void TextViewTest::idleMeasuringKeepsTheTextInPlace()
{
    // Forty copies of two words with a tab between them, much wider than the window, so each line
    // takes several rows.
    QByteArray line;
    for (int word = 0; word < 40; ++word)
        line += "wrapped\twords ";
    QByteArray text;
    for (int copy = 0; copy < 3000; ++copy)
        text += line + "\r\n";
    Shown shown = show(text);
    TextView &view = *shown.view;
    // Scrolled far down at once, so the position is set while rows above it may still be
    // unmeasured.
    view.scrollToOffset(view.document().lineStart(2000));
    const qint64 top = view.topOffset();
    QCOMPARE(top, view.document().lineStart(2000));
    // The wait keeps the event loop running, in which the view measures the remaining lines until
    // its wrap map is exact.
    QTRY_VERIFY_WITH_TIMEOUT(view.wrapMap().isExact(), 20000);
    QCOMPARE(view.topOffset(), top);
    const QScrollBar *bar = view.verticalScrollBar();
    // The row number of the top may have changed with the measuring; the bar has to show the new
    // number for the same text.
    QCOMPARE(bar->value(), view.wrapMap().rowOf(top));
    QCOMPARE(bar->maximum() + bar->pageStep(), view.wrapMap().rowCount());
    // Shows that the lines did wrap, to more than two rows each on average; unwrapped lines would
    // put the measuring to no real test.
    QVERIFY(view.wrapMap().rowCount() > 2 * 3000);
}

void TextViewTest::longSingleLineEditsAndPaints()
{
    // Two MiB with no line break and a blank at 50, 110, 170 and so on, so the single line wraps
    // at blanks into very many rows.
    QByteArray text(2 * 1024 * 1024, 'x');
    for (qsizetype at = 50; at < text.size(); at += 60)
        text[at] = ' ';
    Shown shown = show(text);
    TextView &view = *shown.view;
    const qint64 middle = text.size() / 2;
    view.setCaret(middle);
    view.ensureCaretVisible();
    // The top is an offset within the line: a view that could only scroll by whole lines would
    // still be at 0.
    QVERIFY(view.topOffset() > 0);

    QTest::keyClicks(&view, "abc");
    QTest::keyClick(&view, Qt::Key_Backspace);
    // Three letters typed and one taken back.
    QCOMPARE(view.document().length(), text.size() + 2);
    QCOMPARE(view.document().bytes(middle, middle + 2), QByteArray("ab"));
    QCOMPARE(view.caret(), middle + 2);
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));

    // What is on screen is painted: the typed letters and the text around
    // them carry ink where the view places them, and a blank carries none.
    const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor paper = view.palette().color(QPalette::Base);
    // Counts the pixels in the character's rectangle that differ from the paper. The inset narrows
    // the rectangle at left and right; the part outside the image is cut off, so a character off
    // screen counts as 0.
    const auto inkIn = [&](qint64 offset, int inset = 0) {
        const QRect area = view.characterRect(offset).adjusted(inset, 0, -inset, 0) & shot.rect();
        int ink = 0;
        // QRect's bottom and right are the last pixels inside, hence the comparisons with <=.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                ink += shot.pixelColor(x, y) != paper;
        }
        return ink;
    };
    QVERIFY(inkIn(middle) > 0);     // a
    QVERIFY(inkIn(middle + 1) > 0); // b
    const qint64 top = view.topOffset();
    // Makes sure the first character on screen is a letter, as a blank would rightly have no ink.
    QVERIFY(view.document().bytes(top, top + 1) == "x");
    QVERIFY(inkIn(top) > 0);
    // Walks back to the nearest blank. The middle is 1048576 and the last blank before it is at
    // 1048550, so this takes 26 steps.
    qint64 blank = middle;
    while (view.document().bytes(blank, blank + 1) != " ")
        --blank;
    const QRect blankRect = view.characterRect(blank);
    QVERIFY(blankRect.width() > 0);
    // Without this check, a blank outside the image would pass as having no ink.
    QVERIFY(view.viewport()->rect().contains(blankRect));
    // Smoothing lets the letters beside it reach a pixel into its edges.
    QCOMPARE(inkIn(blank, 1), 0);
}

void TextViewTest::placeholdersAreMarked()
{
    // The length 7 counts the NUL, at which a plain literal would end. The literal is split after
    // \xFF because c and d are hex digits and would be read as part of the escape.
    Shown shown = show(QByteArray("ab\xFF"
                                  "cd\0e",
                                  7));
    TextView &view = *shown.view;
    // The caret goes to the end, away from the characters examined.
    view.setCaret(7);
    const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Looks for an orange pixel in a patch 8 wide and 6 high that begins just inside the
    // character.
    const auto orangeNear = [&](qint64 offset) {
        const QPoint at = pointAt(view, offset);
        const QRect around(at.x(), at.y() - 3, 8, 6);
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor colour = shot.pixelColor(x, y);
                // A range and not one colour, since smoothing and blending shift it: 255, 190, 100
                // counts, while white, black and grey do not.
                if (colour.red() > 200 && colour.green() > 150 && colour.green() < 240 &&
                    colour.blue() < 200 && colour.red() - colour.blue() > 60)
                    return true;
            }
        }
        return false;
    };
    QVERIFY(orangeNear(2));
    QVERIFY(orangeNear(5));
    // An ordinary letter has no such pixel, so the orange comes from the marking and not from the
    // paper or the text.
    QVERIFY(!orangeNear(0));
}

void TextViewTest::textChangedFollowsEveryChange()
{
    Shown shown = show("ab");
    TextView &view = *shown.view;
    QSignalSpy changed(&view, &TextView::textChanged);
    // One insertion, one signal; the undo and the load below also give exactly one each.
    QTest::keyClicks(&view, "x");
    QCOMPARE(changed.size(), 1);
    view.undo();
    QCOMPARE(changed.size(), 2);
    view.load("other");
    QCOMPARE(changed.size(), 3);
    // Loading a new text starts again at its beginning, both caret and scroll position.
    QCOMPARE(view.caret(), 0);
    QCOMPARE(view.topOffset(), 0);
    view.setCaret(2);
    QTest::keyClick(&view, Qt::Key_Right);
    // Moving the caret is no change of the text.
    QCOMPARE(changed.size(), 3);
}

// Whoever hears textChanged may ask the view anything: the wrap map has
// taken the change and the caret has moved with it, whether the view made
// the change or another hand edited its document.
void TextViewTest::textChangedSeesEveryLayerUpToDate()
{
    Shown shown = show("one two three four five six seven eight nine ten eleven twelve\r\nend");
    TextView &view = *shown.view;
    int heard = 0;
    QSignalSpy changed(&view, &TextView::textChanged);
    // Runs within the signal itself, so it sees the view in the state it has at that very moment,
    // before the edit has returned.
    QObject::connect(&view, &TextView::textChanged, &view, [&] {
        // Counted first, because a failing QVERIFY leaves only this lambda; the failure is still
        // recorded for the test.
        ++heard;
        const TextDocument &document = view.document();
        QVERIFY(view.caret() <= document.length());
        QVERIFY(view.anchor() <= document.length());
        TextDocument copy;
        copy.load(document.text());
        // Wraps a copy of the text from scratch, with the same metrics and width. The view's own
        // map, kept up to date edit by edit, must have the same row starts.
        WrapMap fresh(copy, view.metrics(), view.wrapMap().width());
        QCOMPARE(view.wrapMap().rowStarts(), fresh.rowStarts());
        // Holds at the end of the text and in an empty text too, where no character follows the
        // caret.
        QVERIFY(!view.characterRect(view.caret()).isEmpty());
    });
    view.setCaret(view.document().length());
    QTest::keyClicks(&view, " thirteen fourteen");
    QTest::keyClick(&view, Qt::Key_Return);
    view.selectAll();
    QTest::keyClick(&view, Qt::Key_Delete);
    // Edits the document directly, past the view, which still has to bring its map and caret up to
    // date before the signal is heard.
    view.document().insert(0, "sixteen seventeen eighteen nineteen twenty twenty-one\r\n");
    view.undo();
    view.document().erase(0, 4);
    // The eighteen typed characters alone give eighteen signals, and the edits after them take the
    // count past twenty.
    QVERIFY(changed.size() > 20);
    QCOMPARE(heard, changed.size());
}

void TextViewTest::suspendedPaintingPaintsOnceWhenResumed()
{
    Shown shown = show("text");
    TextView &view = *shown.view;
    const int flashTime = QApplication::cursorFlashTime();
    // A caret that does not blink, and nothing left to paint from before.
    QApplication::setCursorFlashTime(0);
    view.setCaret(view.caret());
    PaintRecorder recorder;
    view.viewport()->installEventFilter(&recorder);
    view.viewport()->update();
    QTRY_VERIFY(recorder.painted.contains(view.viewport()->rect()));
    recorder.painted.clear();
    // Suspended twice, so it has to be resumed twice: the calls are counted, not switched on and
    // off.
    view.suspendPainting();
    view.suspendPainting();
    // Events are processed after each edit, so any paint asked for during the suspension would be
    // delivered and recorded.
    for (int edit = 0; edit < 20; ++edit) {
        view.insertBytes("more\r\n");
        QCoreApplication::processEvents();
    }
    view.resumePainting();
    QCoreApplication::processEvents();
    // After the first of the two resumes, nothing may have been painted yet.
    QCOMPARE(recorder.painted.size(), 0);
    view.resumePainting();
    // Twenty edits, one paint.
    QTRY_COMPARE(recorder.painted.size(), 1);
    // Every paint already asked for is delivered now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Put back before the last checks, which leave the function if they fail.
    QApplication::setCursorFlashTime(flashTime);
    QCOMPARE(recorder.painted.size(), 1);
    // The one paint covers the whole viewport, as the edits may have changed any part of it.
    QCOMPARE(recorder.painted.constFirst(), view.viewport()->rect());
}

// Makes the application object and runs the slots. The generated file included after it holds the
// meta-object code, needed here because a class with Q_OBJECT is declared in a source file and not
// in a header.
QTEST_MAIN(TextViewTest)
#include "TextView_test.moc"
