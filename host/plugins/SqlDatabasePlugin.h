#pragma once

#include "EmbeddedDatabase.h"

// Embedded SQL databases on QtSql's SQLite driver.
class SqlDatabasePlugin : public EmbeddedDatabase {
public:
    QString open(const QString& path) override;
    void close(const QString& connectionName) override;
};
