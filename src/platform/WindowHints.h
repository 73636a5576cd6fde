// Requests to the X11 window manager that Qt has no API for: leaving a window
// out of the taskbar, and a stay-on-top rank that gives way to the
// application's own modal dialogs and to other applications.
#pragma once

class QWidget;

namespace WindowHints {

// Asks the window manager to give the window no taskbar entry of its own
// (_NET_WM_STATE_SKIP_TASKBAR), each time it is shown. Call it once, before or
// after the window is first shown. Does nothing on platforms other than X11.
void skipTaskbar(QWidget *window);

// Keeps the window above all other windows (_NET_WM_STATE_ABOVE) while
// the application is active and none of its modal dialogs or message boxes is
// open. While one is open, or while another application is active, the window
// gives the rank up, so that the dialog or the other application can come in
// front of it, and takes it back as soon as the application is active again
// with no modal window open. Call it once, before the window is first shown.
void stayOnTopWhileActive(QWidget *window);

// Whether the window holds the rank that stayOnTopWhileActive gives it now.
bool isKeptOnTop(const QWidget *window);

} // namespace WindowHints
