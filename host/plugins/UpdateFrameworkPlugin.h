#pragma once

#include "UpdateFramework.h"

#include <QLibrary>
#include <QString>

class UpdaterApi;

// Bridge to the update framework in the bundle's Frameworks folder, loaded on
// first use. Without the framework every operation fails.
class UpdateFrameworkPlugin : public UpdateFramework {
public:
    // `frameworksDir` empty: the running bundle's Frameworks folder.
    explicit UpdateFrameworkPlugin(QString frameworksDir = QString());

    QCoro::Task<void> setFeedUrl(QString url) override;
    QCoro::Task<void> setUpdateCheckInterval(int seconds) override;
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

    // The framework's folder inside `frameworksDir`.
    static QString frameworkPath(const QString& frameworksDir);
    // The loaded framework; throws UpdateFrameworkError when it cannot be loaded.
    UpdaterApi* updater();

private:
    QString _frameworksDir;
    QLibrary _library;
    UpdaterApi* _updater = nullptr;
};
