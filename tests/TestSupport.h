// Shared pieces of the tests: starting and ending the application's windows, a
// person who answers the message boxes that come up, and the one decision
// whether a test that this machine cannot run is skipped or fails.
#pragma once

#include "Require.h"

#include <platform/ErrorDisplay.h>
#include <windows/Application.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace TestSupport {

} // namespace TestSupport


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
            seen << SeenMessageBox{box->windowTitle(),    box->text(),
                                   box->icon(),           box->buttons().size(),
                                   box->windowModality(), box->parentWidget()};
            box->buttons().constFirst()->click();
        }
    }

    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_answered;
};

// What a person saw in a file dialog before answering it.
struct SeenFileDialog
{
    bool shown = false;
    QString proposedName; // the text of the file name box when it came up
    QString directory;
    QStringList nameFilters;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    Qt::WindowModality modality = Qt::NonModal;
    QRect frame;
    // The dialog stayed up after Enter (it went into a folder or warned) and
    // was cancelled with Escape.
    bool refusedName = false;
};

// Answers the next file dialog like a person: types the name into the file name
// box and presses Enter, or presses Escape when the name is null; a dialog that
// does not take the name is then cancelled with Escape. The result is
// filled in when the dialog has been answered.
// whileOpen runs while the dialog is up, before it is answered.
inline std::shared_ptr<SeenFileDialog> answerFileDialog(const QString &typedName,
                                                        std::function<void()> whileOpen = {})
{
    auto seen = std::make_shared<SeenFileDialog>();
    auto *timer = new QTimer(qApp);
    auto answered = std::make_shared<QPointer<QFileDialog>>();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        const bool dialogUp = dialog && dialog->isVisible();
        if (seen->shown) {
            // Enter closes a dialog that takes the name at once; one that is
            // still up may first show a warning of its own.
            if (dialogUp && dialog == answered->data()) {
                seen->refusedName = true;
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            if (!answered->data() || !answered->data()->isVisible()) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        if (!dialogUp)
            return;
        *answered = dialog;
        auto *nameBox = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        seen->shown = true;
        seen->proposedName = nameBox ? nameBox->text() : QString();
        seen->directory = dialog->directory().absolutePath();
        seen->nameFilters = dialog->nameFilters();
        seen->acceptMode = dialog->acceptMode();
        seen->modality = dialog->windowModality();
        seen->frame = dialog->frameGeometry();
        if (whileOpen)
            whileOpen();
        if (typedName.isNull() || !nameBox) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        // The whole name goes into the box at once: typed key by key, the dialog
        // would follow each separator into its folder as it does for a person.
        // A person's typing replaces the proposed file's selection in the list.
        for (auto *view : dialog->findChildren<QAbstractItemView *>())
            view->clearSelection();
        nameBox->setText(typedName);
        QTest::keyClick(nameBox, Qt::Key_Return);
    });
    timer->start(5);
    return seen;
}

// Points the home and the desktop's configuration, cache and data folders of
// this process at a private folder that lives until the process ends, so that
// nothing a suite does reaches the user's own.
inline void usePrivateHome()
{
    static QTemporaryDir home;
    const QByteArray path = QFile::encodeName(home.path());
    qputenv("HOME", path);
    for (const char *folder :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(folder, path + '/' + folder);
}

// Types a character at the end of the editor and erases it again, as a person
// would: the text is the same, but what a save writes now comes out of the
// editor itself, not from the bytes kept from the load.
inline void editWithoutChange(QWidget *editor)
{
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_X);
    QTest::keyClick(editor, Qt::Key_Backspace);
}

// The start-up of the program, up to the message loop.
inline void startApplication(ShowCommand command = ShowCommand::Normal)
{
    Application::initialise();
    Application::createAllForms();
    Application::showMainWindow(command);
}

} // namespace TestSupport

// QTEST_MAIN with the program's own application object, so that the suites see
// events delivered exactly as the program delivers them.
#define ORVO_TEST_MAIN(TestObject)                                                                 \
    QTEST_MAIN_WRAPPER(TestObject, TestSupport::usePrivateHome(); QTEST_QAPP_SETUP(                \
                           ErrorDisplay::CatchingApplication) QTEST_DISABLE_KEYPAD_NAVIGATION)
