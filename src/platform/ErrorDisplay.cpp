// The default error display and the one place where handlers' errors are caught.
#include "ErrorDisplay.h"

#include "Program.h"

#include <errors/Errors.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace ErrorDisplay {

// Turns caught errors into message boxes and passes the error of a nested handler outwards. While
// handlerDepth is above zero an error is parked in escapedError, where rethrowEscapedError() or
// the end of the outermost handler picks it up.
int detail::handlerDepth = 0;
std::exception_ptr detail::escapedError;

QByteArray withFinalPeriod(const QByteArray &message)
{
    // "Done" gains a period and "Done!" does not, as '!' sorts before '.'. The cast keeps bytes
    // from 0x80 up from comparing as negative.
    if (!message.isEmpty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

QByteArray endedWithPeriod(const QByteArray &message)
{
    return message.endsWith('.') ? message : message + '.';
}

QByteArray messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QByteArray(e.what());
    } catch (...) {
        return QByteArray();
    }
}

void showCriticalBox(QWidget *owner, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void show(const std::exception_ptr &error)
{
    // The box runs an event loop in which the owner may be deleted; the QPointer is then null.
    const QPointer<QWidget> owner = Program::dialogOwner();
    showCriticalBox(owner, Program::title(), QString::fromUtf8(withFinalPeriod(messageOf(error))));
    if (owner)
        owner->activateWindow();
}

void detail::finishHandler(std::exception_ptr error)
{
    --handlerDepth;
    // Only the outermost handler takes over a parked error, and only when it has none of its own.
    if (!error && escapedError && handlerDepth == 0)
        std::swap(error, escapedError);
    if (!error)
        return;
    if (handlerDepth > 0) {
        escapedError = error;
        return;
    }
    escapedError = nullptr;
    ErrorDisplay::show(error);
}

void rethrowEscapedError()
{
    if (detail::escapedError) {
        std::exception_ptr error;
        // The slot is emptied before the throw, so the same error is not shown again later.
        std::swap(error, detail::escapedError);
        std::rethrow_exception(error);
    }
}

bool CatchingApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        show(std::current_exception());
        return true;
    }
}

} // namespace ErrorDisplay
