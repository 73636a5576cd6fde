// The fonts of the program's windows, which a .ui form cannot hold: sizes in
// pixels, and a narrow family with its Linux stand-in.
#pragma once

#include <QFont>

class QWidget;

namespace Fonts {

// Gives the widget, and what it holds, the font of the program's windows: the
// desktop's family, 11 pixels high.
void useWindowFont(QWidget *widget);

// "Arial Narrow" in pixels, or the metric-compatible Liberation Sans Narrow
// where Arial is not installed, as Linux desktops have it.
QFont narrowFont(const QFont &base, int pixelSize);

} // namespace Fonts
