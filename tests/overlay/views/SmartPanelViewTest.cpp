#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "OverlayDesktop.h"
#include "analysis/stages/StageNotifications.h"
#include "overlay/SmartPanelFixture.h"
#include "overlay/views/OverlayRootView.h"
#include "overlay/views/SmartPanelView.h"

using namespace std::chrono_literals;

namespace velko::test {
namespace {

using SourceMap = std::map<std::string, std::string>;

// The root view on its own window on the private desktop, its state on a virtual clock: the
// smart panel's widgets are made and dropped as they are in the application.
class SmartPanelViewTest : public SmartPanelFixture {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    SmartPanelViewTest() {
        root->resize(950, 500);
        root->show();
        settle([&] { return root->isVisible(); });
    }

    // Virtual time for the state, then Qt's events, deferred deletions included.
    void advance(std::chrono::milliseconds step) {
        loop.advance(step);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void transition(ConversationStage to, float confidence) {
        StageTransition made;
        made.to = to;
        made.confidence = confidence;
        notifications.post(stages::StageNotifications::conversationStageChanged, made);
    }
    QString text(const char* name) const {
        auto* label = root->findChild<QLabel*>(name);
        return label && label->isVisibleTo(root.get()) ? label->text() : QString();
    }
    // By name: the view has no meta-object of its own, so a search by its type would find every
    // widget.
    int panelsAlive() const {
        return static_cast<int>(root->findChildren<QWidget*>("SmartPanel").size());
    }

    std::unique_ptr<OverlayRootView> root = std::make_unique<OverlayRootView>(
        OverlayRootView::Dependencies{loop, notifications, manager, defaults});
};

TEST_F(SmartPanelViewTest, ListenShowsThePanelWithItsStageRowAndBanner) {
    notifications.post("ShowSmartPanel", SourceMap{{"source", "microphone"}});
    advance(10ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    EXPECT_EQ(root->smartPanel()->size(), QSize(450, 140));
    EXPECT_TRUE(text("StageLine").isEmpty());

    transition(ConversationStage::objectionHandling, 0.857F);
    advance(10ms);
    EXPECT_EQ(text("StageLine"), QString::fromUtf8("💭 Addressing Concerns (86%)"));
    auto* banner = root->findChild<QWidget*>("StageTransitionBanner");
    EXPECT_TRUE(banner->isVisibleTo(root.get()));
    EXPECT_TRUE(root->findChild<QWidget*>("StageCard")->isVisibleTo(root.get()));
    EXPECT_EQ(root->smartPanel()->size(), QSize(580, 170));
    advance(3s);
    EXPECT_FALSE(banner->isVisibleTo(root.get()));

    auto* summary = root->findChild<QPushButton*>("SummaryToggle");
    EXPECT_TRUE(summary->text().startsWith("Hide Summary"));
    summary->click();
    advance(10ms);
    EXPECT_TRUE(summary->text().startsWith("Show Summary"));
}

// Under AddressSanitizer this shows that no panel leaves an observer, a subscription or a
// callback behind: the old panels are gone while the bus keeps posting.
TEST_F(SmartPanelViewTest, ShowingAndHidingManyTimesWhileNotificationsArriveLeavesNothingBehind) {
    for (int round = 0; round < 60; ++round) {
        notifications.post("ShowSmartPanel", SourceMap{{"source", "microphone"}});
        advance(5ms);
        postTip(tip("tip " + std::to_string(round), round % 2 ? "Ask AI" : "Stage Coach"));
        transition(round % 2 ? ConversationStage::closing : ConversationStage::discovery, 0.8F);
        advance(5ms);
        notifications.post(round % 3 ? "HideSmartPanel" : "StopConversationAnalysis");
        notifications.post("SmartPanelReturnToSingleMode");
        transition(ConversationStage::presentation, 0.75F);
        advance(round % 4 ? 400ms : 100ms);
        EXPECT_LE(panelsAlive(), 1) << "round " << round;
    }
    advance(5s);
    EXPECT_EQ(panelsAlive(), 0);

    // Each notification still reaches one handler, however many panels came and went.
    log.clear();
    transition(ConversationStage::closing, 0.9F);
    postTip(tip("last"));
    advance(500ms);
    EXPECT_EQ(log.count("Handling stage transition"), 1U);
    EXPECT_EQ(log.count("Received tip notification"), 1U);
    EXPECT_EQ(panelsAlive(), 1);

    // The root view may go with steps still pending.
    notifications.post("HideSmartPanel");
    notifications.post("StopConversationAnalysis");
    root.reset();
    advance(1s);
    notifications.post("ShowSmartPanel");
    transition(ConversationStage::discovery, 0.7F);
    advance(1s);
}

}  // namespace
}  // namespace velko::test
