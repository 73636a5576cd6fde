// The About window: the program's name, version and credits, with the logo and
// the application icon, and a button that closes it.
#pragma once

#include <QWidget>

namespace Ui {
class TAbout;
}
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TAbout : public QWidget
{
    Q_OBJECT

public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

    QPushButton *Button1;
    QLabel *Image2;
    QPlainTextEdit *Memo1;
    QLabel *Image1;

public slots:
    void Button1Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void passActivationOn();

    Ui::TAbout *ui;
};

extern TAbout *About;
