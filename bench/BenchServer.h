#pragma once
// Starts an orquel-server for a benchmark: a free loopback port, its data in
// `dataDir`, rate limits off. Returns the port it listens on, or 0 (with what
// it printed in `said`) when it did not start.
#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline int startBenchServer(QProcess& backend, const QString& program, const QString& dataDir,
                            QByteArray& said) {
    backend.setProcessChannelMode(QProcess::MergedChannels);
    backend.start(program, {QStringLiteral("serve"), QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dataDir,
                            QStringLiteral("--rate-limits"), QStringLiteral("off")});
    const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    for (int i = 0; i < 500 && backend.state() != QProcess::NotRunning; ++i) {
        backend.waitForReadyRead(20);
        said += backend.readAll();
        if (const auto m = listening.match(QString::fromUtf8(said)); m.hasMatch())
            return m.captured(1).toInt();
    }
    return 0;
}
