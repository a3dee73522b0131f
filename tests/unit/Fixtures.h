/*
 * Turns JSON text into objects for the tests, from a file under ORQUEL_FIXTURES_DIR or a literal;
 * a file that won't open throws.
 */
#pragma once

#include "Json.h"

#include <QFile>
#include <QString>
#include <stdexcept>

inline json::Object fixtureObject(const QString& relPath) {
    QFile f(QStringLiteral(ORQUEL_FIXTURES_DIR) + u'/' + relPath);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + relPath.toStdString());
    return json::parse(f.readAll()).toObject();
}

inline json::Object obj(const char* text) {
    return json::parse(QByteArray(text)).toObject();
}
