/*
 * Reads, writes and deletes secrets in the system keychain through QtKeychain jobs, each under a
 * time limit. Every operation creates a job for the service, sets its key and awaits finished(),
 * which reports whether the job ended in time. Only then is the job's error turned into a
 * SecureStoreResult. The coroutine owns the job, so it stays alive across the wait.
 */
#include "KeychainStorePlugin.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// Runs a prepared job and waits for its end (true) or the time limit (false).
// The wait goes through a future rather than awaiting the signal directly:
// resuming the caller from inside the signal's own handler can free the
// awaiter while that handler still runs.
QCoro::Task<bool> finished(QKeychain::Job* job, int timeoutMs) {
    // The caller's unique_ptr deletes the job; auto-deletion as well would free it twice.
    job->setAutoDelete(false);
    // Without a usable keychain the job fails rather than keeping the secret in plain settings.
    job->setInsecureFallback(false);
    auto promise = std::make_shared<QPromise<bool>>();
    // Shared by both copies of `settle` below: whichever comes first, the job's end or the timer,
    // sets the result, and the later one does nothing.
    auto settled = std::make_shared<bool>(false);
    promise->start();
    QFuture<bool> outcome = promise->future();
    auto settle = [promise, settled](bool value) {
        if (*settled) return;
        *settled = true;
        promise->addResult(value);
        promise->finish();
    };
    // Connected before start(), so that an early end is not missed. With the job as context
    // object, this handler and the timer's are dropped once the job is destroyed.
    QObject::connect(job, &QKeychain::Job::finished, job, [settle]() { settle(true); });
    QTimer::singleShot(timeoutMs, job, [settle]() { settle(false); });
    job->start();
    co_return co_await outcome;
}

} // namespace

KeychainStorePlugin::KeychainStorePlugin(QString service, int timeoutMs)
    : _service(std::move(service))
    , _timeoutMs(timeoutMs) {}

// Parameters are taken by value because the coroutine outlives the caller's expression while it
// waits.
QCoro::Task<SecureStoreResult> KeychainStorePlugin::read(QString name) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
    job->setKey(name);
    const bool done = co_await finished(job.get(), _timeoutMs);
    if (!done) co_return SecureStoreResult::failure(QStringLiteral("el llavero no respondió a tiempo"));
    // A missing entry is a success without a value, which lets the caller tell "nothing stored"
    // from a keychain that failed.
    if (job->error() == QKeychain::EntryNotFound) co_return SecureStoreResult::success();
    if (job->error() != QKeychain::NoError) co_return SecureStoreResult::failure(job->errorString());
    co_return SecureStoreResult::success(job->textData());
}

QCoro::Task<SecureStoreResult> KeychainStorePlugin::write(QString name, QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
    job->setKey(name);
    job->setTextData(value);
    const bool done = co_await finished(job.get(), _timeoutMs);
    if (!done) co_return SecureStoreResult::failure(QStringLiteral("el llavero no respondió a tiempo"));
    if (job->error() != QKeychain::NoError) co_return SecureStoreResult::failure(job->errorString());
    co_return SecureStoreResult::success();
}

QCoro::Task<SecureStoreResult> KeychainStorePlugin::remove(QString name) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
    job->setKey(name);
    const bool done = co_await finished(job.get(), _timeoutMs);
    if (!done) co_return SecureStoreResult::failure(QStringLiteral("el llavero no respondió a tiempo"));
    // Deleting what is not there counts as done, so a removal can be repeated.
    if (job->error() == QKeychain::EntryNotFound || job->error() == QKeychain::NoError)
        co_return SecureStoreResult::success();
    co_return SecureStoreResult::failure(job->errorString());
}
