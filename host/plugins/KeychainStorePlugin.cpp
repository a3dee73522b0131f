#include "KeychainStorePlugin.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// Runs a prepared job and waits for its end (or the time limit).
QCoro::Task<bool> finished(QKeychain::Job* job, int timeoutMs) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    co_return done.has_value();
}

} // namespace

KeychainStorePlugin::KeychainStorePlugin(QString service, int timeoutMs)
    : _service(std::move(service)), _timeoutMs(timeoutMs) {}

QCoro::Task<SecureStoreResult> KeychainStorePlugin::read(QString name) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
    job->setKey(name);
    const bool done = co_await finished(job.get(), _timeoutMs);
    if (!done) co_return SecureStoreResult::failure(QStringLiteral("el llavero no respondió a tiempo"));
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
    if (job->error() == QKeychain::EntryNotFound || job->error() == QKeychain::NoError)
        co_return SecureStoreResult::success();
    co_return SecureStoreResult::failure(job->errorString());
}
