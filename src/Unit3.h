// The Welcome window, shown over the main window at start.
#pragma once

#include <QWidget>

namespace Ui {
class TWelcome;
}

class TWelcome : public QWidget
{
    Q_OBJECT

public:
    explicit TWelcome(QWidget *parent = nullptr);
    ~TWelcome() override;

private:
    Ui::TWelcome *ui;
};

extern TWelcome *Welcome;
