#pragma once
// The exception family of the platform layer. Every error that reaches the
// user carries a message text; the standard error display shows it as is.

#include <QString>
#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// A text or a value that does not convert (dates, times, numbers).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A variant that cannot be cast to the type asked for ("invalid variant type
// conversion"); distinct from EConvertError so callers can tell the two apart.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// Text files: writing a closed file, a file that cannot be created, and so on.
class EInOutError : public Exception {
public:
    EInOutError(QString message, int errorCode = 0) : Exception(std::move(message)), errorCode_(errorCode) {}
    int errorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// Everything raised by the data-access layer and the database itself.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Index outside a list, an array or a field collection.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// An object taken as a class it is not.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};

// Arithmetic that leaves its range or divides by zero.
class EMathError : public Exception {
public:
    using Exception::Exception;
};

// The silent exception: ends an operation without showing anything.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

} // namespace platform
