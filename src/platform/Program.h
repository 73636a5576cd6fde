// What the lower layers know of the program's windows without knowing the
// windows themselves: the application title, the main window (the first window
// created), the owner a dialog takes, and minimising the windows together.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace Program {

QString title();

// Called by the window creation for each window, in the order of creation.
void registerWindow(QWidget *window);

// The windows registered so far, in the order of creation; null where one
// has gone.
const std::vector<QPointer<QWidget>> &windows();

// Forgets the windows; the caller has destroyed them.
void forgetWindows();

// The first window registered; closing it ends the application.
QWidget *mainWindow();

// The window that owns a dialog or message box: the active window, so that it
// comes up on that window's monitor and in front of it, or else the main window.
QWidget *dialogOwner();

// Windows that disappear with the minimised main window and come back with it.
void followMainWindow(QWidget *window);

} // namespace Program
