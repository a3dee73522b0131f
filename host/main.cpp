#include "MainWindow.h"
#include "OrquelApplication.h"

int main(int argc, char** argv) {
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
