// The Welcome window: floats over the main window at start and offers to load
// a script file. It and the main window (Unit1) call each other by design:
// its button clicks the main window's hidden load button, and the main
// window's show handler shows it.
#pragma once

#include "ui_Unit3.h"

#include <QWidget>

// The controls of the form are members of Ui::TWelcome: Button1 is the "Load
// script file" button, Label1 the greeting.
class TWelcome : public QWidget, public Ui::TWelcome
{
    Q_OBJECT

public:
    explicit TWelcome(QWidget *parent = nullptr);
    ~TWelcome() override;

public slots:
    void Button1Click();

protected:
    void changeEvent(QEvent *event) override;

private:
};

extern TWelcome *Welcome;
