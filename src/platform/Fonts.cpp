// The fonts of the program's windows.
#include "Fonts.h"

#include <QWidget>

namespace Fonts {

// Both functions change a copy of an existing font, so attributes they do not set, such as weight,
// carry over.
void useWindowFont(QWidget *widget)
{
    QFont font = widget->font();
    font.setPixelSize(11);
    widget->setFont(font);
}

QFont narrowFont(const QFont &base, int pixelSize)
{
    QFont font = base;
    font.setFamilies({QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace Fonts
