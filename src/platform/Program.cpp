// The program's windows as the lower layers see them.
#include "Program.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>

namespace Program {
namespace {

// Keeps the program's windows in the order they were registered and derives the main window and
// dialog owners from that list. A destroyed window leaves a null entry, so the others keep their
// places. Followers live in an event filter on the main window, so the main window must be
// registered before a follower is added.
std::vector<QPointer<QWidget>> createdWindows;

// Hides the followers when the main window is minimised and brings back those
// that were visible when it is restored, as one application would.
class MinimiseTogether : public QObject
{
public:
    using QObject::QObject;
    std::vector<QPointer<QWidget>> followers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowStateChange)
            return false;
        auto *main = static_cast<QWidget *>(watched);
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool wasMinimised = change->oldState() & Qt::WindowMinimized;
        const bool isMinimised = main->windowState() & Qt::WindowMinimized;
        // Only a crossing of the minimised state counts; going from normal to maximised matches
        // neither branch.
        if (isMinimised && !wasMinimised) {
            hidden.clear();
            for (const auto &window : followers) {
                // A follower already hidden is not recorded, so restoring the main window does not
                // bring it up.
                if (window && window->isVisible()) {
                    hidden.push_back(window);
                    window->hide();
                }
            }
        } else if (wasMinimised && !isMinimised) {
            for (const auto &window : hidden) {
                if (window)
                    window->show();
            }
            hidden.clear();
        }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> hidden;
};

MinimiseTogether *minimiseTogether()
{
    static QPointer<MinimiseTogether> filter;
    // The filter is a child of the main window and dies with it, taking its followers along; the
    // guarded pointer then reads null.
    if (!filter && mainWindow()) {
        filter = new MinimiseTogether(mainWindow());
        mainWindow()->installEventFilter(filter);
    }
    return filter;
}

} // namespace

QString title()
{
    return QStringLiteral("Orvo IDE");
}

void registerWindow(QWidget *window)
{
    createdWindows.emplace_back(window);
}

const std::vector<QPointer<QWidget>> &windows()
{
    return createdWindows;
}

void forgetWindows()
{
    createdWindows.clear();
}

QWidget *mainWindow()
{
    // Once the first window is destroyed this gives null, not the second window.
    return createdWindows.empty() ? nullptr : createdWindows.front().data();
}

QWidget *dialogOwner()
{
    QWidget *active = QApplication::activeWindow();
    return active ? active : mainWindow();
}

void followMainWindow(QWidget *window)
{
    if (MinimiseTogether *filter = minimiseTogether())
        filter->followers.emplace_back(window);
}

} // namespace Program
