// The About window: the program's name, version and credits, with the logo and
// the application icon, and a button that closes it.
#pragma once

#include "ui_Unit2.h"

#include <QWidget>

// The controls of the form are members of Ui::TAbout: Button1 is the "Okey!"
// button, Memo1 the read-only memo with the version text, Image2 the logo and
// Image1 the icon.
class TAbout : public QWidget, public Ui::TAbout
{
    Q_OBJECT

public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

public slots:
    void Button1Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void passActivationOn();
};

extern TAbout *About;
