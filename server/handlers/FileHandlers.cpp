/*
 * Moves users' files in and out of the object store and decides who may read them. Small files
 * arrive as multipart uploads through a temporary file; larger ones go straight to a presigned
 * address. A storage record ties each object key to its owner, and downloads go from address to
 * key to record before any bytes are sent. The upload route stores the object first and the record
 * second, while presigning writes the record first and the size follows later. The /objects/
 * routes exist only with the local driver and rely on the signature instead of a session.
 */
#include "handlers/Handlers.h"

#include "InputRules.h"
#include "objectstore/LocalObjectStore.h"
#include "objectstore/ObjectStore.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/Validation.h"
#include "storage/Storage.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Files of this size and more go by presigned PUT, not through the upload route.
constexpr qint64 kUploadRouteLimit = 20 * kMiB;
// Room for the multipart framing and the text fields around the file.
constexpr qint64 kUploadBodyOverhead = 1 * kMiB;
// Past a limit, this much more is read and dropped so that the client gets
// its 413 on a usable connection; beyond it the connection is given up.
constexpr qint64 kDrainAllowance = 64 * kMiB;
// 900 seconds, for uploads and downloads alike.
constexpr std::chrono::seconds kPresignValidity{15 * 60};

const QString kNotFound = QStringLiteral("Archivo no encontrado");
const QString kForbidden = QStringLiteral("No tienes permiso para acceder a este archivo");
// One text for a malformed key, a bad signature and a key without a record, so the answer does not
// tell them apart.
const QString kBadAddress = QStringLiteral("La dirección prefirmada no es válida");

// `name` is both the value clients send as fileType and a segment of the object key. `limit` is in
// bytes, and `limitText` is its wording for messages, so the two have to be changed together.
struct Kind {
    const char* name;
    qint64 limit;
    const char* limitText;
};
// The names are repeated in the pattern of isObjectKey; a kind added only here would produce keys
// that the pattern rejects.
const Kind kKinds[] = {
    {"image", 20 * kMiB, "20 MB"},       {"document", 50 * kMiB, "50 MB"}, {"text", 50 * kMiB, "50 MB"},
    {"multimedia", 1024 * kMiB, "1 GB"}, {"other", 1024 * kMiB, "1 GB"},
};

// For names sent by clients: an unknown one ends the request with 400. The reference points into
// the static table, so it stays valid. Matching is case-sensitive.
const Kind& kindOf(const QString& name) {
    for (const Kind& k : kKinds)
        if (name == QLatin1String(k.name)) return k;
    throw ApiError(400,
                   QStringLiteral("Tipo de archivo no válido (image, document, text, multimedia u other)"));
}

// Same lookup for callers that only want the limit's wording and can go on without a match.
const Kind* kindByName(const QString& name) {
    for (const Kind& k : kKinds)
        if (name == QLatin1String(k.name)) return &k;
    return nullptr;
}

// The catalog an upload is filed under: "profile", or a catalog the caller
// may write (its owner or an administrator). Another user's catalog answers
// like a missing one, as the catalog routes do.
QString checkedCatalogId(Services& s, const Caller& caller, const QString& id) {
    // "profile" is a reserved word, let through before the id check. The routes compare against it
    // again to leave the record's catalogId unset.
    if (id == QLatin1String("profile")) return id;
    if (!rules::isId(id)) throw ApiError(400, QStringLiteral("Identificador de catálogo no válido"));
    const auto catalog = s.storage.findCatalog(id, false);
    if (!catalog || (catalog->userId != caller.user.id && !caller.isAdmin()))
        throw ApiError(404, QStringLiteral("Catálogo no encontrado"));
    return id;
}

// Only letters and digits of the name's last extension, lower-cased.
QString extensionOf(const QString& fileName) {
    // The path is cut off first, under both separators, so that a dot in a folder name is not
    // taken for an extension: "dir.v2/file" gives none.
    const QString base = fileName.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    QString ext;
    // "Foto.JPG" gives ".jpg" and "a.tar.gz" gives ".gz"; other characters are dropped, not
    // replaced.
    for (const QChar c : base.mid(dot + 1).toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            ext += c;
    // An extension over 10 characters is left out whole, because isObjectKey accepts 1 to 10 and a
    // longer one would make the new key unreadable.
    if (ext.isEmpty() || ext.size() > 10) return {};
    return QLatin1Char('.') + ext;
}

// Reduces a client's type to a bare lower-case "type/subtype": "Text/HTML; charset=utf-8" becomes
// "text/html". The value is later sent back as a Content-Type header, so anything outside the
// pattern, including spaces and line breaks inside it, falls back to the generic binary type.
QString cleanContentType(const QString& given) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+")));
    const QString t = given.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (t.size() > 127 || !re.match(t).hasMatch()) return QStringLiteral("application/octet-stream");
    return t;
}

// Accepts exactly the shape newKey builds. A dot can occur only before the extension and each
// segment has a fixed character set, so a ".." segment cannot match. Keys rebuilt from a URL must
// pass here before they are used.
bool isObjectKey(const QString& key) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "users/[A-Za-z0-9_-]{1,100}/catalogs/[A-Za-z0-9_-]{1,100}/(image|document|text|multimedia|other)/"
        "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.[a-z0-9]{1,10})?")));
    return re.match(key).hasMatch();
}

// The random UUID gives each upload its own key, even for the same file name. User "u1" with
// "profile", image and "Foto.PNG" gives "users/u1/catalogs/profile/image/<uuid>.png".
QString newKey(const QString& userId, const QString& catalogId, const Kind& kind, const QString& fileName) {
    return QStringLiteral("users/%1/catalogs/%2/%3/%4%5")
        .arg(userId, catalogId, QLatin1String(kind.name), QUuid::createUuid().toString(QUuid::WithoutBraces),
             extensionOf(fileName));
}

// The permanent address handed to clients, built this way with the local driver as well.
// keyOfAddress undoes it using the current bucket and region, so changing either makes addresses
// already saved unrecognisable.
QString lastingUrl(const Services& s, const QString& key) {
    return QStringLiteral("https://%1.s3.%2.amazonaws.com/%3").arg(s.files.bucket, s.files.region, key);
}

// The name kept with a file: at most 255 UTF-16 units, never cutting a
// character outside the basic plane in half.
QString shortName(const QString& name) {
    qsizetype n = std::min<qsizetype>(name.size(), 255);
    // With 300 units and a high surrogate at index 254, the cut moves from 255 to 254 so that the
    // pair is dropped whole.
    if (n < name.size() && n > 0 && name[n - 1].isHighSurrogate()) --n;
    return name.left(n);
}

// Inverse of lastingUrl; an empty result means the address is not one of ours. With an empty key
// the prefix ends in "/", so the whole host has to match, and a trailing query string fails the
// key pattern.
QString keyOfAddress(const Services& s, const QString& url) {
    const QString prefix = lastingUrl(s, QString());
    if (!url.startsWith(prefix)) return {};
    const QString key = url.mid(prefix.size());
    return isObjectKey(key) ? key : QString();
}

// The stored file an address names, when the caller may read it.
storage::FileRecord readableFile(Services& s, const Caller& caller, const std::optional<QString>& url) {
    if (!url || url->trimmed().isEmpty()) throw ApiError(400, QStringLiteral("Falta el parámetro url"));
    const QString key = keyOfAddress(s, *url);
    if (key.isEmpty()) throw ApiError(404, kNotFound);
    auto file = s.storage.findFileByKey(key);
    if (!file) throw ApiError(404, kNotFound);
    // Checked last: 404 covers foreign addresses and unknown keys, while 403 means that the file
    // exists but belongs to someone else.
    if (!mayReadFile(caller, *file, *url)) throw ApiError(403, kForbidden);
    return *file;
}

// Types a browser shows without running anything of the file's own; every
// other file (HTML, SVG, scripts, ...) is sent as an attachment.
bool showsInline(const QString& contentType) {
    // Has to come before the "image/" test, which SVG would pass.
    if (contentType == QLatin1String("image/svg+xml")) return false;
    return contentType.startsWith(QLatin1String("image/")) ||
           contentType.startsWith(QLatin1String("audio/")) ||
           contentType.startsWith(QLatin1String("video/")) || contentType == QLatin1String("application/pdf");
}

Reply streamObject(Services& s, const storage::FileRecord& file) {
    // A record can exist without an object, for instance when a presigned upload was never carried
    // out; that case ends here with 404, before any header is sent.
    const auto size = s.objects->size(file.objectKey);
    if (!size) throw ApiError(404, kNotFound);
    Reply r;
    r.contentType = file.contentType.toStdString();
    // The bytes are the uploader's: they must never act as a page of this
    // origin (the reset page lives here too).
    if (!showsInline(file.contentType)) r.headers.emplace_back("Content-Disposition", "attachment");
    // Should a browser still render the file, this policy lets it load nothing, be framed nowhere
    // and run sandboxed.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'; sandbox");
    r.stream = std::make_shared<StreamBody>();
    r.stream->size = *size;
    // The reader runs after this function has returned, when the caller's temporary record is
    // gone, so it keeps its own copy of the key and the store's pointer instead of a reference to
    // `file`.
    ObjectStore* objects = s.objects;
    const QString key = file.objectKey;
    r.stream->read = [objects, key](qint64 offset, qint64 length,
                                    const std::function<bool(const char*, size_t)>& write) {
        return objects->read(key, offset, length, write);
    };
    return r;
}

// A temporary file receiving a body, written in large pieces; removed
// unless released.
class TempFile {
public:
    explicit TempFile(QString path)
        : _path(std::move(path)) {
        // O_EXCL makes opening fail if the path already exists, so a body is never written into
        // another file; mode 0600 keeps it to the server's own user.
        _fd = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        _buffer.reserve(kBuffer);
    }
    // Cleans up on every early return or exception in the upload routes, so they need no removal
    // code of their own.
    ~TempFile() {
        if (_fd >= 0) ::close(_fd);
        if (!_released) ::unlink(QFile::encodeName(_path).constData());
    }
    // Meant for the check right after construction. Once finish() has closed the descriptor this
    // is false even on success, so use finish()'s own result then.
    bool ok() const { return _fd >= 0 && !_failed; }
    const QString& path() const { return _path; }

    void append(const char* data, size_t n) {
        // Flushing before adding keeps the bytes in order, also when a large piece bypasses the
        // buffer. With 1,000,000 bytes held and 100,000 arriving, the sum passes 1,048,576, so the
        // held bytes are written and the new ones start an empty buffer.
        if (_buffer.size() + n > kBuffer) flush();
        if (n >= kBuffer)
            writeAll(data, n);
        else
            _buffer.append(data, n);
    }
    // Writes what is left and syncs it to disk.
    bool finish() {
        flush();
        // Write errors from earlier append() calls surface here too, through `_failed`. The
        // descriptor is then set to -1 so that the destructor does not close it twice.
        if (_fd < 0 || ::fsync(_fd) != 0) _failed = true;
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
        return !_failed;
    }
    // Turns off the removal in the destructor; the routes call it only after the store has
    // reported success.
    void release() { _released = true; }

private:
    static constexpr size_t kBuffer = 1024 * 1024;
    void flush() {
        writeAll(_buffer.data(), _buffer.size());
        _buffer.clear();
    }
    void writeAll(const char* data, size_t n) {
        // write() may take only part of the data, so the loop moves on by what was accepted and
        // retries after a signal. Any other failure sets `_failed` for good, and later calls write
        // nothing.
        while (n > 0 && !_failed && _fd >= 0) {
            const ssize_t w = ::write(_fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                _failed = true;
                return;
            }
            data += w;
            n -= size_t(w);
        }
    }

    QString _path;
    int _fd = -1;
    bool _failed = false;
    bool _released = false;
    std::string _buffer;
};

// For replies sent when the body may not have been read to its end: leftover bytes would otherwise
// be taken for the next request on the same connection.
Reply closing(int status, const QString& message) {
    Reply r = Reply::message(status, message);
    r.headers.emplace_back("Connection", "close");
    return r;
}

// Only joins the path parameters without checking them; callers rely on checkPresigned to refuse a
// malformed key before it is used.
QString objectKeyFromPath(const RequestContext& ctx) {
    return QStringLiteral("users/%1/catalogs/%2/%3/%4")
        .arg(ctx.param("user"), ctx.param("catalog"), ctx.param("kind"), ctx.param("name"));
}

// Returns -1 when no length is declared, which passes the callers' "greater than" checks; the
// count kept while reading decides then.
qint64 declaredLength(const RequestContext& ctx) {
    const auto& raw = ctx.raw();
    if (!raw.has_header("Content-Length")) return -1;
    // Capped before the cast, as a value above INT64_MAX would turn negative and slip under every
    // limit.
    return qint64(std::min<uint64_t>(raw.get_header_value<uint64_t>("Content-Length"), uint64_t(INT64_MAX)));
}

// A presigned /objects/ address checked against the request.
qint64 checkPresigned(Services& s, const RequestContext& ctx, const QString& method) {
    const QString key = objectKeyFromPath(ctx);
    if (!isObjectKey(key)) throw ApiError(403, kBadAddress);
    const auto check = s.files.local->verify(method, key, ctx.query("expires").value_or(QString()),
                                             ctx.query("max").value_or(QString()),
                                             ctx.query("signature").value_or(QString()), nowSeconds());
    if (check == LocalObjectStore::Check::Expired)
        throw ApiError(403, QStringLiteral("La dirección prefirmada ha caducado"));
    if (check != LocalObjectStore::Check::Valid) throw ApiError(403, kBadAddress);
    // `max` is read as a number only after verify() has accepted it. An address without it gives
    // 0, which the GET route ignores.
    return ctx.query("max").value_or(QString()).toLongLong();
}

} // namespace

void addFileRoutes(Router& router, Services& s) {
    router.addStreaming(
        "POST", "/api/files/upload",
        [&s](RequestContext& ctx) -> Reply {
            const Caller caller = s.auth.authenticate(ctx);
            if (!ctx.raw().is_multipart_form_data() || !ctx.reader)
                throw ApiError(400, QStringLiteral("La subida debe enviarse como multipart/form-data"));

            TempFile temp(s.files.tempDir + QLatin1Char('/') + crypto::newId());
            if (!temp.ok())
                throw ApiError(
                    500, QStringLiteral("No se pudo guardar el archivo. Inténtalo de nuevo más tarde."));
            // Shared by the two callbacks below: the header callback sets the current part's name,
            // and the data callback uses it to decide where the bytes go.
            std::string part;
            std::map<std::string, std::string> fields;
            bool haveFile = false;
            bool duplicateFile = false;
            bool fieldTooLong = false;
            QString fileName;
            QString partType;
            qint64 fileBytes = 0;
            qint64 seen = 0;
            bool tooLarge = false;
            ctx.bodyRead = true;
            const bool complete = (*ctx.reader)(
                [&](const MultipartPart& header) {
                    part = header.name;
                    if (part == "file") {
                        // The order matters: the first file part sees `haveFile` still false, the
                        // second sees it true.
                        duplicateFile = duplicateFile || haveFile;
                        haveFile = true;
                        fileName = QString::fromStdString(header.filename);
                        partType = QString::fromStdString(header.content_type);
                    }
                    return true;
                },
                [&](const char* data, size_t n) {
                    seen += qint64(n);
                    if (part == "file") {
                        fileBytes += qint64(n);
                        // The limit itself is refused: 20,971,519 bytes pass, 20,971,520 do not.
                        // From then on bytes are counted but no longer written.
                        if (fileBytes >= kUploadRouteLimit) tooLarge = true;
                        if (!tooLarge && !duplicateFile) temp.append(data, n);
                        // Returning false stops the reader, here past 20 + 1 + 64 = 85 MiB over
                        // all file data and fields.
                        return seen <= kUploadRouteLimit + kUploadBodyOverhead + kDrainAllowance;
                    }
                    std::string& value = fields[part];
                    // A field may arrive in several pieces, so the 1024-byte limit applies to the
                    // sum.
                    if (value.size() + n > 1024) {
                        fieldTooLong = true;
                        return false;
                    }
                    value.append(data, n);
                    return true;
                });
            // Tested before `complete`, because a reader stopped at the drain limit also reports
            // an incomplete body and the client should get the 413, not the 400.
            if (tooLarge)
                return closing(413, QStringLiteral("Los archivos de 20 MB o más deben subirse mediante una "
                                                   "dirección prefirmada"));
            if (!complete || fieldTooLong)
                return closing(400, QStringLiteral("No se pudo leer el archivo enviado"));
            // The body has been read to its end by now, so errors are thrown normally instead of
            // going through closing().
            if (!haveFile || duplicateFile)
                throw ApiError(400, QStringLiteral("Falta el archivo (campo file)"));

            // Fields are looked at only after the whole body, so the parts may come in any order.
            // A missing field reads as an empty string and is refused by the lookup.
            const Kind& kind = kindOf(QString::fromStdString(fields["fileType"]));
            const QString catalogId =
                checkedCatalogId(s, caller, QString::fromStdString(fields["catalogId"]));
            validation::checkStorable(fileName, "file");
            if (fileBytes > kind.limit)
                throw ApiError(
                    413, QStringLiteral("El archivo supera el tamaño máximo permitido para este tipo (%1)")
                             .arg(QLatin1String(kind.limitText)));
            // Must precede putFile: the last bytes may still be in the buffer, and earlier write
            // errors show up only here.
            if (!temp.finish())
                throw ApiError(
                    500, QStringLiteral("No se pudo guardar el archivo. Inténtalo de nuevo más tarde."));

            storage::FileRecord f;
            f.id = crypto::newId();
            f.userId = caller.user.id;
            if (catalogId != QLatin1String("profile")) f.catalogId = catalogId;
            f.objectKey = newKey(caller.user.id, catalogId, kind, fileName);
            f.fileName = shortName(fileName);
            f.contentType = cleanContentType(partType);
            f.fileType = QLatin1String(kind.name);
            f.sizeBytes = fileBytes;
            f.createdAt = nowMicros();
            // The object goes first, so a failed store leaves no record pointing at nothing.
            if (!s.objects->putFile(f.objectKey, temp.path(), fileBytes, f.contentType))
                throw ApiError(502, QStringLiteral("No se pudo guardar el archivo en el almacenamiento"));
            temp.release();
            s.storage.createFile(f);
            const QString url = lastingUrl(s, f.objectKey);
            // Both names carry the lasting address here; in the presign route `url` is the
            // temporary one.
            return Reply::json(
                200, json::Object{{QStringLiteral("publicUrl"), url}, {QStringLiteral("url"), url}});
        },
        [&s](const RequestContext& ctx) {
            s.auth.authenticate(ctx);
            // Works from the headers alone: more than 21 MiB declared (20 for the file, 1 for the
            // framing) is refused without reading the body.
            if (declaredLength(ctx) > kUploadRouteLimit + kUploadBodyOverhead)
                throw ApiError(413, QStringLiteral("Los archivos de 20 MB o más deben subirse mediante una "
                                                   "dirección prefirmada"));
        });

    router.add("POST", "/api/files/presign-upload", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const json::Object& body = ctx.jsonObject();
        const Kind& kind = kindOf(validation::text(body, "fileType"));
        const QString catalogId = checkedCatalogId(s, caller, validation::text(body, "catalogId"));
        const QString fileName = validation::text(body, "fileName");
        storage::FileRecord f;
        f.id = crypto::newId();
        f.userId = caller.user.id;
        if (catalogId != QLatin1String("profile")) f.catalogId = catalogId;
        f.objectKey = newKey(caller.user.id, catalogId, kind, fileName);
        f.fileName = shortName(fileName);
        f.contentType = cleanContentType(validation::text(body, "contentType"));
        f.fileType = QLatin1String(kind.name);
        // -1 marks a size not known yet; the local PUT route fills it in when the bytes arrive.
        f.sizeBytes = -1;
        f.createdAt = nowMicros();
        // Saved before the address is handed out, since the local PUT route refuses a key that has
        // no record.
        s.storage.createFile(f);
        const QString url = s.objects->presignPut(f.objectKey, f.contentType, kind.limit, kPresignValidity);
        return Reply::json(200, json::Object{{QStringLiteral("url"), url},
                                             {QStringLiteral("publicUrl"), lastingUrl(s, f.objectKey)}});
    });

    router.add("GET", "/api/files/presign-download", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        // Permission is settled here, before signing, because whoever holds the signed address
        // needs no session to use it.
        const auto file = readableFile(s, caller, ctx.query("url"));
        return Reply::json(200, json::Object{{QStringLiteral("url"),
                                              s.objects->presignGet(file.objectKey, kPresignValidity)}});
    });

    router.add("GET", "/api/files/download", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        return streamObject(s, readableFile(s, caller, ctx.query("url")));
    });

    // checkPresigned dereferences `s.files.local`, so the routes below must not be registered
    // without it.
    if (!s.files.local) return;

    // The local driver's presigned addresses.
    const std::string objectPath = "/objects/users/{user}/catalogs/{catalog}/{kind}/{name}";
    router.add("GET", objectPath, [&s](RequestContext& ctx) {
        // Throws unless the signature holds; the returned limit has no use for a download.
        checkPresigned(s, ctx, QStringLiteral("GET"));
        const auto file = s.storage.findFileByKey(objectKeyFromPath(ctx));
        if (!file) throw ApiError(404, kNotFound);
        return streamObject(s, *file);
    });

    router.addStreaming(
        "PUT", objectPath,
        [&s](RequestContext& ctx) -> Reply {
            const QString key = objectKeyFromPath(ctx);
            const qint64 max = checkPresigned(s, ctx, QStringLiteral("PUT"));
            TempFile temp(s.files.local->newTempPath());
            if (!temp.ok())
                throw ApiError(
                    500, QStringLiteral("No se pudo guardar el archivo. Inténtalo de nuevo más tarde."));
            qint64 seen = 0;
            bool tooLarge = false;
            ctx.bodyRead = true;
            // A missing reader counts as an incomplete body and ends in the 400 below.
            const bool complete = ctx.reader && (*ctx.reader)([&](const char* data, size_t n) {
                                      seen += qint64(n);
                                      // Unlike the upload route, the limit is inclusive: an image
                                      // of exactly 20,971,520 bytes is accepted.
                                      if (seen > max) tooLarge = true;
                                      if (!tooLarge) temp.append(data, n);
                                      return seen <= max + kDrainAllowance;
                                  });
            const Kind* kind = kindByName(ctx.param("kind"));
            if (tooLarge)
                return closing(
                    413, QStringLiteral("El archivo supera el tamaño máximo permitido para este tipo (%1)")
                             .arg(QLatin1String(kind ? kind->limitText : "")));
            if (!complete) return closing(400, QStringLiteral("No se pudo leer el archivo enviado"));
            if (!temp.finish())
                throw ApiError(
                    500, QStringLiteral("No se pudo guardar el archivo. Inténtalo de nuevo más tarde."));
            // Decides between two uploads running at once on the same address: both can pass the
            // earlier size check, but the one that publishes second is refused and its temporary
            // file removed.
            if (!s.files.local->publishOnce(key, temp.path()))
                throw ApiError(403, QStringLiteral("La dirección prefirmada ya se utilizó"));
            temp.release();
            s.storage.setFileSize(key, seen);
            return Reply::json(200, json::Object{});
        },
        [&s](const RequestContext& ctx) {
            const QString key = objectKeyFromPath(ctx);
            const qint64 max = checkPresigned(s, ctx, QStringLiteral("PUT"));
            const auto file = s.storage.findFileByKey(key);
            if (!file) throw ApiError(403, kBadAddress);
            // An object already under this key means the address has been used; finding out here
            // spares the client from sending the whole body.
            if (s.objects->size(key))
                throw ApiError(403, QStringLiteral("La dirección prefirmada ya se utilizó"));
            if (declaredLength(ctx) > max) {
                const Kind* kind = kindByName(file->fileType);
                throw ApiError(
                    413, QStringLiteral("El archivo supera el tamaño máximo permitido para este tipo (%1)")
                             .arg(QLatin1String(kind ? kind->limitText : "")));
            }
        });
}

// `address` has to be the one that led to `file`, since a match with the caller's picture on the
// address alone grants access.
bool mayReadFile(const Caller& caller, const storage::FileRecord& file, const QString& address) {
    if (file.userId == caller.user.id || caller.isAdmin()) return true;
    // The account's own profile picture, also when an administrator uploaded
    // it: setting the picture is checked (checkProfileImage), so a user
    // cannot point theirs at someone else's file to read it.
    const auto& picture = caller.user.profileImageUrl;
    // The picture may be saved as a full address or as a bare key, so both forms are compared; an
    // account without a picture gets false.
    return picture && (*picture == address || *picture == file.objectKey);
}

void checkProfileImage(Services& s, const Caller& caller, const QString& value) {
    QString key = keyOfAddress(s, value);
    // A bare key is accepted as well as a full address, so both forms meet the same ownership
    // check.
    if (key.isEmpty() && isObjectKey(value)) key = value;
    if (key.isEmpty()) return; // not one of our stored files
    // Only files the caller may read: their own uploads, any file for an
    // administrator, and the picture they already have (sent again unchanged
    // with the other fields of the profile).
    const auto file = s.storage.findFileByKey(key);
    if (file && !mayReadFile(caller, *file, value)) throw ApiError(403, kForbidden);
}

// A failure is logged and the loop goes on, without an exception: catalog deletion calls this
// after its records are gone, so an error could no longer undo anything. With no object store,
// each key is logged.
void removeObjects(Services& s, const QStringList& keys) {
    for (const QString& key : keys)
        if (!s.objects || !s.objects->remove(key))
            std::fprintf(stderr, "could not remove stored object %s\n", qPrintable(key));
}
