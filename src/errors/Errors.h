// The error kinds of Orvo IDE. Each failure is thrown where it happens and
// caught only by the default error display (ErrorDisplay.h).
#pragma once

#include <QByteArray>

#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(QByteArray message) : m_message(std::move(message)) {}

    // The message as 8-bit text in the system code page (UTF-8 here).
    const QByteArray &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_message.constData(); }

private:
    QByteArray m_message;
};

// A file for a save could not be created or emptied.
class EFCreateError : public Exception
{
public:
    using Exception::Exception;
};

// A file for a load could not be opened.
class EFOpenError : public Exception
{
public:
    using Exception::Exception;
};

// The write of a save failed or fell short.
class EWriteError : public Exception
{
public:
    using Exception::Exception;
};

// An operation the control cannot carry out, such as taking a text that is too long.
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
};
