// The events a screen reader hears from the text view while a user types,
// pastes and undoes: where, and only the text that went or came. They need
// Qt's AT-SPI bridge, which only the X platform has (on the offscreen
// platform QAccessible stays inactive and drops every event), so this suite
// runs through run-with-accessibility-bus.sh: Xvfb and an accessibility bus
// of its own. Qt's bridge hands every event to the update handler installed
// here instead of the bus.
#include "Require.h"

#include <editor/view/TextView.h>
#include <editor/view/TextViewAccessible.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

const QString replacement = QString(QChar(0xFFFD));
// Four bytes in UTF-8 but two units in UTF-16, which makes byte offsets and reported positions
// drift apart.
const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80");

// What a screen reader heard: the kind, where, and the text that went and came.
struct Heard
{
    QAccessible::Event type;
    // Counted in UTF-16 units, while the view's own carets count bytes.
    int position;
    // For a selection event these two hold the start and end of the selection as decimal text, so
    // that one type serves for the five kinds of event.
    QString removed;
    QString inserted;
    bool operator==(const Heard &) const = default;
};

QDebug operator<<(QDebug debug, const Heard &heard)
{
    return debug << QMetaEnum::fromType<QAccessible::Event>().valueToKey(heard.type)
                 << heard.position << heard.removed << heard.inserted;
}

// Global because the update handler is a plain function pointer and can carry no state of its own.
// Tests clear it just before the action they look at.
std::vector<Heard> heard;

void listen(QAccessibleEvent *event)
{
    // Events of other objects, such as the window around the view, are dropped here.
    if (!qobject_cast<TextView *>(event->object()))
        return;
    // The event type decides which subclass the pointer really is, so each cast is valid only
    // inside its own case.
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        heard.push_back({event->type(), insert->changePosition(), {}, insert->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        heard.push_back({event->type(), remove->changePosition(), remove->textRemoved(), {}});
        break;
    }
    case QAccessible::TextUpdated: {
        auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        heard.push_back({event->type(), update->changePosition(), update->textRemoved(),
                         update->textInserted()});
        break;
    }
    case QAccessible::TextCaretMoved:
        heard.push_back({event->type(),
                         static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition(),
                         {},
                         {}});
        break;
    case QAccessible::TextSelectionChanged: {
        auto *selection = static_cast<QAccessibleTextSelectionEvent *>(event);
        heard.push_back({event->type(), selection->cursorPosition(),
                         QString::number(selection->selectionStart()),
                         QString::number(selection->selectionEnd())});
        break;
    }
    default:
        break;
    }
}

// The text changes heard, without caret and selection events.
std::vector<Heard> heardChanges()
{
    std::vector<Heard> changes;
    for (const Heard &one : heard) {
        if (one.type == QAccessible::TextInserted || one.type == QAccessible::TextRemoved ||
            one.type == QAccessible::TextUpdated)
            changes.push_back(one);
    }
    return changes;
}

// Gives null when the window is not exposed in time, so callers check it first. Loading and
// focusing may already raise events, which is why the tests clear the list after this call.
std::unique_ptr<TextView> shownView(const QByteArray &text)
{
    auto view = std::make_unique<TextView>();
    view->resize(400, 300);
    view->load(text);
    view->show();
    view->activateWindow();
    view->setFocus();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

} // namespace

class TextViewAccessEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void changeEvents_data();
    void changeEvents();
    void hugeChangeIsOneEventWithoutText();
    void caretAndSelectionEvents();
};

void TextViewAccessEventsTest::initTestCase()
{
    // Installed before the first view is made, and the handler before the wait below, so that both
    // are in place when events start.
    TextViewAccessibility::install();
    QAccessible::installUpdateHandler(listen);
    // Asking makes the platform start its bridge, which turns active once it
    // has found the accessibility bus.
    const bool active = QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    ORVO_REQUIRE(active,
                 "Qt's accessibility bridge is not active: this suite needs the X platform and "
                 "an accessibility bus (tests/run-with-accessibility-bus.sh)");
}

void TextViewAccessEventsTest::init()
{
    heard.clear();
}

void TextViewAccessEventsTest::changeEvents_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("inserted");
    // Event types travel through the table as int and are cast back when the expected event is
    // built.
    const auto row = [](const char *name, const QByteArray &before, int caret, const char *action,
                        const QByteArray &after, QAccessible::Event type, int position,
                        const QString &removed, const QString &inserted) {
        QTest::newRow(name) << before << caret << QString::fromLatin1(action) << after << int(type)
                            << position << removed << inserted;
    };
    // The literal is split because b is a hex digit and would be read as part of the escape.
    // Bytes: a at 0, the pair at 1 to 5, b at 5. In UTF-16 units b stands at 3.
    const QByteArray pair("a\xF0\x9F\x98\x80"
                          "b");
    row("typing", "ab", 1, "type x", "axb", QAccessible::TextInserted, 1, {}, "x");
    // Caret byte 5 is position 3: one unit for a and two for the pair.
    row("typing after a pair", pair, 5, "type x", "a\xF0\x9F\x98\x80xb", QAccessible::TextInserted,
        3, {}, "x");
    // The new text alone does not tell which a was added. The event has to give the caret's place,
    // 1, and not the end of the run of equal letters.
    row("typing beside the same letter", "aab", 1, "type a", "aaab", QAccessible::TextInserted, 1,
        {}, "a");
    row("Backspace over a pair", pair, 5, "backspace", "ab", QAccessible::TextRemoved, 1, grinning,
        {});
    // One Backspace takes both bytes of the break, and they come as one event.
    row("Backspace over CR LF", "a\r\nb", 3, "backspace", "ab", QAccessible::TextRemoved, 1, "\r\n",
        {});
    // The two invalid bytes are separate characters, so Delete takes FF and leaves FE. The text
    // heard is the replacement character that stood for the byte.
    row("Delete of an invalid byte", "a\xFF\xFE", 1, "delete", "a\xFE", QAccessible::TextRemoved, 1,
        replacement, {});
    row("Enter", "ab", 1, "enter", "a\r\nb", QAccessible::TextInserted, 1, {}, "\r\n");
    // The clipboard's single LF enters the document as CR LF, and the event tells the text as it
    // was stored.
    row("paste", "ab", 2, "paste p\nq", "abp\r\nq", QAccessible::TextInserted, 2, {}, "p\r\nq");
    row("undo of typing", "ab", 2, "undo typed xy", "ab", QAccessible::TextRemoved, 2, "xy", {});
    // E2 82 reads as two replacement characters. The byte AC turns both into one euro sign, so
    // text already heard changes: an update at 1, not an insertion at 3.
    row("bytes that complete a character", "a\xE2\x82", 3, "insert \xAC", "a\xE2\x82\xAC",
        QAccessible::TextUpdated, 1, replacement + replacement, QStringLiteral("€"));
    // The reverse: without its middle byte the euro sign falls apart into E2 and AC, two units
    // where there was one.
    row("bytes that split a character", "a\xE2\x82\xAC", 3, "backspace byte", "a\xE2\xAC",
        QAccessible::TextUpdated, 1, QStringLiteral("€"), replacement + replacement);
    row("a small load", "old", 0, "load new", "new", QAccessible::TextUpdated, 0, "old", "new");
}

// What a screen reader hears while a user types: where, and only the text
// that went or came.
void TextViewAccessEventsTest::changeEvents()
{
    QFETCH(QByteArray, before);
    QFETCH(int, caret);
    QFETCH(QString, action);
    QFETCH(QByteArray, after);
    QFETCH(int, type);
    QFETCH(int, position);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    auto view = shownView(before);
    QVERIFY(view);
    view->setCaret(caret);
    const std::vector<Heard> expected = {{QAccessible::Event(type), position, removed, inserted}};
    // Drops what the load and the caret move raised, so that the expected list holds the action's
    // event alone.
    heard.clear();
    if (action.startsWith(QLatin1String("type "))) {
        QTest::keyClicks(view.get(), action.mid(5));
    } else if (action == QLatin1String("undo typed xy")) {
        QTest::keyClicks(view.get(), QStringLiteral("xy"));
        // Forgets the two insertions; only the undo, which takes back both letters in one step, is
        // to be heard.
        heard.clear();
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    } else if (action == QLatin1String("backspace")) {
        QTest::keyClick(view.get(), Qt::Key_Backspace);
    } else if (action == QLatin1String("delete")) {
        QTest::keyClick(view.get(), Qt::Key_Delete);
    } else if (action == QLatin1String("enter")) {
        QTest::keyClick(view.get(), Qt::Key_Return);
    } else if (action.startsWith(QLatin1String("paste "))) {
        QGuiApplication::clipboard()->setText(action.mid(6));
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    } else if (action.startsWith(QLatin1String("insert "))) {
        // The byte AC went into the action as the Latin-1 character U+00AC, and toLatin1 turns it
        // back into that one byte.
        view->insertBytes(action.mid(7).toLatin1());
    } else if (action == QLatin1String("backspace byte")) {
        // Edits the document behind the view's back, as no key removes a single byte of a valid
        // character. The view still has to report it.
        view->document().erase(2, 1);
    } else if (action.startsWith(QLatin1String("load "))) {
        view->load(action.mid(5).toLatin1());
    }
    QCOMPARE(view->document().text(), after);
    QCOMPARE(heardChanges(), expected);
}

// A load of megabytes is one event that asks to read again, without the text.
void TextViewAccessEventsTest::hugeChangeIsOneEventWithoutText()
{
    auto view = shownView("small");
    QVERIFY(view);
    heard.clear();
    QByteArray huge(4 << 20, 'x');
    // Lines of 80 letters and a CR LF. The last break lies at 4194298 of 4194304 bytes, so i + 1
    // stays inside the array.
    for (qsizetype i = 80; i < huge.size(); i += 82) {
        huge[i] = '\r';
        huge[i + 1] = '\n';
    }
    view->load(huge);
    const std::vector<Heard> expected = {{QAccessible::TextUpdated, 0, {}, {}}};
    QCOMPARE(heardChanges(), expected);
    heard.clear();
    view->selectAll();
    QTest::keyClick(view.get(), Qt::Key_Delete);
    QCOMPARE(view->document().length(), qint64(0));
    // The same single event as for the load: removing megabytes also comes as an update at 0 with
    // both texts empty, not as a removal that carries them.
    QCOMPARE(heardChanges(), expected);
}

void TextViewAccessEventsTest::caretAndSelectionEvents()
{
    auto view = shownView("a\xF0\x9F\x98\x80"
                          "b\r\nc");
    QVERIFY(view);
    view->setCaret(1);
    heard.clear();
    QTest::keyClick(view.get(), Qt::Key_Right);
    QCOMPARE(view->caret(), qint64(5));
    // Reads the global list at the time of the call, so it tells of the moves since the last
    // clear.
    const auto caretMoves = [] {
        std::vector<Heard> moves;
        std::copy_if(heard.begin(), heard.end(), std::back_inserter(moves),
                     [](const Heard &one) { return one.type == QAccessible::TextCaretMoved; });
        return moves;
    };
    QVERIFY(!caretMoves().empty());
    // Only the last move is compared, since one key may raise more than one. Byte 5 is position 3.
    QCOMPARE(caretMoves().back(), (Heard{QAccessible::TextCaretMoved, 3, {}, {}}));

    heard.clear();
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    // The first step takes b, bytes 5 to 6; the second takes CR LF as one, bytes 6 to 8. In UTF-16
    // units the caret goes from 3 to 4 and then to 6.
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->caret(), qint64(8));
    bool selectionHeard = false;
    for (const Heard &one : heard) {
        // Each selection event overwrites the flag, so the result is that of the last one. An
        // earlier event for 3..4 does no harm.
        if (one.type == QAccessible::TextSelectionChanged)
            selectionHeard = one == Heard{QAccessible::TextSelectionChanged, 6, "3", "6"};
    }
    QVERIFY2(selectionHeard, "the last selection event tells the selection 3..6");
    QCOMPARE(caretMoves().back().position, 6);

    // Typing moves the caret on with the text.
    view->setCaret(5);
    heard.clear();
    QTest::keyClicks(view.get(), QStringLiteral("xy"));
    QCOMPARE(view->document().text(), QByteArray("a\xF0\x9F\x98\x80xyb\r\nc"));
    // Compared as a whole list here: one move for each letter typed, none missing and none
    // doubled.
    const std::vector<Heard> moves = {{QAccessible::TextCaretMoved, 4, {}, {}},
                                      {QAccessible::TextCaretMoved, 5, {}, {}}};
    QCOMPARE(caretMoves(), moves);
}

QTEST_MAIN(TextViewAccessEventsTest)
#include "TextViewAccessEvents_test.moc"
