/*
 * Drives the program's own application object with an event handler that throws, and checks that
 * the exception ends up as a log line while the event loop goes on. The main at the bottom builds
 * the application before the tests run, since posting and processing events needs one.
 */
#include "FrameworkErrors.h"
#include "OrquelApplication.h"
#include "main/AppMain.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

// The program's own application object: this test brings its own main().
namespace {

class Throwing : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("fallo al pintar la fila");
        return QObject::event(e);
    }
};

TEST(OrquelApplication, AnExceptionEscapingAnEventHandlerIsReportedAndTheLoopGoesOn) {
    AppMain::installScreenErrorHandler();
    Log::Capture log;
    Throwing target;
    target.setObjectName(QStringLiteral("fila"));
    // Two posts, so that the count of 2 below also shows the reporting still works after the first
    // failure.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(later) << "events after the failing one still run";
    EXPECT_EQ(log.count(QStringLiteral("❌ Error del framework de pantallas: fallo al pintar la fila")), 2)
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"fila\"")));
}

} // namespace

int main(int argc, char** argv) {
    OrquelApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
