/*
 * Runs each test against its own server process: start() launches it and points the client state
 * at its URL, and TearDown() undoes both.
 */
#pragma once

#include "../server/ServerHarness.h"
#include "StateFixture.h"

#include <iostream>

// A real orquel-server with a signed-in user behind the state objects.
class BackendStateTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        // Client state goes first, while the server still runs; the log must be read before
        // reset() destroys its owner.
        tearDownState();
        if (HasFailure() && server)
            std::cerr << "--- server log ---\n" << server->log().right(3000).toStdString();
        server.reset();
    }
    void start(srvtest::ServerOptions options) {
        server = std::make_unique<srvtest::ServerProcess>(options);
        // A failed assertion leaves only start(), so setUpState() is skipped but the caller
        // carries on.
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
    }
    User signUp(const QString& name) {
        const auto u = testing_support::runTask(ApiBackend::instance().registerUser(
            name + "@example.com", "Nombre " + name, "secreto-" + name, name));
        // Non-fatal: the test continues with a default User.
        EXPECT_TRUE(u.has_value());
        return u.value_or(User());
    }
    // The catalogs the backend holds for the signed-in user, by name.
    QMap<QString, Catalog> backendCatalogs() {
        QMap<QString, Catalog> out;
        // With duplicate names, the last catalog wins.
        for (const Catalog& c : testing_support::runTask(ApiBackend::instance().getCatalogs(false, false)))
            out.insert(c.name, c);
        return out;
    }

    std::unique_ptr<srvtest::ServerProcess> server;
};
