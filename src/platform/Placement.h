// Where the program's windows appear: centred at their first showing, placed
// by their outer frame as the window manager draws it.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

namespace Placement {

// The frame that the window manager has put around the window: on X11 read
// from _NET_FRAME_EXTENTS, which Qt does not always follow; elsewhere, and
// before the window manager has said anything, Qt's own figure.
QMargins frameExtentsOf(QWidget *window);

// Where a window's outer frame goes, given the frame's size.
using FramePosition = std::function<QPoint(const QSize &outer)>;

// Moves the window so that its outer frame, window manager's decoration
// included, has its top-left corner where asked, also when the frame becomes
// known only after the window is mapped.
void placeByFrame(QWidget *window, FramePosition where);

enum class LaterShowings
{
    KeepPosition,
    // Onto the monitor of the window that is active then, when that is another.
    FollowActiveMonitor,
};

// Centres the window on the screen of the active window when it is first shown
// (clamped at the screen's top-left corner).
void centreOnFirstShow(QWidget *window, LaterShowings later = LaterShowings::KeepPosition);

} // namespace Placement
