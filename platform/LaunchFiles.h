#pragma once

#include <QObject>
#include <QStringList>
#include <utility>

// Files the user asked the program to open: named on its command line, chosen
// with "Abrir con" in the file manager (the desktop entry passes them as
// arguments), or handed over by a later launch while the program runs. Only
// CSV and XLSX files, as absolute paths, each once. The host fills it; the
// application takes them when it can show them (the import preview, once a
// session is open) and hears of later ones through `filesRequested`.
class LaunchFiles : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds the files not already waiting; announces them when any was new.
    void add(const QStringList& paths) {
        bool added = false;
        for (const QString& path : paths) {
            if (path.isEmpty() || _pending.contains(path)) continue;
            _pending << path;
            added = true;
        }
        if (added) emit filesRequested();
    }
    // The waiting files, oldest first; taking them empties the list.
    QStringList takePending() { return std::exchange(_pending, {}); }
    bool hasPending() const { return !_pending.isEmpty(); }

signals:
    // Files are waiting (call takePending).
    void filesRequested();

private:
    QStringList _pending;
};
