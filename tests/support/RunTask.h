#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs a task to its end on the current thread's event loop. QCoro's waitFor()
// never returns for a task that throws, so the task is awaited through a
// wrapper that catches and hands the exception back.
namespace testing_support {

template <typename T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* err) {
    try {
        *out = co_await std::move(task);
    } catch (...) {
        *err = std::current_exception();
    }
}

inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr* err) {
    try {
        co_await std::move(task);
    } catch (...) {
        *err = std::current_exception();
    }
}

template <typename T> T runTask(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr err;
    QCoro::waitFor(captureInto(std::move(task), &out, &err));
    if (err) std::rethrow_exception(err);
    return std::move(*out);
}

inline void runTask(QCoro::Task<void> task) {
    std::exception_ptr err;
    QCoro::waitFor(captureVoid(std::move(task), &err));
    if (err) std::rethrow_exception(err);
}

} // namespace testing_support
