/*
 * Keeps user, catalog and project backups in one Google Drive folder, with OAuth authorisation
 * from the user. Backup, list, download and delete operations first await _ensureReady, which runs
 * initialize when there is no connection; that tries the saved tokens, falls back to the browser,
 * and ends with _connect looking up the folder. Concurrent callers share one run through _pending.
 * The connection lives in _authClient, _drive, _folderId and _initialized, which _disconnect
 * clears together. Operations copy _drive before they use it, so a disconnect during an await does
 * not destroy the client under them.
 */
#include "GoogleDriveBackupService.h"

#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "SecureStore.h"
#include "UrlOpener.h"
#include "google/DriveClient.h"
#include "google/GoogleOAuthClient.h"
#include "google/OAuthCallbackListener.h"
#include "services/api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

// One initialisation run, shared by the detached coroutine that performs it and the callers that
// wait for it. The shared_ptr each of them holds keeps it alive after _pending has been cleared.
struct GoogleDriveBackupService::Pending {
    QPromise<bool> promise;
    QFuture<bool> future;
    // Set before the promise finishes and read only after it; null means the run succeeded. The
    // bool result is true either way and says nothing about success.
    std::exception_ptr error;
};

namespace {

const char* const kFolderMime = "application/vnd.google-apps.folder";
// Fills the access token field when only the refresh token is usable. It is paired with a past
// expiry.
const char* const kDummyAccessToken = "expired-placeholder-token";

// The function-local static is created on first use, and gives instance() and resetForTests() the
// same slot.
std::unique_ptr<GoogleDriveBackupService>& holder() {
    static std::unique_ptr<GoogleDriveBackupService> p;
    return p;
}

QString key(const char* k) {
    return QString::fromLatin1(k);
}

// The text must be identical in the authorisation request, in the token exchange and in the Google
// Cloud Console registration, since Google compares them.
QString redirectUri(quint16 port) {
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(port)
        .arg(QLatin1String(GoogleDriveBackupService::kCallbackPath));
}

// Divides by 1024 × 1024, so 1572864 bytes gives "1.50".
QString mb(qint64 bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

// Random text of unreserved URL characters (PKCE verifier, state).
QString randomToken(int length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QString out;
    out.reserve(length);
    // system() draws from the operating system's generator instead of a seeded sequence, so that
    // the values cannot be predicted.
    auto* rng = QRandomGenerator::system();
    // sizeof counts the closing NUL, hence the minus one: 66 characters, indexes 0 to 65.
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

// The S256 form of PKCE: the browser carries only this hash, and the verifier itself is sent later
// with the code. The 32 hash bytes become 43 characters once the padding is dropped, as the
// standard requires.
QString pkceChallenge(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Offline access together with the forced consent screen makes Google issue a refresh token even
// to a user who has granted access before. Without one, _writeCredentials would store nothing and
// the next start would need the browser again.
QString authorizationUrl(const QString& clientId, const QString& redirect, const QString& state,
                         const QString& challenge) {
    const QList<QPair<QString, QString>> params{
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QString::fromLatin1(GoogleDriveBackupService::kDriveFileScope)},
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), QStringLiteral("consent")},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    return EnvConfig::googleAuthUrl() + u'?' + QString::fromLatin1(formEncode(params));
}

// Trades the one-time code for tokens. The redirect must equal the one in the authorisation URL,
// and the verifier must be the text whose hash was sent there, or Google refuses the exchange.
HttpRequest codeExchange(const QString& code, const QString& clientId, const QString& secret,
                         const QString& redirect, const QString& verifier) {
    HttpRequest req;
    req.method = "POST";
    req.url = QUrl(EnvConfig::googleTokenUrl());
    req.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    req.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    req.hasBody = true;
    req.body = formEncode({{QStringLiteral("code"), code},
                           {QStringLiteral("client_id"), clientId},
                           {QStringLiteral("client_secret"), secret},
                           {QStringLiteral("redirect_uri"), redirect},
                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("code_verifier"), verifier}});
    return req;
}

// Used for error messages: an answer that is plain text is shown as it came, and anything else as
// JSON text.
QString bodyText(const ApiResponse& r) {
    return r.data.isString() ? r.data.stringRef() : QString::fromUtf8(json::serialize(r.data));
}

GoogleClientIdentity identity() {
    return {EnvConfig::googleClientId(), EnvConfig::googleClientSecret(), QUrl(EnvConfig::googleTokenUrl())};
}

QStringList scopes() {
    return {QString::fromLatin1(GoogleDriveBackupService::kDriveFileScope)};
}

// Drive expects `parents` as an array even for a single folder.
json::Object fileMetadata(const QString& name, const QString& folderId, const QString& mime) {
    json::Array parents;
    parents.emplace_back(folderId);
    json::Object meta;
    meta.append(QStringLiteral("name"), name);
    meta.append(QStringLiteral("parents"), json::Value(std::move(parents)));
    meta.append(QStringLiteral("mimeType"), mime);
    return meta;
}

// Names no parent, so Drive creates the folder at the top level of the user's My Drive.
json::Object folderMetadata(const QString& name) {
    json::Object meta;
    meta.append(QStringLiteral("name"), name);
    meta.append(QStringLiteral("mimeType"), QString::fromLatin1(kFolderMime));
    return meta;
}

// Drive sends sizes as decimal text, since JSON numbers may lose precision for 64-bit values.
// "2048" gives 2048; missing, empty or unreadable text gives 0, so 0 can also mean an unknown
// size.
qint64 parseSize(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return 0;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    return ok ? n : 0;
}

void logManualOpen(const QString& address) {
    Log::line(QStringLiteral("📋 Por favor, abre manualmente esta URL:"));
    Log::line(QStringLiteral("   ") + address);
}

// A browser that does not open is not an error for the flow: the address goes to the log and the
// listener keeps waiting, so the user can still finish by opening it by hand.
void openInBrowser(UrlOpener* opener, const QString& address) {
    try {
        if (!opener || !opener->openUrl(QUrl(address, QUrl::StrictMode))) {
            Log::line(QStringLiteral("⚠️  No se pudo abrir el navegador automáticamente."));
            logManualOpen(address);
        }
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️  Error al abrir navegador: %1").arg(errorText(e)));
        logManualOpen(address);
    }
}

// Closing the listener ends the wait in _authenticateWithLocalServer, which reports a closed
// outcome as an authorisation that was not received.
void closeOnTimeout(OAuthCallbackListener* listener) {
    Log::line(QStringLiteral("⏱️ Tiempo de autorización de Google Drive agotado"));
    listener->close();
}

// Opens the file at `path` positioned at `offset`, for streaming it out.
QIODevice* openFileAt(const QString& path, qint64 offset) {
    // The unique_ptr deletes the file if opening or seeking fails; on success release() passes
    // ownership to whoever called.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(offset))
        throw AppError(QStringLiteral("No se pudo leer %1: %2").arg(path, file->errorString()));
    return file.release();
}

// The counterpart of openFileAt for content in memory. QBuffer keeps its own implicitly shared
// QByteArray, so the data outlives the argument, and the caller owns the device.
QIODevice* openBytesAt(const QByteArray& bytes, qint64 offset) {
    auto* buffer = new QBuffer();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    buffer->seek(offset);
    return buffer;
}

QString localStamp() {
    return DateTime::now().toIso8601();
}

} // namespace

GoogleDriveBackupService& GoogleDriveBackupService::instance() {
    auto& p = holder();
    if (!p) p.reset(new GoogleDriveBackupService());
    return *p;
}

void GoogleDriveBackupService::resetForTests() {
    holder().reset();
}

// The collaborators are looked up once, here, so plugins registered later are not noticed by an
// existing instance. Any of them may be null, and the code below tests for that before using them.
GoogleDriveBackupService::GoogleDriveBackupService()
    : _secureStore(PluginRegistry::instance().get<SecureStore>())
    , _prefs(PluginRegistry::instance().get<PreferencesStore>())
    , _urlOpener(PluginRegistry::instance().get<UrlOpener>()) {}

// Needed because the client's renewal callback captures `this`; _disconnect removes it before the
// members go away.
GoogleDriveBackupService::~GoogleDriveBackupService() {
    _disconnect();
}

// Stricter than hasDriveClient: _connect creates _drive before the folder lookup, while
// _initialized is set only once that lookup has produced an id.
bool GoogleDriveBackupService::isReady() const {
    return _initialized && _drive;
}

bool GoogleDriveBackupService::hasDriveClient() const {
    return bool(_drive);
}

// ---------------------------------------------------------------- authorisation

QCoro::Task<void> GoogleDriveBackupService::initialize(std::function<void(const QString&)> onAuthUrl) {
    // Nothing more happens until _disconnect clears the flag, and onAuthUrl is not called in this
    // case.
    if (_initialized) co_return;
    std::shared_ptr<Pending> pending = _pending;
    if (!pending) {
        // The first caller starts the run; callers meanwhile wait for the same one.
        pending = std::make_shared<Pending>();
        pending->promise.start();
        pending->future = pending->promise.future();
        _pending = pending;
        // Detached, so the run does not belong to the first caller's task. Only this caller's
        // onAuthUrl is used; those who join later wait without theirs being called.
        startDetached(_runInitialize(this, pending, std::move(onAuthUrl)),
                      QStringLiteral("inicialización de Google Drive"));
    }
    QFuture<bool> done = pending->future;
    co_await done;
    // Every waiter gets the same exception, because it is kept beside the promise instead of being
    // consumed by one of them.
    if (pending->error) std::rethrow_exception(pending->error);
}

QCoro::Task<void> GoogleDriveBackupService::_runInitialize(GoogleDriveBackupService* self,
                                                           std::shared_ptr<Pending> pending,
                                                           std::function<void(const QString&)> onAuthUrl) {
    try {
        co_await self->_initializeOnce(std::move(onAuthUrl));
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Cleared before the promise finishes: a waiter that resumes and calls initialize() again must
    // start a new run, not join this finished one. The comparison leaves a different run in place.
    if (self->_pending == pending) self->_pending.reset();
    pending->promise.addResult(true);
    pending->promise.finish();
}

// Tries the saved credentials first and the browser second, and gives up on either path by
// throwing. Success means that _folderId is known and _initialized is true; failure leaves the
// service disconnected.
QCoro::Task<void> GoogleDriveBackupService::_initializeOnce(std::function<void(const QString&)> onAuthUrl) {
    try {
        const QString clientId = EnvConfig::googleClientId();
        const QString secret = EnvConfig::googleClientSecret();
        const QString folder = EnvConfig::googleDriveFolder();
        if (clientId.isEmpty() || secret.isEmpty()) throw AppError(notConfiguredMessage());

        // A client here only shows that a refresh token was stored. Whether Google still accepts
        // it turns out in _connect, whose folder lookup is the first request.
        std::shared_ptr<GoogleOAuthClient> client = co_await _loadSavedCredentials();
        if (client) {
            // The exception is carried out of the handler because C++ forbids co_await inside a
            // catch block, and the recovery below has to await _clearSavedCredentials.
            std::exception_ptr failure;
            try {
                // Copies are moved into the call, since `client` is tested again below and
                // `folder` is needed for a second attempt and for the log.
                auto saved = client;
                auto name = folder;
                co_await _connect(std::move(saved), std::move(name));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                Log::line(QStringLiteral("✅ Token de Google Drive restaurado desde almacenamiento seguro"));
            } else if (isAuthError(failure)) {
                QString text;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    text = errorText(e);
                }
                Log::line(
                    QStringLiteral("🔑 La autorización guardada de Google Drive ya no es válida (%1). Se "
                                   "pedirá de nuevo en el navegador.")
                        .arg(text));
                // The failed _connect has already set _authClient and _drive, so they are dropped
                // before the stored tokens are removed. Resetting `client` then leads into the
                // browser branch below.
                _disconnect();
                co_await _clearSavedCredentials();
                client.reset();
            } else {
                // Any other failure, such as a lost network, says nothing against the tokens. They
                // stay stored for the next attempt and no browser is opened.
                std::rethrow_exception(failure);
            }
        }
        if (!client) {
            Log::line(QStringLiteral("🔑 No hay token válido, iniciando autenticación OAuth..."));
            client = co_await _authenticateWithLocalServer(std::move(onAuthUrl));
            // Null covers every failure reported inside _authenticateWithLocalServer, which has
            // already logged the details.
            if (!client) throw GoogleDriveAuthorizationFailed();
            auto fresh = client;
            auto name = folder;
            co_await _connect(std::move(fresh), std::move(name));
        }
        _initialized = true;
        Log::line(QStringLiteral("✅ Google Drive Backup Service inicializado correctamente"));
        Log::line(QStringLiteral("📁 Carpeta de backups: %1 (ID: %2)").arg(folder, _folderId));
    } catch (const std::exception& e) {
        // Undoes a _connect that stopped halfway, so that isReady and hasDriveClient both answer
        // false and the next operation initialises again.
        _disconnect();
        Log::line(QStringLiteral("❌ Error inicializando Google Drive Backup Service: %1").arg(errorText(e)));
        Log::line(QStringLiteral("💡 Asegúrate de:"));
        Log::line(QStringLiteral("   1. Tener GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET configurados en .env"));
        Log::line(
            QStringLiteral("   2. Haber registrado %1 como URI de redirección autorizada en Google Cloud "
                           "Console")
                .arg(redirectUri(kCallbackPort)));
        Log::line(QStringLiteral("   3. Haber habilitado la API de Google Drive en Google Cloud Console"));
        throw;
    }
}

// Returns a client built from stored tokens, or null when there is no refresh token or loading
// fails; null sends the caller to the browser. The secure store is asked first and the preferences
// only if it yields no refresh token.
QCoro::Task<std::shared_ptr<GoogleOAuthClient>> GoogleDriveBackupService::_loadSavedCredentials() {
    try {
        std::optional<QString> refresh, access, expiry;
        if (_secureStore) {
            const SecureStoreResult r1 = co_await _secureStore->read(key(kRefreshTokenKey));
            const SecureStoreResult r2 = co_await _secureStore->read(key(kAccessTokenKey));
            const SecureStoreResult r3 = co_await _secureStore->read(key(kTokenExpiryKey));
            // A failed read is only logged. What the other reads returned is kept, and an absent
            // refresh token leads on to the preferences.
            if (!r1.ok || !r2.ok || !r3.ok)
                Log::line(QStringLiteral("⚠️ Almacenamiento seguro no disponible (%1); se probará %2")
                              .arg(!r1.ok   ? r1.error
                                   : !r2.ok ? r2.error
                                            : r3.error,
                                   _prefs ? _prefs->storeName() : QStringLiteral("UserDefaults")));
            refresh = r1.value;
            access = r2.value;
            expiry = r3.value;
        } else {
            Log::line(
                QStringLiteral("⚠️ Almacenamiento seguro no disponible; se probarán las preferencias"));
        }

        bool fromPreferences = false;
        // The refresh token alone decides. When it is missing, all three values are replaced from
        // the preferences, so that an access token from one place is not combined with a refresh
        // token from the other.
        if ((!refresh || refresh->isEmpty()) && _prefs) {
            try {
                refresh = _prefs->getString(key(kRefreshTokenKey));
                access = _prefs->getString(key(kAccessTokenKey));
                expiry = _prefs->getString(key(kTokenExpiryKey));
                if (refresh && !refresh->isEmpty()) {
                    fromPreferences = true;
                    Log::line(QStringLiteral("🔑 Refresh token de Google Drive encontrado en %1")
                                  .arg(_prefs->storeName()));
                }
            } catch (const std::exception& e) {
                Log::line(
                    QStringLiteral("⚠️ Error leyendo %1: %2").arg(_prefs->storeName(), errorText(e)));
                // One getString may have succeeded before another threw; dropping all three avoids
                // working with a partial set.
                refresh.reset();
                access.reset();
                expiry.reset();
            }
        }
        if (!refresh || refresh->isEmpty()) co_return std::shared_ptr<GoogleOAuthClient>();

        std::optional<DateTime> expiryTime;
        if (expiry && !expiry->isEmpty()) {
            // Text that is not a date leaves expiryTime empty, which the test below treats like an
            // expired token: the stored access token is ignored and the refresh token is still
            // used.
            expiryTime = DateTime::parse(*expiry);
            if (expiryTime)
                expiryTime = expiryTime->toUtc();
            else
                Log::line(
                    QStringLiteral("⚠️ Error parseando fecha de expiración: %1 no es una fecha ISO-8601")
                        .arg(*expiry));
        }

        GoogleCredentials credentials;
        credentials.refreshToken = refresh;
        credentials.scopes = scopes();
        // The stored access token is reused only while its expiry is known and still ahead. With
        // an expiry of 10:00 UTC it is taken at 09:59 and discarded at 10:05.
        if (access && !access->isEmpty() && expiryTime && expiryTime->isAfter(DateTime::nowUtc())) {
            credentials.accessToken = *access;
            credentials.expiry = *expiryTime;
        } else {
            // Expired an instant ago, so that the first request renews it.
            credentials.accessToken = QString::fromLatin1(kDummyAccessToken);
            // 24 × 3600 × 1000 × 1000 is 86,400,000,000 microseconds, so the expiry lies one whole
            // day back. The LL suffix keeps the product out of 32-bit arithmetic, which it would
            // overflow.
            credentials.expiry = DateTime::nowUtc().addMicroseconds(-24LL * 3600 * 1000 * 1000);
        }

        if (fromPreferences) {
            // Kept by an earlier installation in the plain preferences: move it
            // into the secure store and remove it from the preferences once it is there.
            auto copy = credentials;
            // False leaves the preferences untouched, so the refresh token still has a home and
            // the move is tried again at the next load.
            const bool moved = co_await _writeCredentials(std::move(copy));
            if (moved) {
                try {
                    // _prefs needs no test here, since fromPreferences becomes true only inside a
                    // branch that requires it.
                    _prefs->remove(key(kRefreshTokenKey));
                    _prefs->remove(key(kAccessTokenKey));
                    _prefs->remove(key(kTokenExpiryKey));
                } catch (const std::exception& e) {
                    Log::line(QStringLiteral("⚠️ No se pudo limpiar %1: %2")
                                  .arg(_prefs->storeName(), errorText(e)));
                }
            }
        }
        co_return std::make_shared<GoogleOAuthClient>(identity(), std::move(credentials));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Error cargando credenciales guardadas: %1").arg(errorText(e)));
    }
    // Reached only after an exception, which counts as having no saved credentials.
    co_return std::shared_ptr<GoogleOAuthClient>();
}

// Runs the whole browser flow: listen on the loopback port, send the user to Google, wait for the
// redirect, exchange the code and store the tokens. Standard exceptions are logged and turned into
// a null result, not thrown on.
QCoro::Task<std::shared_ptr<GoogleOAuthClient>>
GoogleDriveBackupService::_authenticateWithLocalServer(std::function<void(const QString&)> onAuthUrl) {
    std::shared_ptr<GoogleOAuthClient> result;
    // Fresh for each attempt. The state goes to Google and to the listener, so that the redirect
    // can be matched to this request; the verifier stays here until the code exchange.
    const QString state = randomToken(32);
    const QString verifier = randomToken(64);
    const QString redirect = redirectUri(_callbackPort);
    auto listener = std::make_unique<OAuthCallbackListener>(QString::fromLatin1(kCallbackPath), state);
    bool opened = false;
    try {
        QString socketError;
        // Listening starts before the address is given to anyone, because the redirect may come
        // back at once if the user is already signed in.
        if (!listener->listen(_callbackPort, &socketError))
            throw AppError(QStringLiteral("El puerto %1 está ocupado por otra aplicación y es necesario para "
                                          "autorizar Google Drive. Ciérrala y vuelve a intentarlo. (%2)")
                               .arg(_callbackPort)
                               .arg(socketError));
        opened = true;
        Log::line(QStringLiteral("🌐 Servidor OAuth escuchando en http://127.0.0.1:%1").arg(_callbackPort));

        const QString address =
            authorizationUrl(EnvConfig::googleClientId(), redirect, state, pkceChallenge(verifier));
        // Called before the browser is tried, so the caller can offer the address even if opening
        // fails.
        if (onAuthUrl) onAuthUrl(address);

        Log::line(QStringLiteral("🔗 Abriendo navegador para autenticación..."));
        openInBrowser(_urlOpener.get(), address);

        QTimer timer;
        timer.setSingleShot(true);
        OAuthCallbackListener* raw = listener.get();
        // The listener is the context object, so the connection ends with it and the lambda cannot
        // run on a deleted listener.
        QObject::connect(&timer, &QTimer::timeout, raw, [raw]() { closeOnTimeout(raw); });
        timer.start(_authTimeoutMs);
        QFuture<OAuthCallbackListener::Outcome> outcomeFuture = listener->outcome();
        // Suspends until the redirect arrives, Google reports an error or the listener is closed.
        // The timer lives in the coroutine frame and keeps running meanwhile.
        const OAuthCallbackListener::Outcome outcome = co_await outcomeFuture;
        timer.stop();
        if (outcome.kind == OAuthCallbackListener::Outcome::error)
            throw AppError(QStringLiteral("Error de autorización: %1").arg(outcome.value));
        if (outcome.kind == OAuthCallbackListener::Outcome::closed)
            throw AppError(QStringLiteral("No se recibió la autorización de Google (¿se cerró el navegador o "
                                          "pasaron más de 5 minutos?)"));

        HttpCore plain;
        // Only a pointer to this request is passed to send, so it must be a named local that lasts
        // until the await has finished.
        const HttpRequest exchange = codeExchange(outcome.value, EnvConfig::googleClientId(),
                                                  EnvConfig::googleClientSecret(), redirect, verifier);
        std::optional<ApiResponse> answer;
        std::optional<HttpClientError> refused;
        try {
            answer = co_await plain.send(&exchange);
        } catch (const HttpClientError& e) {
            // An error that carries a response is an answer from Google, and its body explains the
            // refusal, so it is kept for the message below. Without a response there is nothing to
            // quote and the error goes on as it is.
            if (!e.response) throw;
            refused = e;
        }
        if (refused || answer->status != 200)
            throw AppError(QStringLiteral("Error obteniendo token: ") +
                           bodyText(refused ? *refused->response : *answer));

        GoogleCredentials credentials = credentialsFromTokenAnswer(answer->data, scopes(), std::nullopt);
        result = std::make_shared<GoogleOAuthClient>(identity(), credentials);
        // `result` is set before saving, and a store that reports a failed write is only logged in
        // _writeCredentials. The client then works for this session, although the next start may
        // need the browser again.
        co_await _saveCredentials(std::move(credentials));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error en autenticación OAuth: %1").arg(errorText(e)));
        result.reset();
    }
    // Placed after the try block so that success and failure both free the port for a later
    // attempt. When listen() failed there is nothing to close.
    if (opened) {
        listener->close();
        Log::line(QStringLiteral("🔒 Servidor OAuth cerrado"));
    }
    co_return result;
}

// Returns true only when the three values were written without an error text;
// _loadSavedCredentials relies on that before it clears the preferences. Credentials without a
// refresh token are not written at all, because they could not be renewed later.
QCoro::Task<bool> GoogleDriveBackupService::_writeCredentials(GoogleCredentials credentials) {
    if (!credentials.refreshToken || credentials.refreshToken->isEmpty()) co_return false;
    QString failure;
    if (!_secureStore) {
        failure = QStringLiteral("almacenamiento seguro no disponible");
    } else {
        const SecureStoreResult r1 =
            co_await _secureStore->write(key(kRefreshTokenKey), *credentials.refreshToken);
        if (!r1.ok) failure = r1.error;
        // `failure` holds the first error text, and once it is non-empty the remaining writes are
        // skipped. The refresh token goes first because it alone is enough to restore access.
        if (failure.isEmpty()) {
            const SecureStoreResult r2 =
                co_await _secureStore->write(key(kAccessTokenKey), credentials.accessToken);
            if (!r2.ok) failure = r2.error;
        }
        if (failure.isEmpty()) {
            // Stored as UTC text, so a change of time zone between two runs does not shift the
            // expiry that _loadSavedCredentials parses.
            const SecureStoreResult r3 =
                co_await _secureStore->write(key(kTokenExpiryKey), credentials.expiry.toUtc().toIso8601());
            if (!r3.ok) failure = r3.error;
        }
    }
    if (!failure.isEmpty()) {
        Log::line(QStringLiteral("⚠️ Error guardando credenciales: %1").arg(failure));
        co_return false;
    }
    Log::line(QStringLiteral("💾 Credenciales de Google Drive guardadas en secure storage"));
    co_return true;
}

// Drops the bool of _writeCredentials for callers that go on regardless.
QCoro::Task<void> GoogleDriveBackupService::_saveCredentials(GoogleCredentials credentials) {
    co_await _writeCredentials(std::move(credentials));
}

// The client's callback is an ordinary function and cannot await, so the save runs detached. The
// credentials are copied into the coroutine, which lets the reference end with the callback.
void GoogleDriveBackupService::_saveRenewed(const GoogleCredentials& credentials) {
    startDetached(_saveCredentials(credentials), QStringLiteral("guardado de credenciales de Google Drive"));
}

// Clears both stores, because _loadSavedCredentials falls back to the preferences and would
// otherwise bring a refused token back. A removal that the secure store reports as failed is
// logged and the next key is still tried.
QCoro::Task<void> GoogleDriveBackupService::_clearSavedCredentials() {
    if (_secureStore) {
        for (const char* k : {kRefreshTokenKey, kAccessTokenKey, kTokenExpiryKey}) {
            const SecureStoreResult r = co_await _secureStore->remove(key(k));
            if (!r.ok) Log::line(QStringLiteral("⚠️ No se pudo limpiar secure storage: %1").arg(r.error));
        }
    }
    if (_prefs) {
        try {
            _prefs->remove(key(kRefreshTokenKey));
            _prefs->remove(key(kAccessTokenKey));
            _prefs->remove(key(kTokenExpiryKey));
        } catch (const std::exception& e) {
            Log::line(
                QStringLiteral("⚠️ No se pudo limpiar %1: %2").arg(_prefs->storeName(), errorText(e)));
        }
    }
}

// Makes `client` the current one and resolves the folder. If this throws, the members set so far
// stay as they are, so the caller has to run _disconnect, as _initializeOnce does on both of its
// failure paths.
QCoro::Task<void> GoogleDriveBackupService::_connect(std::shared_ptr<GoogleOAuthClient> client,
                                                     QString folderName) {
    if (_authClient && _authClient != client) _authClient->close();
    _authClient = client;
    _folderName = folderName;
    // Installed before the first request, since the folder lookup may already renew an expired
    // token and that renewal must be saved.
    client->setOnCredentialsChanged([this](const GoogleCredentials& renewed) { _saveRenewed(renewed); });
    _drive = std::make_shared<DriveClient>(client, QUrl(EnvConfig::googleDriveApiUrl()));
    const std::optional<QString> folderId = co_await _findOrCreateBackupFolder(folderName);
    if (!folderId || folderId->isEmpty())
        throw AppError(QStringLiteral("No se pudo localizar ni crear la carpeta \"%1\" en Google Drive")
                           .arg(folderName));
    // Assigned last, so a non-empty _folderId means that a lookup has succeeded; the operations
    // test it for that reason.
    _folderId = *folderId;
}

// Can be called at any point, also when nothing is connected. The callback is removed before
// close(), so the old client no longer reaches this object. Stored tokens are not touched; that is
// the task of _clearSavedCredentials.
void GoogleDriveBackupService::_disconnect() {
    if (_authClient) {
        _authClient->setOnCredentialsChanged({});
        _authClient->close();
    }
    _drive.reset();
    _authClient.reset();
    _folderId.clear();
    _initialized = false;
}

QCoro::Task<void> GoogleDriveBackupService::resetAuthorization() {
    // The live client goes first, so a renewal through its callback does not start writing tokens
    // back while they are being erased. The next operation finds no connection and asks for
    // authorisation.
    _disconnect();
    co_await _clearSavedCredentials();
    Log::line(QStringLiteral("🔄 Autorización de Google Drive borrada; se pedirá de nuevo"));
}

// Decides whether saved tokens are thrown away, so it is kept narrow. A Drive answer of 401
// counts; a 403 or a 500 does not, because permissions, quotas or an outage are not cured by
// signing in again.
bool GoogleDriveBackupService::isAuthError(const std::exception& error) {
    if (const auto* drive = dynamic_cast<const DriveRequestError*>(&error)) {
        if (drive->status() == 401) return true;
    }
    // Google's token endpoint refused the client or the grant (invalid_grant,
    // invalid_client, ...): the authorisation has to be asked for again.
    return dynamic_cast<const GoogleOAuthError*>(&error) != nullptr;
}

// Rethrowing is the only way to look inside an exception_ptr. Null and exceptions not derived from
// std::exception give false, so they never cost the user the saved tokens.
bool GoogleDriveBackupService::isAuthError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isAuthError(e);
    } catch (...) {
    }
    return false;
}

// ---------------------------------------------------------------- folder and documents

QCoro::Task<std::optional<QString>> GoogleDriveBackupService::_findOrCreateBackupFolder(QString folderName) {
    if (!_drive) co_return std::nullopt;
    std::shared_ptr<DriveClient> drive = _drive;
    try {
        // The two-argument arg() replaces both places in one pass, so a folder name that itself
        // contains "%2" is left alone. driveQueryLiteral supplies the quotes for the name, while
        // the MIME type is quoted in the pattern.
        QString q = QStringLiteral("name=%1 and mimeType='%2' and trashed=false")
                        .arg(driveQueryLiteral(folderName), QLatin1String(kFolderMime));
        QString order;
        const QList<DriveFile> found = co_await drive->list(std::move(q), std::move(order));
        // Drive allows several folders with the same name, so the first one with an id is taken.
        // The folder is created only when the list yields none.
        for (const DriveFile& f : found)
            if (f.id && !f.id->isEmpty()) co_return f.id;
        json::Object meta = folderMetadata(folderName);
        const DriveFile created = co_await drive->create(std::move(meta));
        co_return created.id;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Error buscando/creando carpeta: %1").arg(errorText(e)));
        throw;
    }
}

// Builds a self-describing document: local time stamp, format version, count and the list itself.
// The list has exactly `count` entries, because no user is skipped.
json::Object GoogleDriveBackupService::usersBackupDocument(const QList<User>& users) {
    json::Array list;
    list.reserve(size_t(users.size()));
    for (const User& u : users) {
        json::Object o = u.toJson();
        // Never in a backup, whatever a user record carries.
        o.remove(u"password");
        o.remove(u"passwordHash");
        list.emplace_back(std::move(o));
    }
    json::Object doc;
    doc.append(QStringLiteral("timestamp"), localStamp());
    doc.append(QStringLiteral("version"), QStringLiteral("1.0"));
    doc.append(QStringLiteral("count"), qint64(users.size()));
    doc.append(QStringLiteral("users"), json::Value(std::move(list)));
    return doc;
}

// Has the same envelope as the users document, but under the key "catalogs" and with each record
// unchanged. backupCatalogs calls it on a worker thread, so it must not touch members of the
// service.
json::Object GoogleDriveBackupService::catalogsBackupDocument(const QList<Catalog>& catalogs) {
    json::Array list;
    list.reserve(size_t(catalogs.size()));
    for (const Catalog& c : catalogs)
        list.emplace_back(c.toJson());
    json::Object doc;
    doc.append(QStringLiteral("timestamp"), localStamp());
    doc.append(QStringLiteral("version"), QStringLiteral("1.0"));
    doc.append(QStringLiteral("count"), qint64(catalogs.size()));
    doc.append(QStringLiteral("catalogs"), json::Value(std::move(list)));
    return doc;
}

// Colons are not allowed in Windows file names, so the time 10:20:30 becomes 10-20-30. The prefix
// has to agree with the word that the list methods search for.
QString GoogleDriveBackupService::backupFileName(const QString& prefix) {
    return prefix + u'_' + localStamp().replace(u':', u'-') + QStringLiteral(".json");
}

// ---------------------------------------------------------------- operations

QCoro::Task<void> GoogleDriveBackupService::_ensureReady() {
    if (!_initialized || !_drive) co_await initialize();
}

QCoro::Task<QString> GoogleDriveBackupService::_uploadJson(QByteArray body, QString fileName) {
    std::shared_ptr<DriveClient> drive = _drive;
    json::Object meta = fileMetadata(fileName, _folderId, QStringLiteral("application/json"));
    QString mime = QStringLiteral("application/json");
    const DriveFile file = co_await drive->uploadMultipart(std::move(meta), std::move(body), std::move(mime));
    // Falls back to the file name when Drive returns no id, so the result is usable for display
    // but is then not an id for downloadBackup or deleteBackup.
    co_return file.id && !file.id->isEmpty() ? *file.id : fileName;
}

QCoro::Task<QString> GoogleDriveBackupService::backupUsers() {
    co_await _ensureReady();
    if (!_drive || _folderId.isEmpty())
        throw AppError(QStringLiteral("Servicio no inicializado correctamente"));
    try {
        const QList<User> users = co_await MongoService::instance().getAllUsers();
        const json::Object doc = usersBackupDocument(users);
        // Serialised on the calling thread, unlike the catalogs.
        QByteArray body = json::serialize(json::Value(doc));
        const QString name = backupFileName(QStringLiteral("users_backup"));
        auto nameCopy = name;
        const QString id = co_await _uploadJson(std::move(body), std::move(nameCopy));
        Log::line(QStringLiteral("✅ Backup de usuarios creado en Google Drive: %1 (ID: %2)").arg(name, id));
        co_return id;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error creando backup de usuarios: %1").arg(errorText(e)));
        throw;
    }
}

QCoro::Task<QString> GoogleDriveBackupService::backupCatalogs() {
    co_await _ensureReady();
    if (!_drive || _folderId.isEmpty())
        throw AppError(QStringLiteral("Servicio no inicializado correctamente"));
    try {
        const QList<Catalog> catalogs = co_await MongoService::instance().getCatalogs(true, true);
        // A large document is written off the UI thread.
        QFuture<QByteArray> encoding = QtConcurrent::run(
            [catalogs]() { return json::serialize(json::Value(catalogsBackupDocument(catalogs))); });
        QByteArray body = co_await encoding;
        const QString name = backupFileName(QStringLiteral("catalogs_backup"));
        auto nameCopy = name;
        const QString id = co_await _uploadJson(std::move(body), std::move(nameCopy));
        Log::line(QStringLiteral("✅ Backup de catálogos creado en Google Drive: %1 (ID: %2)").arg(name, id));
        co_return id;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error creando backup de catálogos: %1").arg(errorText(e)));
        throw;
    }
}

// Shared by the path and the bytes variants, which differ only in `open`. That function must
// return a new device positioned at the requested offset each time it is called, and `size` is the
// length of the whole content, not of what remains.
QCoro::Task<QString> GoogleDriveBackupService::_uploadZip(std::function<QIODevice*(qint64)> open, qint64 size,
                                                          QString fileName) {
    Log::line(QStringLiteral("📤 Subiendo backup del proyecto a Google Drive: %1").arg(fileName));
    Log::line(QStringLiteral("   Tamaño: %1 MB").arg(mb(size)));
    std::shared_ptr<DriveClient> drive = _drive;
    json::Object meta = fileMetadata(fileName, _folderId, QStringLiteral("application/zip"));
    QString mime = QStringLiteral("application/zip");
    const DriveFile file =
        co_await drive->uploadResumable(std::move(meta), std::move(open), size, std::move(mime));
    const QString id = file.id && !file.id->isEmpty() ? *file.id : fileName;
    Log::line(QStringLiteral("✅ Backup del proyecto subido a Google Drive: %1 (ID: %2)").arg(fileName, id));
    co_return id;
}

QCoro::Task<QString> GoogleDriveBackupService::uploadProjectBackup(QString zipPath) {
    co_await _ensureReady();
    if (!_drive || _folderId.isEmpty())
        throw AppError(QStringLiteral("Servicio no inicializado correctamente"));
    try {
        const QFileInfo info(zipPath);
        // isFile() is false for a missing path and also for a directory.
        if (!info.isFile()) throw AppError(QStringLiteral("El archivo ZIP no existe: %1").arg(zipPath));
        // Made absolute because the file is opened later, possibly more than once, and a relative
        // path would follow any change of the working directory.
        const QString path = info.absoluteFilePath();
        // Each send opens the file again at the place to go on from; the
        // content streams from disk.
        std::function<QIODevice*(qint64)> open = [path](qint64 offset) { return openFileAt(path, offset); };
        QString name = info.fileName();
        // Awaited inside the try block; returning the task without awaiting it would let its
        // exceptions pass this handler.
        co_return co_await _uploadZip(std::move(open), info.size(), std::move(name));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error subiendo backup del proyecto: %1").arg(errorText(e)));
        throw;
    }
}

QCoro::Task<QString> GoogleDriveBackupService::uploadProjectBackupFromBytes(QByteArray bytes,
                                                                            QString fileName) {
    co_await _ensureReady();
    if (!_drive || _folderId.isEmpty())
        throw AppError(QStringLiteral("Servicio no inicializado correctamente"));
    try {
        const qint64 size = bytes.size();
        // The capture shares the array's data and keeps it alive for as long as the upload may ask
        // for another device.
        std::function<QIODevice*(qint64)> open = [bytes](qint64 offset) {
            return openBytesAt(bytes, offset);
        };
        co_return co_await _uploadZip(std::move(open), size, std::move(fileName));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error subiendo backup del proyecto: %1").arg(errorText(e)));
        throw;
    }
}

// Lists the files in the backup folder whose name matches `word` and whose type is `mimeType`,
// newest first by Drive's own ordering. `kindText` appears only in the log.
QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::_listBackups(QString word, QString mimeType,
                                                                      QString kindText) {
    co_await _ensureReady();
    // Without a connection the answer is an empty list, whereas the uploads and downloads throw in
    // the same state.
    if (!_drive || _folderId.isEmpty()) co_return QList<BackupInfo>();
    std::shared_ptr<DriveClient> drive = _drive;
    try {
        QString q =
            QStringLiteral("%1 in parents and name contains %2 and mimeType=%3 and trashed=false")
                .arg(driveQueryLiteral(_folderId), driveQueryLiteral(word), driveQueryLiteral(mimeType));
        QString order = QStringLiteral("createdTime desc");
        const QList<DriveFile> files = co_await drive->list(std::move(q), std::move(order));
        // Taken once, so that files without a readable creation time all show the same moment.
        const DateTime now = DateTime::now();
        QList<BackupInfo> out;
        out.reserve(files.size());
        for (const DriveFile& f : files) {
            BackupInfo info;
            if (f.name && !f.name->isEmpty()) info.name = *f.name;
            info.id = f.id;
            // An entry listed without a size costs one more request for that file. If that request
            // fails, its size becomes 0 and the rest of the list is still returned.
            if (f.size && !f.size->isEmpty()) {
                info.size = parseSize(f.size);
            } else if (f.id) {
                try {
                    QString id = *f.id;
                    QString fields = QStringLiteral("id,name,size");
                    const DriveFile meta = co_await drive->get(std::move(id), std::move(fields));
                    info.size = parseSize(meta.size);
                } catch (const std::exception& e) {
                    Log::line(QStringLiteral("⚠️ No se pudo obtener el tamaño del archivo %1: %2")
                                  .arg(info.name, errorText(e)));
                    info.size = 0;
                }
            }
            // Drive gives UTC; the screens show the local wall clock.
            const std::optional<DateTime> created =
                f.createdTime ? DateTime::parse(*f.createdTime) : std::optional<DateTime>();
            // Replacing an unreadable time with the current one does not move the entry, because
            // the order came from Drive.
            info.createdTime = created ? created->toLocal() : now;
            out << info;
        }
        co_return out;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error listando backups de %1: %2").arg(kindText, errorText(e)));
        throw;
    }
}

QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listUserBackups() {
    co_return co_await _listBackups(QStringLiteral("users_backup"), QStringLiteral("application/json"),
                                    QStringLiteral("usuarios"));
}

QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listCatalogBackups() {
    co_return co_await _listBackups(QStringLiteral("catalogs_backup"), QStringLiteral("application/json"),
                                    QStringLiteral("catálogos"));
}

// Project archives keep the name their uploader gave them, since _uploadZip adds no prefix. Only
// those whose name matches "project_backup" appear here.
QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listProjectBackups() {
    co_return co_await _listBackups(QStringLiteral("project_backup"), QStringLiteral("application/zip"),
                                    QStringLiteral("proyectos"));
}

QCoro::Task<json::Object> GoogleDriveBackupService::downloadBackup(QString fileId) {
    co_await _ensureReady();
    // The folder id is not tested, because Drive addresses a file by its own id.
    if (!_drive) throw AppError(QStringLiteral("Servicio no inicializado"));
    std::shared_ptr<DriveClient> drive = _drive;
    try {
        QString id = fileId;
        const QByteArray bytes = co_await drive->download(std::move(id));
        // A large document is read off the UI thread.
        QFuture<json::Value> parsing = QtConcurrent::run([bytes]() { return json::parse(bytes); });
        const json::Value doc = co_await parsing;
        // A backup made here has an object at the top level. Valid JSON of another kind, such as
        // an array, is refused with its type name before toObject() is reached.
        if (!doc.isObject())
            throw AppError(QStringLiteral("El backup no es un objeto JSON (es %1)").arg(doc.typeName()));
        co_return doc.toObject();
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error descargando backup: %1").arg(errorText(e)));
        throw;
    }
}

// Returns the archive as it came, held wholly in memory and with no check that it is a ZIP.
QCoro::Task<QByteArray> GoogleDriveBackupService::downloadProjectBackup(QString fileId) {
    co_await _ensureReady();
    if (!_drive) throw AppError(QStringLiteral("Servicio no inicializado"));
    std::shared_ptr<DriveClient> drive = _drive;
    try {
        QString id = fileId;
        const QByteArray bytes = co_await drive->download(std::move(id));
        Log::line(QStringLiteral("✅ Backup de proyecto descargado: %1 bytes (%2 MB)")
                      .arg(bytes.size())
                      .arg(mb(bytes.size())));
        co_return bytes;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error descargando backup de proyecto: %1").arg(errorText(e)));
        throw;
    }
}

QCoro::Task<void> GoogleDriveBackupService::deleteBackup(QString fileId) {
    co_await _ensureReady();
    if (!_drive) throw AppError(QStringLiteral("Servicio no inicializado"));
    std::shared_ptr<DriveClient> drive = _drive;
    try {
        // A copy is moved into the call because `fileId` is still needed for the log line
        // afterwards.
        QString id = fileId;
        co_await drive->remove(std::move(id));
        Log::line(QStringLiteral("✅ Backup eliminado de Google Drive: %1").arg(fileId));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error eliminando backup: %1").arg(errorText(e)));
        throw;
    }
}
