// Tests of the script editor control through the real widget: the bytes set
// come back with CR LF breaks whatever they are, and typing, pasting and
// copying keep the editor text's form. The editing widget itself has its own
// suites; these check what the windows and the script load rely on.
#include "HostileBytes.h"
#include "ReferenceWrap.h"
#include "Require.h"
#include <editor/ScriptMemo.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

using HostileBytes::normaliseCRLF;

namespace {

// Counts the paint events of one widget.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    // Paint events are counted and then passed on through the base class. Returning true here
    // would swallow them and leave the watched widget undrawn.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Gigabytes of zero bytes in little memory: one small zero-filled memory file
// mapped again and again side by side, so that even reading all of it needs
// only the memory of the file, whether or not the kernel shares a zero page.
class ZeroBytes
{
public:
    // Reserves one address range of the full size, then lays the same 16 MiB file over it piece by
    // piece. For 2^31 bytes that makes 128 mappings of one file. A failure at any step leaves
    // m_data at MAP_FAILED, which isValid() reports.
    explicit ZeroBytes(qsizetype size) : m_size(size)
    {
        constexpr qsizetype chunk = 16 << 20;
        const int file = memfd_create("zeros", MFD_CLOEXEC);
        // ftruncate extends the new file without writing to it, and the extended part reads as
        // zeros.
        if (file < 0 || ftruncate(file, chunk) != 0) {
            if (file >= 0)
                close(file);
            return;
        }
        // The inaccessible reservation claims a contiguous range first, because MAP_FIXED below
        // silently replaces whatever is mapped at its address. Inside this range it can hit
        // nothing but the reservation itself.
        m_data = mmap(nullptr, size_t(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
        for (qsizetype offset = 0; m_data != MAP_FAILED && offset < size; offset += chunk) {
            // The last piece may be shorter than a chunk, hence the qMin. Offsets are multiples of
            // 16 MiB and so stay page aligned, as a fixed mapping requires.
            if (mmap(static_cast<char *>(m_data) + offset, size_t(qMin(chunk, size - offset)),
                     PROT_READ, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
                // Drops the whole range, pieces already laid included. The loop condition tests
                // m_data first, so setting it to MAP_FAILED also ends the loop.
                munmap(m_data, size_t(size));
                m_data = MAP_FAILED;
            }
        }
        // The mappings keep the memory file alive after its descriptor is closed.
        close(file);
    }
    ~ZeroBytes()
    {
        if (m_data != MAP_FAILED)
            munmap(m_data, size_t(m_size));
    }
    bool isValid() const { return m_data != MAP_FAILED; }
    // Meaningful only after isValid() has returned true, and only while this object lives, since
    // the view points straight into the mapping.
    QByteArrayView view() const { return {static_cast<const char *>(m_data), m_size}; }

private:
    void *m_data = MAP_FAILED;
    qsizetype m_size;
};

// Compares red, green and blue and masks the alpha byte off. The match is exact, so a pixel
// blended at the edge of a glyph or line does not count.
int countPixels(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

// Appends whole lines of 46 bytes until the size is reached, so the result may be up to 45 bytes
// longer: 10,000,000 asked for gives 217,392 lines or 10,000,032 bytes. Callers must compare with
// the size of the result, not with the size they asked for.
QByteArray scriptLikeText(qsizetype size)
{
    QByteArray bytes;
    const QByteArray line =
        "    local n\xC3\xA9w = \"caf\xC3\xA9 \xE2\x82\xAC\" -- comment text\r\n";
    bytes.reserve(size + line.size());
    while (bytes.size() < size)
        bytes += line;
    return bytes;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each data row of it,
// so every row starts with a fresh window and an empty editor. A function named with _data
// supplies the rows for the function of the same name without it.
class ScriptMemoTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settings();
    void tabMovesFocus();
    void hostileCorpus_data();
    void hostileCorpus();
    void randomBytes();
    void lineBreakKeys_data();
    void lineBreakKeys();
    void typedCharactersKeepTheirBytes_data();
    void typedCharactersKeepTheirBytes();
    void inputMethodKeepsBytes_data();
    void inputMethodKeepsBytes();
    void pasteKeepsTheForm_data();
    void pasteKeepsTheForm();
    void copyGivesUtf8Text();
    void copyAndPasteKeepEveryByte();
    void cutTakesTheBytes();
    void tooLongTextIsRefused();
    void largestTextIsHeld();
    void repaintSuspension();
    void changedSignal();
    void textLengthFollowsEditing();
    void textAcrossPieces_data();
    void textAcrossPieces();
    void loadedTextIsTakenOver();
    void longWordsWrapAnywhere_data();
    void longWordsWrapAnywhere();
    void selectionHiddenWithoutFocus();
    void placeholdersAreMarked();
    void largeTextTiming();

private:
    // Owns the whole widget tree. The two plain pointers below refer to children of this window
    // and must not be deleted on their own.
    std::unique_ptr<QWidget> m_window;
    ScriptMemo *m_memo = nullptr;
    QLineEdit *m_other = nullptr;
};

// Shows the editor above a line edit that serves as a second place for the focus. The window must
// be active before the focus is set, because key handling, the caret and the selection's look
// depend on it.
void ScriptMemoTest::init()
{
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_memo = new ScriptMemo;
    m_other = new QLineEdit;
    layout->addWidget(m_memo);
    layout->addWidget(m_other);
    m_window->resize(400, 300);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_memo->setFocus();
    QTRY_VERIFY(m_memo->hasFocus());
    // The clipboard outlives the window, so without this a text copied by an earlier test could
    // satisfy a later one.
    QGuiApplication::clipboard()->clear();
}

void ScriptMemoTest::cleanup()
{
    // Deleting the window deletes the editor and the line edit with it, so their pointers are
    // cleared straight after.
    m_window.reset();
    m_memo = nullptr;
    m_other = nullptr;
}

void ScriptMemoTest::settings()
{
    QCOMPARE(m_memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(m_memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(m_memo->contextMenuPolicy(), Qt::DefaultContextMenu);
    QVERIFY(!m_memo->isReadOnly());
    QCOMPARE(m_memo->text(), QByteArray());
    QCOMPARE(m_memo->textLength(), 0);
}

// Tab must leave no byte in the text and hand the focus to the next widget in the window.
void ScriptMemoTest::tabMovesFocus()
{
    QTest::keyClicks(m_memo, "ab");
    QTest::keyClick(m_memo, Qt::Key_Tab);
    QCOMPARE(m_memo->text(), QByteArray("ab"));
    QTRY_VERIFY(m_other->hasFocus());
}

void ScriptMemoTest::hostileCorpus_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const auto &[name, bytes] : HostileBytes::corpus())
        QTest::newRow(name) << bytes;
}

void ScriptMemoTest::hostileCorpus()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(m_memo->setText(bytes));
    const QByteArray expected = normaliseCRLF(bytes);
    QCOMPARE(m_memo->text(), expected);
    // The length counts bytes after the breaks have been made CR LF, not the bytes passed in:
    // "a\nb" goes in as 3 bytes and counts as 4.
    QCOMPARE(m_memo->textLength(), expected.size());
    // One line per CR LF: nothing in the bytes made a line break of its own.
    QCOMPARE(m_memo->document().lineCount(), expected.count("\r\n") + 1);
}

void ScriptMemoTest::randomBytes()
{
    // The fixed seed gives the same strings in each run, so a failure can be repeated. The failing
    // input is printed in hexadecimal.
    QRandomGenerator random(97531);
    const int rounds = 500;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray bytes = HostileBytes::randomBytes(random, 300);
        QVERIFY(m_memo->setText(bytes));
        QVERIFY2(m_memo->text() == normaliseCRLF(bytes), bytes.toHex(' ').constData());
    }
    qInfo("%d random byte strings round-trip through the widget", rounds);
}

void ScriptMemoTest::lineBreakKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("Shift+Return") << int(Qt::Key_Return)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Enter) << (Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+Return")
        << int(Qt::Key_Return) << (Qt::ControlModifier | Qt::ShiftModifier);
}

// Left puts the caret between the two letters, so the first key splits "ab". The second press
// checks where the caret went: it must stand after the new break, giving an empty line between the
// letters.
void ScriptMemoTest::lineBreakKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QTest::keyClicks(m_memo, "ab");
    QTest::keyClick(m_memo, Qt::Key_Left);
    QTest::keyClick(m_memo, Qt::Key(key), modifiers);
    QCOMPARE(m_memo->text(), QByteArray("a\r\nb"));
    QCOMPARE(m_memo->document().lineCount(), 2);
    QTest::keyClick(m_memo, Qt::Key(key), modifiers);
    QCOMPARE(m_memo->text(), QByteArray("a\r\n\r\nb"));
}

void ScriptMemoTest::typedCharactersKeepTheirBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("U+2029") << QString(QChar(0x2029)) << QByteArray("\xE2\x80\xA9");
    QTest::newRow("U+2028") << QString(QChar(0x2028)) << QByteArray("\xE2\x80\xA8");
    QTest::newRow("noncharacter U+FDD0 is no typing, as in Qt")
        << QString(QChar(0xFDD0)) << QByteArray();
    QTest::newRow("U+FEFF") << QString(QChar(0xFEFF)) << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << QByteArray("\xC2\xA0");
    // A lone low surrogate has no UTF-8 form. When it arrives after a letter it goes in as a
    // question mark; when it is the whole text of the key event, the key counts as no typing and
    // the text stays empty.
    QTest::newRow("letter then placeholder")
        << QStringLiteral("a") + QChar(0xDC80) << QByteArray("a?");
    QTest::newRow("placeholder alone is no typing") << QString(QChar(0xDC80)) << QByteArray();
}

void ScriptMemoTest::typedCharactersKeepTheirBytes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    // An unknown key without modifiers leaves the event's text as the one thing the editor can act
    // on.
    QTest::sendKeyEvent(QTest::Click, m_memo, Qt::Key_unknown, typed, Qt::NoModifier);
    QCOMPARE(m_memo->text(), bytes);
    // Qt's text classes treat U+2028 and U+2029 as separators, but here they are ordinary
    // three-byte characters and must not start a line.
    QCOMPARE(m_memo->document().lineCount(), 1);
}

void ScriptMemoTest::inputMethodKeepsBytes_data()
{
    QTest::addColumn<QString>("committed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("U+2029") << QStringLiteral("p") + QChar(0x2029) + u'q'
                            << QByteArray("p\xE2\x80\xA9q");
    QTest::newRow("LF") << QStringLiteral("p\nq") << QByteArray("p\r\nq");
    // Unlike the same kind of character typed alone, a committed one is not dropped but becomes a
    // question mark.
    QTest::newRow("placeholder") << QString(QChar(0xDCFF)) << QByteArray("?");
}

void ScriptMemoTest::inputMethodKeepsBytes()
{
    QFETCH(QString, committed);
    QFETCH(QByteArray, bytes);
    QInputMethodEvent event;
    event.setCommitString(committed);
    QApplication::sendEvent(m_memo, &event);
    QCOMPARE(m_memo->text(), bytes);
}

void ScriptMemoTest::pasteKeepsTheForm_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("LF") << QStringLiteral("a\nb") << QByteArray("[a\r\nb]");
    QTest::newRow("CR") << QStringLiteral("a\rb") << QByteArray("[a\r\nb]");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QByteArray("[a\r\nb]");
    // Only CR followed directly by LF is one break. In the opposite order each of the two makes a
    // break of its own, so an empty line appears.
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QByteArray("[a\r\n\r\nb]");
    QTest::newRow("trailing LF") << QStringLiteral("a\n") << QByteArray("[a\r\n]");
    QTest::newRow("U+2029") << QString(QChar(0x2029)) << QByteArray("[\xE2\x80\xA9]");
    QTest::newRow("U+FDD1") << QString(QChar(0xFDD1)) << QByteArray("[\xEF\xB7\x91]");
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << QByteArray("[\xC2\xA0]");
    QTest::newRow("placeholder") << QString(QChar(0xDC00)) << QByteArray("[?]");
    // The length is given because a QByteArray built from a plain C string would end at the zero
    // byte.
    QTest::newRow("zero") << QString(QChar(0)) << QByteArray("[\0]", 3);
}

void ScriptMemoTest::pasteKeepsTheForm()
{
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, bytes);
    QVERIFY(m_memo->setText("[]"));
    // End and then Left put the caret between the brackets. The closing bracket then shows that
    // nothing after the pasted text was lost or moved, which matters for the trailing line break.
    QTest::keyClick(m_memo, Qt::Key_End);
    QTest::keyClick(m_memo, Qt::Key_Left);
    QGuiApplication::clipboard()->setText(clipboard);
    QTest::keyClick(m_memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_memo->text(), bytes);
    QCOMPARE(m_memo->document().lineCount(), bytes.count("\r\n") + 1);
}

void ScriptMemoTest::copyGivesUtf8Text()
{
    // The literal is split because a hexadecimal escape takes all hex digits that follow, and the
    // letter b is one.
    const QByteArray bytes = "a\xC2\xA0"
                             "b\r\nc\xE2\x80\xA8\xFF\r\n";
    QVERIFY(m_memo->setText(bytes));
    QTest::keyClick(m_memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_memo, Qt::Key_C, Qt::ControlModifier);
    // As clipboard text the breaks are LF alone, and a byte that is no UTF-8 becomes U+FFFD. The
    // no-break space and U+2028 stay themselves and are not turned into a blank or a line break.
    const QString expected = QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b\nc") +
                             QChar(0x2028) + QChar::ReplacementCharacter + u'\n';
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// Plain clipboard text cannot bring back a byte such as \xFF, since it reads as U+FFFD there. This
// round trip therefore holds only if the copy carries the bytes in some way besides that text.
void ScriptMemoTest::copyAndPasteKeepEveryByte()
{
    QByteArray every;
    for (int value = 0; value < 256; ++value)
        every += char(value);
    // Counting upwards meets LF (10) and CR (13) apart from each other, so each becomes a CR LF
    // pair and the 256 bytes grow to 258.
    const QByteArray bytes = normaliseCRLF(every);
    QVERIFY(m_memo->setText(bytes));
    m_memo->selectAll();
    m_memo->copy();
    QVERIFY(m_memo->setText({}));
    m_memo->paste();
    QCOMPARE(m_memo->text(), bytes);
}

void ScriptMemoTest::cutTakesTheBytes()
{
    QVERIFY(m_memo->setText("keep\r\n\xFF\xE2\x80\xA9\r\nkeep"));
    // Both arguments are byte offsets, the second being the end and not a length. The selection
    // runs from 4 to 12: a break, the byte \xFF, the three bytes of U+2029 and another break,
    // leaving the two words joined.
    m_memo->setSelection(4, 4 + 2 + 1 + 3 + 2);
    QTest::keyClick(m_memo, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(m_memo->text(), QByteArray("keepkeep"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("\n") + QChar::ReplacementCharacter + QChar(0x2029) + u'\n');
}

void ScriptMemoTest::tooLongTextIsRefused()
{
    QVERIFY(m_memo->setText("before"));
    const ZeroBytes tooLong(qsizetype(ScriptMemo::maxTextLength) + 1);
    ORVO_REQUIRE(tooLong.isValid(), "2 GiB of zero bytes cannot be mapped here");
    // A refusal is reported by the return value and must leave the former text untouched.
    QVERIFY(!m_memo->setText(tooLong.view()));
    QCOMPARE(m_memo->text(), QByteArray("before"));
}

void ScriptMemoTest::largestTextIsHeld()
{
    // The capacity itself, 2^31 - 1 bytes, taken over as a load does, shown,
    // edited at its end, and not one byte more.
    QByteArray largest;
    // A failed allocation leaves the array empty, so the size check below catches it and
    // ORVO_REQUIRE decides what becomes of the test.
    try {
        largest = QByteArray(ScriptMemo::maxTextLength, 'x');
    } catch (const std::bad_alloc &) {
    }
    ORVO_REQUIRE(largest.size() == ScriptMemo::maxTextLength,
                 "2 GiB of memory for the largest text cannot be had here");
    largest[largest.size() - 2] = '\r';
    largest[largest.size() - 1] = '\n';
    // The exchange hands the array over and leaves the local one empty. A reference kept here
    // would force a second copy of 2 GiB as soon as the shared bytes had to be changed.
    QVERIFY(m_memo->setLoadedText(LoadedText(std::exchange(largest, {}))));
    QCOMPARE(m_memo->textLength(), ScriptMemo::maxTextLength);
    QTest::keyClick(m_memo, Qt::Key_End, Qt::ControlModifier);
    m_memo->viewport()->repaint();
    QVERIFY(m_memo->verticalScrollBar()->maximum() > 0);
    // The text is full, so the typed letter must be dropped without a change; insertBytes reports
    // the same refusal by returning false.
    QTest::keyClicks(m_memo, "y");
    QCOMPARE(m_memo->textLength(), ScriptMemo::maxTextLength);
    QVERIFY(!m_memo->insertBytes("y"));
    // The caret stands after the final CR LF, which Backspace removes as one unit. That frees two
    // bytes, exactly enough for the two letters typed next.
    QTest::keyClick(m_memo, Qt::Key_Backspace);
    QCOMPARE(m_memo->textLength(), ScriptMemo::maxTextLength - 2);
    QTest::keyClicks(m_memo, "yz");
    QCOMPARE(m_memo->textLength(), ScriptMemo::maxTextLength);
    QCOMPARE(m_memo->document().bytes(ScriptMemo::maxTextLength - 4, ScriptMemo::maxTextLength),
             QByteArray("xxyz"));
    QVERIFY(m_memo->setText({}));
}

void ScriptMemoTest::repaintSuspension()
{
    m_other->setFocus(); // no blinking caret in the editor
    QTRY_VERIFY(!m_memo->hasFocus());
    PaintCounter paints;
    // The filter sits on the viewport because a scroll area draws its content there.
    m_memo->viewport()->installEventFilter(&paints);
    // Lets paints still pending from the focus change happen before the count is set to zero.
    QTest::qWait(0);
    paints.count = 0;

    m_memo->suspendPainting();
    m_memo->suspendPainting();
    QVERIFY(m_memo->setText("one"));
    QVERIFY(m_memo->setText("two\r\nlines"));
    // Suspensions nest: after two of them a single resume must still hold painting back.
    m_memo->resumePainting();
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 0);

    m_memo->resumePainting();
    QTRY_VERIFY(paints.count > 0);
    QCoreApplication::processEvents();
    // The two texts set while suspended are made up for by a single paint, not one each.
    QCOMPARE(paints.count, 1);
    QCOMPARE(m_memo->text(), QByteArray("two\r\nlines"));

    m_memo->resumePainting(); // one resume too many changes nothing
    QVERIFY(m_memo->setText("three"));
    QTRY_COMPARE(paints.count, 2);
}

// Neither setting a text nor typing emits changed(). The signal comes when notifyTextChanged() is
// called, so code that waits for it depends on that call.
void ScriptMemoTest::changedSignal()
{
    QSignalSpy changed(m_memo, &ScriptMemo::changed);
    QVERIFY(m_memo->setText("text"));
    QTest::keyClicks(m_memo, "typed");
    QCOMPARE(changed.count(), 0);
    m_memo->notifyTextChanged();
    QCOMPARE(changed.count(), 1);
}

void ScriptMemoTest::textLengthFollowsEditing()
{
    QVERIFY(m_memo->setText("\xC3\xA9"));
    QCOMPARE(m_memo->textLength(), 2);
    QTest::keyClick(m_memo, Qt::Key_End);
    // Return adds the two bytes of CR LF to the two of the letter, making 4. The first Backspace
    // takes the whole break and the second the whole letter, so half a pair or half a character is
    // never left behind.
    QTest::keyClick(m_memo, Qt::Key_Return);
    QCOMPARE(m_memo->textLength(), 4);
    QTest::keyClick(m_memo, Qt::Key_Backspace);
    QTest::keyClick(m_memo, Qt::Key_Backspace);
    QCOMPARE(m_memo->textLength(), 0);
    QCOMPARE(m_memo->text(), QByteArray());
}

void ScriptMemoTest::selectionHiddenWithoutFocus()
{
    QVERIFY(m_memo->setText("a few words to select"));
    m_other->setFocus();
    QTRY_VERIFY(!m_memo->hasFocus());
    // This picture without a selection is the reference: selecting everything while the focus is
    // elsewhere must not change a single pixel.
    const QImage unselected = m_memo->viewport()->grab().toImage();

    m_memo->selectAll();
    QCOMPARE(m_memo->viewport()->grab().toImage(), unselected);

    m_memo->setFocus();
    QTRY_VERIFY(m_memo->hasFocus());
    const QRgb highlight = m_memo->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    QVERIFY(countPixels(m_memo->viewport()->grab().toImage(), highlight) > 0);
}

void ScriptMemoTest::placeholdersAreMarked()
{
    m_other->setFocus();
    QTRY_VERIFY(!m_memo->hasFocus());
    // The exact colour of the mark, which countPixels looks for. A change of that colour in the
    // editor has to be repeated here.
    const QRgb frame = qRgb(200, 90, 0);
    QVERIFY(m_memo->setText("a\xEF\xBF\xBDx")); // a real U+FFFD is not marked
    QCOMPARE(countPixels(m_memo->viewport()->grab().toImage(), frame), 0);
    QVERIFY(m_memo->setText("a\xFFx"));
    QVERIFY(countPixels(m_memo->viewport()->grab().toImage(), frame) > 0);
    // A zero byte is valid UTF-8 but is marked all the same.
    QVERIFY(m_memo->setText(QByteArray("a\0b", 3)));
    QVERIFY(countPixels(m_memo->viewport()->grab().toImage(), frame) > 0);
}

void ScriptMemoTest::textAcrossPieces_data()
{
    // The document holds a long text in pieces of 16384 bytes; a 4-byte
    // character, a byte that is no text, a run of them and a line break land
    // on the seam between two pieces in turn.
    QTest::addColumn<int>("shift");
    for (int shift = -4; shift <= 3; ++shift)
        QTest::addRow("%d", shift) << shift;
}

void ScriptMemoTest::textAcrossPieces()
{
    QFETCH(int, shift);
    const QByteArray pattern = "\xF0\x9F\x98\x80\xFF\r\n\xED\xA0\x80z";
    // The first pattern starts at offset 16383 + shift. With shift 0 one byte of the four-byte
    // character lies before offset 16384 and three after it; with -3 the character ends exactly
    // there, and with -4 the seam follows \xFF. All breaks are CR LF already, so the text must
    // come back unchanged.
    const QByteArray bytes =
        QByteArray(16383 + shift, 'a') + pattern.repeated(3) + QByteArray(16384, 'b') + pattern;
    QVERIFY(m_memo->setText(bytes));
    QCOMPARE(m_memo->textLength(), bytes.size());
    QVERIFY(m_memo->text() == bytes);
}

// Words wrap at their boundaries; a word wider than the control breaks
// anywhere, so no row is wider than the control, however long the word.
void ScriptMemoTest::longWordsWrapAnywhere_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("oneRow");
    QTest::newRow("ordinary") << QByteArray("print 1") << 7 << true;
    QTest::newRow("a word of 10,000 characters") << QByteArray(10000, 'x') << 5000 << false;
    // The caret stands just after the blank, so the edit replaces the blank with "ab" and joins
    // both words into one of 12,002 characters.
    QTest::newRow("two words of 6,000 characters")
        << QByteArray(6000, 'y') + ' ' + QByteArray(6000, 'y') << 6001 << false;
    QTest::newRow("a line of 1 MB with blanks")
        << QByteArray("word ").repeated(200000) << 500000 << false;
}

void ScriptMemoTest::longWordsWrapAnywhere()
{
    QFETCH(QByteArray, text);
    QFETCH(int, caret);
    QFETCH(bool, oneRow);
    QVERIFY(m_memo->setText(text));
    m_memo->setCaret(caret);
    QTest::keyClick(m_memo, Qt::Key_Backspace);
    QTest::keyClicks(m_memo, "ab");
    // Repeats the edit on the expected text: Backspace took the byte before the caret and "ab"
    // went in at its place. The texts are plain ASCII, so byte and character offsets agree.
    text.replace(caret - 1, 1, "ab");
    QCOMPARE(m_memo->text(), text);
    m_memo->viewport()->repaint();

    // A reference to the control's own map, not a copy, so it follows the font changes below. The
    // repaint in front of each use brings the rows up to date.
    WrapMap &rows = m_memo->wrapMap();
    QVERIFY(rows.width() <= m_memo->viewport()->width());
    // The caret's row is on screen.
    QVERIFY(m_memo->viewport()->rect().contains(m_memo->caretRect().center()));
    // Every row, drawn by Qt's text layout in the control's font without
    // its hanging blanks, fits the control: in its own font and in a fixed
    // pitch one.
    const QFont fixedPitch = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QFont &font : {m_memo->font(), fixedPitch}) {
        m_memo->setFont(font);
        m_memo->viewport()->repaint();
        const std::vector<qint64> starts = rows.rowStarts();
        QCOMPARE(starts.size() == 1, oneRow);
        for (qint64 i = 0; i < qint64(starts.size()); ++i) {
            const WrapMap::Row row = rows.row(i);
            QVERIFY(row.end > row.start);
            // Blanks at the end of a row may hang over the edge and do not count towards its
            // width. The test against row.start stops the search in a row made of blanks alone.
            qint64 end = row.end;
            while (end > row.start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
                --end;
            QTextLayout layout(
                ReferenceWrap::drawnString(QByteArrayView(text).sliced(row.start, end - row.start)),
                font);
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            if (line.naturalTextWidth() > rows.width())
                QFAIL(qPrintable(QStringLiteral("%1: row %2 is %3 wide in a control %4 wide")
                                     .arg(font.family())
                                     .arg(i)
                                     .arg(line.naturalTextWidth())
                                     .arg(rows.width())));
        }
    }
    // In the fixed pitch font, where each of these characters is one advance
    // wide, the rows are those of a wrap from scratch.
    const qreal advance = rows.metrics().advance(U'x');
    // The reference wrap works with one advance for all characters, so the metrics must agree
    // exactly before the two lists of row starts can be compared.
    for (const char c : QByteArray("xywordab "))
        QCOMPARE(rows.metrics().advance(char32_t(c)), advance);
    QCOMPARE(rows.rowStarts(), ReferenceWrap::rowStarts(text, advance, rows.width()));
}

void ScriptMemoTest::loadedTextIsTakenOver()
{
    const QByteArray loaded = "first\r\nsecond \xFF";
    // QByteArray shares its data when copied, so the editor can hold the same memory as the local
    // array. Comparing addresses through constData() does not detach either side.
    QVERIFY(m_memo->setLoadedText(LoadedText(loaded)));
    // The very bytes, not a copy.
    const std::vector<QByteArrayView> chunks = m_memo->textChunks();
    QVERIFY(!chunks.empty());
    QVERIFY(chunks.front().constData() == loaded.constData());
    QCOMPARE(m_memo->textLength(), loaded.size());
    QVERIFY(m_memo->holds(loaded));
    // This text has the same length and differs in its last byte alone, so comparing lengths would
    // not be enough.
    QVERIFY(!m_memo->holds("first\r\nsecond \xFE"));

    QTest::keyClick(m_memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_memo, 'x');
    QCOMPARE(m_memo->text(), QByteArray("first\r\nsecond \xFFx"));
    QVERIFY(!m_memo->holds(loaded));
    // Undo must bring back the loaded bytes exactly, the one that is no UTF-8 included.
    QTest::keyClick(m_memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_memo->text(), loaded);
}

void ScriptMemoTest::largeTextTiming()
{
    // Information only: setting, measuring and reading back a large text.
    for (const qsizetype size : {qsizetype(10'000'000), qsizetype(100'000'000)}) {
        const QByteArray bytes = scriptLikeText(size);
        QElapsedTimer timer;
        ScriptMemo memo;
        memo.resize(400, 300);
        memo.show();
        // Started after show(), so opening the window is not counted. repaint() draws at once,
        // which puts the drawing into the first figure; the second covers textLength() and text().
        timer.start();
        QVERIFY(memo.setText(bytes));
        memo.viewport()->repaint();
        const qint64 setTime = timer.restart();
        const qsizetype length = memo.textLength();
        const QByteArray back = memo.text();
        const qint64 getTime = timer.restart();
        // The generated lines already end in CR LF, so the length must not change when they are
        // set.
        QCOMPARE(length, bytes.size());
        QVERIFY(back == bytes);
        qInfo("%lld MB: setText and paint %lld ms, text %lld ms", qlonglong(size / 1'000'000),
              setTime, getTime);
    }
}

QTEST_MAIN(ScriptMemoTest)
#include "ScriptMemo_test.moc"
