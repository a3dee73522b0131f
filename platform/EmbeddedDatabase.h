#pragma once

#include <QString>
#include <stdexcept>

class EmbeddedDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An embedded SQL database in a file.
class EmbeddedDatabase {
public:
    virtual ~EmbeddedDatabase() = default;
    // Opens (creating it when needed) the database at `path`; returns the name
    // of its connection. Throws EmbeddedDatabaseError.
    virtual QString open(const QString& path) = 0;
    virtual void close(const QString& connectionName) = 0;
};
