#include "CommandLine.h"
#include "LaunchFiles.h"
#include "MainWindow.h"
#include "OrquelApplication.h"
#include "PluginRegistry.h"
#include "SingleInstance.h"
#include "WindowPlacement.h"

#include <QDir>
#include <QSettings>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("Orquel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrquelZovorore"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORQUEL_VERSION));

    // --help, --version and mistakes are answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineRequest request = parseCommandLine(arguments, QDir::currentPath());
    switch (request.action) {
    case CommandLineRequest::Action::Help:
    case CommandLineRequest::Action::Version:
        std::fputs(request.message.toUtf8().constData(), stdout);
        return 0;
    case CommandLineRequest::Action::Error:
        std::fputs(request.message.toUtf8().constData(), stderr);
        return 2;
    case CommandLineRequest::Action::Run:
        break;
    }

    // The media engine's GStreamer backend crashes here; its FFmpeg backend does
    // not. Chosen before the first player exists, unless the user chose one.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Once a view drawn with OpenGL (the web view) has been shown, Qt's GLX path
    // gives the window a GL visual, and on an X server without a compositor the
    // windows over it that bypass the window manager (a picker's completion
    // list, menus) show as black rectangles. The EGL path keeps the window's
    // visual and draws the same; used unless the user chose otherwise.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    // The web view's shared OpenGL context is made when its module is first
    // loaded, not here (host/plugins/LazyViewers.cpp says why).
    OrquelApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orquel Catálogo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.orquel.Catalogo"));
    // Closing the last window ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    for (const QString& warning : request.warnings)
        qWarning().noquote() << warning;

    // One program per user: a running one takes this launch's files and comes to the front.
    SingleInstance instance;
    if (instance.handOver(request.files)) {
        qInfo().noquote() << QStringLiteral("✅ Orquel Catálogo ya estaba abierto: se le pasan %1 archivo(s)")
                                 .arg(request.files.size());
        return 0;
    }
    instance.listen();

    MainWindow window;
    // The files to open, for the application to take once a session is open.
    auto launchFiles = std::make_shared<LaunchFiles>();
    PluginRegistry::instance().registerPlugin<LaunchFiles>(QStringLiteral("LaunchFilesPlugin"), launchFiles);
    launchFiles->add(request.files);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     [&window, launchFiles](const QStringList& files) {
                         qInfo().noquote()
                             << QStringLiteral("📂 Otra instancia pide la ventana%1%2")
                                    .arg(files.isEmpty() ? QString() : QStringLiteral(" y abrir: "),
                                         files.join(QStringLiteral(", ")));
                         launchFiles->add(files);
                         window.bringToFront();
                     });

    QSettings settings;
    if (restoreWindowPlacement(&window, settings))
        window.showMaximized();
    else
        window.show();
    return app.exec();
}
