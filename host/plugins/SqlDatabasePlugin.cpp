/*
 * Opens SQLite files as named QtSql connections; the name open() returns is what close() needs to
 * end the connection.
 */
#include "SqlDatabasePlugin.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

QString SqlDatabasePlugin::open(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Hashing the absolute path gives one file the same name however it was written, so a second
    // open() finds the existing connection.
    const QString name =
        QStringLiteral("orquel-") +
        QString::fromLatin1(QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex());
    QSqlDatabase db = QSqlDatabase::contains(name)
                          ? QSqlDatabase::database(name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(absolute);
    if (!db.isOpen() && !db.open()) {
        const QString error = db.lastError().text();
        // The handle must let go of the connection before removeDatabase(), or Qt warns that it is
        // still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw EmbeddedDatabaseError(error.toStdString());
    }
    return name;
}

void SqlDatabasePlugin::close(const QString& connectionName) {
    {
        // The inner scope destroys this handle before the connection is removed.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}
