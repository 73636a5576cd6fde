// Shared pieces of the widget tests: starting and ending the application's
// windows, and a person who answers the message boxes that come up.
#pragma once

#include "Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace TestSupport {

struct SeenMessageBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QList<QAbstractButton *>::size_type buttonCount;
    Qt::WindowModality modality;
    QPointer<QWidget> owner;
};

// Watches for message boxes from inside any nested loop, records each one and
// presses its first button, as a person reading it would.
class MessageBoxAnswerer : public QObject
{
public:
    MessageBoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::look);
        m_timer.start(5);
    }

    QList<SeenMessageBox> seen;

    // While held, boxes stay open so that a test can look at the application.
    bool holdBoxes = false;

private:
    void look()
    {
        if (holdBoxes)
            return;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || m_answered.contains(box))
                continue;
            m_answered << box;
            seen << SeenMessageBox{box->windowTitle(), box->text(), box->icon(),
                                   box->buttons().size(), box->windowModality(),
                                   box->parentWidget()};
            box->buttons().constFirst()->click();
        }
    }

    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_answered;
};

// The start-up of the program, up to the message loop.
inline void startApplication(ShowCommand command = ShowCommand::Normal)
{
    Application::initialise();
    Application::createAllForms();
    Application::showMainWindow(command);
}

} // namespace TestSupport
