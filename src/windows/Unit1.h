// The main window: the script editor, its menu and its commands. It and the
// Welcome window (Unit3) call each other by design: the Welcome window's
// button clicks this window's hidden load button, and this window's show
// handler shows the Welcome window.
#pragma once

#include <platform/FileDialog.h>

#include "ui_Unit1.h"

#include <QMainWindow>

// The controls of the form are members of Ui::TMain, reached as members of the
// window (Main->Memo1): Memo1 is the script editor, Button1 the hidden load
// button "Load button " that the Welcome window clicks, Edit1 the command line
// of the interactive mode's panel, Panel1 and Panel2 that panel, MainMenu1 the
// menu bar with its menus (File1, View1, Script1) and items (New1, Open1,
// Save1, Saveas1, Exit1, Interactivemode1 with On1 and Off1, Run1, About1).
class TMain : public QMainWindow, public Ui::TMain
{
    Q_OBJECT

public:
    explicit TMain(QWidget *parent = nullptr);
    ~TMain() override;

    // The open and save dialogs; OpenDialog1 holds the current script file.
    FileDialog OpenDialog1;
    FileDialog SaveDialog1;

public slots:
    void On1Click();
    void Off1Click();
    void About1Click();
    void Open1Click();
    void Save1Click();
    void Saveas1Click();
    void Button1Click();
    void Exit1Click();
    void Run1Click();
    void New1Click();

public:
    void FormShow();
    void Edit1KeyPress(QObject *sender, QChar &key);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openScript();
    void saveScript();
    void runShowHandlerOnce();

    bool m_shownOnce = false;
};

extern TMain *Main;
