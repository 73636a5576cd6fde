// The editing rules of the text view against Qt's own plain text field: what
// Backspace and Delete take, where the word keys and the double-click stop,
// which edits one Ctrl+Z takes back, and that no control character is drawn
// as nothing. Each case runs the same text and the same presses in the view
// and in a QPlainTextEdit beside it and compares what they hold; where the
// view means to differ from that field (an emoji or a flag goes whole under
// Backspace), Qt's grapheme boundaries, Unicode's list of emoji (from ICU)
// or a rule written out here decide.
#include <editor/view/TextBoundaries.h>
#include <editor/view/TextView.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <memory>

namespace {

// The view and a QPlainTextEdit side by side in one window, holding the same
// text: the view with the given line break, the field with its own.
struct Pair
{
    // The window owns both widgets: adding them to its layout makes them its children. The plain
    // pointers below are valid just as long as this one lives and must not be deleted on their
    // own.
    std::unique_ptr<QWidget> window;
    TextView *view = nullptr;
    QPlainTextEdit *edit = nullptr;
    QByteArray lineBreak;
};

// Expects text with LF breaks alone, since each LF is replaced as it stands: "a\nb" with a CR LF
// break becomes the four bytes a, CR, LF, b, while a CR LF already in the text would come out as
// CR CR LF.
QByteArray bytesOf(const QString &text, const QByteArray &lineBreak)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', lineBreak);
    return bytes;
}

// The view's bytes as the field holds them: with LF breaks.
QString plainOf(const QByteArray &bytes)
{
    QByteArray lf = bytes;
    // A CR without an LF after it is left alone, so a stray one in the view shows up as a
    // difference from the field.
    lf.replace("\r\n", "\n");
    return QString::fromUtf8(lf);
}

// Returns the pair by moving it, which leaves the widgets where they are, so the plain pointers
// stay good in the caller. The text must use LF breaks, because the field gets it as it is and the
// view gets it through bytesOf.
Pair showPair(const QString &text, const QByteArray &lineBreak = "\n")
{
    Pair pair;
    pair.lineBreak = lineBreak;
    pair.window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(pair.window.get());
    pair.view = new TextView;
    pair.edit = new QPlainTextEdit;
    layout->addWidget(pair.view);
    layout->addWidget(pair.edit);
    pair.window->resize(1000, 240);
    pair.view->load(bytesOf(text, lineBreak));
    pair.edit->setPlainText(text);
    pair.window->show();
    // QVERIFY returns without a value and so cannot be used in a function that returns a Pair; the
    // run is stopped here instead.
    if (!QTest::qWaitForWindowExposed(pair.window.get()))
        qFatal("the window was never exposed");
    // A widget gets the keyboard focus only in an active window, and press relies on its setFocus
    // call taking effect.
    QApplication::setActiveWindow(pair.window.get());
    return pair;
}

// The view's offset for a position in the field's text.
qint64 offsetOf(const Pair &pair, int position)
{
    // The field counts UTF-16 units and the view counts bytes, so the text before the position is
    // encoded and measured. In "a\nb" position 2 is offset 3 with CR LF breaks and 2 with LF;
    // after a lone euro sign position 1 is offset 3. It reads the field's present text, so after
    // an edit it must be called anew.
    return bytesOf(pair.edit->toPlainText().left(position), pair.lineBreak).size();
}

int fieldCaret(const Pair &pair)
{
    return pair.edit->textCursor().position();
}

void press(QWidget *widget, QKeyCombination keys)
{
    // The two fields share one window, where one widget at a time has the focus, so it has to be
    // moved before each press.
    widget->setFocus();
    QTest::keyClick(widget, keys.key(), keys.keyboardModifiers());
}

void pressBoth(Pair &pair, QKeyCombination keys)
{
    // Both get the same press before anything is compared; a caller that reads the two in between
    // would see them one step apart.
    press(pair.edit, keys);
    press(pair.view, keys);
}

void putCaretsAtEnd(Pair &pair)
{
    pair.edit->moveCursor(QTextCursor::End);
    // The document's length is in bytes, as the view's caret is, so no conversion through offsetOf
    // is needed here.
    pair.view->setCaret(pair.view->document().length());
}

void putCaretsAtStart(Pair &pair)
{
    pair.edit->moveCursor(QTextCursor::Start);
    pair.view->setCaret(0);
}

// The texts whose clusters are built from combining marks, in which both
// Backspace and Delete act as in Qt's field.
void addMarkTexts()
{
    QTest::newRow("Devanagari namaste") << QStringLiteral(u"\u0928\u092E\u0938\u094D\u0924\u0947");
    // The joiner here stands between letters, not pictures, so this text belongs with the marks: a
    // rule that took everything around a ZWJ whole would fail on it.
    QTest::newRow("Devanagari half form by ZWJ") << QStringLiteral(u"\u0915\u094D\u200D\u0937");
    QTest::newRow("Tamil") << QStringLiteral(u"\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD");
    QTest::newRow("Thai tone mark over a vowel") << QStringLiteral(u"\u0E17\u0E35\u0E48");
    QTest::newRow("Thai sara am") << QStringLiteral(u"\u0E01\u0E33");
    QTest::newRow("Thai word") << QStringLiteral(u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35");
    QTest::newRow("e and a combining acute") << QStringLiteral(u"e\u0301");
    QTest::newRow("stacked Vietnamese marks") << QStringLiteral(u"xe\u0323\u0302");
    QTest::newRow("Hangul jamo") << QStringLiteral(u"\u1100\u1161\u11A8");
    QTest::newRow("Arabic with harakat") << QStringLiteral(u"\u0645\u064E\u0631\u0652");
    QTest::newRow("Hebrew with points") << QStringLiteral(u"\u05E9\u05C1\u05B8");
    // The emoji is one code point but two UTF-16 units and four bytes, so a press has to take both
    // units together; half of it would leave text that is not valid.
    QTest::newRow("precomposed letters and a lone emoji")
        << QStringLiteral(u"\u00E9\u20AC\U0001F600 ok");
    // Symbols, pictographs among them, with an accent typed after them: no
    // emoji sequence, so the accent goes alone.
    QTest::newRow("copyright sign with an accent") << QStringLiteral(u"\u00A9\u0301");
    QTest::newRow("object replacement with an accent") << QStringLiteral(u"a\uFFFC\u0301");
    QTest::newRow("smiley with an accent") << QStringLiteral(u"\u263A\u0301");
}

// The texts whose clusters Backspace takes whole, unlike Qt's field, which
// takes back one code point of them.
void addEmojiTexts()
{
    // The letter in front, here and in other rows, shows that a press stops at the start of the
    // picture: taking too much would remove the letter as well.
    QTest::newRow("thumbs up with a skin tone") << QStringLiteral(u"a\U0001F44D\U0001F3FD");
    QTest::newRow("family joined by ZWJ")
        << QStringLiteral(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("flag") << QStringLiteral(u"a\U0001F1E9\U0001F1EA");
    // Four regional indicators in a row, which pair up from the start. One Backspace must leave
    // the first two, a whole flag, and not take all four as one run.
    QTest::newRow("two flags") << QStringLiteral(u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
    // The keycap is built on a plain digit, so Backspace has to reach back over the two marks to
    // an ASCII character and still leave the letter before it.
    QTest::newRow("keycap") << QStringLiteral(u"a1\uFE0F\u20E3");
    QTest::newRow("red heart") << QStringLiteral(u"\u2764\uFE0F");
    QTest::newRow("rainbow flag") << QStringLiteral(u"\U0001F3F3\uFE0F\u200D\U0001F308");
    QTest::newRow("subdivision flag")
        << QStringLiteral(u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074"
                          u"\U000E007F");
    QTest::newRow("skin tone on a text-style emoji") << QStringLiteral(u"a\u261D\U0001F3FD");
    QTest::newRow("keycap of a sign") << QStringLiteral(u"#\uFE0F\u20E3");
    QTest::newRow("arrow shown as emoji") << QStringLiteral(u"a\u2194\uFE0F");
    QTest::newRow("eye in a speech bubble")
        << QStringLiteral(u"\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F");
}

// The texts of the word rule, each with the line break the view holds.
void addWordTexts()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("lineBreak");
    const QString texts[] = {
        QStringLiteral(u"\u20ACf"),
        QStringLiteral(u"\U0001F600Y"),
        QStringLiteral(u"c\u20AC"),
        QStringLiteral(u"don't stop"),
        QStringLiteral(u"f(x);"),
        QStringLiteral(u"a += b;"),
        QStringLiteral(u"  lead and trail  "),
        QStringLiteral(u"one two\nthree\n\n  four "),
        QStringLiteral(u"x) + (y\n);"),
        QStringLiteral(u"tab\tseparated\t\tthings"),
        QStringLiteral(u"snake_case name_2"),
        QStringLiteral(u"e\u0301t\u00E9 caf\u00E9"),
        QStringLiteral(u"\u0E17\u0E35\u0E48\u0E19\u0E35\u0E48 ok"),
        QStringLiteral(u"path/to/file.txt"),
        QStringLiteral(u"a--b 1.5e+10"),
        QStringLiteral(u"\"quoted\" [list] {block} <tag>"),
        QStringLiteral(u"50% & 7*8 | ~x ^ y @z #w $v `u` \\t"),
    };
    for (const QString &text : texts) {
        QString name = text;
        // Breaks and tabs are spelled out so that a row's name stays on one line of the test's
        // output.
        name.replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
        // The name goes in through "%s" because one of the texts holds a percent sign, which would
        // be read as a format if the name were passed as the format itself.
        QTest::addRow("%s", qPrintable(name)) << text << QByteArray("\n");
        // Only texts with a break differ between the two line breaks, so just those get a second
        // row: the 17 texts make 19 rows.
        if (text.contains(u'\n'))
            QTest::addRow("%s with CR LF", qPrintable(name)) << text << QByteArray("\r\n");
    }
}

} // namespace

// Qt Test runs each slot once for every row that the slot of the same name ending in _data adds,
// and the row's values come back through QFETCH. Apart from the one that walks ICU's emoji list,
// the cases build a fresh pair for each row, so no text, caret or undo history passes from one to
// the next. The clipboard and the double-click interval are shared by the whole application.
class TextEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void backspaceTakesTheLastMarkAsQtDoes_data();
    void backspaceTakesTheLastMarkAsQtDoes();
    void backspaceTakesEmojiAndFlagsWhole_data();
    void backspaceTakesEmojiAndFlagsWhole();
    void backspaceTakesEveryEmojiOfUnicodesListWhole();
    void backspaceTakesALineBreakOrAByteWhole_data();
    void backspaceTakesALineBreakOrAByteWhole();
    void deleteTakesAWholeCluster_data();
    void deleteTakesAWholeCluster();
    void arrowsStepOverAWholeCluster_data();
    void arrowsStepOverAWholeCluster();

    void wordKeysStopWhereQtStops_data();
    void wordKeysStopWhereQtStops();
    void wordErasingKeysTakeWhatQtTakes_data();
    void wordErasingKeysTakeWhatQtTakes();
    void doubleClickSelectsWhatQtSelects_data();
    void doubleClickSelectsWhatQtSelects();

    void undoStepsAreQtsSteps_data();
    void undoStepsAreQtsSteps();

    void controlCharactersShowAsMarkedPlaceholders_data();
    void controlCharactersShowAsMarkedPlaceholders();
};

void TextEditingTest::initTestCase()
{
    // Double-clicks at one character after another must not count as a
    // triple click in either field.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(20);
}

void TextEditingTest::backspaceTakesTheLastMarkAsQtDoes_data()
{
    QTest::addColumn<QString>("text");
    addMarkTexts();
}

void TextEditingTest::backspaceTakesTheLastMarkAsQtDoes()
{
    QFETCH(QString, text);
    Pair pair = showPair(text);
    putCaretsAtEnd(pair);
    // The field decides when the loop ends. With e and a combining acute the first press leaves
    // the e and the second leaves nothing.
    for (int press = 0; !pair.edit->toPlainText().isEmpty(); ++press) {
        // Stops the loop if the field no longer shrinks. A press takes at least one UTF-16 unit,
        // so the text's size is enough presses for any row.
        QVERIFY(press <= text.size());
        pressBoth(pair, Qt::Key_Backspace);
        QCOMPARE(pair.view->document().text(), pair.edit->toPlainText().toUtf8());
        QCOMPARE(pair.view->caret(), offsetOf(pair, fieldCaret(pair)));
    }
}

void TextEditingTest::backspaceTakesEmojiAndFlagsWhole_data()
{
    QTest::addColumn<QString>("text");
    addEmojiTexts();
}

// The field is not pressed here, since it would take these clusters apart. The expected text is
// cut back one grapheme at a time instead, and the view must match it after each press.
void TextEditingTest::backspaceTakesEmojiAndFlagsWhole()
{
    QFETCH(QString, text);
    Pair pair = showPair(text);
    putCaretsAtEnd(pair);
    QString expected = text;
    while (!expected.isEmpty()) {
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, expected);
        clusters.toEnd();
        // From the end, the previous boundary is where the last cluster starts. Two flags are
        // eight UTF-16 units with boundaries at 0, 4 and 8, so the text is cut to 4 and then to 0.
        // The finder is built anew each time round because it works on the text it was given.
        expected.truncate(clusters.toPreviousBoundary());
        press(pair.view, Qt::Key_Backspace);
        QCOMPARE(pair.view->document().text(), expected.toUtf8());
        QCOMPARE(pair.view->caret(), expected.toUtf8().size());
    }
}

// Every emoji that Unicode recommends for general interchange (the RGI_Emoji
// set of its emoji data, as ICU has it: flags, keycaps, skin tones, tag
// sequences and the joined ones) is one picture, which Backspace takes whole
// after a letter.
void TextEditingTest::backspaceTakesEveryEmojiOfUnicodesListWhole()
{
    // ICU functions do nothing when handed a status that already holds a failure, so it must start
    // as U_ZERO_ERROR. If the set's pattern is not understood, the check below names the error.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet emoji(u"[:RGI_Emoji:]", status);
    QVERIFY2(U_SUCCESS(status), u_errorName(status));
    TextDocument document;
    int sequences = 0;
    QStringList failed;
    // The iterator gives single code points as well as strings of several, and getString serves
    // both. The string belongs to the iterator, so it is copied into the text before the next
    // step.
    for (icu::UnicodeSetIterator each(emoji); each.next();) {
        const icu::UnicodeString &picture = each.getString();
        // ICU and Qt both store UTF-16, so the buffer can be read as QChars. The length is passed
        // because the buffer need not end in a zero.
        const QString text = QStringLiteral("a") +
            QString(reinterpret_cast<const QChar *>(picture.getBuffer()), picture.length());
        // Counts code points, not UTF-16 units: a lone emoji beyond U+FFFF has a length of 2 but
        // is no sequence.
        if (picture.countChar32() > 1)
            ++sequences;
        document.load(text.toUtf8());
        // Asks for the boundary directly, with no widget or key press. The letter is byte 0, so
        // the picture starts at 1: an answer of 0 would take the letter too, and a larger one
        // would leave part of the picture behind.
        if (TextBoundaries::backspaceStart(document, document.length()) != 1)
            failed << text.mid(1);
    }
    // Without this, an empty or nearly empty set would pass, as nothing in it could fail.
    QVERIFY2(sequences > 1000, "ICU's RGI_Emoji set holds too few sequences");
    // Failures are gathered over the whole list, so the message gives their number and at most
    // five of them.
    QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 not taken whole, the first: %2")
                                              .arg(failed.size())
                                              .arg(failed.mid(0, 5).join(u' '))));
}

// These rows are bytes with the result written out, because the field holds Unicode text and could
// not keep a lone 0xFF or a cut sequence as it is.
void TextEditingTest::backspaceTakesALineBreakOrAByteWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QByteArray>("expected");

    // The bytes are a at 0, CR at 1, LF at 2 and b at 3, so a caret at 3 stands just after the
    // break, and one press must take both of its bytes.
    QTest::newRow("CR LF from after its LF") << QByteArray("a\r\nb") << 3LL << QByteArray("ab");
    QTest::newRow("CR LF at the end") << QByteArray("a\r\n") << 3LL << QByteArray("a");
    QTest::newRow("lone LF") << QByteArray("a\nb") << 2LL << QByteArray("ab");
    QTest::newRow("lone CR") << QByteArray("a\rb") << 2LL << QByteArray("ab");
    QTest::newRow("a byte that is no text")
        << QByteArray("a\xFF\xFE") << 3LL << QByteArray("a\xFF");
    // The two bytes begin a three-byte character whose last byte is absent. They form no
    // character, so the press takes 0x82 alone and leaves 0xE2.
    QTest::newRow("a cut sequence, one byte")
        << QByteArray("a\xE2\x82") << 3LL << QByteArray("a\xE2");
    // The last two bytes are a valid combining acute with no letter to sit on. Both go as one
    // character, and the stray byte before them must not be drawn in as its base.
    QTest::newRow("a mark after a byte that is no text")
        << QByteArray("\xFF\xCC\x81") << 3LL << QByteArray("\xFF");
    // The length is given because a literal without one would be read up to the NUL and lose it.
    QTest::newRow("NUL") << QByteArray("a\0", 2) << 2LL << QByteArray("a");
    QTest::newRow("escape") << QByteArray("a\x1B") << 2LL << QByteArray("a");
}

void TextEditingTest::backspaceTakesALineBreakOrAByteWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, caret);
    QFETCH(QByteArray, expected);
    Pair pair = showPair({});
    // Loaded straight into the view, since going through showPair would turn the bytes into a
    // QString and change those that are not valid UTF-8.
    pair.view->load(text);
    pair.view->setCaret(caret);
    press(pair.view, Qt::Key_Backspace);
    QCOMPARE(pair.view->document().text(), expected);
}

void TextEditingTest::deleteTakesAWholeCluster_data()
{
    QTest::addColumn<QString>("text");
    addMarkTexts();
    addEmojiTexts();
}

// Emoji rows can be checked against the field here, unlike with Backspace, because its Delete
// takes a whole cluster too. The caret stays at the start throughout, so comparing the texts is
// enough.
void TextEditingTest::deleteTakesAWholeCluster()
{
    QFETCH(QString, text);
    Pair pair = showPair(text);
    putCaretsAtStart(pair);
    for (int press = 0; !pair.edit->toPlainText().isEmpty(); ++press) {
        QVERIFY(press <= text.size());
        pressBoth(pair, Qt::Key_Delete);
        QCOMPARE(pair.view->document().text(), pair.edit->toPlainText().toUtf8());
    }
}

void TextEditingTest::arrowsStepOverAWholeCluster_data()
{
    QTest::addColumn<QString>("text");
    addMarkTexts();
    addEmojiTexts();
}

void TextEditingTest::arrowsStepOverAWholeCluster()
{
    QFETCH(QString, text);
    Pair pair = showPair(text);
    putCaretsAtStart(pair);
    // The arrow that points the way the line reads, to the end and back.
    const Qt::Key on = text.isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
    const Qt::Key back = on == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Right;
    QList<qint64> fieldStops;
    QList<qint64> viewStops;
    for (const Qt::Key key : {on, back}) {
        // One press more than the text has UTF-16 units, so the caret reaches the end whatever the
        // clusters are, and the presses left over check that it stays there. For e and a combining
        // acute, three presses each way give the offsets 3, 3, 3 and then 0, 0, 0.
        for (int press = 0; press <= text.size(); ++press) {
            pressBoth(pair, key);
            fieldStops.append(offsetOf(pair, fieldCaret(pair)));
            viewStops.append(pair.view->caret());
        }
    }
    // Makes sure the walk really came back to the start; two lists of carets that never moved that
    // far could still be equal.
    QCOMPARE(fieldStops.back(), 0);
    QCOMPARE(viewStops, fieldStops);
}

void TextEditingTest::wordKeysStopWhereQtStops_data()
{
    addWordTexts();
}

void TextEditingTest::wordKeysStopWhereQtStops()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, lineBreak);
    Pair pair = showPair(text, lineBreak);
    // A position in the field, where a break is one unit even in the CR LF rows; it is compared
    // with fieldCaret and not with the view's offsets.
    const int end = int(pair.edit->toPlainText().size());

    putCaretsAtStart(pair);
    for (int press = 0; fieldCaret(pair) < end; ++press) {
        QVERIFY(press <= end);
        pressBoth(pair, Qt::CTRL | Qt::Key_Right);
        QCOMPARE(pair.view->caret(), offsetOf(pair, fieldCaret(pair)));
    }
    for (int press = 0; fieldCaret(pair) > 0; ++press) {
        QVERIFY(press <= end);
        pressBoth(pair, Qt::CTRL | Qt::Key_Left);
        QCOMPARE(pair.view->caret(), offsetOf(pair, fieldCaret(pair)));
    }
    // With Shift they select as far.
    putCaretsAtEnd(pair);
    pressBoth(pair, Qt::CTRL | Qt::SHIFT | Qt::Key_Left);
    QCOMPARE(pair.view->selectionStart(), offsetOf(pair, pair.edit->textCursor().selectionStart()));
    QCOMPARE(pair.view->selectionEnd(), offsetOf(pair, pair.edit->textCursor().selectionEnd()));
}

void TextEditingTest::wordErasingKeysTakeWhatQtTakes_data()
{
    addWordTexts();
}

void TextEditingTest::wordErasingKeysTakeWhatQtTakes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, lineBreak);
    Pair pair = showPair(text, lineBreak);
    putCaretsAtEnd(pair);
    for (int press = 0; !pair.edit->toPlainText().isEmpty(); ++press) {
        QVERIFY(press <= text.size());
        pressBoth(pair, Qt::CTRL | Qt::Key_Backspace);
        QCOMPARE(pair.view->document().text(), bytesOf(pair.edit->toPlainText(), lineBreak));
    }

    // The first loop has emptied both, so the text is loaded again before the other direction is
    // tried from the start.
    pair.view->load(bytesOf(text, lineBreak));
    pair.edit->setPlainText(text);
    putCaretsAtStart(pair);
    for (int press = 0; !pair.edit->toPlainText().isEmpty(); ++press) {
        QVERIFY(press <= text.size());
        pressBoth(pair, Qt::CTRL | Qt::Key_Delete);
        QCOMPARE(pair.view->document().text(), bytesOf(pair.edit->toPlainText(), lineBreak));
    }
}

void TextEditingTest::doubleClickSelectsWhatQtSelects_data()
{
    addWordTexts();
}

void TextEditingTest::doubleClickSelectsWhatQtSelects()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, lineBreak);
    Pair pair = showPair(text, lineBreak);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    // The boundaries are UTF-16 positions. At the end of the text toNextBoundary gives -1, which
    // ends the loop. An e with a combining acute is clicked once, from 0 to 2, and not a second
    // time on its mark.
    for (int from = 0, to = int(clusters.toNextBoundary()); to > 0;
         from = to, to = int(clusters.toNextBoundary())) {
        // A break ends at the start of the next line, so the distance between its two carets is no
        // width that could be clicked.
        if (text[from] == u'\n')
            continue;
        // A quarter into the character, in each field: on the character,
        // nearer its start.
        QTextCursor cursor(pair.edit->document());
        cursor.setPosition(from);
        const QRect fieldStart = pair.edit->cursorRect(cursor);
        cursor.setPosition(to);
        const int fieldEnd = pair.edit->cursorRect(cursor).x();
        // With carets at x 10 and 18 the click lands at 12. The middle, 14, would be as near to
        // the character's end as to its start.
        const QPoint fieldPoint(fieldStart.x() + (fieldEnd - fieldStart.x()) / 4,
                                fieldStart.center().y());
        // The view is measured by moving its real caret, whereas the field is measured with a
        // separate cursor. It has to be done before the clicks, since setting the caret afterwards
        // would disturb the selection they make.
        pair.view->setCaret(offsetOf(pair, from));
        const QRect viewStart = pair.view->caretRect();
        pair.view->setCaret(offsetOf(pair, to));
        const int viewEnd = pair.view->caretRect().x();
        const QPoint viewPoint(viewStart.x() + (viewEnd - viewStart.x()) / 4,
                               viewStart.center().y());

        for (const auto &[widget, point] :
             {std::pair<QWidget *, QPoint>{pair.edit->viewport(), fieldPoint},
              std::pair<QWidget *, QPoint>{pair.view->viewport(), viewPoint}}) {
            QTest::mousePress(widget, Qt::LeftButton, {}, point);
            QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
            QTest::mouseDClick(widget, Qt::LeftButton, {}, point);
            QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
        }
        const QTextCursor selected = pair.edit->textCursor();
        QVERIFY2(
            pair.view->selectionStart() == offsetOf(pair, selected.selectionStart()) &&
                pair.view->selectionEnd() == offsetOf(pair, selected.selectionEnd()),
            qPrintable(QStringLiteral("at %1: Qt selects \"%2\", the view \"%3\"")
                           .arg(from)
                           .arg(selected.selectedText(), plainOf(pair.view->selectedBytes()))));
        // Let the triple-click time run out in both.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() * 3);
    }
}

// Each row: the text, then a script of key presses, each a key sequence in
// angle brackets or text to type; the clipboard holds "xy".
void TextEditingTest::undoStepsAreQtsSteps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("script");

    QTest::newRow("typing") << QString() << QStringList{"one two three"};
    QTest::newRow("typing, then erasing it")
        << QString() << QStringList{"ab", "<Backspace>", "<Backspace>"};
    QTest::newRow("typing after erasing") << QString() << QStringList{"ab", "<Backspace>", "c"};
    QTest::newRow("Backspaces over loaded text")
        << QStringLiteral("abcd") << QStringList{"<Backspace>", "<Backspace>", "<Backspace>"};
    // The carets start at the end, where Delete has nothing to take, so scripts that use it first
    // move them.
    QTest::newRow("Deletes") << QStringLiteral("abcd")
                             << QStringList{"<Home>", "<Delete>", "<Delete>"};
    QTest::newRow("Delete after typing")
        << QStringLiteral("cd") << QStringList{"<Home>", "ab", "<Delete>"};
    // Left puts the caret between c and d, so Backspace takes the c and Delete the d: two
    // neighbouring erasures in opposite directions.
    QTest::newRow("Backspace then Delete")
        << QStringLiteral("abcd") << QStringList{"<Left>", "<Backspace>", "<Delete>"};
    QTest::newRow("Ctrl+Backspace after typing")
        << QStringLiteral("one ")
        << QStringList{"two", "<Ctrl+Backspace>", "<Ctrl+Backspace>", "x"};
    QTest::newRow("Backspace after Ctrl+Backspace")
        << QStringLiteral("one two")
        << QStringList{"<Ctrl+Backspace>", "<Backspace>", "<Backspace>"};
    QTest::newRow("Ctrl+Delete") << QStringLiteral("one two")
                                 << QStringList{"<Home>", "<Ctrl+Delete>", "<Ctrl+Delete>"};
    QTest::newRow("Enter between typing") << QString() << QStringList{"ab", "<Return>", "cd"};
    QTest::newRow("Enter after Enter")
        << QString() << QStringList{"a", "<Return>", "<Return>", "b", "<Backspace>"};
    QTest::newRow("paste between typing") << QString() << QStringList{"ab", "<Ctrl+V>", "cd"};
    // The two Shift+Left presses select "cd", the cut leaves "ab", and the z makes "abz".
    QTest::newRow("cut between typing")
        << QString() << QStringList{"abcd", "<Shift+Left>", "<Shift+Left>", "<Ctrl+X>", "z"};
    QTest::newRow("typing over a selection")
        << QStringLiteral("abc") << QStringList{"<Shift+Left>", "x", "y"};
    QTest::newRow("Backspace over a selection, then typing")
        << QStringLiteral("abc") << QStringList{"<Shift+Left>", "<Backspace>", "x", "<Backspace>"};
}

void TextEditingTest::undoStepsAreQtsSteps()
{
    QFETCH(QString, text);
    QFETCH(QStringList, script);
    Pair pair = showPair(text);
    putCaretsAtEnd(pair);
    // Set again for each row, because the row with Ctrl+X puts its own text there.
    QGuiApplication::clipboard()->setText(QStringLiteral("xy"));
    for (const QString &step : script) {
        if (step.startsWith(u'<')) {
            // Strips the brackets, so "<Ctrl+V>" is parsed as "Ctrl+V", and takes the first key
            // combination of the sequence. Text to type therefore cannot begin with an angle
            // bracket.
            pressBoth(pair, QKeySequence(step.mid(1, step.size() - 2))[0]);
        } else {
            for (QWidget *widget :
                 {static_cast<QWidget *>(pair.edit), static_cast<QWidget *>(pair.view)}) {
                widget->setFocus();
                QTest::keyClicks(widget, step);
            }
        }
        // Checked after each step, so that a difference found while undoing comes from the undo
        // steps and not from the edits before them.
        QCOMPARE(plainOf(pair.view->document().text()), pair.edit->toPlainText());
    }
    // An undo in Qt's field that changes nothing it shows (its edit blocks
    // may end with a caret move alone) is no step to the user: the field
    // undoes on until its text changes, the view undoes once.
    int undone = 0;
    // Each turn finds the field's next visible step first and then asks the view for one undo,
    // which must lead to the same text.
    while (pair.edit->document()->isUndoAvailable()) {
        const QString before = pair.edit->toPlainText();
        while (pair.edit->toPlainText() == before && pair.edit->document()->isUndoAvailable())
            press(pair.edit, Qt::CTRL | Qt::Key_Z);
        // The field ran out of undo steps without a visible change, so there is no step left for
        // the view to match.
        if (pair.edit->toPlainText() == before)
            break;
        press(pair.view, Qt::CTRL | Qt::Key_Z);
        ++undone;
        QVERIFY2(
            plainOf(pair.view->document().text()) == pair.edit->toPlainText(),
            qPrintable(QStringLiteral("after undo %1: Qt shows \"%2\", the view \"%3\"")
                           .arg(undone)
                           .arg(pair.edit->toPlainText(), plainOf(pair.view->document().text()))));
    }
    QCOMPARE(pair.edit->toPlainText(), text);
    // The field is back at the loaded text; a view that had cut the edits into more steps than the
    // field would still have some to undo here.
    QVERIFY(!pair.view->document().canUndo());
}

// Makes 61 rows: 28 C0 codes, DEL and 32 C1 codes.
void TextEditingTest::controlCharactersShowAsMarkedPlaceholders_data()
{
    QTest::addColumn<char32_t>("control");
    // Every C0 code but tab, LF and CR (which the layout handles) and NUL
    // (marked already), DEL, and every C1 code.
    for (char32_t control = 0x01; control <= 0x9F; ++control) {
        if (control == u'\t' || control == u'\n' || control == u'\r' ||
            (control >= 0x20 && control < 0x7F))
            continue;
        QTest::addRow("U+%04X", unsigned(control)) << control;
    }
}

void TextEditingTest::controlCharactersShowAsMarkedPlaceholders()
{
    QFETCH(char32_t, control);
    Pair pair = showPair({});
    TextView &view = *pair.view;
    // The control character starts at offset 2 in each row, but takes one byte up to DEL and two
    // for a C1 code.
    view.load("ab" + QString::fromUcs4(&control, 1).toUtf8() + "cd");
    view.setCaret(0);
    // With the caret at the start and the focus gone, a drawn caret is kept out of the box that is
    // searched for colour.
    view.clearFocus();
    const qint64 at = 2;
    const QRect box = view.characterRect(at);
    QVERIFY2(box.width() > 2, "the character is drawn as nothing");
    const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The placeholder's frame colour, or its fill over the background.
    const auto marked = [&](const QRect &rect) {
        // The grabbed image is in device pixels and the rectangles are not: at a ratio of 2, a box
        // whose top is 5 begins at image row 10.
        const qreal ratio = shot.devicePixelRatio();
        for (int y = int(rect.top() * ratio); y <= int(rect.bottom() * ratio); ++y) {
            for (int x = int(rect.left() * ratio); x <= int(rect.right() * ratio); ++x) {
                const QColor colour = shot.pixelColor(x, y);
                // Accepts reddish and orange tones: 200, 120, 60 passes all three tests. Grey,
                // black and white fail because their red and blue are equal, and a pure yellow
                // fails because its green is as high as its red.
                if (colour.red() > 150 && colour.red() - colour.blue() > 80 &&
                    colour.green() < colour.red() - 30)
                    return true;
            }
        }
        return false;
    };
    QVERIFY2(marked(box), "no marked box where the control character is");
    // The plain letters at both ends must not match, which shows that the colour test does not
    // simply accept ordinary text or background. The final d is one byte, so length minus one is
    // its start however long the control character is.
    QVERIFY(!marked(view.characterRect(0)));
    QVERIFY(!marked(view.characterRect(view.document().length() - 1)));
}

// Supplies main with the application object the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TextEditingTest)
#include "TextEditing_test.moc"
