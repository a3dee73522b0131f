#pragma once

#include <QString>
#include <QStringList>

// What the program was asked on its command line:
//   orquel-catalogo [--help] [--version] [archivo.csv|archivo.xlsx …]
// The options Qt itself reads (-platform, -style, …) are let through.
struct CommandLineRequest {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The CSV and XLSX files to open, as absolute paths, each once.
    QStringList files;
    // One Spanish log line per argument left out, with the reason.
    QStringList warnings;
    // What to print for Help and Version (standard output) and Error (standard error).
    QString message;
};

// `arguments` includes the program name first, as in argv; relative paths are
// taken from `workingDir`. Reads the file system only to see whether files exist.
CommandLineRequest parseCommandLine(const QStringList& arguments, const QString& workingDir);

// The name under which the program is started from a terminal.
inline constexpr const char* kLauncherName = "orquel-catalogo";
