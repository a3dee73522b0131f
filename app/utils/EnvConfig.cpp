/*
 * Reads `.env` text from disk or from built-in assets into one process-wide store of two maps, and
 * answers every setting lookup from it. Both loaders and addToGlobalEnvMap() pass their text
 * through forEachEntry() and parseEnvLine(), so the same line rules hold for each source.
 * getEnvVariable() looks in the loaded map first, once it is ready, then in the global map, then
 * falls back to the caller's default. A value looked up before a loader has run is therefore just
 * the default.
 */
#include "EnvConfig.h"

#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

struct Store {
    QHash<QString, QString> loaded;
    // Tells a file that loaded without a single entry apart from no load at all; an empty `loaded`
    // map alone could not.
    bool loadedReady = false;
    QHash<QString, QString> global;
    QString assetPrefix = QStringLiteral(":/env");
};

Store& store() {
    static Store s;
    return s;
}

QString readText(const QString& path, bool* ok) {
    QFile f(path);
    // The flag is needed because an unreadable file and an empty one both give an empty string.
    if (!f.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    *ok = true;
    return QString::fromUtf8(f.readAll());
}

} // namespace

StartupEnvironment StartupEnvironment::fromProcess() {
    StartupEnvironment env;
    // applicationFilePath() needs a live application object, so without one the path stays empty
    // and findProjectEnvPath() starts from the working directory only.
    if (QCoreApplication::instance()) {
        const QString exe = QCoreApplication::applicationFilePath();
        // Resolves symbolic links, so a linked launcher starts the search beside the real program.
        env.executablePath = exe.isEmpty() ? QString() : QFileInfo(exe).canonicalFilePath();
    }
    env.workingDirectory = QDir::currentPath();
    env.home = qEnvironmentVariable("HOME");
    return env;
}

std::optional<std::pair<QString, QString>> parseEnvLine(const QString& rawLine) {
    // Trimming also drops the carriage return that Windows line ends leave after the split on
    // newline.
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) return std::nullopt;
    // Only the first `=` separates, so `A=b=c` gives key `A` and value `b=c`.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return std::nullopt;
    QString key = line.left(eq).trimmed();
    QString value = line.mid(eq + 1).trimmed();
    // Each end is stripped on its own, double quotes before single ones: `"'a b'"` becomes `a b`.
    // Spaces inside the quotes stay, as trimming came before.
    if (value.startsWith(u'"')) value.remove(0, 1);
    if (value.endsWith(u'"')) value.chop(1);
    if (value.startsWith(u'\'')) value.remove(0, 1);
    if (value.endsWith(u'\'')) value.chop(1);
    return std::make_pair(std::move(key), std::move(value));
}

QString EnvConfig::getEnvVariable(const QString& key, const QString& defaultValue) {
    const Store& s = store();
    if (s.loadedReady) {
        const QString v = s.loaded.value(key);
        // An empty value in the loaded map counts as absent and lets the global map answer.
        if (!v.isEmpty()) return v;
    }
    auto it = s.global.constFind(key);
    // Here presence alone decides: a key stored with an empty value returns that empty text, not
    // the default.
    if (it != s.global.constEnd()) return *it;
    return defaultValue;
}

bool EnvConfig::validate() {
    return !getEnvVariable(QStringLiteral("API_BASE_URL")).isEmpty();
}

QString EnvConfig::bucketName() {
    const QString s3 = getEnvVariable(QStringLiteral("S3_BUCKET_NAME"));
    // BUCKET_NAME is used when S3_BUCKET_NAME is missing or empty.
    return s3.isEmpty() ? getEnvVariable(QStringLiteral("BUCKET_NAME")) : s3;
}

QString EnvConfig::googleClientId() {
    return getEnvVariable(QStringLiteral("GOOGLE_CLIENT_ID"));
}
QString EnvConfig::googleClientSecret() {
    return getEnvVariable(QStringLiteral("GOOGLE_CLIENT_SECRET"));
}
QString EnvConfig::googleDriveFolder() {
    return getEnvVariable(QStringLiteral("GOOGLE_DRIVE_FOLDER"), QStringLiteral("Backups_ZedivaviVurudu"));
}

QString EnvConfig::googleAuthUrl() {
    return getEnvVariable(QStringLiteral("GOOGLE_OAUTH_AUTH_URL"),
                          QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
}
QString EnvConfig::googleTokenUrl() {
    return getEnvVariable(QStringLiteral("GOOGLE_OAUTH_TOKEN_URL"),
                          QStringLiteral("https://oauth2.googleapis.com/token"));
}
QString EnvConfig::googleDriveApiUrl() {
    return getEnvVariable(QStringLiteral("GOOGLE_DRIVE_API_URL"),
                          QStringLiteral("https://www.googleapis.com"));
}

QHash<QString, QString>& EnvConfig::globalEnvMap() {
    // Hands out the live map, so a caller's change shows in the next getEnvVariable().
    return store().global;
}

bool EnvConfig::isLoadedMapReady() {
    return store().loadedReady;
}

const QHash<QString, QString>& EnvConfig::loadedMap() {
    if (!store().loadedReady) throw EnvFileError(QStringLiteral("NotInitializedError"));
    return store().loaded;
}

void EnvConfig::load(const QString& path) {
    Store& s = store();
    // Cleared before reading, so a failed load leaves no entries from an earlier file behind.
    s.loaded.clear();
    s.loadedReady = false;
    bool ok = false;
    const QString text = readText(path, &ok);
    if (!ok) throw EnvFileError(QStringLiteral("FileNotFoundError: no se pudo leer %1").arg(path));
    if (text.isEmpty())
        throw EnvFileError(QStringLiteral("EmptyEnvFileError: el archivo %1 está vacío").arg(path));
    forEachEntry(text, [&](const QString& k, const QString& v) { s.loaded.insert(k, v); });
    // Set only after every entry is in; a file holding nothing but comments still ends up ready,
    // with zero entries.
    s.loadedReady = true;
}

int EnvConfig::_parseEnvContent(const QString& text) {
    Store& s = store();
    s.global.clear();
    // A repeated key keeps its last value but counts each time: `A=1` followed by `A=2` stores one
    // entry and returns 2.
    return forEachEntry(text, [&](const QString& k, const QString& v) {
        s.global.insert(k, v);
        // Needed for new values to take effect, since a ready loaded map is asked before the
        // global one.
        if (s.loadedReady) s.loaded.insert(k, v);
    });
}

int EnvConfig::addToGlobalEnvMap(const QString& text) {
    Store& s = store();
    // Leaves the loaded map alone, so a non-empty value there still wins over one added here.
    return forEachEntry(text, [&](const QString& k, const QString& v) { s.global.insert(k, v); });
}

QCoro::Task<bool> EnvConfig::loadEnvFromAssets() {
    Log::line(QStringLiteral("🔍 Intentando cargar .env desde assets..."));
    const QString prefix = store().assetPrefix;
    QString name = QStringLiteral(".env");
    bool ok = false;
    QString text = readText(prefix + u'/' + name, &ok);
    // The example file is tried only when `.env` cannot be opened; an empty `.env` is used as it
    // is and gives false at the end.
    if (!ok) {
        name = QStringLiteral(".env.example");
        text = readText(prefix + u'/' + name, &ok);
        if (!ok) {
            Log::line(
                QStringLiteral("❌ Error cargando .env desde assets: no hay asset .env ni .env.example"));
            co_return false;
        }
        Log::line(QStringLiteral(
            "ℹ️  Asset .env no embebido; usando .env.example (copia credenciales a .env y recompila)"));
    }
    Log::line(QStringLiteral("✅ Asset %1 cargado, longitud: %2 caracteres").arg(name).arg(text.size()));
    Log::line(QStringLiteral("🔧 Parseando variables de entorno desde string..."));
    const int n = _parseEnvContent(text);
    Log::line(QStringLiteral("✅ Total de variables cargadas manualmente: %1").arg(n));
    Log::line(QStringLiteral("📋 Verificando variables críticas:"));
    const auto& g = globalEnvMap();
    // Logs only whether each value is present, never its text, and has no effect on the result.
    Log::line(QStringLiteral("   MONGO_URI: ") +
              (g.value(QStringLiteral("MONGO_URI")).isEmpty() ? QStringLiteral("❌") : QStringLiteral("✅")));
    Log::line(QStringLiteral("   MONGO_DB: ") +
              (g.value(QStringLiteral("MONGO_DB")).isEmpty() ? QStringLiteral("❌") : QStringLiteral("✅")));
    co_return n >= 1;
}

QCoro::Task<std::optional<QString>> EnvConfig::findProjectEnvPath(StartupEnvironment env) {
    QStringList starts;
    // The program's folder goes first, so a checkout around the executable wins over one around
    // the working directory.
    if (!env.executablePath.isEmpty()) starts << QFileInfo(env.executablePath).absolutePath();
    starts << env.workingDirectory;
    for (const QString& start : starts) {
        QDir dir(start);
        // Looks at up to 25 folders per start, the start included. Both files must sit in the same
        // folder: a `.env` without the manifest beside it is passed over and the climb goes on.
        for (int i = 0; i < 25; ++i) {
            if (dir.exists(QLatin1String(kProjectManifest)) && dir.exists(QStringLiteral(".env")))
                co_return dir.absoluteFilePath(QStringLiteral(".env"));
            if (dir.isRoot() || !dir.cdUp()) break;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<bool> EnvConfig::loadEnvFromFile(QString path) {
    if (!QFileInfo::exists(path)) co_return false;
    try {
        Log::line(QStringLiteral("🔍 Cargando .env desde: %1").arg(path));
        try {
            // load() throws for an empty file as well as an unreadable one; the handler then reads
            // the text again and fills the global map instead.
            load(path);
        } catch (const std::exception&) {
            bool ok = false;
            const QString text = readText(path, &ok);
            if (!ok) throw EnvFileError(QStringLiteral("FileNotFoundError: no se pudo leer %1").arg(path));
            _parseEnvContent(text);
        }
        qsizetype n = globalEnvMap().size();
        // loadedMap() throws while not ready. An empty file ends here: load() fails, the second
        // parse leaves the global map with 0 entries, and the outer handler logs the error and
        // returns false.
        if (n == 0) n = loadedMap().size();
        Log::line(QStringLiteral("✅ Variables cargadas desde disco: %1").arg(n));
        // Readiness alone is enough, so a file with only comments counts as loaded.
        co_return n >= 1 || isLoadedMapReady();
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error cargando .env desde %1: %2").arg(path, errorText(e)));
        co_return false;
    }
}

void EnvConfig::setAssetPrefix(const QString& prefix) {
    store().assetPrefix = prefix;
}

void EnvConfig::resetForTests() {
    Store& s = store();
    // The asset prefix is kept; a test that changed it must set it back itself.
    s.loaded.clear();
    s.loadedReady = false;
    s.global.clear();
}
