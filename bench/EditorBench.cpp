// The editor benchmarks, one document per process so that the memory
// high-water mark belongs to that document alone:
//
//   orvo_bench generate FILE BYTES lines|lines-lf|lines-cr|lines-mixed|long-lines|line
//       writes script text: lines of about 40 bytes with CR LF breaks (or LF,
//       lone CR, or the three in turns), lines of about 4,000 bytes, or one
//       single line of words;
//   orvo_bench editor-size
//       prints the size of the program's editor in its main window;
//   orvo_bench document FILE orvo|baseline [--saves N] [--keys N] [--editor-size WxH]
//       loads FILE and prints "name value" lines: the load to first paint and
//       to idle, the memory before and at its peak (and, for orvo, the bytes
//       the text holds), then N saves (orvo only,
//       each beside a plain write and fsync of the same bytes) and N key
//       presses at the end and in the middle of the text, then a page down
//       and a jump to the end. The saves are made on the text as loaded and
//       after a character is typed at its end.
//   orvo_bench f2 FILE [--saves N] [--pause MS]
//       opens a copy of FILE through the main window's Open command, then
//       N times types a character and presses F2, each beside a bare
//       replacement of the same bytes (see runF2), each MS milliseconds
//       after the one before, as a user saves now and then;
//
// "orvo" goes through the program's own windows, script load and script save;
// "baseline" is Qt's plain text widget of the same size and font, given the
// file's text by QPlainTextEdit::setPlainText(QString::fromUtf8(...)).
#include "BareReplace.h"
#include "Idle.h"
#include "Report.h"

#include <editor/ScriptMemo.h>
#include <editor/ScriptText.h>
#include <script/ScriptFile.h>
#include <windows/Application.h>
#include <windows/Unit1.h>
#include <windows/Unit3.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Bench::median;
using Bench::milliseconds;
using Bench::print;

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "orvo_bench: %s\n", message);
    std::exit(2);
}

// --- generated script text -------------------------------------------------

QByteArray scriptLine(quint32 &seed)
{
    // A small linear congruential generator keeps every run's text the same.
    const auto next = [&seed](quint32 range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    const int number = int(next(1000));
    switch (next(8)) {
    case 0:
        return "    total := total + value * " + QByteArray::number(number) + ";";
    case 1:
        return "  if count > " + QByteArray::number(number) + " then print(\"next step\");";
    case 2:
        return "    x" + QByteArray::number(number) + " := sqrt(x) / 2.5; // Größe";
    case 3:
        return "  end; // of the loop";
    case 4:
        return "procedure Draw" + QByteArray::number(number) + "(width, height: integer);";
    case 5:
        return "      line(left, top, left + " + QByteArray::number(number) + ", top);";
    case 6:
        return "    { the next value is " + QByteArray::number(number) + " }";
    default:
        return "    while i < " + QByteArray::number(number) + " do i := i + step;";
    }
}

// The text of a kind: "lines" (CR LF breaks), "lines-lf", "lines-cr",
// "lines-mixed" (CR LF, LF and lone CR in turns), "long-lines" (of about
// 4,000 bytes, which wrap over many rows) or "line" (no break at all).
QByteArray generate(qsizetype size, const QByteArray &kind)
{
    QList<QByteArray> separators{"\r\n"};
    if (kind == "line")
        separators = {" "};
    else if (kind == "lines-lf")
        separators = {"\n"};
    else if (kind == "lines-cr")
        separators = {"\r"};
    else if (kind == "lines-mixed")
        separators = {"\r\n", "\n", "\r"};
    else if (kind == "long-lines")
        separators = QList<QByteArray>(99, " ") << "\r\n";
    QByteArray text;
    text.reserve(size + 100);
    quint32 seed = 12345;
    for (qsizetype line = 0; text.size() < size; ++line) {
        text += scriptLine(seed);
        text += separators[line % separators.size()];
    }
    // Exactly the size asked for: a character or a CR LF cut in two at the
    // end gives way to blanks, so that the load adds no byte to it.
    text.truncate(size);
    for (qsizetype i = text.size() - 1; i >= 0 && uchar(text[i]) >= 0x80; --i)
        text[i] = ' ';
    if (text.endsWith('\r'))
        text.back() = ' ';
    return text;
}

// --- waiting for the screen ------------------------------------------------

// Runs the event loop until each of the widgets (or a child of it) has painted
// and the loop has then run dry. Returns the clock at the last of those paints
// and at that idle moment.
struct Settled
{
    qint64 paintedNs = 0;
    qint64 idleNs = 0;
};

class PaintWatch : public QObject
{
public:
    explicit PaintWatch(std::vector<QWidget *> widgets) : m_waiting(std::move(widgets)) {}

    std::function<void()> onAllPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || m_waiting.empty())
            return false;
        auto *painted = static_cast<QWidget *>(watched);
        std::erase_if(m_waiting, [painted](QWidget *widget) {
            return widget == painted || widget->isAncestorOf(painted);
        });
        if (m_waiting.empty()) {
            // Queued, so that it runs once the paint is over and on screen.
            QMetaObject::invokeMethod(this, onAllPainted, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::vector<QWidget *> m_waiting;
};

template <typename Action> Settled settleAfter(std::vector<QWidget *> widgets, Action action)
{
    Settled settled;
    QEventLoop loop;
    PaintWatch watch(std::move(widgets));
    watch.onAllPainted = [&] {
        settled.paintedNs = Bench::nowNs();
        Bench::callWhenIdle([&] {
            settled.idleNs = Bench::nowNs();
            loop.quit();
        });
    };
    qApp->installEventFilter(&watch);
    QTimer::singleShot(600000, [] { fail("no paint within ten minutes"); });
    action();
    loop.exec();
    qApp->removeEventFilter(&watch);
    return settled;
}

// --- the two editors -------------------------------------------------------

struct Editor
{
    QAbstractScrollArea *widget = nullptr;
    std::function<void(const QByteArray &)> load;
    // Puts the caret at a fraction of the text: 0 its start, 1 its end.
    std::function<void(double)> placeCaret;
};

QFont editorFont(QFont font)
{
    font.setFamilies({QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(19);
    return font;
}

Editor startProgram()
{
    Application::initialise();
    QApplication::setQuitOnLastWindowClosed(false);
    Application::createAllForms();
    settleAfter({Main, Welcome}, [] { Application::showMainWindow(ShowCommand::Normal); });
    // A load from the Welcome window closes it; here it goes first, so that
    // the load's figures hold the editor's work alone.
    Welcome->close();
    settleAfter({Main}, [] { Main->update(); });
    ScriptMemo *memo = Main->Memo1;
    return {memo, [memo](const QByteArray &name) { scriptLoad(*memo, name); },
            [memo](double fraction) {
                memo->setCaret(qint64(double(memo->textLength()) * fraction));
                memo->ensureCaretVisible();
            }};
}

Editor startBaseline(QSize size)
{
    auto *edit = new QPlainTextEdit;
    edit->setFont(editorFont(edit->font()));
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->resize(size);
    settleAfter({edit}, [edit] { edit->show(); });
    return {edit,
            [edit](const QByteArray &name) {
                QFile file(QString::fromLocal8Bit(name));
                if (!file.open(QIODevice::ReadOnly))
                    fail("cannot read the document");
                edit->setPlainText(QString::fromUtf8(file.readAll()));
            },
            [edit](double fraction) {
                QTextCursor cursor = edit->textCursor();
                cursor.setPosition(int((edit->document()->characterCount() - 1) * fraction));
                edit->setTextCursor(cursor);
            }};
}

// --- the measurements ------------------------------------------------------

void measureLoad(const Editor &editor, const QByteArray &name)
{
    const qint64 rssBefore = Bench::statusKb("VmRSS");
    const qint64 start = Bench::nowNs();
    const Settled settled = settleAfter({editor.widget->viewport()}, [&] { editor.load(name); });
    print("load_paint_ms", milliseconds(start, settled.paintedNs));
    print("load_idle_ms", milliseconds(start, settled.idleNs));
    print("rss_before_kb", double(rssBefore));
    print("hwm_kb", double(Bench::statusKb("VmHWM")));
}

void measureSaves(ScriptMemo &memo, const QByteArray &documentName, int saves)
{
    const QByteArray folder =
        QFileInfo(QString::fromLocal8Bit(documentName)).absolutePath().toLocal8Bit();
    const QByteArray pid = QByteArray::number(::getpid());
    const QByteArray target = folder + "/saved-" + pid + ".txt";
    // The first save and bare replacement make their files; the measured
    // ones replace them, as a repeated Save does. They take turns at going
    // first, so that neither always finds the memory the other gave back.
    scriptSave(memo, target);
    const QByteArray bytes = memo.text();
    const QByteArray bare = folder + "/bare-" + pid + ".txt";
    if (!Bench::replaceBare(bare, bytes))
        fail("the bare replacement failed");
    std::vector<double> scriptSaves, bareReplaces;
    for (int i = 0; i < saves; ++i) {
        const auto save = [&] {
            const qint64 start = Bench::nowNs();
            scriptSave(memo, target);
            scriptSaves.push_back(milliseconds(start, Bench::nowNs()));
        };
        const auto replace = [&] {
            const qint64 start = Bench::nowNs();
            if (!Bench::replaceBare(bare, bytes))
                fail("the bare replacement failed");
            bareReplaces.push_back(milliseconds(start, Bench::nowNs()));
        };
        if (i % 2 == 0) {
            save();
            replace();
        } else {
            replace();
            save();
        }
    }
    ::unlink(bare.constData());
    // A save after an edit: a character typed at the end before each one.
    std::vector<double> editedSaves;
    memo.setCaret(memo.textLength());
    for (int i = 0; i < saves; ++i) {
        QTest::keyClick(&memo, 'x');
        const qint64 start = Bench::nowNs();
        scriptSave(memo, target);
        editedSaves.push_back(milliseconds(start, Bench::nowNs()));
    }
    // Where the time of a save after an edit would go if the text were taken
    // out of the editor first: the copy, and the crash-safe write of it.
    std::vector<double> textTimes, fileWrites;
    for (int i = 0; i < saves; ++i) {
        QTest::keyClick(&memo, 'x');
        qint64 start = Bench::nowNs();
        const QByteArray text = memo.text();
        textTimes.push_back(milliseconds(start, Bench::nowNs()));
        start = Bench::nowNs();
        ScriptFile::write(target, text);
        fileWrites.push_back(milliseconds(start, Bench::nowNs()));
    }
    ::unlink(target.constData());
    print("save_ms", median(scriptSaves));
    print("bare_replace_ms", median(bareReplaces));
    print("save_edited_ms", median(editedSaves));
    print("save_text_ms", median(textTimes));
    print("save_file_ms", median(fileWrites));
}

// The time from a key press until it is painted and the event loop has run
// dry, the median of several.
template <typename Press> double keyPresses(QAbstractScrollArea *widget, int keys, Press press)
{
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        const qint64 start = Bench::nowNs();
        const Settled settled = settleAfter({widget->viewport()}, press);
        times.push_back(milliseconds(start, settled.idleNs));
    }
    return median(times);
}

double typing(QAbstractScrollArea *widget, int keys)
{
    return keyPresses(widget, keys, [widget] { QTest::keyClick(widget, 'x'); });
}

void placeCaret(const Editor &editor, double fraction)
{
    settleAfter({editor.widget->viewport()}, [&] {
        editor.placeCaret(fraction);
        editor.widget->viewport()->update();
    });
}

void measureKeys(const Editor &editor, int keys)
{
    editor.widget->setFocus();
    placeCaret(editor, 1);
    print("key_end_ms", typing(editor.widget, keys));
    placeCaret(editor, 0.5);
    print("key_middle_ms", typing(editor.widget, keys));
    // Scrolling: a page down from the start, and a jump to the end.
    QAbstractScrollArea *widget = editor.widget;
    placeCaret(editor, 0);
    print("page_down_ms",
          keyPresses(widget, 1, [widget] { QTest::keyClick(widget, Qt::Key_PageDown); }));
    placeCaret(editor, 0);
    print("jump_end_ms", keyPresses(widget, 1, [widget] {
              QTest::keyClick(widget, Qt::Key_End, Qt::ControlModifier);
          }));
}

QSize parseSize(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('x');
    if (parts.size() != 2)
        fail("a size is WIDTHxHEIGHT");
    return QSize(parts[0].toInt(), parts[1].toInt());
}

int runDocument(int argc, char **argv)
{
    if (argc < 4)
        fail("document FILE orvo|baseline [--saves N] [--keys N] [--editor-size WxH]");
    const QByteArray name = argv[2];
    const bool orvo = qstrcmp(argv[3], "orvo") == 0;
    int saves = 0;
    int keys = 0;
    QSize size(600, 500);
    for (int i = 4; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--saves") == 0)
            saves = std::atoi(argv[i + 1]);
        else if (qstrcmp(argv[i], "--keys") == 0)
            keys = std::atoi(argv[i + 1]);
        else if (qstrcmp(argv[i], "--editor-size") == 0)
            size = parseSize(argv[i + 1]);
    }
    const Editor editor = orvo ? startProgram() : startBaseline(size);
    measureLoad(editor, name);
    if (orvo)
        print("text_bytes", double(Main->Memo1->textLength()));
    if (saves > 0 && orvo)
        measureSaves(*Main->Memo1, name, saves);
    if (keys > 0)
        measureKeys(editor, keys);
    return 0;
}

// --- saving through the main window ---------------------------------------

void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitUntilIdle()
{
    QEventLoop loop;
    Bench::callWhenIdle([&loop] { loop.quit(); });
    loop.exec();
}

// The main window's Open command, its file dialog answered as a user would.
void openThroughMainWindow(const QByteArray &path)
{
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&answer, &path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            fail("the file dialog has no name box");
        answer.stop();
        name->setText(QFile::decodeName(path));
        QTest::keyClick(name, Qt::Key_Return);
    });
    answer.start(10);
    Main->Open1->trigger();
}

// F2 in the main window after a typed character: the time from the key until
// its handling returned, the file replaced (f2_save_ms), and until the event
// loop ran dry (f2_idle_ms), the process's CPU time over the latter
// (f2_cpu_ms), beside the bare replacement of the same bytes. The rounds take
// turns at going first, after one that is not counted, so that neither
// always finds the memory the other just gave back.
int runF2(int argc, char **argv)
{
    if (argc < 3)
        fail("f2 FILE [--saves N] [--pause MS]");
    int saves = 5;
    int pause = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--saves") == 0)
            saves = std::atoi(argv[i + 1]);
        else if (qstrcmp(argv[i], "--pause") == 0)
            pause = std::atoi(argv[i + 1]);
    }
    const QFileInfo source(QString::fromLocal8Bit(argv[2]));
    const QByteArray pid = QByteArray::number(::getpid());
    const QByteArray folder = QFile::encodeName(source.absolutePath());
    // The F2 saves go to the file opened, which is therefore a copy.
    const QByteArray script = folder + "/f2-" + pid + ".txt";
    const QByteArray bare = folder + "/f2-bare-" + pid + ".txt";
    {
        QFile copy(QFile::decodeName(script));
        const QByteArray bytes = ScriptFile::read(argv[2]);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            fail("cannot copy the document");
    }
    startProgram();
    ScriptMemo *memo = Main->Memo1;
    openThroughMainWindow(script);
    if (memo->textLength() == 0)
        fail("the Open command loaded nothing");
    Main->activateWindow();
    memo->setFocus();
    memo->setCaret(memo->textLength());
    waitUntilIdle();

    std::vector<double> keyToSaved, keyToIdle, cpu, bareReplaces;
    for (int round = 0; round <= saves; ++round) {
        QTest::keyClick(memo, 'x');
        waitUntilIdle();
        const QByteArray bytes = memo->text();
        const auto replaceBare = [&] {
            wait(pause);
            const qint64 start = Bench::nowNs();
            if (!Bench::replaceBare(bare, bytes))
                fail("the bare replacement failed");
            if (round > 0)
                bareReplaces.push_back(milliseconds(start, Bench::nowNs()));
        };
        const auto pressF2 = [&] {
            wait(pause);
            const double cpuBefore = Bench::cpuMs();
            const qint64 start = Bench::nowNs();
            QTest::keyClick(memo, Qt::Key_F2);
            const qint64 saved = Bench::nowNs();
            waitUntilIdle();
            if (round > 0) {
                keyToSaved.push_back(milliseconds(start, saved));
                keyToIdle.push_back(milliseconds(start, Bench::nowNs()));
                cpu.push_back(Bench::cpuMs() - cpuBefore);
            }
            if (QFileInfo(QFile::decodeName(script)).size() != memo->textLength())
                fail("F2 did not save the text");
        };
        if (round % 2 == 0) {
            pressF2();
            replaceBare();
        } else {
            replaceBare();
            pressF2();
        }
    }
    ::unlink(script.constData());
    ::unlink(bare.constData());
    print("f2_save_ms", median(keyToSaved));
    print("f2_idle_ms", median(keyToIdle));
    print("f2_cpu_ms", median(cpu));
    print("bare_replace_ms", median(bareReplaces));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && qstrcmp(argv[1], "generate") == 0) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        const QByteArray text = generate(QByteArray(argv[3]).toLongLong(), argv[4]);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            fail("cannot write the document");
        return 0;
    }
    // Qt is given the program's name only, as the program itself does.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    if (argc >= 2 && qstrcmp(argv[1], "editor-size") == 0) {
        const Editor editor = startProgram();
        std::printf("editor_size %dx%d\n", editor.widget->width(), editor.widget->height());
        std::printf("window_size %dx%d\n", Main->width(), Main->height());
        return 0;
    }
    if (argc >= 2 && (qstrcmp(argv[1], "document") == 0 || qstrcmp(argv[1], "f2") == 0)) {
        const int result =
            qstrcmp(argv[1], "f2") == 0 ? runF2(argc, argv) : runDocument(argc, argv);
        std::fflush(stdout);
        // Tearing down a document of 100 MB takes long and measures nothing.
        ::_exit(result);
    }
    fail("usage: generate FILE BYTES lines|lines-lf|lines-cr|lines-mixed|long-lines|line | "
         "editor-size | "
         "document FILE orvo|baseline ...");
}
