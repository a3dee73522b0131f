/*
 * Runs update checks: it downloads the feed, has it parsed, compares the newest release with the
 * running version and reports the outcome through the log, a signal and, where due, a window.
 * checkForUpdates starts the download and returns; the reply's signals then lead to _onRedirected
 * and _onFinished. _reply marks a running check, and _userInitiated decides whether a failure or a
 * lack of news gets a window. The feed address has to be set before a check, or the check fails at
 * once.
 */
#include "AppcastUpdater.h"

#include "UpdateDialogs.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <limits>

namespace {
// Without noquote, QDebug would put the text in quotes and escape its special characters.
void logLine(const QString& text) {
    qInfo().noquote() << text;
}
} // namespace

AppcastUpdater::AppcastUpdater(QObject* parent)
    : QObject(parent) {
    _schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&_schedule, &QTimer::timeout, this, [this] { checkForUpdates(true); });
}

AppcastUpdater::~AppcastUpdater() {
    // A check still running ends quietly with the updater.
    if (_reply) {
        // abort() emits finished at once, so the connections are cut first; otherwise _onFinished
        // would run, with its windows and signals, on an object being destroyed.
        _reply->disconnect(this);
        _reply->abort();
    }
}

// The address is stored unchecked, as checkForUpdates tests it at each start. A check already
// running keeps the address it began with.
void AppcastUpdater::setFeedUrl(const QUrl& url) {
    _feedUrl = url;
}

void AppcastUpdater::setUpdateCheckInterval(int seconds) {
    // A negative interval counts as 0 and stops the schedule.
    _intervalSeconds = std::max(seconds, 0);
    if (_intervalSeconds == 0) {
        _schedule.stop();
        return;
    }
    // QTimer takes an int of milliseconds, so the product is made in 64 bits and capped: 3,000,000
    // seconds would be 3,000,000,000 ms and is cut to 2,147,483,647, almost 25 days.
    const qint64 ms = std::min<qint64>(qint64(_intervalSeconds) * 1000, std::numeric_limits<int>::max());
    _schedule.start(int(ms));
}

QString AppcastUpdater::currentVersion() const {
    return _currentVersion.isEmpty() ? QCoreApplication::applicationVersion() : _currentVersion;
}

void AppcastUpdater::checkForUpdates(bool inBackground) {
    if (_reply) {
        // One check at a time; the running one now answers the user too.
        if (!inBackground) _userInitiated = true;
        return;
    }
    // Set before anything can fail, because _fail reads it. checkStarted is emitted before the
    // address is tested, so even a check refused at once is announced first.
    _userInitiated = !inBackground;
    emit checkStarted(_userInitiated);
    if (!_feedUrl.isValid() || _feedUrl.isEmpty()) {
        _fail(QStringLiteral("no hay dirección del feed de actualizaciones"));
        return;
    }
    // The message reaches the log and the checkFailed signal, so user name, password and query are
    // left out of the address.
    if (!isAllowedFeedUrl(_feedUrl)) {
        _fail(QStringLiteral("el feed de actualizaciones debe leerse por https: %1")
                  .arg(_feedUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return;
    }
    QNetworkRequest request(_feedUrl);
    request.setTransferTimeout(_timeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("OrquelUpdater/1.0"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A redirect is followed only to where a feed may be read from.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    _reply = _network.get(request);
    connect(_reply.data(), &QNetworkReply::redirected, this, &AppcastUpdater::_onRedirected);
    // The transfer timeout bounds silence; this bounds the whole download.
    QTimer::singleShot(_timeoutMs * 2, _reply.data(), [reply = _reply] {
        if (reply && reply->isRunning()) reply->abort();
    });
    // A feed is a few kilobytes; anything far larger is not one.
    connect(_reply.data(), &QNetworkReply::downloadProgress, this, [reply = _reply](qint64 received, qint64) {
        if (reply && received > kMaxAppcastBytes) {
            // The mark must be set before abort(), which runs _onFinished before it returns; set
            // later, the failure would be reported as a timeout.
            reply->setProperty("orquelTooLarge", true);
            reply->abort();
        }
    });
    connect(_reply.data(), &QNetworkReply::finished, this, &AppcastUpdater::_onFinished);
}

void AppcastUpdater::_onRedirected(const QUrl& target) {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    if (isAllowedFeedUrl(target)) {
        // Under the user-verified policy the reply waits for this signal before it follows the
        // redirect.
        emit reply->redirectAllowed();
        return;
    }
    reply->setProperty("orquelRefusedRedirect",
                       target.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    reply->abort();
}

void AppcastUpdater::_onFinished() {
    QNetworkReply* reply = _reply.data();
    // Cleared before any outcome is reported, so isChecking() is already false and a slot
    // connected to the result signals can start a new check.
    _reply.clear();
    if (!reply) return;
    // This runs inside a signal of the reply, so the reply may only be deleted once control is
    // back in the event loop.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both marks are read before error(): an aborted reply also carries OperationCanceledError,
    // which is taken below to mean that the server was too slow.
    if (reply->property("orquelTooLarge").toBool()) {
        _fail(feedTooLarge());
        return;
    }
    if (const QString refused = reply->property("orquelRefusedRedirect").toString(); !refused.isEmpty()) {
        _fail(QStringLiteral("el feed de actualizaciones redirige a una dirección que no es https: %1")
                  .arg(refused));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        _fail(reply->error() == QNetworkReply::OperationCanceledError
                  ? QStringLiteral("el servidor de actualizaciones no respondió a tiempo")
                  : reply->errorString());
        return;
    }
    // A reply without a status attribute reads as 0 and goes on to the parser; any other status
    // than 200, such as 204, is a failure.
    if (status != 0 && status != 200) {
        _fail(QStringLiteral("el servidor de actualizaciones respondió %1").arg(status));
        return;
    }
    QList<AppcastItem> items;
    try {
        items = parseAppcast(reply->readAll());
    } catch (const std::exception& e) {
        // parseAppcast builds its messages as UTF-8, so they are decoded the same way.
        _fail(QString::fromUtf8(e.what()));
        return;
    }
    const std::optional<AppcastItem> newest = newestItem(items);
    const QString current = currentVersion();
    // Only a strictly higher version counts: "1.3.0" is no update for "1.3". A feed without usable
    // items also ends as up to date.
    if (newest && compareVersions(newest->version, current) > 0) {
        logLine(QStringLiteral("🔄 Actualización disponible: %1 (instalada: %2)")
                    .arg(newest->displayVersion, current));
        // Shown for background checks too, unlike the other two windows.
        _showUpdate(*newest);
        emit updateFound(newest->version, newest->downloadUrl, _userInitiated);
        return;
    }
    logLine(QStringLiteral("✅ Sin actualizaciones: la versión %1 es la más reciente").arg(current));
    if (_userInitiated) _showUpToDate();
    emit upToDate(_userInitiated);
}

// The common end of every failed check: the log and the signal always get the error, the window
// appears only for a user's check. Callers return right after it.
void AppcastUpdater::_fail(const QString& error) {
    logLine(QStringLiteral("⚠️ No se pudo buscar actualizaciones: %1").arg(error));
    if (_userInitiated) _showError(error);
    emit checkFailed(error, _userInitiated);
}

void AppcastUpdater::_showUpdate(const AppcastItem& item) {
    // The dialog gets its own copy of the opener, so a later setUrlOpener does not affect a window
    // already open.
    auto* dialog = new UpdateFoundDialog(item, currentVersion(), _openUrl);
    dialog->setObjectName(QString::fromLatin1(kUpdateFoundDialogName));
    dialog->show();
}

void AppcastUpdater::_showUpToDate() {
    QWidget* box = makeUpToDateBox(currentVersion());
    box->setObjectName(QString::fromLatin1(kUpToDateDialogName));
    box->show();
}

void AppcastUpdater::_showError(const QString& error) {
    QWidget* box = makeCheckFailedBox(error);
    box->setObjectName(QString::fromLatin1(kErrorDialogName));
    box->show();
}

// C linkage keeps the exported name unmangled, so that it can be looked up by the text in
// kOrquelUpdaterInstanceSymbol. The caller does not own the returned object.
extern "C" Q_DECL_EXPORT UpdaterApi* orquel_updater_instance() {
    // Lives as long as the application object.
    static QPointer<AppcastUpdater> updater;
    // The application object owns the updater and deletes it as its child; the QPointer then turns
    // null, and a later call creates a new one instead of returning a dangling pointer.
    if (!updater) updater = new AppcastUpdater(QCoreApplication::instance());
    return updater.data();
}
