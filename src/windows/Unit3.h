// The Welcome window: floats over the main window at start and offers to load
// a script file.
#pragma once

#include <QWidget>

namespace Ui {
class TWelcome;
}
class QLabel;
class QPushButton;

class TWelcome : public QWidget
{
    Q_OBJECT

public:
    explicit TWelcome(QWidget *parent = nullptr);
    ~TWelcome() override;

    QPushButton *Button1;
    QLabel *Label1;

public slots:
    void Button1Click();

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui::TWelcome *ui;
};

extern TWelcome *Welcome;
