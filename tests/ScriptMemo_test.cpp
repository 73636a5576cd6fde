// Tests of the script editor control through the real widget: the bytes set
// come back with CR LF breaks whatever they are, and typing, pasting and
// copying keep the editor text's form.
#include "HostileBytes.h"
#include "Require.h"
#include <editor/ScriptMemo.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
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
    explicit ZeroBytes(qsizetype size) : m_size(size)
    {
        constexpr qsizetype chunk = 16 << 20;
        const int file = memfd_create("zeros", MFD_CLOEXEC);
        if (file < 0 || ftruncate(file, chunk) != 0) {
            if (file >= 0)
                close(file);
            return;
        }
        m_data = mmap(nullptr, size_t(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
        for (qsizetype offset = 0; m_data != MAP_FAILED && offset < size; offset += chunk) {
            if (mmap(static_cast<char *>(m_data) + offset, size_t(qMin(chunk, size - offset)),
                     PROT_READ, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
                munmap(m_data, size_t(size));
                m_data = MAP_FAILED;
            }
        }
        close(file);
    }
    ~ZeroBytes()
    {
        if (m_data != MAP_FAILED)
            munmap(m_data, size_t(m_size));
    }
    bool isValid() const { return m_data != MAP_FAILED; }
    QByteArrayView view() const { return {static_cast<const char *>(m_data), m_size}; }

private:
    void *m_data = MAP_FAILED;
    qsizetype m_size;
};

int countPixels(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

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
    void textWithTooManyCharactersIsRefused();
    void repaintSuspension();
    void changedSignal();
    void textLengthFollowsEditing();
    void textAcrossPieces_data();
    void textAcrossPieces();
    void loadedTextIsKeptUntilEdited();
    void overlongWordsWrapAnywhere_data();
    void overlongWordsWrapAnywhere();
    void editedOverlongWordWrapsAnywhere_data();
    void editedOverlongWordWrapsAnywhere();
    void pastedOverlongWordWrapsAnywhere();
    void selectionHiddenWithoutFocus();
    void placeholdersAreMarked();
    void largeTextTiming();

private:
    std::unique_ptr<QWidget> m_window;
    ScriptMemo *m_memo = nullptr;
    QLineEdit *m_other = nullptr;
};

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
    QGuiApplication::clipboard()->clear();
}

void ScriptMemoTest::cleanup()
{
    m_window.reset();
    m_memo = nullptr;
    m_other = nullptr;
}

void ScriptMemoTest::settings()
{
    QCOMPARE(m_memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(m_memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(m_memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(m_memo->tabChangesFocus());
    QCOMPARE(m_memo->contextMenuPolicy(), Qt::DefaultContextMenu);
    QVERIFY(!m_memo->isReadOnly());
    QCOMPARE(m_memo->text(), QByteArray());
    QCOMPARE(m_memo->textLength(), 0);
}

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
    QCOMPARE(m_memo->textLength(), expected.size());
    // One block per line: the widget made no line break of its own.
    QCOMPARE(m_memo->document()->blockCount(), expected.count("\r\n") + 1);
}

void ScriptMemoTest::randomBytes()
{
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

void ScriptMemoTest::lineBreakKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QTest::keyClicks(m_memo, "ab");
    QTest::keyClick(m_memo, Qt::Key_Left);
    QTest::keyClick(m_memo, Qt::Key(key), modifiers);
    QCOMPARE(m_memo->text(), QByteArray("a\r\nb"));
    QCOMPARE(m_memo->document()->blockCount(), 2);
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
    QTest::newRow("letter then placeholder")
        << QStringLiteral("a") + QChar(0xDC80) << QByteArray("a?");
    QTest::newRow("placeholder alone is no typing") << QString(QChar(0xDC80)) << QByteArray();
}

void ScriptMemoTest::typedCharactersKeepTheirBytes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QTest::sendKeyEvent(QTest::Click, m_memo, Qt::Key_unknown, typed, Qt::NoModifier);
    QCOMPARE(m_memo->text(), bytes);
    QCOMPARE(m_memo->document()->blockCount(), 1);
}

void ScriptMemoTest::inputMethodKeepsBytes_data()
{
    QTest::addColumn<QString>("committed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("U+2029") << QStringLiteral("p") + QChar(0x2029) + u'q'
                            << QByteArray("p\xE2\x80\xA9q");
    QTest::newRow("LF") << QStringLiteral("p\nq") << QByteArray("p\r\nq");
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
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QByteArray("[a\r\n\r\nb]");
    QTest::newRow("trailing LF") << QStringLiteral("a\n") << QByteArray("[a\r\n]");
    QTest::newRow("U+2029") << QString(QChar(0x2029)) << QByteArray("[\xE2\x80\xA9]");
    QTest::newRow("U+FDD1") << QString(QChar(0xFDD1)) << QByteArray("[\xEF\xB7\x91]");
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << QByteArray("[\xC2\xA0]");
    QTest::newRow("placeholder") << QString(QChar(0xDC00)) << QByteArray("[?]");
    QTest::newRow("zero") << QString(QChar(0)) << QByteArray("[\0]", 3);
}

void ScriptMemoTest::pasteKeepsTheForm()
{
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, bytes);
    QVERIFY(m_memo->setText("[]"));
    QTest::keyClick(m_memo, Qt::Key_End);
    QTest::keyClick(m_memo, Qt::Key_Left);
    QGuiApplication::clipboard()->setText(clipboard);
    QTest::keyClick(m_memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_memo->text(), bytes);
    QCOMPARE(m_memo->document()->blockCount(), bytes.count("\r\n") + 1);
}

void ScriptMemoTest::copyGivesUtf8Text()
{
    const QByteArray bytes = "a\xC2\xA0"
                             "b\r\nc\xE2\x80\xA8\xFF\r\n";
    QVERIFY(m_memo->setText(bytes));
    QTest::keyClick(m_memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_memo, Qt::Key_C, Qt::ControlModifier);
    const QString expected = QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b\nc") +
                             QChar(0x2028) + QChar::ReplacementCharacter + u'\n';
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void ScriptMemoTest::copyAndPasteKeepEveryByte()
{
    QByteArray every;
    for (int value = 0; value < 256; ++value)
        every += char(value);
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
    QTextCursor cursor = m_memo->textCursor();
    cursor.setPosition(4);
    cursor.setPosition(cursor.position() + 6, QTextCursor::KeepAnchor);
    m_memo->setTextCursor(cursor);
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
    QVERIFY(!m_memo->setText(tooLong.view()));
    QCOMPARE(m_memo->text(), QByteArray("before"));
}

void ScriptMemoTest::textWithTooManyCharactersIsRefused()
{
    // 2^31 - 1 zero bytes fit the length but give one character each, one more
    // than a document can index.
    QVERIFY(m_memo->setText("before"));
    const ZeroBytes zeros(ScriptMemo::maxTextLength);
    ORVO_REQUIRE(zeros.isValid(), "2 GiB of zero bytes cannot be mapped here");
    QVERIFY(!m_memo->setText(zeros.view()));
    QCOMPARE(m_memo->text(), QByteArray("before"));
}

void ScriptMemoTest::repaintSuspension()
{
    m_other->setFocus(); // no blinking caret in the editor
    QTRY_VERIFY(!m_memo->hasFocus());
    PaintCounter paints;
    m_memo->viewport()->installEventFilter(&paints);
    QTest::qWait(0);
    paints.count = 0;

    m_memo->suspendRepaint();
    m_memo->suspendRepaint();
    QVERIFY(m_memo->setText("one"));
    QVERIFY(m_memo->setText("two\r\nlines"));
    m_memo->resumeRepaint();
    QVERIFY(!m_memo->updatesEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 0);

    m_memo->resumeRepaint();
    QVERIFY(m_memo->updatesEnabled());
    QTRY_VERIFY(paints.count > 0);
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 1);
    QCOMPARE(m_memo->text(), QByteArray("two\r\nlines"));

    m_memo->resumeRepaint(); // one resume too many changes nothing
    QVERIFY(m_memo->updatesEnabled());
}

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
    const QRgb frame = qRgb(200, 90, 0);
    QVERIFY(m_memo->setText("a\xEF\xBF\xBDx")); // a real U+FFFD is not marked
    QCOMPARE(countPixels(m_memo->viewport()->grab().toImage(), frame), 0);
    QVERIFY(m_memo->setText("a\xFFx"));
    QVERIFY(countPixels(m_memo->viewport()->grab().toImage(), frame) > 0);
    QVERIFY(m_memo->setText(QByteArray("a\0b", 3)));
    QVERIFY(countPixels(m_memo->viewport()->grab().toImage(), frame) > 0);
}

void ScriptMemoTest::textAcrossPieces_data()
{
    // The control reads a long text out of the widget in pieces of 16384
    // characters; a surrogate pair, a placeholder, a run of placeholders and a
    // line break land on the seam between two pieces in turn.
    QTest::addColumn<int>("shift");
    for (int shift = -4; shift <= 3; ++shift)
        QTest::addRow("%d", shift) << shift;
}

void ScriptMemoTest::textAcrossPieces()
{
    QFETCH(int, shift);
    const QByteArray pattern = "\xF0\x9F\x98\x80\xFF\r\n\xED\xA0\x80z";
    const QByteArray bytes =
        QByteArray(16383 + shift, 'a') + pattern.repeated(3) + QByteArray(16384, 'b') + pattern;
    QVERIFY(m_memo->setText(bytes));
    QCOMPARE(m_memo->textLength(), bytes.size());
    QVERIFY(m_memo->text() == bytes);
}

// Words are wrapped at their boundaries, except in a text with a word so long
// that Qt's search for a boundary would freeze the window; that text wraps
// anywhere, and the next ordinary text at word boundaries again.
void ScriptMemoTest::overlongWordsWrapAnywhere_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("anywhere");
    const QByteArray longest(10000, 'x');
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("ordinary") << QByteArray("print 1\r\nprint 2") << false;
    QTest::newRow("longest word kept") << longest + " " + longest << false;
    QTest::newRow("one more character") << longest + "x" << true;
    QTest::newRow("after a line break") << "a\r\n" + longest + "y" << true;
    QTest::newRow("invalid bytes count") << longest + "\xFE" << true;
}

void ScriptMemoTest::overlongWordsWrapAnywhere()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, anywhere);
    // From both modes, so that each switch is seen.
    for (const QByteArray &before : {QByteArray("short"), QByteArray(20000, 'z')}) {
        QVERIFY(m_memo->setText(before));
        QVERIFY(m_memo->setText(text));
        QCOMPARE(m_memo->wordWrapMode(),
                 anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(m_memo->text(), text);
    }
}

void ScriptMemoTest::pastedOverlongWordWrapsAnywhere()
{
    QVERIFY(m_memo->setText(QByteArray(6000, 'a')));
    QTextCursor end = m_memo->textCursor();
    end.movePosition(QTextCursor::End);
    m_memo->setTextCursor(end);
    QApplication::clipboard()->setText(QString(6000, u'b'));
    m_memo->paste();
    QCOMPARE(m_memo->wordWrapMode(), QTextOption::WrapAnywhere);
    QCOMPARE(m_memo->text(), QByteArray(6000, 'a') + QByteArray(6000, 'b'));
}

void ScriptMemoTest::editedOverlongWordWrapsAnywhere_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("anywhere");
    const QByteArray longest(10000, 'x');
    const QByteArray half(6000, 'y');
    QTest::newRow("typing on at the end of the longest word")
        << longest << 10000 << int(Qt::Key_A) << true;
    QTest::newRow("typing inside it") << longest << 5000 << int(Qt::Key_A) << true;
    QTest::newRow("typing a blank into it") << longest << 5000 << int(Qt::Key_Space) << false;
    QTest::newRow("backspace over the blank between two words")
        << half + " " + half << 6001 << int(Qt::Key_Backspace) << true;
    QTest::newRow("delete of the blank between two words")
        << half + " " + half << 6000 << int(Qt::Key_Delete) << true;
    QTest::newRow("backspace inside a word")
        << half + " " + half << 3000 << int(Qt::Key_Backspace) << false;
}

// Typing or deleting that makes a word too long switches the mode before Qt
// lays the line out again, as a text set with such a word does.
void ScriptMemoTest::editedOverlongWordWrapsAnywhere()
{
    QFETCH(QByteArray, text);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(bool, anywhere);
    QVERIFY(m_memo->setText(text));
    QCOMPARE(m_memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextCursor cursor = m_memo->textCursor();
    cursor.setPosition(caret);
    m_memo->setTextCursor(cursor);
    QTest::keyClick(m_memo, Qt::Key(key));
    QCOMPARE(m_memo->wordWrapMode(),
             anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void ScriptMemoTest::loadedTextIsKeptUntilEdited()
{
    const QByteArray loaded = "first\r\nsecond \xFF";
    QVERIFY(m_memo->setLoadedText(loaded));
    // The very bytes, not a conversion of the widget's text.
    QVERIFY(m_memo->text().constData() == loaded.constData());
    QCOMPARE(m_memo->textLength(), loaded.size());

    m_memo->moveCursor(QTextCursor::End);
    QTest::keyClick(m_memo, 'x');
    QCOMPARE(m_memo->text(), QByteArray("first\r\nsecond \xFFx"));
    m_memo->undo();
    QCOMPARE(m_memo->text(), loaded);

    // Other line breaks come back as CR LF, so such bytes are not the text.
    QVERIFY(m_memo->setLoadedText("a\nb\rc"));
    QCOMPARE(m_memo->text(), QByteArray("a\r\nb\r\nc"));
    QCOMPARE(m_memo->textLength(), 7);
}

void ScriptMemoTest::largeTextTiming()
{
    // Information only: the control next to Qt's own widget given the same
    // bytes as UTF-8.
    for (const qsizetype size : {qsizetype(10'000'000), qsizetype(100'000'000)}) {
        const QByteArray bytes = scriptLikeText(size);
        QElapsedTimer timer;
        {
            ScriptMemo memo;
            timer.start();
            QVERIFY(memo.setText(bytes));
            const qint64 setTime = timer.restart();
            const qsizetype length = memo.textLength();
            const qint64 lengthTime = timer.restart();
            const QByteArray back = memo.text();
            const qint64 getTime = timer.restart();
            QCOMPARE(length, bytes.size());
            QVERIFY(back == bytes);
            qInfo("%lld MB: setText %lld ms, textLength %lld ms, text %lld ms",
                  qlonglong(size / 1'000'000), setTime, lengthTime, getTime);
        }
        {
            QPlainTextEdit plain;
            timer.start();
            plain.setPlainText(QString::fromUtf8(bytes));
            const qint64 setTime = timer.restart();
            const QByteArray back = plain.toPlainText().toUtf8();
            const qint64 getTime = timer.restart();
            QVERIFY(!back.isEmpty());
            qInfo("%lld MB: QPlainTextEdit setPlainText(fromUtf8) %lld ms, "
                  "toPlainText().toUtf8() %lld ms",
                  qlonglong(size / 1'000'000), setTime, getTime);
        }
    }
}

QTEST_MAIN(ScriptMemoTest)
#include "ScriptMemo_test.moc"
