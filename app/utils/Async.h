#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

// Starts a task without waiting for it ("without waiting"). A failure that
// escapes it is logged with `what`, never lost silently.
void startDetached(QCoro::Task<void> task, QString what);

namespace async_detail {
template <typename T> struct Race {
    QPromise<std::optional<T>> promise;
    bool settled = false;
};

template <typename T> QCoro::Task<void> feed(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (race->settled) co_return;
    race->settled = true;
    if (failure)
        race->promise.setException(failure);
    else
        race->promise.addResult(std::move(value));
    race->promise.finish();
}
} // namespace async_detail

// Waits for `task` at most `ms` milliseconds: its result, nothing on time-out,
// or its failure rethrown. A task that times out keeps running to its end.
template <typename T> QCoro::Task<std::optional<T>> awaitWithTimeout(QCoro::Task<T> task, int ms) {
    auto race = std::make_shared<async_detail::Race<T>>();
    race->promise.start();
    QFuture<std::optional<T>> future = race->promise.future();
    QTimer::singleShot(ms, [race]() {
        if (race->settled) return;
        race->settled = true;
        race->promise.addResult(std::optional<T>());
        race->promise.finish();
    });
    async_detail::feed(std::move(task), race);
    co_return co_await future;
}
