// Automatic access keys for menus.
#include "AccessKeys.h"

#include <QAction>
#include <QMenu>
#include <QSet>

#include <memory>

namespace AccessKeys {

namespace {

// Only membership counts: keys are tried in the order of the caption's characters, so digits get
// no preference.
const QString candidates = QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ");

// Qt shows a doubled ampersand as a literal one, so the caption's own ampersands cannot mark a
// key.
QString escaped(const QString &caption)
{
    QString text = caption;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void assignLevel(QWidget *level)
{
    QList<QAction *> items;
    QStringList captions;
    for (QAction *action : level->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        items << action;
        captions << action->text();
    }
    // The result has one entry per caption, in order, so the indices match those of items.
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
    // Keys are unique within one call only: "File" and "Find" become "&File" and "F&ind", since F
    // is taken.
    QSet<QChar> taken;
    QStringList result;
    for (const QString &caption : captions) {
        if (caption == QLatin1String("-")) {
            result << caption;
            continue;
        }
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < caption.size() && chosen < 0; ++i) {
            const QChar key = caption[i].toUpper();
            if (candidates.contains(key) && !taken.contains(key)) {
                taken.insert(key);
                chosen = i;
            }
        }
        // With every usable character taken, the caption stays without a key.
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
    // Anything but a QMenu, such as a menu bar, gets its keys at once.
    auto *menu = qobject_cast<QMenu *>(menuBarOrMenu);
    if (!menu) {
        assignLevel(menuBarOrMenu);
        return;
    }
    // Once only: the connection goes when the menu has been given its keys.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, connection] {
        // A second pass would escape the markers already set, turning "&File" into "&&&File".
        QObject::disconnect(*connection);
        assignLevel(menu);
    });
}

} // namespace AccessKeys
