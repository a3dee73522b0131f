// The fake Google of the tests as a program, for the end-to-end runs: prints
// its base address on the first line and serves until it is stopped.
#include "FakeGoogle.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString clientId = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("e2e-client.apps");
    const QString secret = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("e2e-secret");
    FakeGoogle google(clientId, secret);
    std::printf("%s\n", qPrintable(google.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
