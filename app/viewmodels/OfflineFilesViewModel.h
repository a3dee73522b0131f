#pragma once

#include "ViewModel.h"
#include "models/Catalog.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// The files kept on this computer for offline use, as the user sees them:
// how many, how much room they take of the limit, emptying them, keeping a
// catalog's files, and whether a file shown comes from the kept copy.
// Notifies when the kept files change.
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

    // How many files of `catalog` can be kept.
    static int keepableFileCount(const Catalog& catalog);
    // Starts keeping the files of `catalog` in the background (keepingProgressed,
    // keepingFinished); false when that had already started.
    bool startKeeping(const Catalog& catalog);
    bool isKeeping(const QString& catalogId) const;
    // (done, total) of the files of a catalog being kept.
    std::pair<int, int> keepingProgress(const QString& catalogId) const;

    // The kept copy of `address` on disk, if there is one.
    static std::optional<QString> copyPath(const QString& address);
    // Whether what `address` loads now comes from the kept copy.
    static bool isCachedCopy(const QString& address);

signals:
    void keepingProgressed(const QString& catalogId, int done, int total);
    void keepingFinished(const QString& catalogId, int saved, int failed, int total);

private:
    bool _emptying = false;
};
