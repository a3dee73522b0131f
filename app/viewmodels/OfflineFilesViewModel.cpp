/*
 * Puts the one FileCacheService in the terms screens use: reads and calls go straight to it, so
 * separate instances report the same files. An instance holds just the flag of an emptying under
 * way, raised in empty() and lowered by the service's sizeChanged signal. The service's two
 * keep-offline signals are passed on under this class's own names, so screens need not know the
 * service.
 */
#include "OfflineFilesViewModel.h"

#include "services/FileCacheService.h"

#include <QPointer>

OfflineFilesViewModel::OfflineFilesViewModel(QObject* parent)
    : ViewModel(parent) {
    FileCacheService& files = FileCacheService::instance();
    // Any size change lowers the flag, not just one that empty() led to. It goes down before the
    // notification so that listeners asking isEmptying() while they redraw get the new answer.
    connect(&files, &FileCacheService::sizeChanged, this, [this] {
        _emptying = false;
        notifyListeners();
    });
    connect(&files, &FileCacheService::keepOfflineProgressed, this,
            &OfflineFilesViewModel::keepingProgressed);
    connect(&files, &FileCacheService::keepOfflineFinished, this, &OfflineFilesViewModel::keepingFinished);
}

int OfflineFilesViewModel::keepableFileCount(const Catalog& catalog) {
    return int(FileCacheService::offlineAddresses(catalog).size());
}

bool OfflineFilesViewModel::startKeeping(const Catalog& catalog) {
    return FileCacheService::instance().startKeepOffline(catalog);
}

bool OfflineFilesViewModel::isKeeping(const QString& catalogId) const {
    return FileCacheService::instance().isKeepingOffline(catalogId);
}

std::pair<int, int> OfflineFilesViewModel::keepingProgress(const QString& catalogId) const {
    return FileCacheService::instance().keepOfflineProgress(catalogId);
}

qint64 OfflineFilesViewModel::sizeBytes() const {
    return FileCacheService::instance().sizeBytes();
}

qint64 OfflineFilesViewModel::limitBytes() const {
    return FileCacheService::instance().limitBytes();
}

int OfflineFilesViewModel::entryCount() const {
    return FileCacheService::instance().entryCount();
}

QCoro::Task<void> OfflineFilesViewModel::empty() {
    // A second call while the flag is up ends at once, without waiting for the first clear.
    if (_emptying) co_return;
    QPointer<OfflineFilesViewModel> self(this);
    _emptying = true;
    notifyListeners();
    co_await FileCacheService::instance().clear();
}

std::optional<QString> OfflineFilesViewModel::copyPath(const QString& address) {
    return FileCacheService::instance().copyPath(address);
}

bool OfflineFilesViewModel::isCachedCopy(const QString& address) {
    return FileCacheService::instance().isCachedCopy(address);
}
