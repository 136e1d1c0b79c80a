#include "app/ApplicationFixture.h"

#include <stdexcept>

#include "accounts/AuthTokenStore.h"
#include "accounts/User.h"
#include "llm/ChatCompletionsReplies.h"
#include "support/ChromaServer.h"
#include "support/TestServices.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;
using test::servicesUp;

User storedUser() {
    return User{"u-app-1", "ana@example.com", std::nullopt, User::AuthProvider::email,
                std::chrono::system_clock::from_time_t(1'800'000'000)};
}

}  // namespace

void ApplicationTest::SetUp() {
    if (!servicesUp()) GTEST_SKIP() << "needs the test services: run through scripts/test";
    keyring = std::make_unique<test::PrivateKeyring>();
    keychain = std::make_unique<SecretServiceKeychain>();
    ASSERT_TRUE(keychain->isAvailable());
    test::ensureQtApplication();  // off screen: the private keyring takes the display away
    notifications = std::make_unique<DBusDesktopNotifications>();
    parts.panels = std::make_unique<QtOverlayPanels>();
    web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
        return CannedResponse::json(R"({"status":"active"})");
    });
    env.defaults.set(ChromaDBManager::urlDefaultsKey, test::ChromaServer::sharedUrl());
    addresses.webOrigin = web.baseUrl();
    addresses.openAIBaseURL = "http://127.0.0.1:9";
    addresses.vectorStoreCollection.collectionName = test::ChromaServer::uniqueName("app");
    addresses.home = env.folder.path();
    addresses.dataFolder = env.folder.path() / "data" / "velko";
}

void ApplicationTest::TearDown() {
    shell.reset();
    app.reset();
    env.loop.runUntilIdle();
    if (keychain) keychain->remove(AuthTokenStore::service, "");
}

void ApplicationTest::storeSession() {
    env.defaults.set(AuthenticationStateManager::userDefaultsKey, *storedUser().toJson());
    keychain->setPassword(AuthTokenStore::service, "", "tok-app-5c1e");
}

ConversationServices& ApplicationTest::launchWithSummaryModel(test::FakeHttpServer& openAI,
                                                              const std::string& summary) {
    openAI.on("POST", "/v1/chat/completions", [summary](const test::RecordedRequest&) {
        return test::ChatCompletionsReplies::completion(summary);
    });
    addresses.openAIBaseURL = openAI.url("/v1");
    KeychainManager(*keychain).storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                           APIKeyProvider::openAI);
    storeSession();
    launch();
    if (!env.loop.runUntil([&] { return app->conversation() != nullptr; })) {
        throw std::runtime_error("the conversation services did not start");
    }
    return *app->conversation();
}

bool ApplicationTest::advanceUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 120; ++i) {
        env.loop.advance(500ms);
        if (env.loop.runUntil(condition, 100ms)) return true;
    }
    return false;
}

bool ApplicationTest::quit() {
    bool finished = false;
    app->terminate([&] { finished = true; });
    for (int i = 0; i < 400 && !finished; ++i) {
        env.loop.advance(10ms);
        env.loop.runUntil([&] { return finished; }, 20ms);
    }
    return finished;
}

void ApplicationTest::launch() {
    DesktopNotifications& shownOn =
        recordNotifications ? static_cast<DesktopNotifications&>(parts.recorded) : *notifications;
    app = std::make_unique<Application>(
        parts.platform(env.loop, env.pool, env.notifications, env.defaults, *keychain, shownOn),
        addresses);
    shell = std::make_unique<DesktopShell>(*app, *parts.panels);
    shell->launch({});
}

nlohmann::json ApplicationTest::storedRecords() {
    nlohmann::json stored;
    const auto onServer = [&] {
        stored = test::serverGet(test::ChromaServer::sharedUrl(), addresses.vectorStoreCollection,
                                 {{"include", {"documents", "metadatas"}}});
        return stored.contains("documents") && !stored["documents"].empty();
    };
    for (int i = 0; i < 100; ++i) {
        env.loop.advance(500ms);
        if (env.loop.runUntil(onServer, 200ms)) return stored;
    }
    return {{"documents", nlohmann::json::array()}};
}

}  // namespace velko
