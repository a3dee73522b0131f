#include "OfflineFilesViewModel.h"

#include "services/FileCacheService.h"

#include <QPointer>

OfflineFilesViewModel::OfflineFilesViewModel(QObject* parent)
    : ViewModel(parent) {
    connect(&FileCacheService::instance(), &FileCacheService::sizeChanged, this, [this] {
        _emptying = false;
        notifyListeners();
    });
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
