#include "MainWindow.h"
#include "OrquelApplication.h"

int main(int argc, char** argv) {
    // The media engine's GStreamer backend crashes here; its FFmpeg backend does
    // not. Chosen before the first player exists, unless the user chose one.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The embedded web view shares OpenGL contexts with the window; this must be
    // said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Orquel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrquelZovorore"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORQUEL_VERSION));
    OrquelApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orquel Catálogo"));
    // Closing the last window ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    MainWindow window;
    window.show();
    return app.exec();
}
