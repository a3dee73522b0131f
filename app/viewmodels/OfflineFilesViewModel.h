#pragma once

#include "ViewModel.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// The files kept on this computer for offline use, as the user sees them:
// how many, how much room they take of the limit, emptying them, and whether
// a file shown comes from the kept copy. Notifies when the kept files change.
class OfflineFilesViewModel : public ViewModel {
    Q_OBJECT
public:
    explicit OfflineFilesViewModel(QObject* parent = nullptr);

    qint64 sizeBytes() const;
    qint64 limitBytes() const;
    int entryCount() const;
    bool isEmptying() const { return _emptying; }

    // Deletes every kept file; the counts change once the cache says so.
    QCoro::Task<void> empty();

    // The kept copy of `address` on disk, if there is one.
    static std::optional<QString> copyPath(const QString& address);
    // Whether what `address` loads now comes from the kept copy.
    static bool isCachedCopy(const QString& address);

private:
    bool _emptying = false;
};
