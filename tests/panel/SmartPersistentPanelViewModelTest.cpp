#include <gtest/gtest.h>

#include <memory>

#include "overlay/OverlayNotifications.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"

namespace velko::test {
namespace {

class TipModelTest : public ::testing::Test {
protected:
    TipModelTest() { model->startListeningForTips(); }

    TipModel tip(std::string text, std::optional<std::string> source = std::nullopt) {
        TipModel made = TipModel::make(std::move(text), TipModel::TipType::insight, loop.clock());
        made.source = std::move(source);
        return made;
    }
    // Posted and taken in, with the model's deferred step run.
    void show(const TipModel& made) {
        notifications.post(panel_notifications::displaySmartPanelTip, made);
        loop.runUntilIdle();
    }
    std::optional<std::string> currentText() const {
        const auto current = model->currentTip.get();
        return current ? std::optional(current->text) : std::nullopt;
    }
    std::vector<std::string> historyTexts() const {
        std::vector<std::string> texts;
        for (const auto& old : model->tipHistory.get()) texts.push_back(old.text);
        return texts;
    }

    ManualMainLoop loop;
    LogCapture log;
    NotificationCenter notifications;
    std::unique_ptr<SmartPersistentPanelViewModel> model =
        std::make_unique<SmartPersistentPanelViewModel>(notifications, loop);
};

TEST_F(TipModelTest, KeepsTheTenNewestFormerTipsNewestFirst) {
    for (int i = 1; i <= 12; ++i) show(tip("tip " + std::to_string(i)));
    EXPECT_EQ(currentText(), "tip 12");
    EXPECT_EQ(historyTexts(),
              (std::vector<std::string>{"tip 11", "tip 10", "tip 9", "tip 8", "tip 7", "tip 6",
                                        "tip 5", "tip 4", "tip 3", "tip 2"}));
    EXPECT_TRUE(model->isVisible.get());
}

TEST_F(TipModelTest, DropsARepeatOfTheLastTipOnlyAndWhateverRouteItCameBy) {
    const TipModel a = tip("A");
    show(a);
    show(a);
    EXPECT_EQ(log.count("BLOCKED: Duplicate tip ID"), 1U);
    EXPECT_TRUE(historyTexts().empty()) << "the repeat changed nothing";

    // Only the last id is remembered: A after B is a new showing.
    show(tip("B"));
    show(a);
    EXPECT_EQ(currentText(), "A");
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"B", "A"}));

    // A tip added directly is the last one too.
    const TipModel direct = tip("direct");
    model->addTip(direct);
    loop.runUntilIdle();
    show(direct);
    EXPECT_EQ(log.count("BLOCKED: Duplicate tip ID"), 2U);
}

TEST_F(TipModelTest, AnAnswerToATypedQuestionWaitsWhileListenIsWorkingOutItsActions) {
    show(tip("🔄 Analyzing conversation for contextual actions...", "Listen"));
    show(tip("the answer", "Ask AI"));
    EXPECT_EQ(log.count("BLOCKED: SpotlightSearch response blocked while Listen mode is analyzing"),
              1U);
    show(tip("a stage tip", "Stage Coach"));
    EXPECT_EQ(currentText(), "a stage tip") << "other sources are taken meanwhile";
    show(tip("the answer, again", "Ask AI"));
    EXPECT_EQ(currentText(), "the answer, again");
}

TEST_F(TipModelTest, ANewTipShowsOneTurnLaterAndTheTipCurrentThenGoesToTheHistory) {
    show(tip("first"));
    model->addTip(tip("second"));
    model->addTip(tip("third"));
    EXPECT_EQ(currentText(), "first") << "not yet";
    loop.runUntilIdle();
    EXPECT_EQ(currentText(), "third");
    // "second" was never current, so only "first" went to the history, twice.
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"first", "first"}));
}

TEST_F(TipModelTest, ClearingKeepsTheHistoryAndTheNextTipAddsNothingToIt) {
    show(tip("first"));
    show(tip("second"));
    notifications.post(panel_notifications::hideSpotlightSearch);
    loop.runUntilIdle();
    EXPECT_FALSE(currentText());
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"first"}));
    EXPECT_TRUE(model->isVisible.get());
    show(tip("third"));
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"first"}));
}

TEST_F(TipModelTest, ListeningAgainStillTakesEachTipOnce) {
    model->startListeningForTips();
    model->startListeningForTips();
    show(tip("once"));
    EXPECT_EQ(log.count("Received tip notification"), 1U);
}

TipModel outageTip(std::string text, Service service, const Clock& clock) {
    TipModel made = TipModel::make(std::move(text), TipModel::TipType::warning, clock);
    made.service = service;
    return made;
}

// One outage, one tip: the reports that follow the first for the same service (the monitor's,
// the retries') do not stack up while its tip is the latest; another service's outage shows.
TEST_F(TipModelTest, AnOutageAlreadyShownIsNotShownAgain) {
    show(outageTip("Audio capture stopped", Service::soundServer, loop.clock()));
    model->addTip(outageTip("Audio engine error (1 consecutive)", Service::soundServer,
                            loop.clock()));  // arrives before the first is even current
    show(outageTip("Audio engine error (2 consecutive)", Service::soundServer, loop.clock()));
    EXPECT_EQ(currentText(), "Audio capture stopped");
    EXPECT_TRUE(historyTexts().empty());
    EXPECT_EQ(log.count("BLOCKED: This outage is already shown"), 2U);

    show(outageTip("Unable to process that request.", Service::languageModel, loop.clock()));
    EXPECT_EQ(currentText(), "Unable to process that request.");
    // Once another tip is the latest, a new report of the first outage shows again.
    show(outageTip("Audio capture stopped again", Service::soundServer, loop.clock()));
    EXPECT_EQ(currentText(), "Audio capture stopped again");
}

// The service works again: its tips go from the screen and the history, whatever else stays.
TEST_F(TipModelTest, AServiceRestoredTakesItsTipsAway) {
    show(outageTip("Unable to process that request.", Service::languageModel, loop.clock()));
    show(tip("An answer"));
    show(outageTip("Audio capture stopped", Service::soundServer, loop.clock()));

    notifications.post(ServiceNotifications::serviceRestored, Service::languageModel);
    loop.runUntilIdle();
    EXPECT_EQ(currentText(), "Audio capture stopped");
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"An answer"}));

    notifications.post(ServiceNotifications::serviceRestored, Service::soundServer);
    loop.runUntilIdle();
    EXPECT_FALSE(currentText());
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"An answer"}));

    // A later outage of the same service is a new one.
    show(outageTip("Audio capture stopped", Service::soundServer, loop.clock()));
    EXPECT_EQ(currentText(), "Audio capture stopped");
    notifications.post(ServiceNotifications::serviceRestored, Service::soundServer);
    show(tip("Next answer"));  // the restoration does not take a tip that came after it
    EXPECT_EQ(currentText(), "Next answer");
}

TEST_F(TipModelTest, AModelThatIsGoneIgnoresItsDeferredStepsAndLaterTips) {
    model->addTip(tip("pending"));
    model->clearCurrentTip();
    model.reset();
    notifications.post(panel_notifications::displaySmartPanelTip, tip("late"));
    loop.runUntilIdle();
    EXPECT_EQ(log.count("Set new current tip"), 0U);
    EXPECT_EQ(log.count("Received tip notification"), 0U);
}

}  // namespace
}  // namespace velko::test
