/*
 * Delivers events through QApplication with a catch around the call, so that an exception from a
 * handler becomes one error report naming the event and its receiver, and the event loop goes on.
 */
#include "OrquelApplication.h"

#include "FrameworkErrors.h"

#include <QEvent>
#include <exception>

OrquelApplication::OrquelApplication(int& argc, char** argv)
    : QApplication(argc, argv) {}

bool OrquelApplication::notify(QObject* receiver, QEvent* event) {
    QString text;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("excepción desconocida");
    }
    const QString where = QStringLiteral("evento %1 en %2%3")
                              .arg(int(event ? event->type() : QEvent::None))
                              .arg(QString::fromLatin1(receiver ? receiver->metaObject()->className() : "?"))
                              .arg(receiver && !receiver->objectName().isEmpty()
                                       ? QStringLiteral(" \"%1\"").arg(receiver->objectName())
                                       : QString());
    // A handler that throws "boom" on a mouse press (type 2) at a QPushButton named ok is reported
    // as: boom (evento 2 en QPushButton "ok").
    FrameworkErrors::report(FrameworkError{QStringLiteral("%1 (%2)").arg(text, where), QString()});
    return false;
}
