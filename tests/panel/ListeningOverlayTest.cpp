/*
 * Drives the listening overlay on a manual main loop and its clock. It covers the timer that
 * counts while the card is shown, the latest utterance awaiting confirmation, and the hand-over of
 * a confirmed utterance to the answering fake, which asks a question after a screen capture. The
 * fixture observes the three notifications the overlay posts and records each with its time since
 * the fixture was built. The order and timing of hide, show and tips can then be compared as
 * strings. say() and confirm() post and then run the loop until idle, so their effects are visible
 * at once. The fake decides when a capture succeeds or fails and when the answer arrives.
 */
#include <gtest/gtest.h>

#include "VoiceQuestionFakes.h"
#include "overlay/OverlayNotifications.h"
#include "panel/ListeningOverlay.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

class ListeningOverlayTest : public ::testing::Test {
protected:
    ListeningOverlayTest() {
        // The observer tokens are kept in the fixture, so the observations last as long as the
        // test.
        observers.push_back(notifications.observe(overlay_notifications::hideListeningOverlay, loop,
                                                  [this] { record("HideListeningOverlay"); }));
        observers.push_back(
            notifications.observe(panel_notifications::showSmartPanel, loop,
                                  [this](const SmartPanelRequest&) { record("ShowSmartPanel"); }));
        observers.push_back(notifications.observe(panel_notifications::displaySmartPanelTip, loop,
                                                  [this](const TipModel& tip) {
                                                      record("DisplaySmartPanelTip " + tip.text);
                                                      tips.push_back(tip);
                                                  }));
    }

    void record(const std::string& what) {
        const double at = toSeconds(loop.clock().now() - start);
        // Only the first three characters of the seconds are kept: 0.3 s reads "@0.3", since
        // to_string gives "0.300000", and 1.0 s reads "@1.0".
        posted.push_back(what + " @" + std::to_string(at).substr(0, 3));
    }

    void say(const std::string& text) {
        notifications.post(overlay_notifications::speechDetected, text);
        loop.runUntilIdle();
    }
    void confirm() {
        notifications.post(overlay_notifications::confirmSpeechToAI);
        loop.runUntilIdle();
    }

    ManualMainLoop loop;
    LogCapture log;
    NotificationCenter notifications;
    TemporaryFolder folder;
    // The settings file lives in a fresh temporary folder, so every test starts with no stored
    // keys.
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    FakeVoiceAnswering answering;
    ListeningOverlay overlay{{loop, notifications, defaults, answering}};
    // Built after the loop, so each recorded time is measured from the fixture's construction on
    // the manual clock.
    TimePoint start = loop.clock().now();
    std::vector<ObserverToken> observers;
    std::vector<std::string> posted;
    std::vector<TipModel> tips;
};

TEST(ListeningDuration, IsMinutesAndSecondsWithoutACap) {
    // Seconds are truncated: 75.3 gives "01:15" and 59.99 stays "00:59". Minutes are not capped at
    // two digits, so 6000 s gives "100:00".
    EXPECT_EQ(ListeningOverlay::formatDuration(75.3), "01:15");
    EXPECT_EQ(ListeningOverlay::formatDuration(0), "00:00");
    EXPECT_EQ(ListeningOverlay::formatDuration(59.99), "00:59");
    EXPECT_EQ(ListeningOverlay::formatDuration(6000), "100:00");
}

TEST_F(ListeningOverlayTest, CountsWhileShownAndKeepsTheLatestUtterance) {
    overlay.startListeningTimer();
    // 7.5 s pass on the manual clock. The display truncates this to "00:07" while the raw duration
    // keeps the half second.
    loop.advance(7500ms);
    EXPECT_EQ(ListeningOverlay::formatDuration(overlay.listeningDuration().get()), "00:07");
    EXPECT_NEAR(overlay.listeningDuration().get(), 7.5, 1e-6);

    say("What is the price?");
    // The second utterance replaces the first, both in the overlay's state and in the stored
    // defaults.
    say("What does the report say?");
    EXPECT_TRUE(overlay.isAwaitingConfirmation().get());
    EXPECT_EQ(overlay.detectedText().get(), "What does the report say?");
    EXPECT_TRUE(defaults.boolValue("AwaitingSpeechConfirmation"));
    EXPECT_EQ(defaults.stringValue("DetectedSpeechText"), "What does the report say?");

    overlay.stopListeningTimer();
    // Two more seconds after the stop leave the duration at 7.5, so the timer froze when it was
    // stopped.
    loop.advance(2s);
    EXPECT_NEAR(overlay.listeningDuration().get(), 7.5, 1e-6);
}

TEST_F(ListeningOverlayTest, AConfirmationBeforeAnyUtteranceDoesNothing) {
    overlay.startListeningTimer();
    // With nothing detected, confirming starts no capture and posts nothing, even after a second
    // has passed.
    confirm();
    loop.advance(1s);
    EXPECT_EQ(answering.captures, 0);
    EXPECT_TRUE(posted.empty());
}

TEST_F(ListeningOverlayTest, TheHandOverHidesOpensThinksAndThenAnswers) {
    overlay.startListeningTimer();
    say("What does the report say?");
    confirm();
    // The confirmation clears the awaiting flag and removes the detected-text key itself rather
    // than storing an empty string.
    EXPECT_FALSE(defaults.boolValue("AwaitingSpeechConfirmation"));
    EXPECT_FALSE(defaults.contains("DetectedSpeechText"));
    EXPECT_FALSE(overlay.isAwaitingConfirmation().get());
    EXPECT_TRUE(log.contains(
        "🤖 [SPEECH->AI] Sending speech directly to Smart Panel: 'What does the report say?'"));

    answering.captureSucceeds();
    // The question is sent only after the capture succeeds and the loop advances, and it carries
    // the prefix "Answer user question: ".
    loop.advance(1s);
    ASSERT_EQ(answering.questions,
              (std::vector<std::string>{"Answer user question: What does the report say?"}));
    answering.answer.setValue("The report shows a 12% rise.");
    loop.runUntilIdle();

    // The expected times: the hide happens at once, the panel is shown at 0.1 s, the thinking tip
    // appears at 0.3 s, and the answer arrives after the one-second advance.
    EXPECT_EQ(posted,
              (std::vector<std::string>{"HideListeningOverlay @0.0", "ShowSmartPanel @0.1",
                                        "DisplaySmartPanelTip 🤔 Thinking... @0.3",
                                        "DisplaySmartPanelTip The report shows a 12% rise. @1.0"}));
    EXPECT_EQ(tips[0].source, "Processing");
    EXPECT_EQ(tips[0].type, TipModel::TipType::suggestion);
    EXPECT_EQ(tips[1].source, "Speech AI");
    EXPECT_EQ(tips[1].type, TipModel::TipType::insight);
    EXPECT_EQ(tips[1].confidence, 0.9F);

    // A second confirmation after the hand-over, with the detected text cleared, starts no new
    // capture.
    confirm();
    EXPECT_EQ(answering.captures, 1);
}

TEST_F(ListeningOverlayTest, AFailedCaptureShowsTheErrorTip) {
    overlay.startListeningTimer();
    say("Summarise the screen");
    confirm();
    // The capture fails within the same second as the hand-over, before the 0.3 s thinking tip
    // would be posted.
    answering.captureFails("No displays available for capture");
    loop.advance(1s);
    // The failure came before the thinking tip, which would have hidden it: it follows it.
    ASSERT_EQ(tips.size(), 2U);
    EXPECT_EQ(tips[0].text, "🤔 Thinking...");
    EXPECT_EQ(tips[1].text,
              "Sorry, I couldn't process your speech: No displays available for capture");
    // The error tip is a warning with its own source, and its text adds an apology before the
    // capture's message.
    EXPECT_EQ(tips[1].type, TipModel::TipType::warning);
    EXPECT_EQ(tips[1].source, "Speech AI Error");
}

// A stop followed by two starts still leaves one speech observer, so the one confirmation gives
// one capture and one hide.
TEST_F(ListeningOverlayTest, EachShowingListensOnceAndAGoneCardNoMore) {
    overlay.startListeningTimer();
    overlay.stopListeningTimer();
    overlay.startListeningTimer();
    overlay.startListeningTimer();
    say("Price?");
    confirm();
    EXPECT_EQ(answering.captures, 1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "HideListeningOverlay @0.0"), 1);

    // After the stop the overlay no longer observes speech, so the new utterance leaves the
    // detected text at "Price?".
    overlay.stopListeningTimer();
    EXPECT_FALSE(overlay.isObservingSpeech());
    say("Another question");
    EXPECT_EQ(overlay.detectedText().get(), "Price?");
}

// Stopping the card after the confirmation does not cancel the pending capture: both the thinking
// tip and the answer still arrive.
TEST_F(ListeningOverlayTest, TheAnswerStillArrivesAfterTheCardHasGone) {
    overlay.startListeningTimer();
    say("Price?");
    confirm();
    overlay.stopListeningTimer();
    answering.captureSucceeds();
    answering.answer.setValue("About 40k.");
    loop.advance(1s);
    ASSERT_EQ(tips.size(), 2U);
    EXPECT_EQ(tips[0].text, "🤔 Thinking...");
    EXPECT_EQ(tips[1].text, "About 40k.");
}

}  // namespace
}  // namespace velko::test
