#pragma once

#include "AppError.h"

#include <QCoroTask>
#include <exception>
#include <optional>
#include <utility>

// Text of any failure carried as an exception_ptr, for "{e}" placeholders in
// log lines ("error desconocido" when it is not a std::exception).
inline QString errorText(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

// What a task that may fail ended with: its value, or the failure it threw.
// A failure cannot be handled inside a catch block with co_await, so callers
// await `attempt(task)` and look at the outcome afterwards.
template <typename T> class Outcome {
public:
    static Outcome success(T value) {
        Outcome o;
        o._value.emplace(std::move(value));
        return o;
    }
    static Outcome failed(std::exception_ptr failure) {
        Outcome o;
        o._failure = std::move(failure);
        return o;
    }

    bool ok() const { return !_failure; }
    const std::exception_ptr& failure() const { return _failure; }
    // Text for log lines.
    QString errorText() const { return ::errorText(_failure); }
    // The value; only when ok().
    T& value() { return *_value; }
    const T& value() const { return *_value; }
    T take() { return std::move(*_value); }

private:
    std::optional<T> _value;
    std::exception_ptr _failure;
};

template <> class Outcome<void> {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failed(std::exception_ptr failure) {
        Outcome o;
        o._failure = std::move(failure);
        return o;
    }
    bool ok() const { return !_failure; }
    const std::exception_ptr& failure() const { return _failure; }
    QString errorText() const { return ::errorText(_failure); }

private:
    std::exception_ptr _failure;
};

// Awaits `task` and returns its value or its failure, never throwing.
template <typename T> QCoro::Task<Outcome<T>> attempt(QCoro::Task<T> task) {
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return Outcome<T>::failed(std::move(failure));
    co_return Outcome<T>::success(std::move(*value));
}

inline QCoro::Task<Outcome<void>> attempt(QCoro::Task<void> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return Outcome<void>::failed(std::move(failure));
    co_return Outcome<void>::success();
}
