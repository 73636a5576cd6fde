// Where the program's windows appear: centred at their first showing, placed
// by their outer frame as the window manager draws it.
#pragma once

#include <QMargins>

class QWidget;

namespace Placement {

// The frame that the window manager has put around the window: on X11 read
// from _NET_FRAME_EXTENTS, which Qt does not always follow; elsewhere Qt's own
// figure.
QMargins frameExtentsOf(QWidget *window);

// Centres the window on the screen of the active window when it is first shown
// (clamped at the screen's top-left corner); later showings keep its position.
void centreOnFirstShow(QWidget *window);

} // namespace Placement
