#pragma once

#include "EngineContext.h"

#include <QLibrary>
#include <QObject>
#include <QString>

class BinaryMessenger;

// The engine the host's view starts: it owns the messenger, loads the App
// library from the bundle's Frameworks folder and runs App's entry on the UI
// thread, on the next turn of the event loop (so that the host has registered
// its plug-ins by then).
class Engine : public QObject {
    Q_OBJECT
public:
    // `frameworksDir` empty: the bundle's Frameworks folder next to the program.
    explicit Engine(QWidget* hostView, QString frameworksDir = QString(), QObject* parent = nullptr);
    ~Engine() override;

    BinaryMessenger* messenger() const { return _messenger; }

    // The bundle's Frameworks folder of the running program ("{program}/../Frameworks").
    static QString bundleFrameworksDir();
    // Path of the App library inside `frameworksDir`.
    static QString appLibraryPath(const QString& frameworksDir);

    // Loads App and schedules its entry. False (with `errorString()`) when the
    // library or its entry cannot be found.
    bool run();
    QString errorString() const { return _error; }
    bool hasRun() const { return _entered; }

signals:
    // After App's entry has returned.
    void entered();

private:
    BinaryMessenger* _messenger;
    QWidget* _hostView;
    QString _frameworksDir;
    QLibrary _library;
    OrquelEngineContext _context{};
    QString _error;
    bool _entered = false;
};
