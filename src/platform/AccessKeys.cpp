// Automatic access keys for menus.
#include "AccessKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <memory>

namespace AccessKeys {

namespace {

// Marks menu captions with '&' access keys, one level at a time, and widens where those keys work.
// A menu bar is marked at once, while a menu waits for its first aboutToShow, which then prepares
// its submenus the same way. Two event filters read the marks back through QKeySequence::mnemonic:
// one sits on each prepared menu, the other on the whole application.
const QString candidates = QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ");

QString escaped(const QString &caption)
{
    QString text = caption;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Qt passes over disabled items when it matches a key in an open menu; here the
// key of a disabled item closes the open menus and chooses nothing.
class DisabledItemKey : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift and Alt may be held. A key that yields no single character, such as an arrow,
        // stays with the menu.
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier) || key->text().size() != 1)
            return false;
        // mnemonic() returns Alt plus the marked character, so a plain "f" has to be compared as
        // Alt+F.
        const QKeySequence pressed(Qt::ALT | key->text().at(0).toUpper().unicode());
        for (const QAction *action : static_cast<QWidget *>(watched)->actions()) {
            if (!action->isEnabled() && action->isVisible() && !action->isSeparator() &&
                QKeySequence::mnemonic(action->text()) == pressed) {
                // Closing one popup makes the one beneath it the active popup, so the loop works
                // through the whole chain of open menus.
                while (QWidget *popup = QApplication::activePopupWidget())
                    popup->close();
                return true;
            }
        }
        return false;
    }
};

class MenuBarKeysEverywhere : public QObject
{
public:
    // The menu bar is the parent, so the filter is deleted with it and m_menuBar does not dangle.
    explicit MenuBarKeysEverywhere(QMenuBar *menuBar) : QObject(menuBar), m_menuBar(menuBar) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Alt must be the only modifier, and an open popup or modal window keeps its own keys.
        if (key->modifiers() != Qt::AltModifier || QApplication::activePopupWidget() ||
            QApplication::activeModalWidget())
            return false;
        QWidget *mainWindow = m_menuBar->window();
        QWidget *window = static_cast<QWidget *>(watched)->window();
        // The main window is left to Qt's own handling of the menu bar's keys.
        if (window == mainWindow || !mainWindow->isEnabled())
            return false;
        QAction *item = itemFor(QKeySequence(Qt::ALT | key->key()));
        if (!item)
            return false;
        if (QMenu *menu = item->menu())
            menu->popup(m_menuBar->mapToGlobal(m_menuBar->actionGeometry(item).bottomLeft()));
        else
            item->trigger();
        return true;
    }

private:
    QAction *itemFor(const QKeySequence &pressed) const
    {
        for (QAction *action : m_menuBar->actions()) {
            if (action->isVisible() && action->isEnabled() && !action->isSeparator() &&
                QKeySequence::mnemonic(action->text()) == pressed)
                return action;
        }
        return nullptr;
    }

    QMenuBar *m_menuBar;
};

void assignLevel(QWidget *level)
{
    // Both lists grow together, so that index i means the same item when the marked captions are
    // written back.
    QList<QAction *> items;
    QStringList captions;
    for (QAction *action : level->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        items << action;
        captions << action->text();
    }
    const QStringList marked = assign(captions);
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i]->setText(marked[i]);
    for (QAction *action : items) {
        if (QMenu *submenu = action->menu())
            assignOnFirstShow(submenu);
    }
}

} // namespace

QStringList assign(const QStringList &captions)
{
    QSet<QChar> taken;
    QStringList result;
    for (const QString &caption : captions) {
        if (caption == QLatin1String("-")) {
            result << caption;
            continue;
        }
        // The index of the character to mark, or -1 while none is found. After "File" has taken F,
        // "Format" gets O and becomes "F&ormat".
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < caption.size() && chosen < 0; ++i) {
            const QChar key = caption[i].toUpper();
            if (candidates.contains(key) && !taken.contains(key)) {
                taken.insert(key);
                chosen = i;
            }
        }
        // The two halves are escaped separately so that the new mark is not doubled: "R&D" becomes
        // "&R&&D", or "R&&&D" when R is taken.
        if (chosen < 0)
            result << escaped(caption);
        else
            result << escaped(caption.left(chosen)) + QLatin1Char('&') +
                          escaped(caption.mid(chosen));
    }
    return result;
}

void assignOnFirstShow(QWidget *menuBarOrMenu)
{
    auto *menu = qobject_cast<QMenu *>(menuBarOrMenu);
    if (!menu) {
        assignLevel(menuBarOrMenu);
        return;
    }
    menu->installEventFilter(new DisabledItemKey(menu));
    // Once only: the connection goes when the menu has been given its keys.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, connection] {
        // A second pass would escape the marks of the first and turn "&File" into "&&&File".
        QObject::disconnect(*connection);
        assignLevel(menu);
    });
}

void reachFromEveryWindow(QMenuBar *menuBar)
{
    qApp->installEventFilter(new MenuBarKeysEverywhere(menuBar));
}

} // namespace AccessKeys
