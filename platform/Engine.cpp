#include "Engine.h"

#include "BinaryMessenger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

Engine::Engine(QWidget* hostView, QString frameworksDir, QObject* parent)
    : QObject(parent)
    , _messenger(new BinaryMessenger(this))
    , _hostView(hostView)
    , _frameworksDir(frameworksDir.isEmpty() ? bundleFrameworksDir() : std::move(frameworksDir)) {}

// App stays loaded for the rest of the process: its objects live on in the
// host's widgets and the event loop after the engine goes away.
Engine::~Engine() = default;

QString Engine::bundleFrameworksDir() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks"));
}

QString Engine::appLibraryPath(const QString& frameworksDir) {
    return frameworksDir + QStringLiteral("/libApp.so");
}

bool Engine::run() {
    _library.setFileName(appLibraryPath(_frameworksDir));
    if (!_library.load()) {
        _error = _library.errorString();
        return false;
    }
    auto entry = reinterpret_cast<OrquelAppMainFunction>(_library.resolve(kOrquelAppEntrySymbol));
    if (!entry) {
        _error = _library.errorString();
        return false;
    }
    _context = OrquelEngineContext{kOrquelEngineAbiVersion, _messenger, _hostView};
    QTimer::singleShot(0, this, [this, entry] {
        entry(&_context);
        _entered = true;
        emit entered();
    });
    return true;
}
