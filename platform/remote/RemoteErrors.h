#pragma once
// Errors of the remote-data client. They derive from EDatabaseError so that
// code written against the data-access layer catches them alike; the message
// is the application server's own text when it sent one.

#include "platform/core/Exceptions.h"

namespace platform {

class ERemoteError : public EDatabaseError {
public:
    // statusCode: the gRPC status code of the failed call (0 when the error
    // was found on this side before any call).
    ERemoteError(QString message, int statusCode = 0) : EDatabaseError(std::move(message)), statusCode_(statusCode) {}
    int StatusCode() const noexcept { return statusCode_; }

private:
    int statusCode_;
};

// The session token was refused: expired, ended or never valid.
class ESessionExpired : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};

// The server at the address is not the application server this connection
// was built for (class or program identifier differ).
class EServerIdentityError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};

} // namespace platform
