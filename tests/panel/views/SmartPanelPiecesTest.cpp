/*
 * Shows the smart panel's widgets as real Qt windows and drives their timers and notifications
 * through a ManualMainLoop. Typewriter tests record each progress report with its virtual-time
 * offset. ActionResponsePanel tests wire a controller to a scripted resolver and post the overlay
 * notifications the panel listens for. The transcript view and voice-card tests check what the
 * widgets show for a given model state. Each test owns its loop, log capture and notification
 * centre through the base fixture.
 */
#include <gtest/gtest.h>
#include "platform/Json.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include "overlay/OverlayNotifications.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/OverlayDesktop.h"
#include "panel/ActionExecutionController.h"
#include "panel/ActionFakes.h"
#include "panel/VoiceQuestionFakes.h"
#include "panel/views/ActionResponsePanel.h"
#include "panel/views/ListeningOverlayView.h"
#include "panel/views/TranscriptPageView.h"
#include "panel/views/TypewriterTextWithRealTimeExpansion.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

// The smart panel's pieces as real windows on the private desktop, their timers on the virtual
// clock.
namespace velko::test::panel_pieces {
namespace {

using namespace std::chrono_literals;

// The application object has to exist before any widget is built. It is created once per suite,
// before the first test.
class PanelPiecesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OverlayDesktop::ensureApplication(); }

    ManualMainLoop loop;
    LogCapture log;
    NotificationCenter notifications;
};

// ---- Typewriter ----------------------------------------------------------------------------

class TypewriterTest : public PanelPiecesTest {
protected:
    // 0.02 is the seconds per character. The callback logs each report as elapsed milliseconds,
    // rounded, followed by the text shown so far.
    std::unique_ptr<TypewriterTextWithRealTimeExpansion> typewriter(std::string text) {
        return std::make_unique<TypewriterTextWithRealTimeExpansion>(
            loop, std::move(text), 0.02, QFont(), Qt::white, [this](const std::string& shown) {
                reports.push_back(std::to_string(std::lround(elapsedMs())) + "ms " + shown);
            });
    }
    // Measured on the loop's virtual clock from start, so the values depend only on advance calls.
    double elapsedMs() { return toSeconds(loop.clock().now() - start) * 1000; }
    static QString shownText(const QWidget& view) { return view.findChild<QLabel*>()->text(); }

    // Taken when the fixture is built. Tests that create a second view reset it so its reports
    // count from zero.
    TimePoint start = loop.clock().now();
    std::vector<std::string> reports;
};

// 25 characters at 20 ms each: 100 ms shows 5, reports fall at 10 and 20 characters, and the end
// arrives at 500 ms. No timer is left pending once typing ends.
TEST_F(TypewriterTest, TypesOneCharacterEachTwentyMillisecondsAndReportsEveryTen) {
    auto view = typewriter("abcdefghijklmnopqrstuvwxy");
    view->show();
    loop.advance(100ms);
    EXPECT_EQ(view->displayedText(), "abcde");
    EXPECT_EQ(shownText(*view), "abcde");
    loop.advance(1s);
    EXPECT_EQ(reports, (std::vector<std::string>{"200ms abcdefghij", "400ms abcdefghijklmnopqrst",
                                                 "500ms abcdefghijklmnopqrstuvwxy"}));
    EXPECT_FALSE(view->isTyping());
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
}

// "Done." ends with a full stop that is also the last character, so the sentence report and the
// end report both fire at 100 ms. Ten characters likewise trigger both the every-ten report and
// the end report at 200 ms.
TEST_F(TypewriterTest, ASentenceEndAndTheEndBothReport) {
    auto fullStop = typewriter("Done.");
    fullStop->show();
    loop.advance(1s);
    EXPECT_EQ(reports, (std::vector<std::string>{"100ms Done.", "100ms Done."}));

    reports.clear();
    start = loop.clock().now();
    auto ten = typewriter("abcdefghij");
    ten->show();
    loop.advance(1s);
    EXPECT_EQ(reports, (std::vector<std::string>{"200ms abcdefghij", "200ms abcdefghij"}));
}

// With no characters the end is never reached, so typing continues until the view is hidden.
TEST_F(TypewriterTest, AnEmptyTextNeverReportsAndKeepsTicking) {
    auto view = typewriter("");
    view->show();
    loop.advance(1s);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(view->isTyping());
    view->hide();
    EXPECT_FALSE(view->isTyping());
}

// 110 ms types 5 characters, with the half step dropped. setText clears the shown text and
// restarts, so 40 ms gives "Se". Hiding stops the timer, and neither text reached ten characters
// or its end, so nothing was reported.
TEST_F(TypewriterTest, ANewTextStartsOverAndAHiddenViewStops) {
    auto view = typewriter("First answer here");
    view->show();
    loop.advance(110ms);
    EXPECT_EQ(view->displayedText(), "First");
    view->setText("Second");
    EXPECT_EQ(view->displayedText(), "");
    loop.advance(40ms);
    EXPECT_EQ(view->displayedText(), "Se");
    view->hide();
    loop.advance(1s);
    EXPECT_EQ(view->displayedText(), "Se");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
}

// Each 20 ms step adds one visible character: the thumb with its skin-tone modifier is one, and e
// with its combining accent is one. The angle brackets appear literally because the label is plain
// text.
TEST_F(TypewriterTest, CharactersAreWhatTheReaderSeesAndMarkupStaysText) {
    auto view = typewriter("👍🏽e\u0301<b>");
    view->show();
    loop.advance(20ms);
    EXPECT_EQ(view->displayedText(), "👍🏽");
    loop.advance(20ms);
    EXPECT_EQ(view->displayedText(), "👍🏽e\u0301");
    loop.advance(1s);
    EXPECT_EQ(shownText(*view), QString::fromStdString("👍🏽e\u0301<b>"));
    EXPECT_EQ(view->findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

// ---- Action response panel ------------------------------------------------------------------

class ResponsePanelTest : public PanelPiecesTest {
protected:
    // Failure tips from the controller are collected here so tests can check what the pipeline
    // reported.
    ResponsePanelTest() {
        controller.onPipelineFailureTip = [this](const TipModel& tip) { panelTips.push_back(tip); };
    }

    // Replaces any earlier panel. The close callback only counts calls.
    ActionResponsePanel& open(const ContextualAction& clicked) {
        panel = std::make_unique<ActionResponsePanel>(clicked, notifications, loop,
                                                      [this] { ++closes; });
        panel->show();
        return *panel;
    }
    // Once answered, reads the answer label. Otherwise returns whichever of the two status texts
    // is visible, or an empty string.
    QString shownText() const {
        if (panel->state() == ActionResponsePanel::State::answered)
            return panel->answerLabel()->text();
        for (auto* label : panel->findChildren<QLabel*>()) {
            if (label->isVisibleTo(panel.get()) &&
                (label->text() == "Generating contextual response..." ||
                 label->text() == "Analyzing conversation context...")) {
                return label->text();
            }
        }
        return {};
    }

    // Members are built in declaration order. pool and memory exist before retrieval, and resolver
    // and retrieval before the controller that takes their addresses.
    TaskPool pool;
    FakeActionContext memory{loop.clock()};
    ActionContextRetrieval retrieval{loop, pool, memory};
    ScriptedResolver resolver{loop, pool};
    ActionExecutionController controller{{loop, notifications, &resolver, &retrieval}};
    std::unique_ptr<ActionResponsePanel> panel;
    std::vector<TipModel> panelTips;
    int closes = 0;
};

// The resolver answers 5 s after it starts, so at 1 s the panel is still generating and by 11 s it
// has answered. The header prefix is stripped from the answer, leaving 23 characters: ": Find out
// their range."
TEST_F(ResponsePanelTest, WaitsThenShowsTheCleanedAnswerInAFixedPanel) {
    const auto clicked = action("Ask about budget");
    open(clicked);
    EXPECT_EQ(panel->size(), QSize(380, 300));
    EXPECT_EQ(panel->headerLine(), "🎯 Ask about budget");
    EXPECT_EQ(shownText(), "Generating contextual response...");

    resolver.modelDelay = 5s;
    resolver.answer = "🎯 Ask about budget: Find out their range.";
    controller.executeAction(clicked);
    loop.advance(1s);
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::generating);
    EXPECT_EQ(shownText(), "Analyzing conversation context...");
    loop.advance(10s);
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::answered);
    EXPECT_EQ(shownText(), ": Find out their range.");
    EXPECT_EQ(panel->footerText(), "Generated from conversation context");
    EXPECT_EQ(panel->size(), QSize(380, 300));
    EXPECT_TRUE(log.contains("📱 [ACTION PANEL] Response text length: 23 chars"));
}

// The model would take 25 s but its own limit is 20 s. At 19 s the panel is still generating, and
// by 30 s the fallback text shows with an offline footer and one failure tip.
TEST_F(ResponsePanelTest, ASlowModelShowsTheRapportTextAsAnOfflineSuggestion) {
    const auto clicked = action("Ask about budget");
    open(clicked);
    resolver.modelDelay = 25s;
    resolver.ownLimit = 20s;
    controller.executeAction(clicked);
    loop.advance(19s);
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::generating);
    loop.advance(11s);
    EXPECT_EQ(shownText().toStdString(),
              "Focus on building rapport and understanding their needs. Ask thoughtful questions "
              "and listen actively to their responses.");
    EXPECT_NE(panel->footerText(), "Generated from conversation context");
    EXPECT_TRUE(panel->footerText().startsWith("Offline suggestion"));
    ASSERT_EQ(panelTips.size(), 1U);
    EXPECT_EQ(panelTips[0].text, "Unable to process that request. Please try again.");
}

// An answer posted before any start is shown even so. A start for a different action is ignored
// until setAction makes it the panel's own.
TEST_F(ResponsePanelTest, FollowsItsOwnActionsStartButShowsAnyAnswer) {
    const auto first = action("Ask about budget");
    open(first);
    notifications.post(
        overlay_notifications::actionResponseGenerated,
        TipModel::make("An earlier answer", TipModel::TipType::insight, loop.clock()));
    loop.runUntilIdle();
    notifications.post(overlay_notifications::actionExecutionStarted, action("Define ROI"));
    loop.runUntilIdle();
    EXPECT_EQ(shownText(), "An earlier answer");

    const auto second = action("Define ROI");
    panel->setAction(second);
    notifications.post(overlay_notifications::actionExecutionStarted, second);
    loop.runUntilIdle();
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::generating);
    EXPECT_EQ(panel->headerLine(), "🎯 Define ROI");

    // An empty answer sends the panel back to waiting with its placeholder.
    notifications.post(overlay_notifications::actionResponseGenerated,
                       TipModel::make("", TipModel::TipType::insight, loop.clock()));
    loop.runUntilIdle();
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::waiting);
    EXPECT_EQ(shownText(), "Generating contextual response...");
}

// Tags, asterisks and the link stay literal text. Forty repeated sentences make the content taller
// than the viewport, so it scrolls while the panel keeps its fixed size.
TEST_F(ResponsePanelTest, AnswersArePlainTextAndLongOnesScrollInside) {
    open(action("Ask"));
    std::string answer = "<b>Bold?</b> **not bold** <a href='x'>link</a>\n";
    for (int i = 0; i < 40; ++i) answer += "A long line of the answer that goes on. ";
    notifications.post(overlay_notifications::actionResponseGenerated,
                       TipModel::make(answer, TipModel::TipType::insight, loop.clock()));
    loop.runUntilIdle();
    QLabel* label = panel->answerLabel();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), answer);
    EXPECT_EQ(panel->size(), QSize(380, 300));
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Lets pending layout run so the viewport height is current before comparing.
    QApplication::processEvents();
    EXPECT_GT(scroll->widget()->sizeHint().height(), scroll->viewport()->height());
}

TEST_F(ResponsePanelTest, TheCloseButtonHandsBack) {
    open(action("Ask"));
    panel->closeButton()->click();
    EXPECT_EQ(closes, 1);
}

// ---- Transcript page -----------------------------------------------------------------------

TEST_F(PanelPiecesTest, TranscriptPageListsTheNewestHundredWithTheirTimes) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // With TZ set to UTC this base time formats as 08:00, so row times equal minutes after it: 50
    // gives 08:50 and 149 gives 10:29.
    const WallTime morning{std::chrono::seconds(1'797'235'200)};  // 2026-12-14 08:00 UTC
    std::vector<SpeakerTranscriptSegment> transcript;
    TranscriptPage page(loop, [&] { return transcript; });
    TranscriptPageView view(page);
    view.resize(450, 500);
    view.show();

    page.toggle();
    loop.runUntilIdle();
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.countText(), "0 segments");

    for (int i = 0; i < 150; ++i) {
        // Odd indices are the local speaker ("You"), even ones Ann. That makes the first shown
        // row, 50, Ann and the last, 149, You.
        transcript.push_back({"Line " + std::to_string(i),
                              i % 2 ? Speaker::local() : Speaker::participant("p", "Ann"),
                              morning + std::chrono::minutes(i), 0.9F});
    }
    // Closing and reopening starts a new load, which shows the loading state until the loop runs.
    page.toggle();
    page.toggle();
    EXPECT_TRUE(view.showsLoadingState());
    loop.runUntilIdle();
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 100U);
    EXPECT_EQ(view.countText(), "100 segments");
    EXPECT_EQ(rows.front().text, "Line 50");
    EXPECT_EQ(rows.front().time, "08:50");
    EXPECT_EQ(rows.front().speaker, "Ann");
    EXPECT_EQ(rows.back().text, "Line 149");
    EXPECT_EQ(rows.back().time, "10:29");
    EXPECT_EQ(rows.back().speaker, "You");

    view.backButton()->click();
    EXPECT_FALSE(page.showTranscript().get());
    ::unsetenv("TZ");
    ::tzset();
}

// ---- Voice-question card -------------------------------------------------------------------

TEST_F(PanelPiecesTest, VoiceCardListensWhileShownOnly) {
    // Settings live in a temporary folder, so nothing outside the test is written.
    TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    FakeVoiceAnswering answering;
    ListeningOverlay overlay{{loop, notifications, defaults, answering}};
    ListeningOverlayView card(overlay);
    EXPECT_EQ(card.size(), QSize(420, 140));
    card.show();
    // Showing the card starts speech observation.
    EXPECT_TRUE(overlay.isObservingSpeech());
    EXPECT_EQ(card.bodyText(), "Processing input");
    EXPECT_EQ(card.hintText(), "Speak clearly into your microphone");

    // 75.3 s displays as 01:15, with the fraction dropped.
    loop.advance(75300ms);
    EXPECT_EQ(card.durationText(), "01:15");
    notifications.post(overlay_notifications::speechDetected, std::string("What is on my screen?"));
    loop.runUntilIdle();
    EXPECT_EQ(card.bodyText(), "What is on my screen?");
    EXPECT_EQ(card.hintText(), "Press Super+Enter to send to AI");

    // Hiding stops observation, and showing twice leaves it running.
    card.hide();
    EXPECT_FALSE(overlay.isObservingSpeech());
    card.show();
    card.show();
    EXPECT_TRUE(overlay.isObservingSpeech());
    // Confirming sends the question on. The fake records one capture, and the hint returns to its
    // default text.
    notifications.post(overlay_notifications::confirmSpeechToAI);
    loop.runUntilIdle();
    EXPECT_EQ(answering.captures, 1);
    EXPECT_EQ(card.hintText(), "Speak clearly into your microphone");
}

}  // namespace
}  // namespace velko::test::panel_pieces
