#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ApplicationFixture.h"
#include "overlay/views/PanelWindow.h"
#include "panel/views/OverlayRootView.h"
#include "support/ChromaServer.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The tips that reach the smart panel, as "DisplaySmartPanelTip" carries them.
class SmartPanelTips {
public:
    explicit SmartPanelTips(NotificationCenter& notifications)
        : observer_(notifications.observeDirect(panel_notifications::displaySmartPanelTip,
                                                [this](const TipModel& tip) {
                                                    std::lock_guard lock(mutex_);
                                                    tips_.push_back(tip);
                                                })) {}
    std::vector<TipModel> tips() const {
        std::lock_guard lock(mutex_);
        return tips_;
    }
    bool hasSource(const std::string& source) const { return from(source).has_value(); }
    // The first tip from `source`.
    std::optional<TipModel> from(const std::string& source) const {
        const auto all = tips();
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const TipModel& tip) { return tip.source == source; });
        return it == all.end() ? std::nullopt : std::optional<TipModel>(*it);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        tips_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TipModel> tips_;
    ObserverToken observer_;
};

// The stage coach follows the detector from the moment someone signs in: a stage held above 0.8
// for 2 s brings its "Stage Coach" tip.
TEST_F(ApplicationTest, AStageHeldConfidentlyForTwoSecondsBringsTheStageCoachTip) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    SmartPanelTips tips(env.notifications);

    services.stageEngines.stageDetector.updateStage(ConversationStage::closing, 0.85F);
    env.loop.advance(1900ms);
    EXPECT_FALSE(tips.hasSource("Stage Coach"));
    env.loop.advance(100ms);
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.hasSource("Stage Coach"); }));
    const auto all = tips.tips();
    const auto coach = std::find_if(
        all.begin(), all.end(), [](const TipModel& tip) { return tip.source == "Stage Coach"; });
    EXPECT_EQ(coach->text, "Summarize the value and discuss clear next steps");
}

// While listening, a buyer's objection heard by the analysis cycle puts its action at the front
// of the smart panel's list, with the "Objection detected!" tip; Stop switches that off.
TEST_F(ApplicationTest, ABuyersObjectionWhileListeningLeadsThePanelsActions) {
    test::FakeHttpServer openAI;
    auto& services = launchWithSummaryModel(openAI, "• The buyer finds the price too high");
    auto& objectionActions = services.stageEngines.objectionIntegration;
    EXPECT_FALSE(objectionActions.isObjectionDetectionActive.get());

    services.listening.startContinuousListeningFlow();
    env.loop.runUntilIdle();
    ASSERT_TRUE(services.listening.isRecording().get());
    EXPECT_TRUE(objectionActions.isObjectionDetectionActive.get());
    services.memory.storeConversationSegment(
        "Honestly the price seems too expensive for our budget this quarter", std::string("Buyer"),
        std::chrono::system_clock::now());

    ASSERT_TRUE(advanceUntil([&] {
        return env.log.contains(
            "🎯 [OBJECTION INTEGRATION] Integrated 1 objection-specific actions");
    }));
    auto* window = dynamic_cast<PanelWindow*>(app->overlay.overlayWindow());
    ASSERT_NE(window, nullptr);
    auto* root = window->window()->findChild<OverlayRootView*>();
    ASSERT_NE(root, nullptr);
    const auto& actions = root->state().smartPanel().fields().dynamicActions;
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().text, "Address Price/Budget objection");
    EXPECT_EQ(actions.front().icon, "💰");
    const auto tip = root->state().viewModel().currentTip.get();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Objection detected! Address Price/Budget objection");

    services.listening.finishListening();
    env.loop.runUntilIdle();
    EXPECT_FALSE(objectionActions.isObjectionDetectionActive.get());
    EXPECT_TRUE(objectionActions.recentObjections.get().empty());
    KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
}

// Listening feeds the data pipeline its audio but starts none of its loops: the first block only
// brings the server link to life, and nothing of the call is sent. Quit stops a started pipeline.
TEST_F(ApplicationTest, ListenOnlyDialsTheLinkAndQuitStopsAStartedPipeline) {
    env.defaults.set("ServerURL", "ws://127.0.0.1:9/stream");
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    auto& services = *app->conversation();
    std::vector<ConnectionState::Case> states;
    auto watching = app->serverLink.connectionStateSubject().subscribe(
        [&](const ConnectionState& state) { states.push_back(state.kind); });
    env.loop.advance(2s);
    EXPECT_EQ(states, std::vector<ConnectionState::Case>{ConnectionState::Case::disconnected});

    services.listening.startContinuousListeningFlow();
    ASSERT_TRUE(env.loop.runUntil([&] {
        return env.log.contains("DataPipelineManager: Backpressure control system active");
    }));
    ASSERT_TRUE(env.loop.runUntil([&] {
        return std::count(states.begin(), states.end(), ConnectionState::Case::connecting) > 0;
    }));
    env.loop.advance(3s);
    env.loop.runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(services.dataPipeline.isRunning());
    // Every loop and every frame asks for the processing mode, which says so.
    EXPECT_FALSE(env.log.contains("[EMERGENCY]"));
    EXPECT_FALSE(env.log.contains("[PIPELINE]"));

    services.dataPipeline.start();
    ASSERT_TRUE(services.dataPipeline.isRunning());
    ASSERT_TRUE(quit());
    EXPECT_FALSE(services.dataPipeline.isRunning());
    EXPECT_TRUE(env.log.contains("DataPipelineManager: Pipeline stopped"));
}

constexpr KeyCombination kCommandOption(std::int64_t keyCode) {
    return {keyCode, 2304};
}

// Each sign-in registers the 21 built-in keys and the developer keys; the one developer key that
// parses to a combination already held is refused and its id is used up; quitting drops them all.
TEST_F(ApplicationTest, EverySignInRegistersTheHotKeysAndQuitDropsThem) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    const auto lines = env.log.lines();
    const auto refused = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Failed to register custom shortcut ⌘⌥⌃?") != std::string::npos;
    });
    ASSERT_NE(refused, lines.end());
    const auto next = std::find_if(refused, lines.end(), [](const std::string& line) {
        return line.find("Successfully registered custom shortcut") != std::string::npos;
    });
    ASSERT_NE(next, lines.end());
    EXPECT_NE(next->find("Successfully registered custom shortcut ⌘⌥C with ID 1010"),
              std::string::npos);
    EXPECT_EQ(app->hotKeys.registeredHotKeys().size(), 21u);
    EXPECT_EQ(app->hotKeys.customShortcuts().size(), 24u);

    // A later sign-in in the same process: the same bindings under new ids.
    app->registerTestingShortcuts();
    EXPECT_TRUE(env.log.contains("Successfully registered custom shortcut ⌘⌥C with ID 1035"));
    EXPECT_EQ(parts.hotKeyDevice.grabCount(), 21u + 24u);

    bool finished = false;
    app->terminate([&] { finished = true; });
    ASSERT_TRUE(advanceUntil([&] { return finished; }));
    EXPECT_EQ(parts.hotKeyDevice.grabCount(), 0u);
    EXPECT_FALSE(parts.hotKeyDevice.listening());
}

// ⌘/ hides the panels and remembers it; the next press brings them back.
TEST_F(ApplicationTest, CommandSlashTogglesTheOverlayAndStoresIt) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    ASSERT_TRUE(app->overlay.toolbarWindow()->isVisible());

    parts.hotKeyDevice.press({44, 256});
    env.loop.advance(1s);
    EXPECT_FALSE(env.defaults.boolValue("TipsVisible"));
    EXPECT_FALSE(app->overlay.toolbarWindow()->isVisible());

    parts.hotKeyDevice.press({44, 256});
    env.loop.advance(1s);
    EXPECT_TRUE(env.defaults.boolValue("TipsVisible"));
    EXPECT_TRUE(app->overlay.toolbarWindow()->isVisible());
}

// ⌘8 runs the real automation agent: without an Anthropic key it fails before the capture or
// any request, and the hot keys are suspended and back, the built-in ones only.
TEST_F(ApplicationTest, CommandEightWithoutAnAnthropicKeyFailsBeforeAnythingIsSent) {
    test::FakeHttpServer anthropic;
    addresses.anthropicBaseURL = anthropic.baseUrl();
    keychain->remove("com.tavrin.anthropic.key", "");
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips shown(env.notifications);

    parts.hotKeyDevice.press({28, 256});
    ASSERT_TRUE(advanceUntil([&] { return shown.hasSource("Claude API Test"); }));
    const auto tip = *shown.from("Claude API Test");
    EXPECT_EQ(tip.text,
              "❌ **Claude API Test Failed**\n\n**Error:** No Anthropic API key configured\n\n"
              "Please check your Anthropic API key in settings.");
    EXPECT_EQ(tip.type, TipModel::TipType::warning);
    EXPECT_EQ(anthropic.requestCount(), 0u);
    EXPECT_TRUE(env.log.contains("❌ [CLAUDE] FAILING: No API key configured"));
    EXPECT_FALSE(env.log.contains("Starting screen capture"));
    EXPECT_TRUE(env.log.contains("🚫 [AUTOMATION] Temporarily disabling Velko shortcuts..."));
    EXPECT_TRUE(env.log.contains("✅ [AUTOMATION] Re-enabling Velko shortcuts..."));
    EXPECT_EQ(app->hotKeys.registeredHotKeys().size(), 21u);
    EXPECT_TRUE(app->hotKeys.customShortcuts().empty());
    EXPECT_EQ(parts.hotKeyDevice.callsOffMainThread, 0);
}

// ⌘⌥S asks the real server; an address where nothing answers is a failed check.
TEST_F(ApplicationTest, TheServerCheckKeyTellsWhetherTheVectorStoreAnswers) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips tips(env.notifications);

    parts.hotKeyDevice.press(kCommandOption(1));
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.from("Server Check").has_value(); }, 10s));
    EXPECT_EQ(tips.from("Server Check")->text, "ChromaDB Server Status: ✅ Running");
    EXPECT_EQ(tips.from("Server Check")->type, TipModel::TipType::suggestion);

    tips.clear();
    env.defaults.set(ChromaDBManager::urlDefaultsKey, std::string("http://127.0.0.1:9"));
    env.loop.runUntilIdle();
    parts.hotKeyDevice.press(kCommandOption(1));
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.from("Server Check").has_value(); }, 10s));
    EXPECT_EQ(tips.from("Server Check")->text.rfind("❌ ChromaDB Server Check Failed: ", 0), 0u);
    EXPECT_EQ(tips.from("Server Check")->type, TipModel::TipType::warning);
}

// ⌘⌥⌫ asks first. Declined, nothing goes; confirmed, the signed-in user's segments are gone from
// the server and another user's stay.
TEST_F(ApplicationTest, ClearingAllConversationDataAsksFirstAndTakesOnlyTheUsersSegments) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    const auto url = test::ChromaServer::sharedUrl();
    ConversationSegment mine{"8C1D5C0E-0000-4000-8000-000000000001",
                             "Our budget is tight",
                             std::string("Participant"),
                             std::chrono::system_clock::now(),
                             {{"user_id", "u-app-1"}, {"session_id", "s-1"}},
                             std::nullopt};
    ConversationSegment theirs{"8C1D5C0E-0000-4000-8000-000000000002",
                               "Another user's call",
                               std::string("You"),
                               std::chrono::system_clock::now(),
                               {{"user_id", "u-other"}, {"session_id", "s-2"}},
                               std::nullopt};
    test::serverAdd(url, addresses.vectorStoreCollection, {mine, theirs});
    const auto storedIds = [&] {
        const auto stored = test::serverGet(url, addresses.vectorStoreCollection,
                                            {{"include", nlohmann::json::array()}});
        std::vector<std::string> ids = stored.value("ids", std::vector<std::string>{});
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    ASSERT_EQ(storedIds().size(), 2u);

    std::vector<std::string> questions;
    bool answer = false;
    app->developerActions()->confirm = [&](const std::string& question,
                                           std::function<void(bool)> reply) {
        questions.push_back(question);
        reply(answer);
    };
    SmartPanelTips tips(env.notifications);
    parts.hotKeyDevice.press(kCommandOption(51));
    env.loop.runUntil([&] { return false; }, 500ms);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("ana@example.com"), std::string::npos);
    EXPECT_EQ(storedIds().size(), 2u);
    EXPECT_TRUE(env.log.contains("Clearing cancelled - nothing was deleted"));

    answer = true;
    parts.hotKeyDevice.press(kCommandOption(51));
    ASSERT_TRUE(advanceUntil([&] { return tips.from("Data Management").has_value(); }));
    EXPECT_EQ(tips.from("Data Management")->text,
              "🗑️ All conversation data cleared from ChromaDB");
    EXPECT_EQ(storedIds(), std::vector<std::string>{theirs.id});
}

// ⌘⌥V runs the five self-tests against the real store and sums them up in one report.
TEST_F(ApplicationTest, ThePriorityOneVerificationReportsItsFiveSelfTests) {
    storeSession();
    launch();
    ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    SmartPanelTips tips(env.notifications);
    parts.hotKeyDevice.press(kCommandOption(9));
    ASSERT_TRUE(advanceUntil([&] { return tips.from("Priority 1 Verification").has_value(); }));
    const auto report = *tips.from("Priority 1 Verification");
    EXPECT_EQ(report.text.rfind("🎯 **Priority 1 Verification Report**\n\n**Overall Status:** ", 0),
              0u);
    for (const char* name : {"ChromaDB Server", "Collection Creation", "Storage/Retrieval",
                             "Keyboard Shortcuts", "Context Store"}) {
        EXPECT_NE(report.text.find(std::string(name) + ": "), std::string::npos) << name;
    }
    EXPECT_NE(report.text.find("✅ Keyboard Shortcuts: PASS"), std::string::npos);
    EXPECT_NE(report.text.find("✅ ChromaDB Server: PASS"), std::string::npos);
    ASSERT_TRUE(report.confidence.has_value());
    EXPECT_EQ(report.type,
              *report.confidence >= 0.8F ? TipModel::TipType::insight : TipModel::TipType::warning);
    EXPECT_TRUE(tips.from("Verification").has_value());  // the start tip, 0.5 s after
}

}  // namespace
}  // namespace velko
