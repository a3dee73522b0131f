/*
 * Passes framework errors to the installed handler, or prints them on standard error when there is
 * none; one mutex guards both the handler and the set of texts already printed.
 */
#include "FrameworkErrors.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <cstdio>

namespace {
QMutex& mutex() {
    static QMutex m;
    return m;
}
FrameworkErrors::Handler& handler() {
    static FrameworkErrors::Handler h;
    return h;
}
} // namespace

void FrameworkErrors::setHandler(Handler h) {
    QMutexLocker lock(&mutex());
    handler() = std::move(h);
}

void FrameworkErrors::report(const FrameworkError& error) {
    // Copied under the lock but called after its release: the mutex is not recursive, so a handler
    // that calls setHandler or presentError would otherwise deadlock.
    Handler h;
    {
        QMutexLocker lock(&mutex());
        h = handler();
    }
    if (h)
        h(error);
    else
        presentError(error);
}

void FrameworkErrors::presentError(const FrameworkError& error) {
    // Keyed by text alone: the same text with a different stack counts as repeated, and that stack
    // is not printed.
    static QSet<QString> seen;
    {
        QMutexLocker lock(&mutex());
        // A repeated error is shown once in full, then as a short line.
        const bool repeated = seen.contains(error.text);
        seen.insert(error.text);
        const QByteArray text = error.text.toUtf8();
        if (repeated) {
            std::fprintf(stderr, "Error del framework de pantallas (repetido): %s\n", text.constData());
            return;
        }
        std::fprintf(stderr, "══╡ ERROR DEL FRAMEWORK DE PANTALLAS ╞══\n%s\n", text.constData());
        if (!error.stack.isEmpty()) std::fprintf(stderr, "%s\n", error.stack.toUtf8().constData());
    }
}
