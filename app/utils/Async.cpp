#include "Async.h"

#include "AppError.h"
#include "Log.h"

namespace {
QCoro::Task<void> runLogged(QCoro::Task<void> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error en %1: %2").arg(what, errorText(e)));
    } catch (...) {
        Log::line(QStringLiteral("❌ Error en %1: error desconocido").arg(what));
    }
}
} // namespace

void startDetached(QCoro::Task<void> task, QString what) {
    // The task keeps running after its handle is dropped and frees itself when done.
    runLogged(std::move(task), std::move(what));
}
