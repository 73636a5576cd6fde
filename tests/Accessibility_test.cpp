// What a screen reader learns about the real windows: the accessibility tree of
// each window, with the names and roles that it announces.
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <windows/Unit1.h>
#include <windows/Unit2.h>
#include <windows/Unit3.h>

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

using Visit = std::function<void(QAccessibleInterface *, int depth)>;

void walk(QAccessibleInterface *node, const Visit &visit, int depth = 0)
{
    visit(node, depth);
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *child = node->child(i))
            walk(child, visit, depth + 1);
    }
}

QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// The tree as a screen reader's user would hear it, for failure messages.
QByteArray describe(QAccessibleInterface *root)
{
    QString text;
    walk(root, [&text](QAccessibleInterface *node, int depth) {
        text += QString(depth * 2, QLatin1Char(' ')) + roleName(node->role()) +
                QLatin1String(" \"") + node->text(QAccessible::Name) + QLatin1String("\"") +
                (node->state().invisible ? QLatin1String(" (invisible)") : QLatin1String()) +
                QLatin1Char('\n');
    });
    return text.toUtf8();
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The first node of the window's tree with this role and name; null if none.
QAccessibleInterface *find(QWidget *window, QAccessible::Role role, const QString &name)
{
    QAccessibleInterface *found = nullptr;
    walk(accessible(window), [&](QAccessibleInterface *node, int) {
        if (!found && node->role() == role && node->text(QAccessible::Name) == name)
            found = node;
    });
    return found;
}

// Whether the object's interface lies in the tree below the window, where a
// screen reader walking the window finds it.
bool reachable(QWidget *window, QObject *object)
{
    QAccessibleInterface *target = accessible(object);
    bool found = false;
    walk(accessible(window), [&](QAccessibleInterface *node, int) { found |= node == target; });
    return found;
}

// A menu item's node: items are no objects of their own but parts of the menu
// bar's tree.
QAccessibleInterface *menuItem(QAction *action)
{
    QAccessibleInterface *found = nullptr;
    walk(accessible(Main->MainMenu1), [&](QAccessibleInterface *node, int) {
        if (!found && node->role() == QAccessible::MenuItem && node->object() == action)
            found = node;
    });
    return found;
}

// The caption without its access-key mark, as the menu shows it.
QString shownCaption(const QAction *action)
{
    QString caption = action->text();
    return caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowsAreAnnouncedByTheirCaptions_data();
    void windowsAreAnnouncedByTheirCaptions();
    void buttonsAreAnnouncedByTheirCaptions_data();
    void buttonsAreAnnouncedByTheirCaptions();
    void editorIsNamedEditableText();
    void everyControlThatTakesTheFocusHasANameAndARole_data();
    void everyControlThatTakesTheFocusHasANameAndARole();
    void menuItemsAreReadOnceByTheirCaptions();
    void everyMenuCommandHasAKey();
};

void AccessibilityTest::init()
{
    TestSupport::startApplication();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    Main->About1->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(About));
    QVERIFY(Welcome->isVisible());
}

void AccessibilityTest::cleanup()
{
    Application::shutdown();
}

void AccessibilityTest::windowsAreAnnouncedByTheirCaptions_data()
{
    QTest::addColumn<QWidget **>("window");
    QTest::addColumn<QString>("caption");
    QTest::newRow("main") << reinterpret_cast<QWidget **>(&Main) << QStringLiteral("Orvo IDE");
    QTest::newRow("about") << reinterpret_cast<QWidget **>(&About)
                           << QStringLiteral("About Orvo IDE");
    QTest::newRow("welcome") << reinterpret_cast<QWidget **>(&Welcome)
                             << QStringLiteral("Welcome!");
}

void AccessibilityTest::windowsAreAnnouncedByTheirCaptions()
{
    QFETCH(QWidget **, window);
    QFETCH(QString, caption);
    QAccessibleInterface *node = accessible(*window);
    QVERIFY(node && node->isValid());
    QCOMPARE(node->text(QAccessible::Name), caption);
    QVERIFY2(node->role() == QAccessible::Window,
             qPrintable(QStringLiteral("announced as %1").arg(roleName(node->role()))));
    QVERIFY(!node->state().invisible);
    // The application lists the window among its own, where a screen reader
    // looks for the windows of a program.
    QAccessibleInterface *application = accessible(qApp);
    QVERIFY(application->indexOfChild(node) >= 0);
}

void AccessibilityTest::buttonsAreAnnouncedByTheirCaptions_data()
{
    QTest::addColumn<QWidget **>("window");
    QTest::addColumn<QString>("caption");
    QTest::newRow("welcome") << reinterpret_cast<QWidget **>(&Welcome)
                             << QStringLiteral("Load script file");
    QTest::newRow("about") << reinterpret_cast<QWidget **>(&About) << QStringLiteral("Okey!");
}

void AccessibilityTest::buttonsAreAnnouncedByTheirCaptions()
{
    QFETCH(QWidget **, window);
    QFETCH(QString, caption);
    QAccessibleInterface *button = find(*window, QAccessible::PushButton, caption);
    QVERIFY2(button, describe(accessible(*window)).constData());
    QVERIFY(button->state().focusable);
    QVERIFY(!button->state().invisible);
    // Pressing is what a screen reader offers the user for a button.
    QAccessibleActionInterface *actions = button->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

void AccessibilityTest::editorIsNamedEditableText()
{
    QVERIFY(reachable(Main, Main->Memo1));
    QAccessibleInterface *editor = accessible(Main->Memo1);
    QCOMPARE(editor->role(), QAccessible::EditableText);
    QVERIFY2(!editor->text(QAccessible::Name).trimmed().isEmpty(),
             "the editor is announced without a name");
    QVERIFY(editor->state().editable);
    QVERIFY(!editor->state().readOnly);
    QVERIFY(editor->state().focusable);
    // Its text is open to the screen reader, which reads out what is typed.
    QVERIFY(editor->textInterface());
    QTest::keyClicks(Main->Memo1, QStringLiteral("print 1"));
    QCOMPARE(editor->textInterface()->text(0, editor->textInterface()->characterCount()),
             QStringLiteral("print 1"));
}

void AccessibilityTest::everyControlThatTakesTheFocusHasANameAndARole_data()
{
    QTest::addColumn<QWidget **>("window");
    QTest::newRow("main") << reinterpret_cast<QWidget **>(&Main);
    QTest::newRow("about") << reinterpret_cast<QWidget **>(&About);
    QTest::newRow("welcome") << reinterpret_cast<QWidget **>(&Welcome);
}

void AccessibilityTest::everyControlThatTakesTheFocusHasANameAndARole()
{
    QFETCH(QWidget **, window);
    QStringList unnamed;
    walk(accessible(*window), [&unnamed](QAccessibleInterface *node, int) {
        const QAccessible::State state = node->state();
        if (state.invisible || !state.focusable)
            return;
        if (node->role() == QAccessible::NoRole ||
            node->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << roleName(node->role()) + QLatin1Char(' ') +
                           (node->object() ? node->object()->objectName() : QString());
    });
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String(", ")) +
                                           QLatin1String(" in\n") + describe(accessible(*window))));
}

void AccessibilityTest::menuItemsAreReadOnceByTheirCaptions()
{
    QAccessibleInterface *bar = accessible(Main->MainMenu1);
    QVERIFY(reachable(Main, Main->MainMenu1));
    QCOMPARE(bar->role(), QAccessible::MenuBar);

    // Every item of every level, the bar's own included: the caption and nothing
    // else, so the picture beside it adds no words, and no picture of its own in
    // the tree that a screen reader would stop at.
    QStringList wrong;
    int items = 0;
    walk(bar, [&](QAccessibleInterface *node, int) {
        const QString name = node->text(QAccessible::Name);
        if (node->role() == QAccessible::Graphic)
            wrong << QStringLiteral("a picture \"%1\"").arg(name);
        if (node->role() != QAccessible::MenuItem)
            return;
        auto *action = qobject_cast<QAction *>(node->object());
        if (!action || action->isSeparator()) {
            if (!name.isEmpty())
                wrong << QStringLiteral("a separator named \"%1\"").arg(name);
            return;
        }
        ++items;
        if (name != shownCaption(action) || !node->text(QAccessible::Description).isEmpty())
            wrong << QStringLiteral("\"%1\" read as \"%2\" \"%3\"")
                         .arg(shownCaption(action), name, node->text(QAccessible::Description));
        // A command's children are its menu and nothing else.
        if (node->childCount() != (action->menu() ? 1 : 0))
            wrong << QStringLiteral("\"%1\" has %2 children").arg(name).arg(node->childCount());
    });
    QVERIFY2(wrong.isEmpty(),
             qPrintable(wrong.join(QLatin1String("; ")) + QLatin1Char('\n') + describe(bar)));
    // File, New, Open, Save, Save as..., Exit; View, Interactive mode, On, Off;
    // Script, Run; About.
    QVERIFY2(items == 13, describe(bar).constData());

    const auto nameOf = [](QAction *action) {
        QAccessibleInterface *item = menuItem(action);
        return item ? item->text(QAccessible::Name) : QString();
    };
    QCOMPARE(nameOf(Main->File1->menuAction()), QStringLiteral("File"));
    QCOMPARE(nameOf(Main->Saveas1), QStringLiteral("Save as..."));
    QCOMPARE(nameOf(Main->About1), QStringLiteral("About"));
}

void AccessibilityTest::everyMenuCommandHasAKey()
{
    // Each level gets its access keys when it first opens, as a user opens it.
    for (QMenu *menu : {Main->File1, Main->View1, Main->Script1}) {
        menu->popup(Main->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        menu->close();
    }
    // What a screen reader announces as the key of each enabled item: its
    // shortcut, or else the key that chooses it in its open menu.
    const QList<std::pair<QAction *, QString>> expected = {
        {Main->File1->menuAction(), QStringLiteral("Alt+F")},
        {Main->View1->menuAction(), QStringLiteral("Alt+V")},
        {Main->Script1->menuAction(), QStringLiteral("Alt+S")},
        {Main->About1, QStringLiteral("Alt+A")},
        {Main->New1, QStringLiteral("Alt+N")},
        {Main->Open1, QStringLiteral("Alt+O")},
        {Main->Save1, QStringLiteral("F2")},
        {Main->Saveas1, QStringLiteral("Alt+A")},
        {Main->Exit1, QStringLiteral("Alt+E")},
        {Main->Run1, QStringLiteral("F5")},
    };
    for (const auto &[action, key] : expected) {
        QAccessibleInterface *item = menuItem(action);
        QVERIFY2(item, qPrintable(action->text()));
        // Qt keeps the marked letter's case ("Alt+a"); both read as the same key.
        QVERIFY2(item->text(QAccessible::Accelerator).compare(key, Qt::CaseInsensitive) == 0,
                 qPrintable(shownCaption(action) + QLatin1String(": ") +
                            item->text(QAccessible::Accelerator)));
    }
}

ORVO_TEST_MAIN(AccessibilityTest)
#include "Accessibility_test.moc"
