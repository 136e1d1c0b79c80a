#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/WebAPIClient.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UrlOpener.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingOpener.h"
#include "support/TemporaryFolder.h"

namespace velko::test {

// The accounts services over a fake web API, a memory key store, a settings file of the test's
// own and a virtual clock. The state manager is made on demand, so a test can store a session
// first, as an earlier run of the app would have.
class AccountsFixture : public ::testing::Test {
protected:
    static constexpr const char* kToken = "tok-3f9a1c7e55b2";

    AccountsFixture() {
        server.on("GET", "/api/user/account-status", [](const RecordedRequest&) {
            return CannedResponse::json(R"({"status":"active"})");
        });
        server.on("GET", "/api/user/profile", [](const RecordedRequest&) {
            return CannedResponse::json(
                R"({"user":{"id":"u-1","email":"ana@example.com","created_at":"2026-01-02"}})");
        });
    }

    ~AccountsFixture() override { loop.runUntilIdle(); }

    AuthenticationStateManager& makeStateManager(std::string developerToken = "") {
        state = std::make_unique<AuthenticationStateManager>(
            AuthenticationStateManager::Dependencies{loop, defaults, tokens, web, notifications,
                                                     currentUser, std::move(developerToken)});
        return *state;
    }

    static User makeUser(std::string id = "u-1", std::string email = "ana@example.com") {
        return User{std::move(id), std::move(email), std::nullopt, User::AuthProvider::email,
                    std::chrono::system_clock::from_time_t(1'800'000'000)};
    }

    // A session as an earlier run left it.
    void storeSession(const nlohmann::json& user, std::optional<std::string> token) {
        defaults.set(AuthenticationStateManager::userDefaultsKey, user);
        if (token) keychain.setPassword(AuthTokenStore::service, "", *token);
    }

    std::optional<std::string> storedToken() {
        loop.runUntilIdle();  // key store writes are queued off the main thread
        return keychain.password(AuthTokenStore::service, "");
    }

    // Requests to `path` that the fake web API has received.
    size_t requestsTo(const std::string& path) const { return server.requestCount(path); }

    TemporaryFolder folder;
    LogCapture log;
    ManualMainLoop loop;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    MemoryKeychain keychain;
    FakeHttpServer server;
    // The test's own workers, joined before what their work uses goes away.
    TaskPool pool;
    AuthTokenStore tokens{keychain, pool};
    WebAPIClient web{HttpClient::shared(), pool, server.baseUrl()};
    NotificationCenter notifications;
    SettableCurrentUser currentUser;
    std::unique_ptr<AuthenticationStateManager> state;
};

}  // namespace velko::test
