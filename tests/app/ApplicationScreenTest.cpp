#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>

#include "app/ApplicationFixture.h"
#include "overlay/views/PanelWindow.h"
#include "panel/views/OverlayRootView.h"
#include "support/PrivateDesktop.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// A slide on the screen during a call, on the one road that captures the screen while listening:
// the ask panel's capture (nothing starts the periodic capture loop). The integrator reads the
// capture's text once; while that reading is fresh, the memory's next analysis cycle gathers the
// slide's insight into the summary's context, and a clicked action's prompt counts it.
TEST_F(ApplicationTest, ASlideOnScreenDuringACallReachesTheSummaryAndAClickedActionsPrompt) {
    test::FakeHttpServer openAI;
    auto& services =
        launchWithSummaryModel(openAI, "• The buyer wants the pricing proposal for ten seats");
    test::PrivateDesktop desktop;  // the keyring took the shared display away
    test::TextWindow slide(env.folder, "slide", "Pricing proposal for ten seats", 60, 760);
    ASSERT_TRUE(slide.rendered());
    ASSERT_TRUE(test::waitForWhite(parts.screenGrabber, 65, 765));

    services.listening.startContinuousListeningFlow();
    env.loop.runUntilIdle();
    services.memory.storeConversationSegment("Could you send me the pricing proposal today",
                                             std::string("Participant"),
                                             std::chrono::system_clock::now());
    auto* window = dynamic_cast<PanelWindow*>(app->overlay.overlayWindow());
    ASSERT_NE(window, nullptr);
    auto* root = window->window()->findChild<OverlayRootView*>();
    ASSERT_NE(root, nullptr);

    // Ask AI, a question about the screen, Return.
    env.notifications.post(overlay_notifications::showSpotlightSearch, {});
    ASSERT_TRUE(env.loop.runUntil([&] { return root->findChild<QLineEdit*>() != nullptr; }));
    auto* field = root->findChild<QLineEdit*>();
    field->setText("what is on the screen");
    emit field->returnPressed();
    ASSERT_TRUE(advanceUntil([&] {
        const auto screen = services.multiModal.latestScreenData();
        return screen && !screen->extractedText.value_or("").empty();
    }));
    EXPECT_EQ(services.multiModal.latestScreenData()->extractedText.value_or(""),
              "Pricing proposal for ten seats");

    // The memory's cycle: the summary's context holds the slide's insight.
    env.log.clear();
    ASSERT_TRUE(
        advanceUntil([&] { return env.log.contains("Received 3 actions from context store"); }));
    auto gathered = env.pool.run([&services] {
        return services.summaries().gatherEnhancedContext(
            services.memory.getTemporallyWeightedSegments());
    });
    ASSERT_TRUE(env.loop.runUntil([&] { return gathered.isReady(); }));
    const auto insights = gathered.result().multiModalInsights;
    ASSERT_EQ(insights.size(), 1u);
    EXPECT_EQ(insights[0].description, "Screen content relates to current discussion");
    EXPECT_EQ(insights[0].screenReference, "Pricing proposal for ten seats");

    // A click on the panel's first action: its prompt counts the slide's insight.
    const auto actions = root->state().smartPanel().fields().dynamicActions;
    ASSERT_FALSE(actions.empty());
    root->state().routeActionExecution(actions.front());
    const auto actionPrompt = [&]() -> std::optional<std::string> {
        for (const auto& request : openAI.requests()) {
            if (request.body.find("Multi-Modal Insights:") != std::string::npos) {
                return request.body;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(advanceUntil([&] { return actionPrompt().has_value(); }));
    EXPECT_NE(actionPrompt()->find("Multi-Modal Insights: 1 screen correlations"),
              std::string::npos);
    KeychainManager(*keychain).deleteAPIKey(APIKeyProvider::openAI);
}

}  // namespace
}  // namespace velko
