#pragma once

#include <QString>
#include <QStringList>

// Console log lines. Every line goes to standard output; tests can capture the
// lines written while a Log::Capture object lives (several behaviours are only
// visible in the log).
namespace Log {

void line(const QString& text);

// False when nothing would see a line (console echo off and no capture): lets
// hot loops skip building diagnostic texts.
bool enabled();

// Console echo is on by default; benchmarks turn it off.
void setEcho(bool on);

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();

private:
    friend void line(const QString&);
    void add(const QString& text);
    QStringList _lines;
};

} // namespace Log
