// The About window: the program's name, version and credits.
#pragma once

#include <QWidget>

namespace Ui {
class TAbout;
}

class TAbout : public QWidget
{
    Q_OBJECT

public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

private:
    Ui::TAbout *ui;
};

extern TAbout *About;
