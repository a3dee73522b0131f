#pragma once

#include "Appcast.h"
#include "UpdaterApi.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;

// The update framework: reads the appcast feed, compares the newest release
// with the running version, and tells the user in its own windows. Checks run
// on a schedule and on request; one at a time (a request during a running
// check makes that check a user's one).
class AppcastUpdater : public QObject, public UpdaterApi {
    Q_OBJECT
public:
    explicit AppcastUpdater(QObject* parent = nullptr);
    ~AppcastUpdater() override;

    void setFeedUrl(const QUrl& url) override;
    void setUpdateCheckInterval(int seconds) override;
    void checkForUpdates(bool inBackground) override;

    QUrl feedUrl() const { return _feedUrl; }
    int updateCheckInterval() const { return _intervalSeconds; }
    bool isChecking() const { return _reply != nullptr; }

    // The running version; the application's version unless set.
    void setCurrentVersion(const QString& version) { _currentVersion = version; }
    QString currentVersion() const;
    // Longest wait for the feed, in milliseconds.
    void setRequestTimeout(int ms) { _timeoutMs = ms; }
    // How download addresses are opened (the program's checked opener); none
    // until set, and then nothing is opened.
    void setUrlOpener(std::function<bool(const QUrl&)> opener) override { _openUrl = std::move(opener); }

    // Object names of the framework's windows.
    static constexpr const char* kUpdateFoundDialogName = "orquelUpdateFoundDialog";
    static constexpr const char* kUpToDateDialogName = "orquelUpToDateDialog";
    static constexpr const char* kErrorDialogName = "orquelUpdateErrorDialog";

signals:
    void checkStarted(bool userInitiated);
    void updateFound(const QString& version, const QUrl& downloadUrl, bool userInitiated);
    void upToDate(bool userInitiated);
    void checkFailed(const QString& error, bool userInitiated);

private:
    void _onFinished();
    void _onRedirected(const QUrl& target);
    void _fail(const QString& error);
    void _showUpdate(const AppcastItem& item);
    void _showUpToDate();
    void _showError(const QString& error);

    QNetworkAccessManager _network;
    QTimer _schedule;
    QUrl _feedUrl;
    int _intervalSeconds = 0;
    QString _currentVersion;
    int _timeoutMs = 15000;
    std::function<bool(const QUrl&)> _openUrl;
    QPointer<QNetworkReply> _reply;
    bool _userInitiated = false;
};
