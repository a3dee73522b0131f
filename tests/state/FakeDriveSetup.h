#pragma once

#include "FakeGoogle.h"
#include "FakeSecureStore.h"
#include "PluginRegistry.h"
#include "UrlOpener.h"
#include "services/GoogleDriveBackupService.h"
#include "services/ProjectBackupService.h"
#include "utils/EnvConfig.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

// Google Drive on loopback for the backup state and screens: the fake Google,
// the settings that point the service at it, and credentials saved from an
// earlier run (so no browser is involved). Also a private folder for local
// project backups.
class FakeDriveSetup {
public:
    class SilentOpener : public UrlOpener {
    public:
        QList<QUrl> opened;
        bool openUrl(const QUrl& url) override {
            opened << url;
            return true;
        }
    };

    std::unique_ptr<FakeGoogle> google =
        std::make_unique<FakeGoogle>(QStringLiteral("client-1.apps"), QStringLiteral("secret-1"));
    std::shared_ptr<SilentOpener> opener = std::make_shared<SilentOpener>();
    QTemporaryDir backupDir;

    // Call after the client fixture has set up its stores.
    void setUp(FakeSecureStore& keychain) {
        auto& env = EnvConfig::globalEnvMap();
        env.insert(QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client-1.apps"));
        env.insert(QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("secret-1"));
        env.insert(QStringLiteral("GOOGLE_DRIVE_FOLDER"), QStringLiteral("Backups_Prueba"));
        env.insert(QStringLiteral("GOOGLE_OAUTH_AUTH_URL"), google->authUrl());
        env.insert(QStringLiteral("GOOGLE_OAUTH_TOKEN_URL"), google->tokenUrl());
        env.insert(QStringLiteral("GOOGLE_DRIVE_API_URL"), google->baseUrl());
        keychain.items.insert(QStringLiteral("google_drive_refresh_token"), google->issueRefreshToken());
        keychain.items.insert(QStringLiteral("google_drive_access_token"), google->issueAccessToken(3600));
        keychain.items.insert(QStringLiteral("google_drive_token_expiry"),
                              QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs));
        PluginRegistry::instance().registerPlugin<UrlOpener>(QStringLiteral("opener"), opener);
        qputenv("ORQUEL_BACKUP_DIR", backupDir.path().toUtf8());
        GoogleDriveBackupService::resetForTests();
        GoogleDriveBackupService::instance().setAuthTimeoutMsForTests(2000);
        ProjectBackupService::resetForTests();
    }
    static void tearDown() {
        GoogleDriveBackupService::resetForTests();
        ProjectBackupService::resetForTests();
        qunsetenv("ORQUEL_BACKUP_DIR");
    }

    // The files in Drive whose name holds `word` and that are not in the bin.
    QList<FakeGoogle::File> filesWith(const QString& word) const {
        QList<FakeGoogle::File> out;
        for (const FakeGoogle::File& f : google->files)
            if (f.name.contains(word) && !f.trashed) out << f;
        return out;
    }
    QString folderId() const {
        const auto folders = google->filesNamed(QStringLiteral("Backups_Prueba"));
        return folders.isEmpty() ? QString() : folders.first().id;
    }
};
