// Menu-bar items that show their picture left of their caption; Qt's styles
// show either the picture or the caption.
#pragma once

#include <QProxyStyle>

class MenuBarStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit MenuBarStyle(QObject *parent = nullptr);

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;

    static constexpr int pictureSize = 16;
    static constexpr int spacing = 4;
};
