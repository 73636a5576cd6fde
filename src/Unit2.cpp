// The About window.
#include "Unit2.h"
#include "ui_Unit2.h"

#include "Application.h"

TAbout *About = nullptr;

TAbout::TAbout(QWidget *parent) : QWidget(parent, Qt::Window), ui(new Ui::TAbout)
{
    ui->setupUi(this);
    setFixedSize(399, 308);
    Application::centreOnFirstShow(this);
    // This has an effect only once the main window is registered, so Main must be created before
    // About.
    Application::followMainWindow(this);
}

TAbout::~TAbout()
{
    delete ui;
}
