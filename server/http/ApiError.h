#pragma once

#include <QString>
#include <exception>

// A failure answer: the status and the Spanish text shown to users, sent as
// {"message": text}. Thrown from handlers and services, turned into a
// response by the dispatcher.
class ApiError : public std::exception {
public:
    ApiError(int status, QString message, int retryAfterSeconds = 0)
        : status(status)
        , message(std::move(message))
        , retryAfterSeconds(retryAfterSeconds) {}
    const char* what() const noexcept override { return "api error"; }

    int status;
    QString message;
    int retryAfterSeconds; // > 0 adds a Retry-After header
};
