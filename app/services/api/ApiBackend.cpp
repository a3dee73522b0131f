/*
 * Turns typed calls into REST requests through the shared ApiClient and checks the shape of each
 * JSON answer before building users, catalogs or messages from it. Login, registration, token
 * refresh and password change share one path that saves the tokens, sets the current user id and
 * writes the user's record to the keychain; clearing the session undoes all of that. At start, the
 * session is restored from the access token, then the refresh token, then, without a network, the
 * kept record. Failures travel as exceptions, while an empty optional means an expected "nothing".
 * The facade at the end holds no state.
 */
#include "ApiBackend.h"

#include <QUrl>

#include "models/JsonRead.h"
#include "services/KeychainService.h"
#include "utils/Attempt.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

namespace {

// The owning pointer lives in a function static, apart from the class, so that it is built on
// first use and resetForTests() can destroy the backend and let instance() build a new one.
std::unique_ptr<ApiBackend>& holder() {
    static std::unique_ptr<ApiBackend> p;
    return p;
}

ApiClient& client() {
    return ApiClient::instance();
}

// For requests that must work without a signed-in user: login, registration, token refresh,
// password reset, the health check and the contact form.
RequestOptions skipAuth() {
    RequestOptions o;
    o.skipAuth = true;
    return o;
}

// Gives a reference into `v`, so the value must outlive it; callers that return the object copy
// it. `what` only names the failing answer in the message. A null value is not an object and
// throws too.
const json::Object& requireObject(const json::Value& v, const char* what) {
    if (!v.isObject())
        throw AppError(QStringLiteral("Respuesta inesperada de la API (%1)").arg(QLatin1String(what)));
    return v.toObject();
}

const json::Array& requireArray(const json::Value& v, const char* what) {
    if (!v.isArray())
        throw AppError(QStringLiteral("Respuesta inesperada de la API (%1)").arg(QLatin1String(what)));
    return v.toArray();
}

QString roleName(bool admin) {
    return admin ? QStringLiteral("Admin") : QStringLiteral("User");
}

// Upper and lower case are equal here ("Admin" and "ADMIN" both count); null and every other text
// mean an ordinary user.
bool wantsAdmin(const json::Value& v) {
    return !v.isNull() && v.textForm().toLower() == QLatin1String("admin");
}

// Maps a failed password change or account deletion to a ready-to-show text.
[[noreturn]] void rethrowPasswordFailure(std::exception_ptr error) {
    // Raises the stored exception again so that it can be sorted by type. Anything but an
    // HttpClientError passes straight through to the caller.
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError& e) {
        // A 400 shows the server's own text when the body has a non-null "message"; without one it
        // falls through to the plain rethrow below.
        if (e.response && e.response->status == 400 && e.response->data.isObject()) {
            const json::Value* m = e.response->data.toObject().find(u"message");
            if (m && !m->isNull()) throw ChangePasswordException(m->textForm());
        }
        if (e.response && e.response->status == 429)
            throw ChangePasswordException(
                QStringLiteral("Demasiados intentos. Espera un minuto y vuelve a probar."));
        throw;
    }
}

// `base` is the user's path, "/api/user/" plus the id. It is taken by value because a coroutine
// can outlive its caller's arguments.
QCoro::Task<ApiResponse> putRole(QString base, bool admin) {
    json::Object body;
    body.append(QStringLiteral("newRole"), roleName(admin));
    co_return co_await client().put(base + QStringLiteral("/role"), json::Value(body));
}

// The members that creating and replacing a catalog have in common; putCatalog appends the rest.
// Padding the description here keeps both requests alike.
json::Object catalogBody(const QString& name, const QString& description, const QStringList& headers) {
    json::Object body;
    body.append(QStringLiteral("name"), name);
    body.append(QStringLiteral("description"), ApiBackend::padDescription(description));
    json::Array h;
    for (const QString& s : headers)
        h.emplace_back(s);
    body.append(QStringLiteral("headers"), std::move(h));
    return body;
}

} // namespace

ApiBackend& ApiBackend::instance() {
    auto& p = holder();
    if (!p) p.reset(new ApiBackend());
    return *p;
}

// References obtained from instance() earlier dangle after this, and a call still suspended would
// resume on a destroyed object, so no request may be under way.
void ApiBackend::resetForTests() {
    holder().reset();
}

// "Silla" (5 characters) gets a blank, making 6, then four dots: "Silla ....". With 9 characters
// only the blank is added, and an empty text becomes a blank and nine dots.
QString ApiBackend::padDescription(const QString& description) {
    if (description.size() >= 10) return description;
    QString out = description + u' ';
    while (out.size() < 10)
        out += u'.';
    return out;
}

// Copies the API's camelCase members to the capitalised names before User::fromJson reads the map.
// A "Role" already present is kept, whereas the other three are inserted whenever their camelCase
// member exists. Records read back from the keychain skip this step, since they were written by
// User::toJson.
User ApiBackend::_userFromApiMap(const json::Object& map) {
    json::Object copy = map;
    if (copy.contains(u"role") && !copy.contains(u"Role"))
        copy.insert(QStringLiteral("Role"), map.value(u"role"));
    if (copy.contains(u"profileImageUrl"))
        copy.insert(QStringLiteral("ProfileImageUrl"), map.value(u"profileImageUrl"));
    if (copy.contains(u"isActive")) copy.insert(QStringLiteral("IsActive"), map.value(u"isActive"));
    if (copy.contains(u"username")) copy.insert(QStringLiteral("Username"), map.value(u"username"));
    return User::fromJson(copy);
}

// Without a non-empty access token it returns nullopt and leaves the stored session as it was.
// `answer` is taken by value because `obj` refers into it across the suspensions below.
QCoro::Task<std::optional<User>> ApiBackend::_persistAuthResponse(json::Value answer) {
    const json::Object& obj = requireObject(answer, "autenticación");
    const json::Value* accessV = obj.find(u"accessToken");
    const QString access = accessV && !accessV->isNull() ? accessV->textForm() : QString();
    if (access.isEmpty()) co_return std::nullopt;
    const json::Value* refreshV = obj.find(u"refreshToken");
    // A missing refresh token is saved as an empty text, which restoreSession() treats as having
    // none.
    const QString refresh = refreshV && !refreshV->isNull() ? refreshV->textForm() : QString();
    co_await TokenStorage::instance().saveTokens(access, refresh);

    const json::Value* userV = obj.find(u"user");
    // Accepts both shapes: the user under "user", or its fields beside the tokens. A "user" that
    // is present but not an object, null included, throws.
    const json::Object& userObj = userV ? requireObject(*userV, "usuario") : obj;
    const User user = _userFromApiMap(userObj);
    _currentUserId = user.id;
    _offlineSession = false;
    co_await _rememberUser(user);
    KeychainService& keychain = KeychainService::instance();
    co_await keychain.saveEmail(user.email);
    co_await keychain.saveUserId(user.id);
    co_await keychain.saveToken(user.email);
    co_return user;
}

// Only an answered 401 means wrong credentials and gives nullopt; other failures, such as a lost
// connection, throw. A successful answer without an access token also gives nullopt, so callers
// cannot tell these two cases apart.
QCoro::Task<std::optional<User>> ApiBackend::login(QString emailOrUsername, QString password) {
    json::Object body;
    body.append(QStringLiteral("emailOrUsername"), emailOrUsername);
    body.append(QStringLiteral("password"), password);
    ApiResponse resp;
    bool wrongCredentials = false;
    try {
        resp = co_await client().post(QStringLiteral("/api/auth/login"), json::Value(body), skipAuth());
    } catch (const HttpClientError& e) {
        if (!(e.response && e.response->status == 401)) throw;
        wrongCredentials = true;
    }
    if (wrongCredentials) co_return std::nullopt;
    co_return co_await _persistAuthResponse(resp.data);
}

// Signs the new user in with the tokens of the same answer. Here nullopt means that the request
// succeeded but brought no access token; a refused registration throws.
QCoro::Task<std::optional<User>> ApiBackend::registerUser(QString email, QString name, QString password,
                                                          QString username) {
    json::Object body;
    body.append(QStringLiteral("username"), username);
    body.append(QStringLiteral("name"), name);
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("password"), password);
    const ApiResponse resp =
        co_await client().post(QStringLiteral("/api/auth/register"), json::Value(body), skipAuth());
    co_return co_await _persistAuthResponse(resp.data);
}

// Also serves as proof that the session is valid: success ends an offline session and renews the
// kept record. If the request fails, the exception leaves the id and the offline flag untouched.
QCoro::Task<User> ApiBackend::fetchCurrentUser() {
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/auth/me"));
    const User user = _userFromApiMap(requireObject(resp.data, "usuario actual"));
    _currentUserId = user.id;
    _offlineSession = false;
    co_await _rememberUser(user);
    co_return user;
}

// Keeps the user as JSON text under a single key, so each call replaces the previous user.
// _rememberedUser() reads it back, hence toJson and fromJson must stay in step.
QCoro::Task<void> ApiBackend::_rememberUser(User user) {
    const QString record = QString::fromUtf8(json::serialize(json::Value(user.toJson())));
    co_await KeychainService::instance().set(QString::fromLatin1(kSessionUserKey), record);
}

// A record that is absent, empty, unparseable, not an object or without an id counts as no user,
// so a damaged one cannot stop the start. A failure of the keychain read itself still throws.
QCoro::Task<std::optional<User>> ApiBackend::_rememberedUser() {
    const std::optional<QString> record =
        co_await KeychainService::instance().get(QString::fromLatin1(kSessionUserKey));
    if (!record || record->isEmpty()) co_return std::nullopt;
    try {
        const json::Value value = json::parse(record->toUtf8());
        if (!value.isObject()) co_return std::nullopt;
        const User user = User::fromJson(value.toObject());
        // restoreSession() makes this id the current one and updateUser() compares against it, so
        // a record without an id is of no use.
        if (user.id.isEmpty()) co_return std::nullopt;
        co_return user;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Usuario guardado ilegible: %1").arg(errorText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<User>> ApiBackend::restoreSession() {
    const std::optional<QString> refresh = co_await TokenStorage::instance().getRefreshToken();
    const std::optional<QString> access = co_await TokenStorage::instance().getAccessToken();
    if (access && !access->isEmpty()) {
        std::optional<User> user;
        // The reason for the failure does not matter here: the refresh below decides whether the
        // session is over, the server is unreachable or all is well.
        try {
            user = co_await fetchCurrentUser();
        } catch (const std::exception&) {
        }
        if (user) co_return user;
    }
    // With no refresh token there is nothing more to try. Nothing stored is cleared on this way
    // out.
    if (!refresh || refresh->isEmpty()) co_return std::nullopt;

    // The handlers only record what happened, because co_await is not allowed inside a catch block
    // and both outcomes below need it.
    bool failed = false;
    bool unreachable = false;
    std::optional<User> user;
    try {
        RequestOptions options = skipAuth();
        options.skipRefresh = true;
        json::Object body;
        body.append(QStringLiteral("refreshToken"), *refresh);
        const ApiResponse resp =
            co_await client().post(QStringLiteral("/api/auth/refresh"), json::Value(body), options);
        // The new tokens must be saved before fetchCurrentUser() asks with them. If the connection
        // drops between the two steps, the failure counts as unreachable and the new tokens stay.
        co_await _persistAuthResponse(resp.data);
        user = co_await fetchCurrentUser();
    } catch (const HttpClientError& e) {
        failed = true;
        // Only a failure without any response counts, for example a timeout. A refused token, such
        // as a 401, carries a response and ends the session; so does a cancelled request or an
        // unusable answer.
        unreachable = !e.response && e.kind != HttpClientError::Kind::cancel &&
                      e.kind != HttpClientError::Kind::badResponse;
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed && unreachable) {
        // Without an answer nothing says the session is over: the tokens stay
        // for the next start with a network (clearing them would sign the
        // user out for good just for starting offline), and the user kept with
        // them opens the catalogs kept on this computer meanwhile.
        Log::line(QStringLiteral("⚠️ Sin conexión con el servidor: se conserva la sesión guardada"));
        // Even when no user was kept, the tokens remain and the caller simply gets nullopt.
        std::optional<User> remembered = co_await _rememberedUser();
        if (remembered) {
            _currentUserId = remembered->id;
            _offlineSession = true;
        }
        co_return remembered;
    }
    if (failed) {
        co_await clearSession();
        co_return std::nullopt;
    }
    co_return user;
}

QCoro::Task<void> ApiBackend::checkHealth(int timeoutMs) {
    RequestOptions options = skipAuth();
    options.skipRefresh = true;
    options.receiveTimeoutMs = timeoutMs;
    co_await client().get(QStringLiteral("/api/health"), {}, options);
}

// The refresh token has to be read before clearSession() erases it, since the server is told which
// one to end. Without one, an empty text is sent.
QCoro::Task<void> ApiBackend::logout() {
    const std::optional<QString> refresh = co_await TokenStorage::instance().getRefreshToken();
    json::Object body;
    body.append(QStringLiteral("refreshToken"), refresh.value_or(QString()));
    try {
        co_await client().post(QStringLiteral("/api/auth/logout"), json::Value(body));
    } catch (const std::exception&) {
        // Signing out locally does not depend on the backend.
    }
    co_await clearSession();
}

// Memory is cleared before the first co_await, so a keychain or token store that throws cannot
// leave currentUserId() naming the old user. The stores follow in order, and a failure in one
// skips those after it.
QCoro::Task<void> ApiBackend::clearSession() {
    _currentUserId.reset();
    _offlineSession = false;
    co_await KeychainService::instance().remove(QString::fromLatin1(kSessionUserKey));
    co_await TokenStorage::instance().clearTokens();
    co_await KeychainService::instance().clearAuthData();
}

QCoro::Task<void> ApiBackend::requestPasswordReset(QString email) {
    json::Object body;
    body.append(QStringLiteral("email"), email);
    co_await client().post(QStringLiteral("/api/auth/forgot-password"), json::Value(body), skipAuth());
}

// The answer is handled like a login: its tokens replace the stored ones. If it carries no access
// token, the stored ones stay in use.
QCoro::Task<void> ApiBackend::changePassword(QString currentPassword, QString newPassword) {
    json::Object body;
    body.append(QStringLiteral("currentPassword"), currentPassword);
    body.append(QStringLiteral("newPassword"), newPassword);
    ApiResponse resp;
    std::exception_ptr failure;
    try {
        resp = co_await client().post(QStringLiteral("/api/auth/change-password"), json::Value(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // Never returns when called, so the lines after it run only on success.
    if (failure) rethrowPasswordFailure(failure);
    co_await _persistAuthResponse(resp.data);
}

// The local session is cleared only once the server has accepted; with a wrong password the user
// stays signed in.
QCoro::Task<void> ApiBackend::deleteAccount(QString password) {
    json::Object body;
    body.append(QStringLiteral("password"), password);
    std::exception_ptr failure;
    try {
        co_await client().post(QStringLiteral("/api/auth/delete-account"), json::Value(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) rethrowPasswordFailure(failure);
    co_await clearSession();
}

// All or nothing: one element that is not an object throws and the whole list is lost. The array
// is the root of the answer, unlike the catalogs, which come under a member.
QCoro::Task<QList<User>> ApiBackend::getAllUsers() {
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/user"));
    QList<User> users;
    for (const json::Value& v : requireArray(resp.data, "usuarios"))
        users << _userFromApiMap(requireObject(v, "usuario"));
    co_return users;
}

QCoro::Task<User> ApiBackend::getUserById(QString id) {
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/user/") + id);
    co_return _userFromApiMap(requireObject(resp.data, "usuario"));
}

// Does not search the users: it asks for the signed-in one and returns it if the address matches,
// ignoring case. Another address or any failure gives nullopt. As a side effect it renews the
// current id and the kept record.
QCoro::Task<std::optional<User>> ApiBackend::getUserByEmail(QString email) {
    std::optional<User> user;
    try {
        user = co_await fetchCurrentUser();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (user && user->email.compare(email, Qt::CaseInsensitive) == 0) co_return user;
    co_return std::nullopt;
}

// Unlike registerUser(), it ignores the answer, so the administrator's own session stays in place.
QCoro::Task<void> ApiBackend::adminCreateUser(QString email, bool isAdmin, QString name, QString password,
                                              QString username) {
    json::Object body;
    body.append(QStringLiteral("username"), username);
    body.append(QStringLiteral("name"), name);
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("password"), password);
    body.append(QStringLiteral("role"), roleName(isAdmin));
    co_await client().post(QStringLiteral("/api/user"), json::Value(body));
}

// `updates` uses the capitalised names of the app. A lone "Role" or "IsActive" takes a short path,
// which does not look at whose account it is; anything else goes through the profile request and
// then the role and status requests. These are separate requests, so a failure in a later one
// leaves the earlier ones applied.
QCoro::Task<bool> ApiBackend::updateUser(QString id, json::Object updates) {
    const QString base = QStringLiteral("/api/user/") + id;

    if (updates.size() == 1 && updates.contains(u"Role")) {
        co_await putRole(base, wantsAdmin(updates.value(u"Role")));
        co_return true;
    }
    if (updates.size() == 1 && updates.contains(u"IsActive")) {
        const json::Value wanted = updates.value(u"IsActive");
        // Anything but a JSON true, even the text "true", asks for an inactive user.
        const bool wantActive = wanted.isBool() && wanted.toBool();
        std::optional<User> user;
        // The server only offers a toggle, so the present state is read first. Wanting active for
        // a user already active sends nothing; wanting inactive sends one toggle.
        user = co_await getUserById(id);
        if (!user || user->isActive != wantActive)
            co_await client().put(base + QStringLiteral("/toggle-status"));
        co_return true;
    }

    // Pairs the app's names with the API's. Only members present in `updates` are sent: {"Name":
    // "Ana", "Other": 1} becomes {"name": "Ana"}, so fields left out are not mentioned to the
    // server.
    static const std::pair<const char16_t*, const char*> kProfileKeys[] = {
        {u"Name", "name"},       {u"Username", "username"},    {u"FullName", "fullName"},
        {u"Phone", "phone"},     {u"Company", "company"},      {u"ProfileImageUrl", "profileImageUrl"},
        {u"Address", "address"}, {u"Occupation", "occupation"}};
    json::Object profile;
    for (const auto& [from, to] : kProfileKeys)
        if (const json::Value* v = updates.find(QStringView(from)))
            profile.append(QString::fromLatin1(to), *v);

    // Users change their own profile under a path without an id; for other users the path names
    // the id.
    const bool own = _currentUserId && *_currentUserId == id;
    if (!profile.isEmpty()) {
        // Named first: GCC 12 mishandles class-type temporaries of a conditional inside co_await.
        const QString path = own ? QStringLiteral("/api/user/profile") : base + QStringLiteral("/profile");
        co_await client().put(path, json::Value(profile));
    }

    const bool hasRole = updates.contains(u"Role");
    const bool hasActive = updates.contains(u"IsActive");
    if (!own && (hasRole || hasActive)) {
        // Read once, and after the profile request, so both comparisons below use the server's
        // present state.
        const User user = co_await getUserById(id);
        // The request goes out only when wanted and present role differ, so the opposite of the
        // present role is exactly the wanted one.
        if (hasRole && wantsAdmin(updates.value(u"Role")) != user.isAdmin)
            co_await putRole(base, !user.isAdmin);
        if (hasActive) {
            const json::Value wanted = updates.value(u"IsActive");
            if ((wanted.isBool() && wanted.toBool()) != user.isActive)
                co_await client().put(base + QStringLiteral("/toggle-status"));
        }
    }
    // False only when `updates` held no name known here, in which case nothing was sent.
    co_return !(profile.isEmpty() && !hasRole && !hasActive);
}

// The result is true whenever it returns; a failure arrives as an exception. restoreUser() and
// deleteCatalog() work the same way.
QCoro::Task<bool> ApiBackend::deleteUser(QString id) {
    co_await client().del(QStringLiteral("/api/user/") + id);
    co_return true;
}

QCoro::Task<bool> ApiBackend::restoreUser(QString id) {
    co_await client().post(QStringLiteral("/api/user/") + id + QStringLiteral("/restore"));
    co_return true;
}

QCoro::Task<QList<Catalog>> ApiBackend::getCatalogs(bool allUsers, bool isAdmin) {
    ApiClient::Query query;
    // Both flags are needed: a user who is not an administrator gets the plain request even with
    // `allUsers` set.
    if (allUsers && isAdmin) query << qMakePair(QStringLiteral("scope"), QStringLiteral("all"));
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/catalog"), query);
    const json::Object& answer = requireObject(resp.data, "catálogos");
    QList<Catalog> out;
    const json::Value* list = answer.find(u"catalogs");
    // A missing or null list means no catalogs, while a list of another type throws.
    if (!list || list->isNull()) co_return out;
    for (const json::Value& v : requireArray(*list, "catálogos"))
        out << Catalog::fromJson(requireObject(v, "catálogo"));
    co_return out;
}

QCoro::Task<std::optional<Catalog>> ApiBackend::getCatalogById(QString id) {
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/catalog/") + id);
    const json::Value* data = requireObject(resp.data, "catálogo").find(u"data");
    // A missing or null "data" means that there is no such catalog; createCatalog() treats the
    // same answer as an error, because a creation must yield one.
    if (!data || data->isNull()) co_return std::nullopt;
    co_return Catalog::fromJson(requireObject(*data, "catálogo"));
}

QCoro::Task<Catalog> ApiBackend::createCatalog(QStringList headers, QString description, QString name,
                                               QString idempotencyKey) {
    RequestOptions options;
    if (!idempotencyKey.isEmpty())
        options.headers.append(qMakePair(QByteArray("Idempotency-Key"), idempotencyKey.toUtf8()));
    const ApiResponse resp = co_await client().post(
        QStringLiteral("/api/catalog"), json::Value(catalogBody(name, description, headers)), options);
    const json::Value* data = requireObject(resp.data, "catálogo creado").find(u"data");
    if (!data) throw AppError(QStringLiteral("Respuesta inesperada de la API (catálogo creado)"));
    co_return Catalog::fromJson(requireObject(*data, "catálogo creado"));
}

// Accepts several spellings of each member and fills in a default name and description. It passes
// no idempotency key, so repeating the call is a new creation to the server.
QCoro::Task<Catalog> ApiBackend::createCatalogFromMap(json::Object map) {
    const QString name = jsonread::textOf(map, {u"Name", u"name"}, QStringLiteral("Catálogo"));
    const QString description =
        jsonread::textOf(map, {u"Description", u"description"}, QStringLiteral("Sin descripción"));
    QStringList headers;
    // The first non-null spelling wins and the rest are ignored: with "Headers" null and "columns"
    // ["A", "B"], the headers are A and B. With none of them the catalog is created without
    // columns.
    for (const char16_t* key : {u"Headers", u"headers", u"columns"}) {
        const json::Value* v = map.find(QStringView(key));
        if (!v || v->isNull()) continue;
        for (const json::Value& h : requireArray(*v, "columnas"))
            headers << h.textForm();
        break;
    }
    co_return co_await createCatalog(headers, description, name);
}

// Sends no revision, so it overwrites whatever the server holds, and it drops the stored catalog
// from the answer. Callers that need either use putCatalog().
QCoro::Task<bool> ApiBackend::updateCatalogFromObject(Catalog catalog) {
    co_await putCatalog(catalog);
    co_return true;
}

// Replaces the whole catalog, so `catalog` must hold all its rows and not just the changed ones.
QCoro::Task<std::optional<Catalog>> ApiBackend::putCatalog(Catalog catalog, std::optional<qint64> ifMatch) {
    json::Object body = catalogBody(catalog.name, catalog.description, catalog.columns);
    // Always sent, so that settings removed here are removed on the server too
    // ({} clears them; a server that does not know them ignores the member).
    body.append(QStringLiteral("columnTypes"), catalog.columnSettings.toJson(catalog.columns));
    // The saved views likewise ([] clears them).
    body.append(QStringLiteral("views"), views::toJson(catalog.views));
    json::Array rows;
    rows.reserve(size_t(catalog.rows.size()));
    for (const CatalogRow& r : catalog.rows)
        rows.emplace_back(r.toJson());
    body.append(QStringLiteral("rows"), std::move(rows));
    if (catalog.miniatura && !catalog.miniatura->isEmpty())
        body.append(QStringLiteral("miniatura"), *catalog.miniatura);
    // Always sent, with null when there is no image, whereas "miniatura" is left out when unset or
    // empty. An empty text therefore sends only an empty "imagenUrl".
    body.append(QStringLiteral("imagenUrl"),
                catalog.miniatura ? json::Value(*catalog.miniatura) : json::Value());
    RequestOptions options;
    // HTTP entity tags are quoted: revision 7 goes out as "7" with its quotation marks.
    if (ifMatch)
        options.headers.append({QByteArrayLiteral("If-Match"), '"' + QByteArray::number(*ifMatch) + '"'});
    const QString path = QStringLiteral("/api/catalog/") + catalog.id;
    const ApiResponse resp = co_await client().put(path, json::Value(body), options);
    // The write has succeeded by now, so an answer without a usable catalog gives nullopt instead
    // of an error that would look like a failed save.
    if (!resp.data.isObject()) co_return std::nullopt;
    const json::Value* data = resp.data.toObject().find(u"data");
    if (!data || !data->isObject()) co_return std::nullopt;
    co_return Catalog::fromJson(data->toObject());
}

QCoro::Task<json::Object> ApiBackend::getChanges(std::optional<qint64> since) {
    ApiClient::Query query;
    if (since) {
        query << qMakePair(QStringLiteral("since"), QString::number(*since));
        query << qMakePair(QStringLiteral("limit"), QStringLiteral("5000"));
    }
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/changes"), query);
    json::Object answer = requireObject(resp.data, "cambios");
    const json::Value* cursor = answer.find(u"cursor");
    // The caller passes this number as the next `since`; without it the feed could not be
    // continued, so the page is refused.
    if (!cursor || !cursor->isInt())
        throw AppError(QStringLiteral("Respuesta inesperada de la API (cambios)"));
    co_return answer;
}

// The row id is percent-encoded so that it stays one path segment: "a/b" becomes "a%2Fb". Both ids
// are filled in by a single arg() call, so a percent sequence inside one is not taken for a place
// marker.
QCoro::Task<json::Object> ApiBackend::getRowHistory(QString catalogId, QString rowId) {
    const ApiResponse resp =
        co_await client().get(QStringLiteral("/api/catalog/%1/rows/%2/history")
                                  .arg(catalogId, QString::fromLatin1(QUrl::toPercentEncoding(rowId))));
    co_return requireObject(resp.data, "historial de la fila");
}

QCoro::Task<json::Object> ApiBackend::sendRowOps(QString catalogId, json::Array ops) {
    // Counted before the move below empties `ops`.
    const qsizetype sent = qsizetype(ops.size());
    json::Object body;
    body.append(QStringLiteral("ops"), std::move(ops));
    const ApiResponse resp = co_await client().post(
        QStringLiteral("/api/catalog/") + catalogId + QStringLiteral("/rows"), json::Value(body));
    json::Object answer = requireObject(resp.data, "operaciones de filas");
    const json::Value* results = answer.find(u"results");
    // Results are matched to operations by position, so three operations with two results cannot
    // be paired and throw. The server may have applied them all the same.
    if (!results || !results->isArray() || qsizetype(results->toArray().size()) != sent)
        throw AppError(QStringLiteral("Respuesta inesperada de la API (operaciones de filas)"));
    co_return answer;
}

QCoro::Task<bool> ApiBackend::deleteCatalog(QString id) {
    co_await client().del(QStringLiteral("/api/catalog/") + id);
    co_return true;
}

QCoro::Task<QList<ContactMessage>> ApiBackend::getContactMessages() {
    const ApiResponse resp = co_await client().get(QStringLiteral("/api/contact"));
    QList<ContactMessage> out;
    for (const json::Value& v : requireArray(resp.data, "mensajes"))
        out << ContactMessage::fromJson(requireObject(v, "mensaje"));
    co_return out;
}

QCoro::Task<void> ApiBackend::setContactMessageRead(QString id, bool isRead) {
    json::Object body;
    body.append(QStringLiteral("isRead"), isRead);
    co_await client().put(QStringLiteral("/api/contact/") + id + QStringLiteral("/read"), json::Value(body));
}

QCoro::Task<void> ApiBackend::deleteContactMessage(QString id) {
    co_await client().del(QStringLiteral("/api/contact/") + id);
}

// ---------------------------------------------------------------- MongoService

MongoService& MongoService::instance() {
    // Each forwarding method asks for ApiBackend::instance() anew, so this object stays usable
    // after resetForTests().
    static MongoService m;
    return m;
}

QCoro::Task<std::optional<User>> MongoService::authenticateUser(QString emailOrUsername, QString password) {
    co_return co_await ApiBackend::instance().login(emailOrUsername, password);
}
QCoro::Task<std::optional<User>> MongoService::getUserByEmail(QString email) {
    co_return co_await ApiBackend::instance().getUserByEmail(email);
}
QCoro::Task<QList<User>> MongoService::getAllUsers() {
    co_return co_await ApiBackend::instance().getAllUsers();
}
QCoro::Task<bool> MongoService::updateUser(QString id, json::Object updates) {
    co_return co_await ApiBackend::instance().updateUser(id, updates);
}
QCoro::Task<bool> MongoService::deleteUser(QString id) {
    co_return co_await ApiBackend::instance().deleteUser(id);
}
QCoro::Task<bool> MongoService::restoreUser(QString id) {
    co_return co_await ApiBackend::instance().restoreUser(id);
}
QCoro::Task<void> MongoService::changePassword(QString currentPassword, QString newPassword) {
    co_await ApiBackend::instance().changePassword(currentPassword, newPassword);
}
// The two flags come in the opposite order to ApiBackend::getCatalogs(). Both are bool, so the
// compiler would not notice a swap.
QCoro::Task<QList<Catalog>> MongoService::getCatalogs(bool isAdmin, bool allUsers) {
    co_return co_await ApiBackend::instance().getCatalogs(allUsers, isAdmin);
}
QCoro::Task<std::optional<Catalog>> MongoService::getCatalogById(QString id) {
    co_return co_await ApiBackend::instance().getCatalogById(id);
}
QCoro::Task<Catalog> MongoService::createCatalog(QStringList headers, QString description, QString name,
                                                 QString idempotencyKey) {
    co_return co_await ApiBackend::instance().createCatalog(headers, description, name, idempotencyKey);
}
QCoro::Task<bool> MongoService::updateCatalogFromObject(Catalog catalog) {
    co_return co_await ApiBackend::instance().updateCatalogFromObject(catalog);
}
QCoro::Task<bool> MongoService::deleteCatalog(QString id) {
    co_return co_await ApiBackend::instance().deleteCatalog(id);
}

// ---------------------------------------------------------------- EmailService

EmailService& EmailService::instance() {
    static EmailService e;
    return e;
}

QCoro::Task<void> EmailService::sendContactMessage(QString email, QString message, QString name,
                                                   QString subject) {
    // Checked before anything is sent, so a missing setting gives its own message and not a
    // connection error.
    if (EnvConfig::getEnvVariable(QStringLiteral("API_BASE_URL")).isEmpty())
        throw EmailError(QStringLiteral("El formulario de contacto requiere API_BASE_URL configurado"));
    json::Object body;
    body.append(QStringLiteral("name"), name);
    body.append(QStringLiteral("email"), email);
    body.append(QStringLiteral("message"), message);
    body.append(QStringLiteral("subject"), subject);
    // attempt() turns a thrown failure into a value, so failures of the request reach the form as
    // an EmailError with one common prefix.
    const Outcome<ApiResponse> sent = co_await attempt(
        ApiClient::instance().post(QStringLiteral("/api/contact"), json::Value(body), skipAuth()));
    if (!sent.ok())
        throw EmailError(QStringLiteral("Error al enviar el mensaje de contacto: ") + sent.errorText());
}
