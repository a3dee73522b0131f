/*
 * Finds a .env file at start-up and loads its variables through EnvConfig. runConfigurationSearch
 * asks one source after another and stops at the first that loads, so the order of the stages
 * decides which file wins. For the disk stage, buildConfigurationCandidates only builds an ordered
 * list of paths, while tryCandidates drops repeats, checks that each file exists and loads the
 * first one it can. The stages pass on nothing but a loaded flag. A variable missing from the
 * loaded file is logged but does not send the search on to another file.
 */
#include "ConfigurationSearch.h"

#include "utils/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Parent directory of a path text; the root is its own parent.
QString parentOf(const QString& path) {
    if (path == QLatin1String("/")) return path;
    QString p = path;
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; the size check keeps a lone
    // "/" from becoming empty.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    // A bare name such as "app" has "." as its parent, and "." gives itself again, so a climb
    // along a relative path also comes to rest.
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return p.left(slash);
}

// Climbing past the root stays at the root: two levels up from "/a" is "/".
QString ancestor(const QString& path, int levels) {
    QString p = path;
    for (int i = 0; i < levels; ++i)
        p = parentOf(p);
    return p;
}

// The root already ends in a slash, so "/" and ".env" give "/.env" and not "//.env".
QString join(const QString& dir, const QString& name) {
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

bool hasManifest(const QString& dir) {
    return QFileInfo::exists(join(dir, EnvConfig::kProjectManifest));
}

QString readAll(const QString& path) {
    QFile f(path);
    // Throws instead of returning empty text, so that callers can tell an unreadable file from an
    // empty one.
    if (!f.open(QIODevice::ReadOnly)) throw EnvFileError(QStringLiteral("no se pudo leer %1").arg(path));
    return QString::fromUtf8(f.readAll());
}

QCoro::Task<bool> tryBundle(StartupEnvironment env) {
    try {
        if (env.executablePath.isEmpty()) co_return false;
        // For "/X/A.app/Contents/MacOS/prog", two levels up is "/X/A.app/Contents", which gives
        // "/X/A.app/Contents/Resources/.env".
        const QString path = ancestor(env.executablePath, 2) + QStringLiteral("/Resources/.env");
        Log::line(QStringLiteral("🔍 Buscando .env en bundle (PRIORIDAD): %1").arg(path));
        if (!QFileInfo::exists(path)) {
            Log::line(QStringLiteral("⚠️ .env no encontrado en bundle: %1").arg(path));
            co_return false;
        }
        // Each loader has its own try block, so a failed full load goes on to the manual read
        // instead of leaving the function. The disk search uses the two loaders in the opposite
        // order.
        try {
            EnvConfig::load(path);
            Log::line(QStringLiteral("✅ .env cargado desde bundle: %1").arg(path));
            co_return true;
        } catch (const std::exception& e) {
            Log::line(
                QStringLiteral("⚠️ Error cargando .env desde bundle (%1); intentando lectura manual...")
                    .arg(errorText(e)));
        }
        try {
            EnvConfig::addToGlobalEnvMap(readAll(path));
            Log::line(QStringLiteral("✅ Variables de entorno cargadas manualmente desde bundle"));
            co_return true;
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ Error también con lectura manual desde bundle: %1")
                          .arg(errorText(e)));
        }
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Error buscando en bundle: %1").arg(errorText(e)));
    }
    co_return false;
}

} // namespace

QStringList buildConfigurationCandidates(const StartupEnvironment& env) {
    QStringList list;

    // Source checkout above the program: six levels up, skipping a "build" folder.
    QString projectPath;
    if (!env.executablePath.isEmpty()) {
        // For "/w/build/a/b/c/d/e/prog", six levels up is "/w/build", and the next line turns that
        // into "/w".
        projectPath = ancestor(env.executablePath, 6);
        if (projectPath.endsWith(QLatin1String("build"))) projectPath = parentOf(projectPath);
        Log::line(QStringLiteral("🔍 Ruta calculada del proyecto: %1").arg(projectPath));
    }

    try {
        // The checkout root at or above the working directory.
        QString dir = env.workingDirectory;
        for (int i = 0; i < 15; ++i) {
            if (hasManifest(dir)) {
                const QString env = join(dir, QStringLiteral(".env"));
                if (QFileInfo::exists(env)) {
                    list.prepend(env);
                    Log::line(QStringLiteral("✅ Encontrado .env en raíz del proyecto: %1").arg(env));
                }
                // The nearest manifest ends the climb even when no .env lies beside it, so a
                // checkout nested in another does not pick up the outer one's file.
                break;
            }
            const QString parent = parentOf(dir);
            // parentOf gave the same text back, so the top is reached and further rounds would
            // repeat the same check.
            if (parent == dir) break;
            dir = parent;
        }
        // Known folders under the home directory.
        if (!env.home.isEmpty()) {
            for (const char* sub :
                 {"/Proyectos/OrquelZovororeMultiplatform", "/Projects/OrquelZovororeMultiplatform"}) {
                const QString folder = env.home + QLatin1String(sub);
                const QString path = folder + QStringLiteral("/.env");
                if (QFileInfo::exists(path) && !list.contains(path)) {
                    // Each hit goes to the front, so a home folder outranks the checkout root
                    // found above, and the second folder outranks the first when both hold a file.
                    list.prepend(path);
                    Log::line(QStringLiteral("✅ Encontrado .env en ruta conocida: %1").arg(path));
                }
            }
        }
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Error buscando .env en raíz: %1").arg(errorText(e)));
    }

    if (!projectPath.isEmpty()) {
        const QString p = projectPath + QStringLiteral("/.env");
        // From here on paths are appended without looking for the file, behind those already
        // found; tryCandidates does the check.
        list << p;
        Log::line(QStringLiteral("🔍 Añadida ruta del proyecto: %1").arg(p));
    }

    const QString cwdEnv = join(env.workingDirectory, QStringLiteral(".env"));
    list << cwdEnv;
    // The manifest only decides whether this is logged; the path is in the list either way.
    if (hasManifest(env.workingDirectory))
        Log::line(QStringLiteral("🔍 Añadida ruta del directorio actual (raíz del proyecto): %1").arg(cwdEnv));

    list << QStringLiteral(".env");

    if (!env.executablePath.isEmpty()) {
        const QString app = ancestor(env.executablePath, 3);
        list << app + QStringLiteral("/Resources/.env");
        QString dir = app;
        // Adds the folder three levels above the program and its next five ancestors. Near the
        // root "/.env" can be added several times, which tryCandidates filters out.
        for (int i = 0; i < 6; ++i) {
            list << join(dir, QStringLiteral(".env"));
            dir = parentOf(dir);
        }
    }

    list << QStringLiteral("../.env") << QStringLiteral("../../.env") << QStringLiteral("../../../.env");
    return list;
}

namespace {

// Relative candidates are relative to the working directory being searched.
QString resolve(const StartupEnvironment& env, const QString& path) {
    return QDir::isRelativePath(path) ? QDir(env.workingDirectory).filePath(path) : path;
}

bool tryCandidates(const StartupEnvironment& env, const QStringList& candidates) {
    Log::line(QStringLiteral("🔍 Buscando archivo .env en:"));
    // Paths are compared as text and the first occurrence stays, so the priority order survives.
    QStringList unique;
    for (const QString& c : candidates)
        if (!unique.contains(c)) unique << c;

    for (const QString& path : unique) {
        Log::line(QStringLiteral("   - ") + path);
        const QString file = resolve(env, path);
        try {
            const QFileInfo info(file);
            if (!info.exists() || !info.isFile()) {
                Log::line(QStringLiteral("      ❌ NO existe"));
                continue;
            }
            Log::line(QStringLiteral("      ✅ EXISTE"));
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("      ⚠️ Error al verificar/cargar: %1").arg(errorText(e)));
            continue;
        }
        try {
            // Reading and merging share this block, so a failure of either leads to the full load
            // below; if that fails too, the next candidate is tried.
            EnvConfig::addToGlobalEnvMap(readAll(file));
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("      ⚠️ Error al leer el archivo: %1").arg(errorText(e)));
            try {
                EnvConfig::load(file);
                Log::line(QStringLiteral("      ✅ Variables de entorno cargadas con carga completa desde: %1")
                              .arg(path));
                return true;
            } catch (const std::exception& e2) {
                Log::line(
                    QStringLiteral("      ⚠️ También falló la carga completa: %1").arg(errorText(e2)));
                continue;
            }
        }
        // The report tells whether two keys have a value, not the value itself, and does not
        // change the result: with both empty the search still ends here.
        const auto& g = EnvConfig::globalEnvMap();
        Log::line(QStringLiteral("✅ Variables de entorno cargadas desde: %1").arg(path));
        Log::line(QStringLiteral("📋 Verificando variables cargadas..."));
        Log::line(QStringLiteral("   MONGO_URI: ") + (g.value(QStringLiteral("MONGO_URI")).isEmpty()
                                                          ? QStringLiteral("❌ Vacía")
                                                          : QStringLiteral("✅ Cargada")));
        Log::line(QStringLiteral("   MONGO_DB: ") + (g.value(QStringLiteral("MONGO_DB")).isEmpty()
                                                         ? QStringLiteral("❌ Vacía")
                                                         : QStringLiteral("✅ Cargada")));
        return true;
    }
    return false;
}

} // namespace

// env is taken by value because a coroutine can be suspended after the caller's argument is gone;
// its frame keeps its own copy.
QCoro::Task<bool> runConfigurationSearch(StartupEnvironment env) {
    bool loaded = co_await EnvConfig::loadEnvFromAssets();

    if (!loaded) {
        if (auto path = co_await EnvConfig::findProjectEnvPath(env))
            loaded = co_await EnvConfig::loadEnvFromFile(*path);
    }
    if (!loaded) loaded = co_await tryBundle(env);
    if (!loaded) loaded = tryCandidates(env, buildConfigurationCandidates(env));
    if (!loaded) loaded = co_await EnvConfig::loadEnvFromAssets();

    if (!loaded) {
        Log::line(QStringLiteral(
            "⚠️ No se encontró el archivo .env. La aplicación puede no funcionar correctamente "
            "sin configuración."));
        Log::line(QStringLiteral(
            "💡 Ejecuta: ./scripts/setup-dev.sh  o copia .env desde OrquelZovororeMultiplatform"));
    } else if (!EnvConfig::validate()) {
        // This is only a warning; the result stays true because a source was loaded.
        Log::line(QStringLiteral(
            "⚠️ Advertencia: Algunas variables de entorno críticas no están configuradas"));
    }
    co_return loaded;
}
