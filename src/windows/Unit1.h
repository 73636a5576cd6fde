// The main window: the script editor, its menu and its commands.
#pragma once

#include <platform/FileDialog.h>

#include <QMainWindow>

namespace Ui {
class TMain;
}
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class ScriptMemo;

class TMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMain(QWidget *parent = nullptr);
    ~TMain() override;

    // Controls that the other windows and the commands reach through Main.
    QMenuBar *MainMenu1;
    QMenu *File1;
    QMenu *View1;
    QMenu *Script1;
    QAction *About1;
    QFrame *Panel1;
    QFrame *Panel2;
    QLineEdit *Edit1;
    QAction *Run1;
    QAction *New1;
    QAction *Save1;
    QAction *Saveas1;
    QAction *Exit1;
    QMenu *Interactivemode1;
    QAction *On1;
    QAction *Off1;
    ScriptMemo *Memo1;
    QAction *Open1;
    FileDialog OpenDialog1;
    FileDialog SaveDialog1;
    QPushButton *Button1;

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

    Ui::TMain *ui;
    bool m_shownOnce = false;
};

extern TMain *Main;
