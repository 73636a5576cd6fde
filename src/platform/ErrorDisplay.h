// The default error display: every error that escapes a handler ends here.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <exception>

namespace ErrorDisplay {

// The text shown for an error message: a period is added when the last byte
// comes after the period in the code table (letters, digits, ':', '?', 0x80 up).
QByteArray withFinalPeriod(const QByteArray &message);

// The message as the start-up failure report ends it: with a period, unless
// it ends in one already.
QByteArray endedWithPeriod(const QByteArray &message);

// The message of any error; a foreign exception shows its what() text.
QByteArray messageOf(const std::exception_ptr &error);

// Shows the error in a box titled with the application title, modal for the
// whole application; returns when the user has pressed OK.
void show(const std::exception_ptr &error);

// The program's one kind of error box: the critical icon, one OK button, modal
// for the whole application, owned by the owner (none: a window of its own).
// Returns when the user has pressed OK.
void showCriticalBox(QWidget *owner, const QString &title, const QString &text);

namespace detail {
extern int handlerDepth;
extern std::exception_ptr escapedError;
void finishHandler(std::exception_ptr error);
} // namespace detail

// Runs one event handler. An error that escapes it is shown by the display;
// a handler that runs inside another one (a button clicked by program) hands
// its error to the outer handler instead, which is then abandoned in turn
// when it calls rethrowEscapedError(), or at its end at the latest.
template <typename Body> void runHandler(Body &&body) noexcept
{
    std::exception_ptr error;
    ++detail::handlerDepth;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    detail::finishHandler(error);
}

// Throws the error that a handler run from the current one let escape, if any.
void rethrowEscapedError();

// The program's application object. Handlers catch their own errors; this
// catches, where Qt delivers every event, what escapes anything else (a
// widget's own event handling, the clipboard, a drop), so that it is shown
// too and the application carries on with its unsaved text.
class CatchingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace ErrorDisplay
