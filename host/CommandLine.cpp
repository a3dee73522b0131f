/*
 * Turns the argument list into a request without printing or exiting, leaving that to the caller.
 * Arguments pass through three stages: Qt's own options are taken out, QCommandLineParser reads
 * the rest, and the positional ones are resolved to files. An error, help or version request
 * returns before any file is looked at, whereas an unusable file only adds a warning and the
 * others go on.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// Options of Qt's own (QGuiApplication reads them): those followed by a value,
// then those without one. Either spelling, "-name" or "--name".
const char* const kQtOptionsWithValue[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "qwindowtitle",
    "qwindowicon",
    "display",
    "geometry",
    "title",
    "name",
    "style",
    "stylesheet",
    "session",
};
const char* const kQtFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

// Sets *takesValue only when it returns true. "-style fusion" gives true there, so the caller
// skips the next argument too; "--style=fusion" carries its value inline and gives false. A lone
// "-" or "--" is not an option.
bool isQtOption(const QString& arg, bool* takesValue) {
    if (!arg.startsWith(u'-') || arg == QLatin1String("-") || arg == QLatin1String("--")) return false;
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const bool inlineValue = name.contains(u'=');
    name = name.section(u'=', 0, 0);
    for (const char* option : kQtOptionsWithValue)
        if (name == QLatin1String(option)) {
            *takesValue = !inlineValue;
            return true;
        }
    for (const char* flag : kQtFlags)
        if (name == QLatin1String(flag)) {
            *takesValue = false;
            return true;
        }
    return false;
}

// Written by hand, not generated by the parser, so an option added in parseCommandLine() has to be
// described here as well.
QString helpText() {
    return QStringLiteral(
               "Uso: %1 [opciones] [archivos…]\n"
               "Orquel Catálogo: gestiona catálogos de filas, columnas y archivos adjuntos.\n"
               "\n"
               "Opciones:\n"
               "  -h, --help     Muestra esta ayuda y termina.\n"
               "  -v, --version  Muestra la versión y termina.\n"
               "\n"
               "Argumentos:\n"
               "  archivos       Archivos CSV o XLSX que se importan a un catálogo: se abren en la\n"
               "                 vista previa de importación en cuanto hay una sesión iniciada.\n"
               "\n"
               "Si Orquel Catálogo ya está abierto, los archivos se abren en esa ventana.\n")
        .arg(QString::fromLatin1(kLauncherName));
}

// Goes by the last suffix alone, in either case: "lista.CSV" passes, and the content is not looked
// at.
bool isImportable(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("csv") || suffix == QLatin1String("xlsx");
}

} // namespace

CommandLineRequest parseCommandLine(const QStringList& arguments, const QString& workingDir) {
    CommandLineRequest request;
    // Qt's options stay out of our parser (QApplication reads them later).
    QStringList ours;
    bool endOfOptions = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        bool takesValue = false;
        // The program name at index 0 is kept, because QCommandLineParser skips the first entry.
        // From "orquel-catalogo -platform offscreen a.csv" only the name and "a.csv" remain.
        if (i > 0 && !endOfOptions && isQtOption(arg, &takesValue)) {
            if (takesValue) ++i;
            continue;
        }
        // The "--" itself is passed on too, so that the parser also takes what follows as files,
        // even a name such as "-style".
        if (arg == QLatin1String("--")) endOfOptions = true;
        ours << arg;
    }

    QCommandLineParser parser;
    // Makes "-help" mean "--help"; by default Qt would read it as the short options h, e, l and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  QStringLiteral("Muestra esta ayuda y termina."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Muestra la versión y termina."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("archivos"), QStringLiteral("Archivos CSV o XLSX."),
                                 QStringLiteral("[archivos…]"));
    // parse() reports failure by its result, where process() would print a message and end the
    // program.
    if (!parser.parse(ours)) {
        request.action = CommandLineRequest::Action::Error;
        const QStringList unknown = parser.unknownOptionNames();
        // The list is empty for other errors, such as a value given to an option that takes none;
        // Qt's own text is used then.
        const QString what = unknown.isEmpty() ? parser.errorText()
                                               : QStringLiteral("opción desconocida: %1%2")
                                                     .arg(unknown.first().size() == 1 ? QStringLiteral("-")
                                                                                      : QStringLiteral("--"),
                                                          unknown.first());
        // Both texts go in through one arg() call, so a "%1" typed by the user is not replaced in
        // turn.
        request.message = QStringLiteral("%1: %2\nPrueba «%1 --help» para ver las opciones.\n")
                              .arg(QString::fromLatin1(kLauncherName), what);
        return request;
    }
    if (parser.isSet(help)) {
        request.action = CommandLineRequest::Action::Help;
        request.message = helpText();
        return request;
    }
    if (parser.isSet(version)) {
        request.action = CommandLineRequest::Action::Version;
        request.message = QStringLiteral("Orquel Catálogo %1\n").arg(QCoreApplication::applicationVersion());
        return request;
    }

    const QDir base(workingDir);
    for (const QString& arg : parser.positionalArguments()) {
        QString path = arg;
        const QUrl url(arg);
        // A one-letter scheme is a Windows drive, as in "C:/datos/a.csv", and stays a path. A
        // plain path has no scheme at all.
        if (url.isValid() && url.scheme().size() > 1) {
            // "Abrir con" may hand over file: addresses; nothing else is opened from here.
            if (!url.isLocalFile()) {
                request.warnings << QStringLiteral("⚠️ Solo se abren archivos locales: %1").arg(arg);
                continue;
            }
            path = url.toLocalFile();
        }
        // Cleaning makes "./a.csv" and "x/../a.csv" the same text, which the duplicate check below
        // relies on. Symbolic links are not resolved.
        path = QDir::cleanPath(base.absoluteFilePath(path));
        if (!isImportable(path)) {
            request.warnings << QStringLiteral("⚠️ Solo se abren archivos CSV o XLSX: %1").arg(path);
            continue;
        }
        if (!QFileInfo(path).isFile()) {
            request.warnings << QStringLiteral("⚠️ No se encontró el archivo: %1").arg(path);
            continue;
        }
        if (!request.files.contains(path)) request.files << path;
    }
    return request;
}
