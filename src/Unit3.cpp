// The Welcome window.
#include "Unit3.h"
#include "ui_Unit3.h"

#include "Application.h"

// Builds a fixed-size window from its form and frees that form on destruction.
TWelcome *Welcome = nullptr;

// Qt::Window keeps this top-level even with a parent.
TWelcome::TWelcome(QWidget *parent) : QWidget(parent, Qt::Window), ui(new Ui::TWelcome)
{
    ui->setupUi(this);
    setFixedSize(313, 215);
    Application::centreOnFirstShow(this);
    Application::followMainWindow(this);
}

TWelcome::~TWelcome()
{
    delete ui;
}
