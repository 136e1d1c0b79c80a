/*
 * Tests the spotlight bar's widget and its model on a running Qt application, wired to a real
 * SpotlightQuestionPipeline whose capture always fails and whose fake server always answers "An
 * answer.". Tests open the view, set the field's text, press its buttons or call the model
 * directly. They step the event loop's virtual clock to reach the timed behaviour: the delayed
 * focus, the toggles' width animations and the answer's delivery.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QVariantAnimation>
#include <chrono>
#include <memory>

#include "llm/LocalOpenAI.h"
#include "model/SmartPanelNotifications.h"
#include "screen/views/SpotlightSearchView.h"
#include "support/ChatCompletionsReplies.h"
#include "support/TestEnvironment.h"
#include "support/qt/QtTestApplication.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

class SpotlightSearchViewTest : public ::testing::Test {
protected:
    // A Qt application must exist before any widget is made. The catch-all route means every
    // question gets the same answer.
    SpotlightSearchViewTest() {
        test::ensureQtApplication();
        llm.server.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
            return test::ChatCompletionsReplies::completion("An answer.");
        });
    }

    // smartMode sets which toggle the bar opens with. The caller owns the view and may destroy it
    // early.
    std::unique_ptr<SpotlightSearchView> open(bool smartMode = false) {
        auto view = std::make_unique<SpotlightSearchView>(env.loop, pipeline, smartMode);
        view->show();
        return view;
    }

    // Sets the text without key events; the model still follows it, as the typing and submit
    // checks below show.
    void type(SpotlightSearchView& view, const QString& text) { view.field()->setText(text); }

    test::TestEnvironment env;
    test::LocalOpenAI llm{env.loop};
    SpotlightQuestionPipeline pipeline{{env.loop, env.pool, env.notifications,
                                        [] { return readyFuture(std::optional<ScreenData>()); },
                                        llm.client}};
};

// The focus waits 100 ms of virtual time: it is still off at 99 ms and on at the 100 ms mark.
TEST_F(SpotlightSearchViewTest, TheBarIs720By50WithItsPlaceholderAndTakesTheFocusAfter01) {
    auto view = open();
    EXPECT_EQ(view->size(), QSize(720, 50));
    EXPECT_EQ(view->field()->placeholderText(), "Ask about your screen");
    EXPECT_FALSE(view->model().isTextFieldFocused());
    env.loop.advance(99ms);
    EXPECT_FALSE(view->model().isTextFieldFocused());
    env.loop.advance(1ms);
    EXPECT_TRUE(view->model().isTextFieldFocused());
}

// With an empty field the button is disabled and Return sends nothing. Once a question is
// submitted, the field and the button both lock, and a second submit while processing adds no
// request, so the server sees exactly one.
TEST_F(SpotlightSearchViewTest, SubmitIsInertWithoutAQuestionAndWhileOneIsAnswered) {
    auto view = open();
    EXPECT_FALSE(view->submitButton()->isEnabled());  // drawn at 0.5 opacity
    emit view->field()->returnPressed();
    EXPECT_EQ(llm.server.requestCount(), 0u);

    type(*view, "explain the budget");
    EXPECT_TRUE(view->submitButton()->isEnabled());
    view->submitButton()->click();
    EXPECT_TRUE(view->model().isProcessing());
    EXPECT_FALSE(view->field()->isEnabled());
    EXPECT_FALSE(view->submitButton()->isEnabled());
    view->model().submitQuestion();  // Return again while the answer is pending
    ASSERT_TRUE(env.loop.runUntil([&] { return !view->model().isProcessing(); }));
    EXPECT_EQ(llm.server.requestCount(), 1u);
}

// Opened in smart mode, turning search on turns smart off; clicking search again leaves neither
// mode on.
TEST_F(SpotlightSearchViewTest, TheTogglesAreExclusive) {
    auto view = open(true);
    auto& model = view->model();
    EXPECT_TRUE(model.smartModeActive());
    EXPECT_FALSE(model.searchModeActive());
    view->searchToggle()->click();
    EXPECT_TRUE(model.searchModeActive());
    EXPECT_FALSE(model.smartModeActive());
    view->searchToggle()->click();
    EXPECT_FALSE(model.searchModeActive() || model.smartModeActive());
}

// Typing compacts both toggles to their icons, and emptying the field expands them again, each
// time easing in and out over 0.2 s; a change of mind halfway turns back from where they stand.
TEST_F(SpotlightSearchViewTest, TheTogglesCompactWhileTypingOverAFifthOfASecond) {
    auto view = open();
    QAbstractButton* toggles[] = {view->searchToggle(), view->smartToggle()};
    const int expanded[] = {toggles[0]->width(), toggles[1]->width()};
    // Finds the toggle's width animation and checks that it runs 200 ms with an in-out quadratic
    // curve. Later calls find it again to drive the expanding half.
    const auto compacting = [](QAbstractButton* toggle) {
        auto* animation = toggle->findChild<QVariantAnimation*>();
        const bool eased = animation && animation->duration() == 200 &&
                           animation->easingCurve().type() == QEasingCurve::InOutQuad;
        EXPECT_TRUE(eased) << "an ease-in-out animation of 0.2 s";
        return eased ? animation : nullptr;
    };
    ASSERT_TRUE(compacting(toggles[0]) && compacting(toggles[1]));
    // The icon alone, padded 8 on each side.
    const int compact = 8 + 11 + 8;

    type(*view, "w");
    EXPECT_TRUE(view->model().isTyping());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(toggles[i]->width(), expanded[i]) << "no jump at the start";
        // Setting the animation's time by hand replaces waiting. At 100 ms the width lies strictly
        // between the two ends; at 200 ms it is exactly compact.
        compacting(toggles[i])->setCurrentTime(100);
        EXPECT_LT(toggles[i]->width(), expanded[i]);
        EXPECT_GT(toggles[i]->width(), compact);
        compacting(toggles[i])->setCurrentTime(200);
        EXPECT_EQ(toggles[i]->width(), compact);
    }

    type(*view, "");
    EXPECT_FALSE(view->model().isTyping());
    // Emptying the field starts the expansion, and stopped at 100 ms the toggle is only partly
    // widened.
    compacting(toggles[0])->setCurrentTime(100);
    const int halfway = toggles[0]->width();
    EXPECT_GT(halfway, compact);
    // Typing again turns back from the current width with no jump, and after 200 ms the toggle is
    // fully compact once more.
    type(*view, "wh");  // typing again before it has expanded
    EXPECT_EQ(toggles[0]->width(), halfway);
    compacting(toggles[0])->setCurrentTime(200);
    EXPECT_EQ(toggles[0]->width(), compact);
    type(*view, "");
    compacting(toggles[0])->setCurrentTime(200);
    EXPECT_EQ(toggles[0]->width(), expanded[0]);
}

// The pipeline outlives the view, so destroying the bar right after submit does not cancel the
// question. After the hand-off's second, both tips, progress then answer, still arrive.
TEST_F(SpotlightSearchViewTest, AnAnswerAfterThePanelHasGoneIsStillDelivered) {
    std::vector<TipModel> tips;
    const auto observer =
        env.notifications.observe(panel_notifications::displaySmartPanelTip, env.loop,
                                  [&tips](const TipModel& tip) { tips.push_back(tip); });
    auto view = open();
    type(*view, "explain the budget");
    view->model().submitQuestion();
    view.reset();  // the root removes the panel 0.2 s after the hand-off
    env.loop.advance(1s);
    ASSERT_TRUE(env.loop.runUntil([&] { return tips.size() == 2; }));
    EXPECT_EQ(tips[1].text, "An answer.");
}

}  // namespace
}  // namespace velko
