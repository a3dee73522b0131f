#pragma once

#include "FakeSystemAppearance.h"
#include "PluginRegistry.h"
#include "theme/AppAppearance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(2);
    }
    return true;
}

// Every widget test starts with a fresh appearance that reads a fake desktop.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        PluginRegistry::instance().clear();
        desktop = std::make_shared<FakeSystemAppearance>();
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance", desktop);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        PluginRegistry::instance().clear();
    }
    void setReducedMotion(bool on) { desktop->setReducedMotion(on); }

    std::shared_ptr<FakeSystemAppearance> desktop;
};
