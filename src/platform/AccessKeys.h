// Automatic access keys for menus, which Qt does not assign by itself.
#pragma once

#include <QStringList>

class QMenuBar;
class QWidget;

namespace AccessKeys {

// Gives each caption of one menu level the first character, left to right,
// whose upper case is a digit or a letter A-Z not taken by an earlier caption,
// marked with '&' (a literal '&' becomes "&&"). Separators ("-") and captions
// with no free character are returned without a mark.
QStringList assign(const QStringList &captions);

// Assigns the keys of a menu bar at once and of each menu below it just before
// the menu is first shown, one level at a time, visible items only.
void assignOnFirstShow(QWidget *menuBarOrMenu);

// Makes Alt with an access key of the menu bar work in the program's other
// windows too, which have no menu of their own: it opens the menu bar's menu
// (or runs a menu-less item), and the focus returns to the window where the key
// was pressed once the menu closes.
void reachFromEveryWindow(QMenuBar *menuBar);

} // namespace AccessKeys
