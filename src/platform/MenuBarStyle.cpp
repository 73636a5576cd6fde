// Menu-bar items with their picture left of their caption.
#include "MenuBarStyle.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

// Measures and draws menu-bar items that have an icon, and leaves everything else to the base
// style. sizeFromContents reserves the room that drawControl later fills, so both must use the
// same pictureSize, spacing and caption measurement.
MenuBarStyle::MenuBarStyle(QObject *parent) : QProxyStyle()
{
    setParent(parent);
}

QSize MenuBarStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                     const QSize &size, const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (type != CT_MenuBarItem || !item || item->icon.isNull())
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    // The menu bar measured the picture alone; make room for the caption too.
    const QSize caption = item->fontMetrics.size(Qt::TextShowMnemonic, item->text);
    // A caption 30 wide and 14 high gives contents of 16 + 4 + 30 = 50 by 16.
    const QSize contents(pictureSize + spacing + caption.width(),
                         std::max(pictureSize, caption.height()));
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

void MenuBarStyle::drawControl(ControlElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element != CE_MenuBarItem || !item || item->icon.isNull()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The style draws the item's background and highlight; the picture and the
    // caption are drawn here, side by side, centred in the item.
    QStyleOptionMenuItem background = *item;
    // Emptied in a copy, because the picture and caption are still needed from the original item
    // below.
    background.text.clear();
    background.icon = QIcon();
    QProxyStyle::drawControl(element, &background, painter, widget);

    const bool enabled = item->state & State_Enabled;
    const QSize caption = item->fontMetrics.size(Qt::TextShowMnemonic, item->text);
    const int width = pictureSize + spacing + caption.width();
    // In an item that starts at 100 and is 70 wide, contents of 50 start at 100 + 20 / 2 = 110.
    const int left = item->rect.left() + (item->rect.width() - width) / 2;
    // QRect::center() rounds down for an even height, which the + 1 makes up for: in rows 0 to 21
    // the centre is 10, so the picture starts at 10 - 8 + 1 = 3 and leaves three rows above and
    // below.
    const QRect picture(left, item->rect.center().y() - pictureSize / 2 + 1, pictureSize,
                        pictureSize);
    item->icon.paint(painter, picture, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);

    int alignment = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // Either flag keeps the '&' mark itself from being drawn; the style hint decides whether the
    // key is underlined.
    alignment |= proxy()->styleHint(SH_UnderlineShortcut, item, widget) ? Qt::TextShowMnemonic
                                                                        : Qt::TextHideMnemonic;
    // QRect::right() is the last column inside the picture, hence the + 1: a picture at 110 ends
    // at 125 and the caption starts at 130.
    const QRect text(picture.right() + 1 + spacing, item->rect.top(), caption.width(),
                     item->rect.height());
    const bool selected = item->state & State_Selected;
    proxy()->drawItemText(painter, text, alignment, item->palette, enabled, item->text,
                          selected ? QPalette::HighlightedText : QPalette::ButtonText);
}
