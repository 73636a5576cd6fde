// The text view's benchmarks, beside Qt's plain text widget holding the same
// text, one document per process so that the memory high-water mark belongs
// to that document alone:
//
//   orvo_bench_view empty view|plain [--size WxH]
//       shows the widget without text: hwm_kb, the fixed amount that the
//       memory of an open is counted from;
//   orvo_bench_view open FILE view|plain [--size WxH] [--keys N] [--end-keys]
//                   [--scroll N] [--resize N]
//       reads FILE and makes its line breaks CR LF, as the script load does,
//       gives the text to the widget and waits until its paint event has
//       returned: open_paint_ms (the read included), read_ms (the read and
//       the normalisation alone), hwm_kb and text_bytes. Then, each the median
//       of N, from the key or resize sent until the next paint event returned:
//         --keys: a typed character in the middle of the text (key_middle_ms)
//           and, with --end-keys, at its end (key_end_ms);
//         --scroll: Page Down from the top (page_down_ms), Ctrl+End once
//           (end_jump_ms), then Page Up from the end (page_up_end_ms);
//         --resize: the window 40 pixels narrower and wider in turns, with
//           the middle of the text on screen (resize_ms);
//       and last the high-water mark of the whole process (end_hwm_kb), which
//       includes what the layout left to idle time took meanwhile;
//   orvo_bench_view blink FILE view|plain SECONDS [--size WxH]
//       the text open in the active window, focused and at rest: the
//       process's CPU time per second (cpu_ms_per_s) and the paints per
//       second (paints_per_s) while the caret blinks; laid_out is 0 when the
//       layout of the text was still going on ten seconds after the open;
//   orvo_bench_view rest FILE view|plain SECONDS [--size WxH]
//       in the active window, focused: the open to its paint (open_paint_ms),
//       the CPU time of the second after it (open_cpu_ms_per_s), the time and
//       CPU time from the open until the layout left to the background is
//       done (exact_ms, exact_cpu_ms), the CPU time per second and the paints
//       at rest over SECONDS (rest_cpu_ms_per_s, rest_paints_per_s), the same
//       as exact_ms for a window 40 pixels narrower (resize_exact_ms,
//       resize_exact_cpu_ms), and keys typed while the layout of a second
//       open of the text goes on, each until painted: their number
//       (busy_keys), median (busy_key_median_ms) and 99th percentile
//       (busy_key_p99_ms).
//
// "view" is the text view, given the bytes without a copy; "plain" is
// QPlainTextEdit given setPlainText(QString::fromUtf8(...)) of them, the way
// the current editor holds the text. Both wrap at the widget's width and use
// the editor's narrow 19-pixel font.
#include "Idle.h"
#include "Report.h"

#include <editor/view/TextView.h>
#include <platform/Fonts.h>
#include <script/ScriptFile.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using Bench::median;
using Bench::milliseconds;
using Bench::print;

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "orvo_bench_view: %s\n", message);
    std::fflush(stderr);
    ::_exit(2);
}

// --- the two widgets -------------------------------------------------------

// When the viewport's paint events returned, and how many there were.
struct PaintClock
{
    int count = 0;
    qint64 lastNs = 0;
    std::function<void()> onPaint;

    void painted()
    {
        lastNs = Bench::nowNs();
        ++count;
        if (onPaint)
            onPaint();
    }
};

// A scroll area's paintEvent is its viewport's, so this times exactly the
// drawing of the text, and nothing else.
template <typename Widget> class Timed : public Widget
{
public:
    PaintClock clock;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Widget::paintEvent(event);
        clock.painted();
    }
};

struct Subject
{
    QAbstractScrollArea *widget = nullptr;
    PaintClock *paints = nullptr;
    // Takes the normalised bytes of a file.
    std::function<void(QByteArray)> open;
    // Puts the caret at the fraction of the text and brings it on screen.
    std::function<void(double)> placeCaret;
    // Done when everything has been laid out that is laid out after an open.
    std::function<bool()> laidOut;
    // Whether some of that layout is left to the background.
    bool laysOutLater = false;
    // What a typed character and a scrolling key change, to tell that each
    // press measured did what it should.
    std::function<qint64()> length;
    std::function<qint64()> scrollPosition;
};

Subject makeView()
{
    auto *view = new Timed<TextView>;
    Subject subject;
    subject.widget = view;
    subject.paints = &view->clock;
    subject.open = [view](QByteArray bytes) {
        if (!view->load(std::move(bytes)))
            fail("the view does not take the text");
        view->viewport()->update();
    };
    subject.placeCaret = [view](double fraction) {
        view->setCaret(qint64(double(view->document().length()) * fraction));
        view->ensureCaretVisible();
        view->viewport()->update();
    };
    subject.laidOut = [view] { return view->wrapMap().isExact(); };
    subject.laysOutLater = true;
    subject.length = [view] { return view->document().length(); };
    subject.scrollPosition = [view] { return view->topOffset(); };
    return subject;
}

Subject makePlain()
{
    auto *edit = new Timed<QPlainTextEdit>;
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Subject subject;
    subject.widget = edit;
    subject.paints = &edit->clock;
    subject.open = [edit](QByteArray bytes) {
        // The bytes go as soon as the text holds them, as in the editor's load.
        edit->setPlainText(QString::fromUtf8(std::exchange(bytes, {})));
        edit->viewport()->update();
    };
    subject.placeCaret = [edit](double fraction) {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(int(double(edit->document()->characterCount() - 1) * fraction));
        edit->setTextCursor(cursor);
        edit->viewport()->update();
    };
    subject.laidOut = [] { return true; };
    subject.length = [edit] { return qint64(edit->document()->characterCount()); };
    subject.scrollPosition = [edit] { return qint64(edit->verticalScrollBar()->value()); };
    return subject;
}

Subject makeSubject(const char *kind, QSize size)
{
    Subject subject;
    if (qstrcmp(kind, "view") == 0)
        subject = makeView();
    else if (qstrcmp(kind, "plain") == 0)
        subject = makePlain();
    else
        fail("the widget is view or plain");
    subject.widget->setFont(Fonts::narrowFont(subject.widget->font(), 19));
    subject.widget->resize(size);
    return subject;
}

// --- waiting for the screen ------------------------------------------------

// Runs the action, then the event loop until the widget's next paint event
// has returned; the milliseconds from the action's start to that return.
double paintAfter(const Subject &subject, const std::function<void()> &action)
{
    const int before = subject.paints->count;
    const qint64 start = Bench::nowNs();
    action();
    if (subject.paints->count == before) {
        QEventLoop loop;
        subject.paints->onPaint = [&loop] { loop.quit(); };
        QTimer::singleShot(600000, &loop, [] { fail("no paint within ten minutes"); });
        loop.exec();
        subject.paints->onPaint = nullptr;
    }
    return milliseconds(start, subject.paints->lastNs);
}

// Lets the work that follows a change run out: until the event loop runs dry,
// or for at most a quarter of a second where the widget keeps on working in
// the background, as a layout in idle slices does.
void settle()
{
    auto loop = std::make_shared<QEventLoop>();
    Bench::callWhenIdle([weak = std::weak_ptr<QEventLoop>(loop)] {
        if (const auto alive = weak.lock())
            alive->quit();
    });
    QTimer::singleShot(250, loop.get(), &QEventLoop::quit);
    loop->exec();
}

void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// --- the measurements ------------------------------------------------------

void show(const Subject &subject)
{
    paintAfter(subject, [&] { subject.widget->show(); });
    settle();
}

QByteArray readScript(const QByteArray &name)
{
    return ScriptFile::readText(name).takeBytes();
}

void measureOpen(const Subject &subject, const QByteArray &name)
{
    qint64 textBytes = 0;
    qint64 readNs = 0;
    const double openMs = paintAfter(subject, [&] {
        const qint64 start = Bench::nowNs();
        QByteArray bytes = readScript(name);
        readNs = Bench::nowNs() - start;
        textBytes = bytes.size();
        subject.open(std::move(bytes));
    });
    print("open_paint_ms", openMs);
    print("read_ms", double(readNs) / 1e6);
    print("hwm_kb", double(Bench::statusKb("VmHWM")));
    print("text_bytes", double(textBytes));
    settle();
}

// The median of the key's presses, each until painted; fails when a press
// leaves what it should change, as read by `changed`, as it was.
double pressesUntilPainted(const Subject &subject, int count,
                           const std::function<qint64()> &changed, Qt::Key key,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const qint64 before = changed();
        times.push_back(
            paintAfter(subject, [&] { QTest::keyClick(subject.widget, key, modifiers); }));
        if (changed() == before)
            fail(("a press of " + QKeySequence(key | modifiers).toString() + " did nothing")
                     .toUtf8()
                     .constData());
        settle();
    }
    return median(times);
}

void placeCaret(const Subject &subject, double fraction)
{
    paintAfter(subject, [&] { subject.placeCaret(fraction); });
    settle();
}

void measureKeys(const Subject &subject, int count, bool atEnd)
{
    if (atEnd) {
        placeCaret(subject, 1.0);
        print("key_end_ms", pressesUntilPainted(subject, count, subject.length, Qt::Key_X));
    }
    placeCaret(subject, 0.5);
    print("key_middle_ms", pressesUntilPainted(subject, count, subject.length, Qt::Key_X));
}

void measureScrolling(const Subject &subject, int count)
{
    placeCaret(subject, 0.0);
    const auto &scrolled = subject.scrollPosition;
    print("page_down_ms", pressesUntilPainted(subject, count, scrolled, Qt::Key_PageDown));
    print("end_jump_ms",
          pressesUntilPainted(subject, 1, scrolled, Qt::Key_End, Qt::ControlModifier));
    print("page_up_end_ms", pressesUntilPainted(subject, count, scrolled, Qt::Key_PageUp));
}

void measureResizes(const Subject &subject, int count)
{
    placeCaret(subject, 0.5);
    QWidget *window = subject.widget->window();
    const QSize size = window->size();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const QSize next(size.width() - (i % 2 == 0 ? 40 : 0), size.height());
        times.push_back(paintAfter(subject, [&] { window->resize(next); }));
        settle();
    }
    print("resize_ms", median(times));
}

// Waits, at most ten seconds, for the layout an open leaves to idle time, so
// that what follows is the widget at rest; whether it was finished.
bool waitUntilLaidOut(const Subject &subject)
{
    for (int i = 0; i < 100 && !subject.laidOut(); ++i)
        wait(100);
    return subject.laidOut();
}

void measureBlink(const Subject &subject, int seconds)
{
    QWidget *window = subject.widget->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 10000))
        fail("the window does not become active");
    subject.widget->setFocus();
    print("laid_out", waitUntilLaidOut(subject) ? 1 : 0);
    wait(1000);
    const int paintsBefore = subject.paints->count;
    const double cpuBefore = Bench::cpuMs();
    wait(seconds * 1000);
    print("cpu_ms_per_s", (Bench::cpuMs() - cpuBefore) / seconds);
    print("paints_per_s", double(subject.paints->count - paintsBefore) / seconds);
}

// --- background measuring and rest -----------------------------------------

// When the widget was first seen to have laid out all it lays out in the
// background: the clock and the process's CPU time then (0 and 0 if not).
struct LaidOut
{
    qint64 ns = 0;
    double cpuMs = 0;
};

// Runs the event loop for the milliseconds given, or only until the layout
// is done when stopWhenDone. Looked at each time the loop runs out of work,
// which costs nothing a widget at rest would not do anyway, where a timer
// that looks would itself cost more than a caret blink.
LaidOut watchLayout(const Subject &subject, int milliseconds, bool stopWhenDone)
{
    LaidOut done;
    const auto check = [&] {
        if (done.ns == 0 && subject.laidOut())
            done = {Bench::nowNs(), Bench::cpuMs()};
        return done.ns != 0 && stopWhenDone;
    };
    if (check())
        return done;
    QEventLoop loop;
    const QMetaObject::Connection watch = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (check())
                loop.quit();
        });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(watch);
    return done;
}

// The nearest-rank percentile of the values.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void measureRest(const Subject &subject, const QByteArray &name, int seconds)
{
    QWidget *window = subject.widget->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 10000))
        fail("the window does not become active");
    subject.widget->setFocus();
    settle();

    // The open, then the second after it, then on until all is laid out.
    const double cpuAtOpen = Bench::cpuMs();
    const qint64 openNs = Bench::nowNs();
    print("open_paint_ms", paintAfter(subject, [&] { subject.open(readScript(name)); }));
    const double cpuAfterPaint = Bench::cpuMs();
    LaidOut done = watchLayout(subject, 1000, false);
    print("open_cpu_ms_per_s", Bench::cpuMs() - cpuAfterPaint);
    if (done.ns == 0)
        done = watchLayout(subject, 60000, true);
    if (done.ns == 0)
        fail("still laying out a minute after the open");
    print("exact_ms", milliseconds(openNs, done.ns));
    print("exact_cpu_ms", done.cpuMs - cpuAtOpen);

    // At rest, the caret blinking.
    wait(1000);
    const int paintsBefore = subject.paints->count;
    const double cpuBefore = Bench::cpuMs();
    wait(seconds * 1000);
    print("rest_cpu_ms_per_s", (Bench::cpuMs() - cpuBefore) / seconds);
    print("rest_paints_per_s", double(subject.paints->count - paintsBefore) / seconds);

    // A narrower window until all is laid out again.
    const QSize size = window->size();
    const double cpuAtResize = Bench::cpuMs();
    const qint64 resizeNs = Bench::nowNs();
    window->resize(size.width() - 40, size.height());
    const LaidOut resized = watchLayout(subject, 60000, true);
    if (resized.ns == 0)
        fail("still laying out a minute after a resize");
    print("resize_exact_ms", milliseconds(resizeNs, resized.ns));
    print("resize_exact_cpu_ms", resized.cpuMs - cpuAtResize);

    // Keys typed while the layout of a new open of the text goes on in the
    // background, each until painted, with the pause of quick typing between
    // them. Qt's widget lays out nothing later, so it takes a fixed number of
    // keys after the same open.
    window->resize(size);
    watchLayout(subject, 60000, true);
    paintAfter(subject, [&] { subject.open(readScript(name)); });
    std::vector<double> times;
    const auto typeMore = [&] {
        return subject.laysOutLater ? times.size() < 200 && !subject.laidOut() : times.size() < 10;
    };
    while (typeMore()) {
        times.push_back(paintAfter(subject, [&] { QTest::keyClick(subject.widget, Qt::Key_X); }));
        wait(15);
    }
    print("busy_keys", double(times.size()));
    if (!times.empty()) {
        print("busy_key_median_ms", median(times));
        print("busy_key_p99_ms", percentile(times, 0.99));
    }
}

// --- the command line ------------------------------------------------------

struct Options
{
    QSize size{600, 500};
    int keys = 0;
    bool endKeys = false;
    int scrolls = 0;
    int resizes = 0;
};

QSize parseSize(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('x');
    if (parts.size() != 2)
        fail("a size is WIDTHxHEIGHT");
    return QSize(parts[0].toInt(), parts[1].toInt());
}

Options parseOptions(int first, int argc, char **argv)
{
    Options options;
    for (int i = first; i < argc; ++i) {
        const QByteArray option = argv[i];
        if (option == "--end-keys") {
            options.endKeys = true;
            continue;
        }
        if (i + 1 == argc)
            fail("an option lacks its value");
        const QByteArray value = argv[++i];
        if (option == "--size")
            options.size = parseSize(value);
        else if (option == "--keys")
            options.keys = value.toInt();
        else if (option == "--scroll")
            options.scrolls = value.toInt();
        else if (option == "--resize")
            options.resizes = value.toInt();
        else
            fail("unknown option");
    }
    return options;
}

void run(int argc, char **argv)
{
    const QByteArray command = argc >= 2 ? argv[1] : "";
    if (command == "empty" && argc >= 3) {
        const Subject subject = makeSubject(argv[2], parseOptions(3, argc, argv).size);
        show(subject);
        print("hwm_kb", double(Bench::statusKb("VmHWM")));
    } else if (command == "open" && argc >= 4) {
        const Options options = parseOptions(4, argc, argv);
        const Subject subject = makeSubject(argv[3], options.size);
        show(subject);
        measureOpen(subject, argv[2]);
        if (options.scrolls > 0)
            measureScrolling(subject, options.scrolls);
        if (options.keys > 0)
            measureKeys(subject, options.keys, options.endKeys);
        if (options.resizes > 0)
            measureResizes(subject, options.resizes);
        print("end_hwm_kb", double(Bench::statusKb("VmHWM")));
    } else if (command == "blink" && argc >= 5) {
        const Subject subject = makeSubject(argv[3], parseOptions(5, argc, argv).size);
        show(subject);
        subject.open(readScript(argv[2]));
        measureBlink(subject, std::max(1, std::atoi(argv[4])));
    } else if (command == "rest" && argc >= 5) {
        const Subject subject = makeSubject(argv[3], parseOptions(5, argc, argv).size);
        show(subject);
        measureRest(subject, argv[2], std::max(1, std::atoi(argv[4])));
    } else {
        fail("usage: empty view|plain [--size WxH] | open FILE view|plain [--size WxH] "
             "[--keys N] [--end-keys] [--scroll N] [--resize N] | "
             "blink FILE view|plain SECONDS [--size WxH] | "
             "rest FILE view|plain SECONDS [--size WxH]");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Qt is given the program's name only, as the program itself does.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    run(argc, argv);
    std::fflush(stdout);
    // Tearing down a document of 100 MB takes long and measures nothing.
    ::_exit(0);
}
