#pragma once

#include <QApplication>

// The program's application object. An exception that escapes an event handler
// is reported to the screen error handler (FrameworkErrors) instead of ending
// the program.
class OrquelApplication : public QApplication {
    Q_OBJECT
public:
    OrquelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
