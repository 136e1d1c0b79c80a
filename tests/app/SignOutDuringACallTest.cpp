// Leaving the account while listening, in the application's own graph: the real sound server (a
// PulseAudio of the test's own), the real recogniser and the real ChromaDB server; the maker's
// web API is a local fake and time is virtual.

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "accounts/AuthTokenStore.h"
#include "accounts/User.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/views/DesktopShell.h"
#include "coaching/ActionResolutionPipeline.h"
#include "memory/ConversationContextStore.h"
#include "model/SettingKeys.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/views/PanelWindow.h"
#include "overlay/views/QtOverlayPanels.h"
#include "overlay/views/SettingsMenuView.h"
#include "panel/views/ActionResponsePanel.h"
#include "panel/views/OverlayRootView.h"
#include "platform/Json.h"
#include "platform/qt/WidgetDump.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "platform/text/Text.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeakerAttribution.h"
#include "support/ChatCompletionsReplies.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainCalls.h"
#include "support/PrivateKeyring.h"
#include "support/PulseServer.h"
#include "support/RealTimeLimit.h"
#include "support/TestEnvironment.h"
#include "support/TestServices.h"
#include "support/qt/DesktopParts.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;

fs::path speechFixture(const char* name) {
    return fs::path(VELKO_SPEECH_FIXTURES) / name;
}

// Ana's stored session starts the application; Ben signs in through the browser afterwards.
class SignOutDuringACallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::servicesUp())
            GTEST_SKIP() << "needs the test services: run through scripts/test";
        pulse = std::make_unique<test::PulseServer>();
        keyring = std::make_unique<test::PrivateKeyring>();
        keychain = std::make_unique<SecretServiceKeychain>();
        ASSERT_TRUE(keychain->isAvailable());
        test::ensureQtApplication();
        parts.panels = std::make_unique<QtOverlayPanels>();
        web.on("GET", "/api/user/account-status", [this](const test::RecordedRequest&) {
            return expired ? test::CannedResponse::json(R"({"error":"invalid token"})", 401)
                           : test::CannedResponse::json(R"({"status":"active"})");
        });
        env.defaults.set(settings::chromaDBUrl, test::ChromaServer::sharedUrl());
        addresses.webOrigin = web.baseUrl();
        openAI.on("POST", "/v1/chat/completions", [this](const test::RecordedRequest& request) {
            const bool failing = failsThisSummary(request.body);
            // Queued before the answer's way back to the main loop: done while it is coming.
            if (failing || !failNextSummary) {
                if (auto step = whileTheModelAnswers()) env.loop.post(std::move(step));
            }
            if (modelFails || failing) {
                return test::CannedResponse::json(
                    R"({"error":{"message":"The server had an error while processing your )"
                    R"(request.","type":"server_error","param":null,"code":null}})",
                    500);
            }
            return test::ChatCompletionsReplies::completion(modelAnswer());
        });
        addresses.openAIBaseURL = openAI.url("/v1");
        KeychainManager(*keychain).storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                               APIKeyProvider::openAI);
        addresses.vectorStoreCollection.collectionName = test::ChromaServer::uniqueName("signout");
        addresses.home = env.folder.path();

        const User ana{"u-ana", "ana@example.com", std::nullopt, User::AuthProvider::email,
                       std::chrono::system_clock::from_time_t(1'800'000'000)};
        env.defaults.set(AuthenticationStateManager::userDefaultsKey, *ana.toJson());
        keychain->setPassword(AuthTokenStore::service, "", "tok-ana-51f0");
        keyStore = std::make_unique<test::KeychainCalls>(*keychain, env.loop);
        app = std::make_unique<Application>(parts.platform(env.loop, env.pool, env.notifications,
                                                           env.defaults, *keyStore, parts.recorded),
                                            addresses);
        shell = std::make_unique<DesktopShell>(*app, *parts.panels);
        shell->launch({});
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
    }

    void TearDown() override {
        meeting.reset();
        shell.reset();
        app.reset();
        // The panels' views look at the window manager the application owned: they go before
        // the loop delivers what the shut-down posted (its end of listening).
        parts.panels.reset();
        env.loop.runUntilIdle();
        if (keychain) {
            keychain->remove(AuthTokenStore::service, "");
            KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
        }
    }

    ConversationServices& services() { return *app->conversation(); }

    // Virtual time moves in small steps while real audio plays and the recogniser works, until
    // `condition` holds or `limit` of real time has passed (stretched under the sanitizers: the
    // recogniser's side of the work is ours). No step is taken while the key store is answering,
    // nor once `condition` has come to hold meanwhile.
    bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit = 40s) {
        const auto end = std::chrono::steady_clock::now() + test::realTimeLimit(limit);
        while (std::chrono::steady_clock::now() < end) {
            keyStore->awaitAnswers();
            if (condition()) return true;
            env.loop.advance(100ms);
            if (env.loop.runUntil(condition, 50ms)) return true;
        }
        return condition();
    }

    // The documents the server holds for `userId`.
    std::vector<std::string> storedFor(const std::string& userId) {
        const auto answer =
            test::serverGet(test::ChromaServer::sharedUrl(), addresses.vectorStoreCollection,
                            {{"where", {{"user_id", userId}}}, {"include", {"documents"}}});
        std::vector<std::string> documents;
        if (answer.contains("documents")) {
            for (const auto& document : answer["documents"]) documents.push_back(document);
        }
        return documents;
    }

    // Through the browser: the sign-in started here, the web site's link handed back.
    void benSignsIn() {
        app->auth.startWebSignIn("email");
        const auto pending = env.defaults.stringValue(AuthenticationManager::pendingSessionKey);
        ASSERT_TRUE(pending);
        app->auth.handleAuthCallback("tavrin://auth?session=" + *pending +
                                     "&token=tok-ben-77ac&user_id=u-ben&email=ben%40example.com");
        ASSERT_TRUE(settle([&] {
            const auto user = app->currentUser.currentUser();
            return user && user->id == "u-ben";
        }));
    }

    // The model calls that answered a clicked action of this text.
    std::size_t answersAskedFor(const std::string& action) const {
        std::size_t count = 0;
        for (const auto& request : openAI.requests()) {
            if (request.body.find(action) != std::string::npos) ++count;
        }
        return count;
    }

    // Listening starts before the meeting's audio does: on a slow machine (a sanitizer build under
    // load) the capture can take longer to open than a short recording takes to play.
    void listen() {
        services().listening.toggleListening();
        ASSERT_TRUE(services().listening.isRecording().get());
        ASSERT_TRUE(settle([] { return !test::PulseServer::recordStreams().empty(); }, 10s));
    }

    bool heardSomething() { return !services().speakers.transcript().transcriptSegments().empty(); }

    // What capture and recognition said, for a failure's message.
    std::string speechLines() const {
        std::string said;
        for (const auto& line : env.log.lines()) {
            for (const char* mark :
                 {"[MeetingAudio]", "Speech recognizer", "Transcript", "[SPEECH]"}) {
                if (line.find(mark) != std::string::npos) {
                    said += "\n  " + line;
                    break;
                }
            }
        }
        return said;
    }

    // Ana listens while the buyer speaks in the meeting application, and leaves in the middle of
    // the call; what she heard and what is still playing stays hers. Then Ben signs in.
    void anaLeavesMidCallAndBenSignsIn(const std::function<void()>& leave) {
        listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("sales-call.wav"));
        ASSERT_TRUE(settle([&] { return heardSomething(); }))
            << "nothing recognised:" << speechLines();
        leave();
        env.loop.runUntilIdle();
        ASSERT_FALSE(app->currentUser.currentUser());

        auto& s = services();
        EXPECT_FALSE(s.listening.isRecording().get());
        EXPECT_FALSE(s.speech.isRecognizing().get());
        EXPECT_FALSE(s.speech.isCoachingModeEnabled());
        EXPECT_FALSE(s.audioMonitor.isManuallyStarted());
        EXPECT_TRUE(s.speakers.transcript().transcriptSegments().empty());
        EXPECT_EQ(s.speech.currentTranscript().get(), "");
        EXPECT_TRUE(settle([] { return test::PulseServer::recordStreams().empty(); }, 10s))
            << "still recording: " << test::PulseServer::recordStreams();

        benSignsIn();
        // The buyer's audio plays on: nothing listens to it, nothing of it is Ben's.
        settle([&] { return meeting->hasExited(); }, 15s);
        settle([] { return false; }, 3s);
        EXPECT_TRUE(test::PulseServer::recordStreams().empty());
        EXPECT_FALSE(s.listening.isRecording().get());
        EXPECT_TRUE(s.speakers.transcript().transcriptSegments().empty());
        EXPECT_EQ(s.speech.currentTranscript().get(), "");
        EXPECT_EQ(storedFor("u-ben"), std::vector<std::string>{});
    }

    // Ben presses Listen: what is said now is stored for him.
    void benListensAndIsHeard() {
        listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("thanks-price.wav"));
        EXPECT_TRUE(settle([&] { return !storedFor("u-ben").empty(); }, 60s))
            << "nothing stored for Ben";
        for (const auto& document : storedFor("u-ben")) {
            EXPECT_EQ(document.find("approval"), std::string::npos) << document;
        }
        services().listening.finishListening();
    }

    std::unique_ptr<test::PulseServer> pulse;
    test::TestEnvironment env;
    std::unique_ptr<test::PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceKeychain> keychain;
    // What the application is given of the keychain: the steps of virtual time wait for its
    // answers.
    std::unique_ptr<test::KeychainCalls> keyStore;
    std::atomic<bool> expired{false};
    // What the model answers every question with, or whether its server fails them.
    std::atomic<bool> modelFails{false};
    std::string modelAnswer() {
        std::lock_guard lock(answerMutex);
        return nextAnswer;
    }
    void answerWith(std::string text) {
        std::lock_guard lock(answerMutex);
        nextAnswer = std::move(text);
    }
    std::mutex answerMutex;
    std::string nextAnswer = "• Pricing for ten seats";
    // What the user does on the main loop while the model's next answer is still coming.
    std::mutex duringAnswerMutex;
    MainLoop::Task duringAnswer;
    MainLoop::Task whileTheModelAnswers() {
        std::lock_guard lock(duringAnswerMutex);
        return std::exchange(duringAnswer, nullptr);
    }
    // While set, the next summary asked of the model fails, and the step waiting in
    // `duringAnswer` is done while the failure is on its way back.
    std::atomic<bool> failNextSummary{false};
    std::atomic<int> summariesFailed{0};
    bool failsThisSummary(const std::string& body) {
        if (!failNextSummary || body.find("meeting intelligence bullets") == std::string::npos ||
            !failNextSummary.exchange(false)) {
            return false;
        }
        ++summariesFailed;
        return true;
    }
    // After what their handlers read: a request still being answered as the test ends finds it.
    test::FakeHttpServer web;
    test::FakeHttpServer openAI;
    test::DesktopParts parts{env.loop};
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<test::ChildProcess> meeting;
};

TEST_F(SignOutDuringACallTest, LogOutEndsTheCallAndTheNextUserStartsWithNothingOfIt) {
    anaLeavesMidCallAndBenSignsIn([&] { app->auth.signOut(); });
    benListensAndIsHeard();
}

TEST_F(SignOutDuringACallTest, AnExpiredSessionEndsTheCallAsLogOutDoes) {
    anaLeavesMidCallAndBenSignsIn([&] {
        expired = true;
        // The poll comes every five minutes.
        for (int i = 0; i < 300 && app->currentUser.currentUser(); ++i) {
            keyStore->advance(1s);
            env.loop.runUntil([&] { return !app->currentUser.currentUser(); }, 5ms);
        }
        ASSERT_TRUE(env.log.contains("🔑 [AUTH] Invalid token detected, forcing logout"));
        expired = false;  // Ben's token is good
    });
}

// The fixed actions come up in nearly every cycle: the answer one user got is asked for again
// in another conversation and for another user, never handed on from the cache.
TEST_F(SignOutDuringACallTest, ACachedAnswerStaysWithItsUserAndConversation) {
    ContextualAction summarize;
    summarize.id = "fixed-summary";
    summarize.text = "Summarize key points";
    summarize.type = ContextualAction::ActionType::suggestion;
    auto& s = services();
    const auto click = [&] {
        auto answer = s.actionPipeline.resolveAction(summarize, {});
        ASSERT_TRUE(settle([&] { return answer.isReady(); }, 30s));
        EXPECT_EQ(answer.result().response.content, "• Pricing for ten seats");
    };
    s.memory.startNewConversationSession();
    click();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 1u) << "the second click is Ana's cache hit";

    s.memory.startNewConversationSession();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 2u) << "Ana's new conversation asks again";

    app->auth.signOut();
    env.loop.runUntilIdle();
    benSignsIn();
    s.memory.startNewConversationSession();
    click();
    EXPECT_EQ(answersAskedFor("Summarize key points"), 3u) << "Ben gets his own answer";
}

// Ana leaves from the "…" menu while a request of hers is still answering, with Ask AI's question
// panel open or not. Nothing of the request comes on screen while nobody is signed in, and Ben's
// sign-in ends with the toolbar and the overlay up and nothing of Ana's on them.
enum class Pending { nothing, actionAnswer, askAIAnswer };

struct LateAnswerCase {
    const char* name;
    Pending pending;
    bool questionPanelOpen;
};

void PrintTo(const LateAnswerCase& row, std::ostream* out) {
    *out << row.name;
}

// The application's windows as the user sees them, Qt's events and virtual time moving together.
class PanelsTest : public SignOutDuringACallTest {
protected:
    OverlayRootView& root() {
        auto* window = dynamic_cast<PanelWindow*>(app->overlay.overlayWindow());
        if (window == nullptr) throw std::runtime_error("no overlay window");
        return *window->window()->findChild<OverlayRootView*>();
    }
    static bool shown(OverlayPanel* panel) {
        auto* window = dynamic_cast<PanelWindow*>(panel);
        return window != nullptr && window->window()->isVisible();
    }
    // Virtual time and Qt's events both move, while the model's answers come in real time.
    bool settleViews(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return settle(
            [&] {
                test::processQtEventsFor(5ms);
                return condition();
            },
            limit);
    }
    bool modelAsked(const std::string& words) const {
        for (const auto& request : openAI.requests()) {
            if (request.body.find(words) != std::string::npos) return true;
        }
        return false;
    }
    // The texts in sight in every shown window of the application, as the window dump gives them.
    static std::vector<std::string> textsOnScreen() {
        std::vector<std::string> texts;
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->windowOpacity() == 0) continue;
            const auto dump = WidgetDump::describe(*window);
            for (const auto& item : dump["items"]) {
                if (item.value("inSight", false) && item.contains("text")) {
                    texts.push_back(item["text"].get<std::string>());
                }
            }
        }
        return texts;
    }
    static bool anyHolds(const std::vector<std::string>& texts, const std::string& words) {
        return std::ranges::any_of(
            texts, [&](const std::string& text) { return text.find(words) != std::string::npos; });
    }
    static bool onScreen(const std::string& words) { return anyHolds(textsOnScreen(), words); }
    void logOutFromTheMenu() {
        app->overlay.toggleMenuOverlay();
        auto* menu = dynamic_cast<PanelWindow*>(app->overlay.menuOverlayWindow());
        ASSERT_NE(menu, nullptr);
        auto* view = menu->window()->findChild<SettingsMenuView*>();
        ASSERT_NE(view, nullptr);
        view->logOutButton().click();
    }
};

class LateAnswerTest : public PanelsTest, public ::testing::WithParamInterface<LateAnswerCase> {
protected:
    static constexpr const char* answer = "Pricing for ten seats";

    // Ana's call so far gives the action's answer its context, which the panel grows for.
    void clickAnAction() {
        services().memory.startNewConversationSession();
        services().memory.storeConversationSegment(
            "honestly um the price seems too expensive for our budget this quarter",
            std::string("Customer"), std::chrono::system_clock::now());
        ASSERT_TRUE(settleViews([&] { return !storedFor("u-ana").empty(); }, 30s));
        env.notifications.post(panel_notifications::showSmartPanel,
                               {SmartPanelRequest::microphone});
        ContextualAction action;
        action.id = "P1";
        action.text = "Address Price/Budget objection";
        action.type = ContextualAction::ActionType::suggestion;
        env.notifications.post(contextualActionsUpdate, {{action}});
        ASSERT_TRUE(settleViews([&] { return root().isSmartPanelShown(); }, 10s));
        root().state().routeActionExecution(action);
        ASSERT_NE(root().actionResponsePanel(), nullptr);
    }
    void openTheQuestionPanel() {
        env.notifications.post(overlay_notifications::showSpotlightSearch, {});
    }
};

TEST_P(LateAnswerTest, NothingOfTheLeavingUsersRequestShowsAndTheNextSignInHasTheToolbar) {
    const LateAnswerCase& row = GetParam();
    ASSERT_TRUE(settleViews([&] { return shown(app->overlay.toolbarWindow()); }, 10s));
    const auto leave = [&] {
        if (row.questionPanelOpen) openTheQuestionPanel();
        logOutFromTheMenu();
    };
    if (row.pending == Pending::nothing) {
        leave();
    } else {
        std::lock_guard lock(duringAnswerMutex);
        duringAnswer = leave;
    }
    if (row.pending == Pending::actionAnswer) clickAnAction();
    // As Enter in the question panel hands the question on.
    if (row.pending == Pending::askAIAnswer) {
        services().askPanel.askQuestion("Should I offer them a discount", {});
    }
    ASSERT_TRUE(settleViews([&] { return !app->currentUser.currentUser(); }, 20s));
    EXPECT_EQ(row.pending != Pending::nothing,
              modelAsked("Price/Budget") || modelAsked("discount"));
    // The answers come back to nobody; the panels put away stay away.
    settleViews([] { return false; }, 3s);
    // The overlay went with her once faded, its views and whatever they showed with it.
    EXPECT_EQ(app->overlay.overlayWindow(), nullptr);
    EXPECT_FALSE(shown(app->overlay.toolbarWindow()));
    EXPECT_FALSE(onScreen(answer)) << testing::PrintToString(textsOnScreen());

    env.log.clear();
    benSignsIn();
    ASSERT_TRUE(settleViews([&] { return env.log.contains("Showing overlay UI"); }, 10s));
    settleViews([] { return false; }, 1s);
    EXPECT_TRUE(shown(app->overlay.toolbarWindow()));
    EXPECT_TRUE(shown(app->overlay.overlayWindow()));
    EXPECT_NE(root().state().presentation(), OverlayRootState::Presentation::smartPanel);
    EXPECT_NE(root().state().presentation(), OverlayRootState::Presentation::questionPanel);
    EXPECT_EQ(root().actionResponsePanel(), nullptr);
    EXPECT_FALSE(onScreen(answer)) << testing::PrintToString(textsOnScreen());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateAnswerTest,
    testing::Values(
        LateAnswerCase{"ActionAnswerPendingUnderTheQuestionPanel", Pending::actionAnswer, true},
        LateAnswerCase{"ActionAnswerPending", Pending::actionAnswer, false},
        LateAnswerCase{"AskAIAnswerPendingUnderTheQuestionPanel", Pending::askAIAnswer, true},
        LateAnswerCase{"AskAIAnswerPending", Pending::askAIAnswer, false},
        LateAnswerCase{"NothingPendingUnderTheQuestionPanel", Pending::nothing, true},
        LateAnswerCase{"NothingPending", Pending::nothing, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever Ben does first after Ana's call and her Log Out, nothing of her call shows, is acted on
// or is asked of the model for him, and the overlay is as at the first sign-in of the run. Every
// text of her call carries a word found nowhere else: what was said, what the model answered
// (summary, action, Ask AI), and so the actions built on it.
enum class FirstStep {
    trayPermissionCheck,
    askAIAnswered,
    modelFailing,
    listenThenSilence,
    transcriptToggle,
    visibilityKeyTwice,
    settingsMenu
};

struct NextUserCase {
    const char* name;
    FirstStep step;
};

void PrintTo(const NextUserCase& row, std::ostream* out) {
    *out << row.name;
}

// The fields as they would be had they been made at the same time: the statistics and the
// profile of a user nothing has been learnt of yet are dated when they are made.
SmartPanelFields withoutTimes(SmartPanelFields f) {
    if (f.trackingStatistics) f.trackingStatistics->generatedAt = {};
    if (f.userCoachingProfile) f.userCoachingProfile->lastUpdated = {};
    return f;
}

// The panel's fields that a user reads or a request carries, for a failure's message.
std::string describe(const SmartPanelFields& f) {
    std::string said = "stage " + std::to_string(static_cast<int>(f.currentStage)) + " at " +
                       std::to_string(f.stageConfidence) + "; objection " +
                       (f.currentObjection ? f.currentObjection->triggerText : "none") + ", " +
                       std::to_string(f.objectionHistory.size()) + " before; summary";
    for (const auto& line : f.conversationSummary) said += " [" + line + "]";
    said += "; actions";
    for (const auto& action : f.dynamicActions) said += " [" + action.text + "]";
    said += "; participants " + std::to_string(f.conversationParticipants.size()) + ", phases " +
            std::to_string(f.conversationPhases.size()) + ", personalised " +
            std::to_string(f.personalizedActions.size()) + ", profile " +
            (f.userCoachingProfile ? "yes" : "no") + ", statistics " +
            (f.trackingStatistics ? "yes" : "no") + "; indicators objection " +
            std::to_string(f.showingObjectionIndicator) + " detecting " +
            std::to_string(f.isDetectingObjections) + " memory " + std::to_string(f.memoryOffline) +
            " model " + std::to_string(f.aiUnavailable) + "; " + std::to_string(f.panelWidth) +
            " x " + std::to_string(f.panelHeight);
    return said;
}

class NextUserTest : public PanelsTest, public ::testing::WithParamInterface<NextUserCase> {
protected:
    // Words of her recording that nothing of Ben's says: those she was heard saying are hers.
    static constexpr std::array<const char*, 4> herWords{"expensive", "approval", "finance",
                                                         "director"};
    static constexpr const char* answered = "Tamarind";
    static constexpr const char* bensAnswer = "Welcome the team and agree the agenda";
    static constexpr const char* summaryAsked = "meeting intelligence bullets";
    static constexpr KeyCombination superSlash{44, 256};

    // What stays of Ana in Ben's session: her words, her model's, her objection and actions.
    std::vector<std::string> anasTraces() const {
        std::vector<std::string> traces = heardFromAna;
        traces.insert(traces.end(), {answered, "Objection detected", "Price/Budget"});
        // An action his own call offers him too (the stage's questions anyone is offered) is
        // his.
        for (const auto& action : anasActions) {
            if (std::ranges::find(bensActions, action) == bensActions.end()) {
                traces.push_back(action);
            }
        }
        return traces;
    }
    std::vector<std::string> tracesIn(const std::vector<std::string>& texts) const {
        std::vector<std::string> found;
        for (const auto& text : texts) {
            const auto lower = Text::lowercased(text);
            for (const auto& trace : anasTraces()) {
                if (lower.find(Text::lowercased(trace)) != std::string::npos) {
                    found.push_back(trace + " in \"" + text + "\"");
                }
            }
        }
        return found;
    }
    static std::vector<std::string> textsOf(const TranscriptPage::Segments& segments) {
        std::vector<std::string> texts;
        for (const auto& segment : segments) texts.push_back(segment.text);
        return texts;
    }
    std::vector<std::string> transcriptTexts() {
        return textsOf(services().speakers.transcript().transcriptSegments());
    }
    std::vector<std::string> bensRequests() const {
        const auto requests = openAI.requests();
        std::vector<std::string> bodies;
        for (std::size_t i = requestsBeforeBen; i < requests.size(); ++i) {
            bodies.push_back(requests[i].body);
        }
        return bodies;
    }

    const SmartPanelFields& panel() { return root().state().smartPanel().fields(); }

    // The overlay and its panel as the run's first sign-in left them.
    void noteTheFirstSignIn() {
        ASSERT_TRUE(settleViews([&] { return shown(app->overlay.toolbarWindow()); }, 10s));
        settleViews([] { return false; }, 1s);
        firstOverlayFrame = app->overlay.overlayWindow()->frame();
        firstPanel = panel();
        firstRoot = root().state().fields();
    }
    void expectTheFirstOverlayAndPanel() {
        EXPECT_EQ(describe(app->overlay.overlayWindow()->frame()), describe(*firstOverlayFrame));
        EXPECT_TRUE(withoutTimes(panel()) == withoutTimes(*firstPanel))
            << "now: " << describe(panel()) << "\nfirst: " << describe(*firstPanel);
    }

    // Ana listens while the buyer objects to the price in the meeting; the model sums it up,
    // three actions come, one is clicked and answered, and Ask AI answers a question.
    void anaHasACall() {
        answerWith(std::string("• ") + answered + " buyer finds the price too expensive\n• " +
                   answered + " budget is fixed this quarter\n• " + answered +
                   " finance director must approve\n• " + answered +
                   " competitor offers a discount\n• " + answered + " pilot could help");
        listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("sales-call.wav"));
        ASSERT_TRUE(settleViews(
            [&] {
                const auto& f = panel();
                return meeting->hasExited() && f.currentObjection && f.dynamicActions.size() == 3 &&
                       !f.conversationSummary.empty() &&
                       f.conversationSummary.front().find(answered) != std::string::npos;
            },
            60s))
            << testing::PrintToString(textsOnScreen()) << speechLines();
        for (const char* word : herWords) {
            if (anyHolds(transcriptTexts(), word)) heardFromAna.push_back(word);
        }
        ASSERT_FALSE(heardFromAna.empty())
            << "none of her words in her transcript:" << speechLines();
        for (const auto& action : panel().dynamicActions) anasActions.push_back(action.text);

        answerWith(std::string("Offer the ") + answered + " pilot to ease the budget");
        root().state().routeActionExecution(panel().dynamicActions.front());
        ASSERT_TRUE(settleViews([&] { return onScreen(answered + std::string(" pilot")); }, 30s))
            << testing::PrintToString(textsOnScreen());
        answerWith(std::string("Ask the ") + answered + " buyer about their approval steps");
        services().askPanel.askQuestion("What should I ask them next", {});
        ASSERT_TRUE(settleViews([&] { return onScreen(answered + std::string(" buyer")); }, 30s))
            << testing::PrintToString(textsOnScreen());
        ASSERT_TRUE(onScreen("Objection detected"));
    }

    // From the menu; in the model-failing row while the summary of her next words is out, and
    // the model fails it: its failure comes back once she has gone.
    void anaLeaves(FirstStep step) {
        if (step != FirstStep::modelFailing) return logOutFromTheMenu();
        {
            std::lock_guard lock(duringAnswerMutex);
            duringAnswer = [this] { logOutFromTheMenu(); };
        }
        failNextSummary = true;
        meeting = pulse->playAsApplication("zoom", speechFixture("approval-director.wav"));
    }

    void anaLeavesAndBenSignsIn(FirstStep step) {
        anaLeaves(step);
        ASSERT_TRUE(settleViews([&] { return !app->currentUser.currentUser(); }, 40s))
            << speechLines();
        if (step == FirstStep::modelFailing) {
            EXPECT_EQ(summariesFailed, 1) << "she left with her summary asked for";
        }
        settleViews([] { return false; }, 1s);
        answerWith(std::string("• ") + bensAnswer);
        requestsBeforeBen = openAI.requests().size();
        env.log.clear();
        benSignsIn();
        ASSERT_TRUE(settleViews([&] { return env.log.contains("Showing overlay UI"); }, 10s));
        settleViews([] { return false; }, 1s);
    }

    // The menu keeps clear of the welcome card while the card is up: it is opened once the card
    // has gone, at the first sign-in and at Ben's alike, however long each took.
    void openTheMenu() {
        app->overlay.dismissWelcomeWindow();
        settleViews([] { return false; }, 1s);
        app->overlay.toggleMenuOverlay();
        ASSERT_TRUE(settleViews([&] { return shown(app->overlay.menuOverlayWindow()); }, 10s));
        settleViews([] { return false; }, 1s);
    }

    // The smart panel comes out for Ben's own reason, with nothing of hers to show in it.
    void checkPermissionsFromTheTray() {
        shell->statusMenuActions().checkPermissions();
        ASSERT_TRUE(settleViews([&] { return onScreen("Essential Permissions: Granted."); }, 10s))
            << testing::PrintToString(textsOnScreen());
        expectNothingOfHersInThePanel();
    }

    // As the panel comes out for him, before his own call can replace what it shows.
    void expectNothingOfHersInThePanel() {
        EXPECT_EQ(tracesIn(textsOnScreen()), std::vector<std::string>{})
            << testing::PrintToString(textsOnScreen());
        EXPECT_EQ(tracesIn({describe(panel())}), std::vector<std::string>{});
    }

    // Ben is heard in his meeting: his words are stored for him and the model sums them up.
    void benIsHeard() {
        if (!services().listening.isRecording().get()) listen();
        meeting = pulse->playAsApplication("zoom", speechFixture("well-honest-pause.wav"));
        ASSERT_TRUE(settleViews(
            [&] { return anyHolds(bensRequests(), summaryAsked) && !storedFor("u-ben").empty(); },
            60s))
            << speechLines();
    }

    void takeTheFirstStep(FirstStep step) {
        switch (step) {
            case FirstStep::trayPermissionCheck: checkPermissionsFromTheTray(); break;
            case FirstStep::askAIAnswered:
                // In smart mode: with what the memory holds of the conversation.
                services().askPanel.askQuestion("How should I open the meeting",
                                                {.smartModeActive = true});
                ASSERT_TRUE(settleViews([&] { return onScreen(bensAnswer); }, 30s))
                    << testing::PrintToString(textsOnScreen());
                expectNothingOfHersInThePanel();
                break;
            case FirstStep::modelFailing:
                modelFails = true;
                checkPermissionsFromTheTray();
                // Nothing has been asked of the model for him yet: her call ended with her.
                EXPECT_FALSE(onScreen("AI analysis unavailable"))
                    << testing::PrintToString(textsOnScreen());
                break;
            case FirstStep::listenThenSilence:
                listen();
                for (int cycle = 0; cycle < 3; ++cycle) {
                    keyStore->advance(8s);
                    settleViews([] { return false; }, 300ms);
                }
                ASSERT_TRUE(settleViews([&] { return root().isSmartPanelShown(); }, 10s))
                    << testing::PrintToString(textsOnScreen());
                EXPECT_EQ(transcriptTexts(), std::vector<std::string>{});
                return;
            case FirstStep::transcriptToggle:
                checkPermissionsFromTheTray();
                root().state().transcriptPage().toggle();
                ASSERT_TRUE(settleViews([&] { return panel().showTranscript; }, 10s));
                break;
            case FirstStep::visibilityKeyTwice:
                for (int press = 0; press < 2; ++press) {
                    parts.hotKeyDevice.press(superSlash);
                    settleViews([] { return false; }, 1s);
                }
                ASSERT_TRUE(shown(app->overlay.toolbarWindow()));
                expectTheFirstOverlayAndPanel();
                break;
            case FirstStep::settingsMenu:
                openTheMenu();
                // The menu steps aside for the overlay's panel: it opens in the middle, beside
                // an overlay as the first sign-in had it.
                EXPECT_EQ(describe(app->overlay.menuOverlayWindow()->frame()), describe(firstMenu));
                expectTheFirstOverlayAndPanel();
                break;
        }
        if (HasFatalFailure()) return;
        benIsHeard();
    }

    // The open page follows his call, and his call only.
    void expectOnlyHisCallOnTheTranscriptPage() {
        auto& page = root().state().transcriptPage();
        EXPECT_TRUE(settleViews([&] { return !page.transcriptSegments().empty(); }, 10s));
        EXPECT_EQ(tracesIn(textsOf(page.transcriptSegments())), std::vector<std::string>{});
    }

    std::optional<Rect> firstOverlayFrame;
    Rect firstMenu;
    std::optional<SmartPanelFields> firstPanel;
    std::optional<OverlayRootState::Fields> firstRoot;
    std::vector<std::string> heardFromAna;
    std::vector<std::string> anasActions;
    std::vector<std::string> bensActions;
    std::size_t requestsBeforeBen = 0;
};

TEST_P(NextUserTest, SeesNothingOfTheLastUsersCall) {
    const FirstStep step = GetParam().step;
    noteTheFirstSignIn();
    openTheMenu();
    firstMenu = app->overlay.menuOverlayWindow()->frame();
    app->overlay.toggleMenuOverlay();
    settleViews([] { return false; }, 1s);
    anaHasACall();
    if (HasFatalFailure()) return;
    anaLeavesAndBenSignsIn(step);
    if (HasFatalFailure()) return;

    // As the run's first sign-in left them, before Ben does anything.
    expectTheFirstOverlayAndPanel();
    EXPECT_TRUE(root().state().fields() == *firstRoot);

    takeTheFirstStep(step);
    if (HasFatalFailure()) return;
    settleViews([] { return false; }, 2s);
    for (const auto& action : panel().dynamicActions) bensActions.push_back(action.text);
    if (step == FirstStep::transcriptToggle) expectOnlyHisCallOnTheTranscriptPage();
    if (step == FirstStep::modelFailing) {
        // His own calls fail: that is his to see, whatever her last call said of the model.
        EXPECT_TRUE(settleViews([&] { return onScreen("AI analysis unavailable"); }, 30s))
            << testing::PrintToString(textsOnScreen());
    }

    EXPECT_EQ(tracesIn(textsOnScreen()), std::vector<std::string>{})
        << testing::PrintToString(textsOnScreen());
    // What his panel holds, shown or not yet: the objection found, the summary, the actions.
    EXPECT_EQ(tracesIn({describe(panel())}), std::vector<std::string>{});
    const auto requests = bensRequests();
    const auto stored = storedFor("u-ben");
    EXPECT_EQ(tracesIn(requests), std::vector<std::string>{});
    EXPECT_EQ(tracesIn(stored), std::vector<std::string>{});
    if (step == FirstStep::listenThenSilence) {
        EXPECT_EQ(stored, std::vector<std::string>{}) << "nothing was said for Ben";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NextUserTest,
    testing::Values(NextUserCase{"TrayPermissionCheck", FirstStep::trayPermissionCheck},
                    NextUserCase{"AskAIAnswered", FirstStep::askAIAnswered},
                    NextUserCase{"ModelFailingAtHisFirstCycles", FirstStep::modelFailing},
                    NextUserCase{"ListenThenSilence", FirstStep::listenThenSilence},
                    NextUserCase{"TranscriptToggle", FirstStep::transcriptToggle},
                    NextUserCase{"VisibilityKeyTwice", FirstStep::visibilityKeyTwice},
                    NextUserCase{"SettingsMenu", FirstStep::settingsMenu}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velko
