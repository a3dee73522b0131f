/*
 * Starts the application from the engine's call: the exported entry stores the engine's messenger
 * and view in globals, then launches the start-up coroutine, which reads them back. The steps run
 * strictly in order, and the error handler is in place before the root is built, so that failures
 * while building screens are already reported. Window set-up and the root installer each contain
 * their standard exceptions, so start-up still reaches the update service.
 */
#include "AppMain.h"

#include "BinaryMessenger.h"
#include "FrameworkErrors.h"
#include "PluginRegistry.h"
#include "WindowUtilities.h"
#include "main/ConfigurationSearch.h"
#include "services/UpdateService.h"
#include "utils/Async.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace {

AppMain::RootInstaller g_rootInstaller = nullptr;
// Turns null by itself when the messenger is destroyed, so messenger() may return null even after
// the engine has set it.
QPointer<BinaryMessenger> g_messenger;
QWidget* g_hostView = nullptr;

QtMessageHandler g_previousMessageHandler = nullptr;
bool g_errorHandlerInstalled = false;

// Debug, info and warning messages pass on to the handler that was there before; critical and
// fatal ones become framework errors instead. Qt ends the program after a fatal message, once this
// returns.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        if (g_previousMessageHandler) g_previousMessageHandler(type, context, message);
        return;
    }
    QString where;
    // Qt may supply no source position, as is usual in release builds. The place then stays empty
    // and onFrameworkError writes no stack line.
    if (context.file)
        where = QStringLiteral("%1:%2 (%3)")
                    .arg(QString::fromUtf8(context.file))
                    .arg(context.line)
                    .arg(QString::fromUtf8(context.function ? context.function : "?"));
    FrameworkErrors::report(FrameworkError{message, where});
}

void onFrameworkError(const FrameworkError& error) {
    FrameworkErrors::presentError(error);
    Log::line(QStringLiteral("❌ Error del framework de pantallas: %1").arg(error.text));
    if (!error.stack.isEmpty()) Log::line(QStringLiteral("📋 Stack trace: %1").arg(error.stack));
}

// A feature the platform lacks only leaves a log line, so the calls after it in configureWindow
// still run.
void logUnavailable(bool applied, const char* what) {
    if (!applied)
        Log::line(
            QStringLiteral("📋 Ventana: %1 no disponible en esta plataforma").arg(QString::fromUtf8(what)));
}

} // namespace

void AppMain::setRootInstaller(RootInstaller installer) {
    g_rootInstaller = installer;
}
AppMain::RootInstaller AppMain::rootInstaller() {
    return g_rootInstaller;
}

void AppMain::setEngineContext(BinaryMessenger* messenger, QWidget* hostView) {
    g_messenger = messenger;
    g_hostView = hostView;
}
BinaryMessenger* AppMain::messenger() {
    return g_messenger;
}
QWidget* AppMain::hostView() {
    return g_hostView;
}

void AppMain::configureWindow() {
    try {
        auto window = PluginRegistry::instance().get<WindowUtilities>();
        // Thrown to the catch below, so a missing plug-in is logged like any other window failure
        // and start-up continues.
        if (!window) throw WindowUtilitiesError("el plugin de utilidades de ventana no está registrado");
        window->initialize();
        logUnavailable(window->setMaterial(7), "material de barra lateral");
        logUnavailable(window->enableFullSizeContentView(), "contenido a tamaño completo");
        logUnavailable(window->makeTitlebarTransparent(), "barra de título transparente");
        logUnavailable(window->hideTitle(), "título oculto");
        logUnavailable(window->addToolbar(QStringLiteral("DefaultToolbar")), "barra de herramientas");
        logUnavailable(window->setToolbarStyle(QStringLiteral("unified")), "estilo de barra unificado");
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ No se pudo configurar la ventana de macOS: %1")
                      .arg(QString::fromUtf8(e.what())));
    }
}

void AppMain::installScreenErrorHandler() {
    FrameworkErrors::setHandler(&onFrameworkError);
    // Installing twice would return onQtMessage itself as the previous handler, and an ordinary
    // warning would then forward to itself without end.
    if (g_errorHandlerInstalled) return;
    g_errorHandlerInstalled = true;
    g_previousMessageHandler = qInstallMessageHandler(&onQtMessage);
}

QCoro::Task<void> AppMain::main() {
    // 1. The runtime: the application object and its event loop on this thread.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        Log::line(QStringLiteral("❌ La aplicación debe arrancar en el hilo de la interfaz"));
        co_return;
    }

    // 2. The window's look.
    configureWindow();

    // 3-4. The configuration search and its outcome.
    StartupEnvironment env = StartupEnvironment::fromProcess();
    // Awaited, so neither the error handler nor the root is set up until the search has finished.
    co_await runConfigurationSearch(std::move(env));

    // 5. Errors raised while drawing or handling events.
    installScreenErrorHandler();

    // 6-7. Appearance and the root of the screen tree.
    if (RootInstaller install = g_rootInstaller) {
        // The installer is outside code; catching here keeps its exception from skipping the
        // update step.
        try {
            co_await install(g_hostView);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error creando la raíz de la aplicación: %1")
                          .arg(QString::fromUtf8(e.what())));
        }
    }

    // 8. Updates, without waiting.
    startDetached(UpdateService::init(), QStringLiteral("UpdateService.init"));
}

extern "C" Q_DECL_EXPORT void orquel_app_main(OrquelEngineContext* context) {
    // The version is checked before any other field is read, since another version may lay out the
    // context differently.
    if (!context || context->abiVersion != kOrquelEngineAbiVersion) {
        Log::line(QStringLiteral("❌ Motor incompatible: no se puede arrancar la aplicación"));
        return;
    }
    // Must precede the start of main: a QCoro task runs at once up to its first suspension, and it
    // later hands this view to the root installer.
    AppMain::setEngineContext(context->messenger, context->hostView);
    startDetached(AppMain::main(), QStringLiteral("main"));
}
