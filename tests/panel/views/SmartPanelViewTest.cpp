#include <gtest/gtest.h>

#include <QPointer>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "accounts/AccountNotifications.h"
#include "analysis/stages/StageNotifications.h"
#include "model/VelkoError.h"
#include "overlay/views/Fade.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/OverlayDesktop.h"
#include "overlay/views/PanelWindow.h"
#include "panel/ActionExecutionController.h"
#include "panel/ActionFakes.h"
#include "panel/ConversationFlowRules.h"
#include "panel/SmartPanelFixture.h"
#include "panel/views/ActionResponsePanel.h"
#include "panel/views/ListeningOverlayView.h"
#include "panel/views/OverlayRootView.h"
#include "panel/views/SmartPanelView.h"
#include "panel/views/TranscriptPageView.h"
#include "panel/views/TypewriterTextWithRealTimeExpansion.h"
#include "platform/TaskPool.h"
#include "platform/qt/WidgetDump.h"
#include "platform/text/Dates.h"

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
    // The shown widget of that name. A section the view has just replaced is hidden but stays a
    // child until its deferred deletion runs, which may or may not have happened yet: it never
    // counts.
    template <class Widget>
    Widget* visibleChild(const char* name) const {
        for (auto* widget : root->findChildren<Widget*>(name)) {
            if (widget->isVisibleTo(root.get())) return widget;
        }
        return nullptr;
    }
    QString text(const char* name) const {
        auto* label = visibleChild<QLabel>(name);
        return label ? label->text() : QString();
    }
    // By name: the view has no meta-object of its own, so a search by its type would find every
    // widget.
    int panelsAlive() const {
        return static_cast<int>(root->findChildren<QWidget*>("SmartPanel").size());
    }

    // A real click of the pointer, `inset` points left of the widget's right edge.
    void clickNearRightEdgeOf(const QWidget& widget, int inset = 4) {
        const QPoint local(widget.width() - inset, widget.height() / 2);
        OverlayDesktop::instance().click(widget.mapToGlobal(local));
    }
    std::vector<QWidget*> actionRows() const {
        std::vector<QWidget*> shown;
        for (QWidget* row : root->findChildren<QWidget*>("ActionRow")) {
            if (row->isVisibleTo(root.get())) shown.push_back(row);
        }
        return shown;
    }

    // A root whose transcript page reads `transcript`, shown with its smart panel: the page.
    TranscriptPageView* showPanelReading(const std::vector<SpeakerTranscriptSegment>& transcript) {
        root = std::make_unique<OverlayRootView>(
            OverlayRootView::Dependencies{.loop = loop,
                                          .notifications = notifications,
                                          .windows = manager,
                                          .defaults = defaults,
                                          .services = {.transcript = [&] { return transcript; }}});
        root->resize(950, 500);
        root->show();
        settle([&] { return root->isVisible(); });
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        advance(10ms);
        return dynamic_cast<TranscriptPageView*>(root->findChild<QWidget*>("TranscriptPage"));
    }

    TypewriterTextWithRealTimeExpansion* typewriter() const {
        return dynamic_cast<TypewriterTextWithRealTimeExpansion*>(
            root->findChild<QWidget*>("AIResponseText"));
    }

    std::unique_ptr<OverlayRootView> root = std::make_unique<OverlayRootView>(
        OverlayRootView::Dependencies{loop, notifications, manager, defaults});
};

// A panel's window, and so its view, goes later than the panel (at shut-down, after the window
// manager): the view's observers end with the panel, so a notice posted meanwhile reaches
// nothing that has gone.
TEST_F(SmartPanelViewTest, AViewWhosePanelEndedHearsNothingMoreThoughItGoesLater) {
    auto content = std::make_unique<OverlayRootView>(
        OverlayRootView::Dependencies{loop, notifications, manager, defaults});
    OverlayRootView& view = *content;
    const QPointer<OverlayRootView> alive = content.get();
    auto panel = std::make_unique<PanelWindow>(PanelKind::overlay, std::move(content));
    panel->orderFront();
    ASSERT_TRUE(settle([&] { return view.isVisible(); }));

    panel.reset();
    ASSERT_FALSE(alive.isNull());  // deleted later, on Qt's turn
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    loop.advance(1s);
    EXPECT_FALSE(view.state().fields().showSmartPanel);
    advance(1ms);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SmartPanelViewTest, ListenShowsThePanelWithItsStageRowAndBanner) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    advance(10ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    // Sized for its content from the start, not shown at 450 x 140 with its rows squeezed in.
    QWidget& panel = *root->smartPanel();
    EXPECT_EQ(panel.size(), QSize(580, 140));
    EXPECT_TRUE(text("StageLine").isEmpty());
    // The listening line and the analysing placeholder half a second later: the panel grows
    // with them, 16 + 45 + 8 + 22 + 8 and the chrome.
    advance(600ms);
    EXPECT_EQ(panel.size(), QSize(580, 185));

    transition(ConversationStage::objectionHandling, 0.857F);
    advance(10ms);
    EXPECT_EQ(text("StageLine"), QString::fromUtf8("💭 Addressing Concerns (86%)"));
    auto* banner = root->findChild<QWidget*>("StageTransitionBanner");
    EXPECT_TRUE(banner->isVisibleTo(root.get()));
    EXPECT_TRUE(root->findChild<QWidget*>("StageCard")->isVisibleTo(root.get()));
    // With room for the stage line (10), the banner (26) and the card (59, and 8 above it).
    EXPECT_EQ(root->smartPanel()->size(), QSize(580, 288));
    advance(3s);
    EXPECT_FALSE(banner->isVisibleTo(root.get()));

    auto* summary = root->findChild<QPushButton*>("SummaryToggle");
    EXPECT_TRUE(summary->text().startsWith("Hide Summary"));
    summary->click();
    advance(10ms);
    EXPECT_TRUE(summary->text().startsWith("Show Summary"));
}

TEST_F(SmartPanelViewTest, TheCurrentTipTypesItselfOutUnderAIResponseAndThePanelGrows) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    advance(10ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    ASSERT_NE(typewriter(), nullptr);
    EXPECT_FALSE(root->findChild<QWidget*>("AIResponse")->isVisibleTo(root.get()));

    // Five lines' worth of text: the panel must grow from its 140 points to hold it.
    const std::string first = std::string(400, 'a') + ".";
    const TipModel shownTip = tip(first, "Stage Coach");
    postTip(shownTip);
    advance(1ms);
    EXPECT_TRUE(root->findChild<QWidget*>("AIResponse")->isVisibleTo(root.get()));
    EXPECT_EQ(text("AIResponseTime").toStdString(), Dates::localHourMinute(shownTip.timestamp));
    EXPECT_LE(typewriter()->displayedText().size(), 1U);
    advance(100ms);
    EXPECT_EQ(typewriter()->displayedText(), first.substr(0, 5));
    EXPECT_TRUE(typewriter()->isTyping());
    advance(10s);
    EXPECT_EQ(typewriter()->displayedText(), first);
    EXPECT_FALSE(typewriter()->isTyping());
    // Six lines of 76 characters under the title, and the analysing placeholder under them.
    EXPECT_EQ(root->smartPanel()->size(), QSize(580, 16 + (29 + 6 * 16) + 8 + 22 + 8 + 86));

    // A new tip starts again from its first character; redraws of the panel in between do not.
    postTip(tip("Ask about their budget.", "Stage Coach"));
    advance(41ms);
    EXPECT_EQ(typewriter()->displayedText(), "As");
    transition(ConversationStage::closing, 0.8F);
    advance(40ms);
    EXPECT_EQ(typewriter()->displayedText(), "Ask ");
}

// A failure is shown as one (the error tip's mark, not the answer's tick and heading) and goes
// when its service answers again; the outages the panel works around show in its status strip
// until then.
TEST_F(SmartPanelViewTest, AnErrorShowsAsOneAndOutagesShowInTheStripUntilTheServiceIsBack) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    advance(10ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    EXPECT_TRUE(text("MemoryOfflineText").isEmpty());
    EXPECT_TRUE(text("AIUnavailableText").isEmpty());

    TipModel failure = TipModel::make("Unable to process that request. Please try again.",
                                      TipModel::TipType::warning, loop.clock());
    failure.service = Service::languageModel;
    postTip(failure);
    notifications.post(ServiceNotifications::serviceUnavailable, Service::languageModel);
    notifications.post(ServiceNotifications::serviceUnavailable, Service::conversationMemory);
    advance(10s);
    EXPECT_EQ(text("ErrorMark"), QString::fromUtf8("⚠"));
    EXPECT_EQ(text("ErrorTitle"), "Error");
    EXPECT_TRUE(text("AIResponseTitle").isEmpty());
    EXPECT_EQ(typewriter()->displayedText(), failure.text);
    EXPECT_EQ(text("AIUnavailableText"), "AI analysis unavailable");
    EXPECT_EQ(text("MemoryOfflineText"),
              "Conversation memory offline: keeping what is said on this computer");

    notifications.post(ServiceNotifications::serviceRestored, Service::languageModel);
    advance(10ms);
    EXPECT_FALSE(root->findChild<QWidget*>("AIResponse")->isVisibleTo(root.get()));
    EXPECT_TRUE(text("AIUnavailableText").isEmpty());
    EXPECT_FALSE(text("MemoryOfflineText").isEmpty());
    notifications.post(ServiceNotifications::serviceRestored, Service::conversationMemory);
    advance(10ms);
    EXPECT_TRUE(text("MemoryOfflineText").isEmpty());

    // An answer after it is an answer again.
    postTip(tip("Ask about their budget.", "Contextual AI"));
    advance(10ms);
    EXPECT_EQ(text("AIResponseTitle"), "AI Response");
    EXPECT_TRUE(text("ErrorMark").isEmpty());
}

// The model's outage line names the summary the panel keeps only when it has one: a new user
// whose first cycles fail sees the listening line above "Analyzing..." and no summary at all.
TEST_F(SmartPanelViewTest, TheModelsOutageLineClaimsTheLastSummaryOnlyWhenThereIsOne) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    notifications.post(ServiceNotifications::serviceUnavailable, Service::languageModel);
    advance(600ms);
    auto& panel = root->state().smartPanel();
    ASSERT_TRUE(visibleChild<QWidget>("AnalyzingActionsSection"));
    ASSERT_EQ(panel.fields().conversationSummary,
              std::vector<std::string>{ConversationFlowRules::listeningLine});
    struct Case {
        const char* what;
        std::vector<std::string> summary;
        const char* line;
    };
    const std::vector<Case> cases{
        {"listening, no cycle answered yet",
         {ConversationFlowRules::listeningLine},
         "AI analysis unavailable"},
        {"a summary from an earlier cycle",
         {"Budget approval sits with finance"},
         "AI analysis unavailable: showing the last summary"},
        {"the store's summary with no line in it",
         {ConversationFlowRules::startingLine},
         "AI analysis unavailable"},
        {"nothing at all", {}, "AI analysis unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.update([&](SmartPanelFields& f) { f.conversationSummary = c.summary; });
        advance(10ms);
        EXPECT_EQ(text("AIUnavailableText").toStdString(), c.line);
    }
}

// Recognition that stops by itself (its recovery gave up) ends the toolbar's listening and shows
// its error tip: the panel shows the tip, and no analysing placeholder under it.
TEST_F(SmartPanelViewTest, ThePanelStopsAnalysingWhenListeningStops) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    notifications.post(panel_notifications::showSmartPanel, {});
    advance(600ms);
    ASSERT_TRUE(visibleChild<QWidget>("AnalyzingActionsSection"));

    notifications.post(panel_notifications::microphoneRecordingStopped);
    const VelkoError stopped{ErrorDomain::audio,
                             2002,
                             ErrorSeverity::error,
                             "Speech recognition stopped: Speech decoding failed",
                             "Press Listen to start again.",
                             std::nullopt,
                             std::nullopt};
    manager.displayErrorTip(
        TipModel::make(stopped.message, TipModel::TipType::warning, loop.clock()), stopped);
    advance(1s);
    ASSERT_TRUE(root->isSmartPanelShown());
    EXPECT_EQ(text("ErrorMark"), QString::fromUtf8("⚠"));
    EXPECT_FALSE(visibleChild<QWidget>("AnalyzingActionsSection"));
    EXPECT_FALSE(visibleChild<QWidget>("ActionsAnalyzing"));
    advance(30s);
    EXPECT_FALSE(visibleChild<QWidget>("AnalyzingActionsSection"));
}

// An error tip shows on the panel whatever the panel was doing when it came, and stays: before
// the panel was ever shown (nothing listened to its tips yet), while the panel or the whole
// overlay was put away, and when listening ends just before or after it without a word heard
// (the speech model found damaged as Listen loads it): that end hides an empty panel.
enum class ErrorTipStep { listen, doneWithNothingHeard, putOverlayAway, wait, error };
struct ErrorTipMoment {
    const char* name;
    std::vector<ErrorTipStep> steps;
};

void PrintTo(const ErrorTipMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class ErrorTipTest : public SmartPanelViewTest,
                     public ::testing::WithParamInterface<ErrorTipMoment> {
protected:
    ErrorTipTest() { errors.setTipDisplay(&manager); }

    void take(ErrorTipStep step) {
        switch (step) {
            case ErrorTipStep::listen:
                notifications.post(panel_notifications::showSmartPanel, {"microphone"});
                notifications.post(panel_notifications::microphoneRecordingStarted);
                notifications.post(panel_notifications::showSmartPanel, {});
                return advance(1s);
            case ErrorTipStep::doneWithNothingHeard:  // as the toolbar ends listening
                notifications.post(panel_notifications::microphoneRecordingStopped);
                return notifications.post(panel_notifications::hideSmartPanel);
            case ErrorTipStep::putOverlayAway:  // the visibility key
                manager.hideAllWindows();
                return notifications.post(overlay_notifications::dismissCurrentTip);
            case ErrorTipStep::wait: return advance(1s);
            case ErrorTipStep::error:
                errors.handleError(VelkoError{ErrorDomain::audio, 2002, ErrorSeverity::error,
                                              message, "Press Listen.", std::nullopt,
                                              std::nullopt});
                return advance(12ms);
        }
    }
    void expectShown(const char* when) {
        ASSERT_TRUE(root->isSmartPanelShown()) << when;
        EXPECT_EQ(text("ErrorMark"), QString::fromUtf8("⚠")) << when;
        EXPECT_EQ(typewriter()->displayedText(), message + "\n\nPress Listen.") << when;
    }

    const std::string message =
        "The speech model in /srv/model is damaged: en-us/mdef is cut short (102400 of 2959172 "
        "bytes)";
};

TEST_P(ErrorTipTest, ReachesTheScreenAndStays) {
    for (const ErrorTipStep step : GetParam().steps) take(step);
    advance(10s);
    expectShown("typed out");
    advance(60s);
    expectShown("a minute later");
}

using enum ErrorTipStep;
INSTANTIATE_TEST_SUITE_P(
    Moments, ErrorTipTest,
    testing::Values(
        ErrorTipMoment{"BeforeThePanelShows", {error}},
        ErrorTipMoment{"WhileThePanelIsHidden", {listen, doneWithNothingHeard, wait, error}},
        ErrorTipMoment{"WhileTheOverlayIsPutAway", {listen, putOverlayAway, wait, error}},
        ErrorTipMoment{"RightBeforeListeningEnds", {listen, error, doneWithNothingHeard}},
        ErrorTipMoment{"RightAfterListeningEnds", {listen, doneWithNothingHeard, error}}));

// The dismiss key puts an error tip away as any other.
TEST_F(SmartPanelViewTest, TheDismissKeyStillPutsAnErrorTipAway) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    manager.displayTip(TipModel::make("Stopped: one answer asked for 2000 actions",
                                      TipModel::TipType::warning, loop.clock()));
    advance(1s);
    ASSERT_TRUE(root->isSmartPanelShown());
    notifications.post(overlay_notifications::dismissCurrentTip);
    notifications.post(panel_notifications::hideSmartPanel);
    notifications.post(panel_notifications::hideSpotlightSearch);
    advance(1s);
    EXPECT_FALSE(root->isSmartPanelShown());
    EXPECT_FALSE(root->state().viewModel().currentTip.get());
}

ContextualAction action(std::string id, std::string icon, std::string text) {
    return {std::move(id), std::move(icon), std::move(text),
            ContextualAction::ActionType::question};
}

TEST_F(SmartPanelViewTest, AClickedActionIsAnsweredBesideThePanelUntilItsPanelIsClosed) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    advance(10ms);
    const std::vector<ContextualAction> actions{
        action("A1", "❓", "Ask about their timeline"),
        action("A2", "💡", "Mention the onboarding plan"),
        action("A3", "🏷️", "Pricing"),
    };
    notifications.post(contextualActionsUpdate, {actions});
    advance(500ms);
    ASSERT_EQ(actionRows().size(), 3U);
    EXPECT_EQ(root->findChildren<QLabel*>("TopicMark").size(), 1U) << "the 🏷️ action only";
    EXPECT_EQ(root->actionResponsePanel(), nullptr);

    // Clicked in the empty space at the row's end: the whole row takes the click.
    clickNearRightEdgeOf(*actionRows()[1]);
    ASSERT_TRUE(settle([&] { return root->state().fields().showActionResponsePanel; }));
    advance(10ms);
    ActionResponsePanel* panel = root->actionResponsePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->action().id, "A2");
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500));
    EXPECT_EQ(panel->size(), QSize(380, 300));
    EXPECT_TRUE(root->rect().contains(panel->geometry().translated(panel->parentWidget()->pos())))
        << "the response panel fits beside the smart panel";
    // Without an action pipeline the answer is the fixed coaching text, said to be one.
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::answered);
    EXPECT_EQ(panel->actionResponse(),
              ActionExecutionController::fallbackText(actions[1], /*pipelineRefusal=*/true));
    EXPECT_EQ(panel->footerText().toStdString(), actionResponseFooter(panel->actionTip()));
    EXPECT_TRUE(panel->footerText().startsWith("Offline suggestion"));
    // The answer's white text lies on the dark glass, not on a light scroll-area background.
    const QImage drawn = panel->grab().toImage();
    EXPECT_LT(drawn.pixelColor(drawn.width() / 2, 240).lightness(), 128);

    // Another action while the panel is open: the same panel answers the new one.
    clickNearRightEdgeOf(*actionRows()[0], actionRows()[0]->width() / 2);
    ASSERT_TRUE(settle([&] { return panel->action().id == "A1"; }));
    advance(10ms);
    EXPECT_EQ(root->actionResponsePanel(), panel);
    EXPECT_EQ(panel->actionResponse(), ActionExecutionController::fallbackText(actions[0], true));

    clickNearRightEdgeOf(*panel->closeButton(), panel->closeButton()->width() / 2);
    ASSERT_TRUE(settle([&] { return !root->state().fields().showActionResponsePanel; }));
    advance(200ms);
    EXPECT_EQ(root->actionResponsePanel(), nullptr);
    const auto& f = root->state().smartPanel().fields();
    EXPECT_EQ(overlayFrame(), underTheToolbar(f.panelWidth, f.panelHeight));
    EXPECT_EQ(root->smartPanel()->width(), static_cast<int>(f.panelWidth));
    EXPECT_EQ(actionRows().size(), 3U);
}

// Each analysis hands the panel its actions with new ids: rows that would look the same are kept
// (nothing is laid out again) and take the new actions' clicks; a changed text makes new rows.
TEST_F(SmartPanelViewTest, ActionsFoundAgainKeepTheirRowsAndAnswerAsTheNewActions) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    advance(10ms);
    notifications.post(contextualActionsUpdate, {{action("A1", "❓", "Ask about their timeline"),
                                                  action("A2", "💡", "Mention the onboarding")}});
    advance(500ms);
    ASSERT_EQ(actionRows().size(), 2U);
    const QPointer<QWidget> first = actionRows()[0];

    notifications.post(contextualActionsUpdate, {{action("B1", "❓", "Ask about their timeline"),
                                                  action("B2", "💡", "Mention the onboarding")}});
    advance(500ms);
    ASSERT_EQ(actionRows().size(), 2U);
    EXPECT_EQ(actionRows()[0], first.data());
    EXPECT_EQ(log.count("[UI RENDER] Rendering actions section with 2 actions"), 2U);
    clickNearRightEdgeOf(*actionRows()[1]);
    ASSERT_TRUE(settle([&] { return root->state().fields().showActionResponsePanel; }));
    advance(10ms);
    ASSERT_NE(root->actionResponsePanel(), nullptr);
    EXPECT_EQ(root->actionResponsePanel()->action().id, "B2");

    notifications.post(contextualActionsUpdate, {{action("C1", "❓", "Ask about their budget"),
                                                  action("C2", "💡", "Mention the onboarding")}});
    advance(500ms);
    ASSERT_EQ(actionRows().size(), 2U);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(actionRows()[0]->findChild<QLabel*>("ActionText")->text(), "Ask about their budget");
}

// Ask AI covers the action response panel with the question panel; as that closes (the question
// handed to the smart panel), the response panel is back as it was, with an answer that came
// meanwhile, and without a new request. What the user closed, a leaving user's answer and what
// the question panel covered when it went without closing (⌘/) do not come back. In a live call
// the question panel opened again over Ask AI's answer and closed without a question leaves the
// answer view for the call's sections and actions: beside the response panel, the smart panel
// takes their height at once, on the small screens too.
enum class Meanwhile { nothing, closedBeforeQuestion, signedOutUnderQuestion, toggledAway };
enum class Closing { escape, askAIAgain };

struct CoveredAnswerCase {
    const char* name;
    std::chrono::seconds modelDelay;       // the click's answer takes this long
    std::chrono::seconds clickToQuestion;  // from the click to Ask AI
    Meanwhile meanwhile;
    std::chrono::seconds questionOpen;               // Ask AI until Enter
    std::optional<ActionResponsePanel::State> back;  // none: no response panel
    // A call under way keeps the actions under Ask AI's answer.
    bool callLive = false;
    // How the question panel, opened again once Ask AI's answer is in, closes; none: not opened.
    std::optional<Closing> reopened = std::nullopt;
    Size screen = {1440, 900};
};

void PrintTo(const CoveredAnswerCase& row, std::ostream* out) {
    *out << row.name;
}

std::string coveredAnswerRowName(const ::testing::TestParamInfo<CoveredAnswerCase>& row) {
    return row.param.name;
}

class CoveredAnswerTest : public SmartPanelViewTest,
                          public ::testing::WithParamInterface<CoveredAnswerCase> {
protected:
    CoveredAnswerTest() {
        root = std::make_unique<OverlayRootView>(OverlayRootView::Dependencies{
            .loop = loop,
            .notifications = notifications,
            .windows = manager,
            .defaults = defaults,
            .services = {.actionResolver = &resolver, .actionContext = &retrieval}});
        root->resize(950, 500);
        root->show();
        settle([&] { return root->isVisible(); });
        // The overlay window's content follows its frame, as on the desktop.
        dynamic_cast<FakePanel&>(*manager.overlayWindow()).resized = [this](const Rect& frame) {
            root->resize(static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
        };
        resolver.answer = "Ask which budget line the pilot comes from.";
    }
    // The view's subscriptions to the pipeline end before the pipeline does.
    ~CoveredAnswerTest() override { root.reset(); }

    // Every row of the smart panel's list shows whole in its scroll area, which has no scroll bar:
    // the content is no taller than the area, and each action lies inside it.
    void expectSmartPanelShowsAllItsContent(const char* when) {
        SCOPED_TRACE(when);
        SmartPanelView* panel = root->smartPanel();
        ASSERT_NE(panel, nullptr);
        auto* scroll = panel->findChild<QScrollArea*>("ScrollArea");
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height());
        ASSERT_EQ(actionRows().size(), 3U);
        for (QWidget* row : actionRows()) {
            EXPECT_TRUE(scroll->viewport()->rect().contains(
                QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size())))
                << row->findChild<QLabel*>("ActionText")->text().toStdString();
        }
    }

    TaskPool pool{2};
    FakeActionContext memory{loop.clock()};
    ActionContextRetrieval retrieval{loop, pool, memory};
    ScriptedResolver resolver{loop, pool};
};

TEST_P(CoveredAnswerTest, ComesBackAsItWas) {
    const CoveredAnswerCase& row = GetParam();
    resolver.modelDelay = row.modelDelay;
    panels.screen = Rect{{0, 0}, row.screen};
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    if (row.callLive) notifications.post(panel_notifications::microphoneRecordingStarted);
    advance(10ms);
    notifications.post(contextualActionsUpdate,
                       {{action("P1", "💰", "Address Price/Budget objection"),
                         action("P2", "❓", "Ask about their decision timeline"),
                         action("P3", "📊", "Share the pilot's results")}});
    if (row.callLive) {
        // What the call's analysis found, above its actions.
        root->state().smartPanel().update([](SmartPanelFields& f) {
            f.conversationSummary = {"buyer says the price is too expensive for this quarter",
                                     "finance signs off on anything over ten thousand"};
            f.conversationPhases = {
                {"Topics Discussed",
                 {"Discussed pricing (4 mentions)", "Discussed budget (2 mentions)",
                  "Discussed timeline (1 mentions)"}}};
        });
        root->state().smartPanel().recalculatePanelHeight();
    }
    advance(500ms);
    ASSERT_EQ(actionRows().size(), 3U);
    clickNearRightEdgeOf(*actionRows()[0]);
    ASSERT_TRUE(settle([&] { return root->state().fields().showActionResponsePanel; }));
    advance(row.clickToQuestion);
    ASSERT_NE(root->actionResponsePanel(), nullptr);
    if (row.meanwhile == Meanwhile::closedBeforeQuestion) {
        clickNearRightEdgeOf(*root->actionResponsePanel()->closeButton(),
                             root->actionResponsePanel()->closeButton()->width() / 2);
        ASSERT_TRUE(settle([&] { return !root->state().fields().showActionResponsePanel; }));
        advance(200ms);
    }

    notifications.post(overlay_notifications::showSpotlightSearch, {});
    advance(1s);
    ASSERT_FALSE(root->isSmartPanelShown());
    if (row.meanwhile == Meanwhile::signedOutUnderQuestion) {
        notifications.post(AccountNotifications::userDidSignOut);
    } else if (row.meanwhile == Meanwhile::toggledAway) {
        // ⌘/ twice: everything away, the question panel with it, then the overlay again.
        manager.hideAllWindows();
        notifications.post(overlay_notifications::dismissCurrentTip);
        advance(1s);
        manager.showOverlay();
    }
    advance(row.questionOpen - 1s);
    // Enter, as the question's pipeline hands it on: the question panel hides and the smart
    // panel is asked for the answer view.
    notifications.post(panel_notifications::hideSpotlightSearch);
    advance(100ms);
    notifications.post(panel_notifications::showSmartPanel, {SmartPanelRequest::spotlight});
    advance(300ms);
    ASSERT_EQ(
        log.contains("Question panel closed - showing what it covered"),
        row.meanwhile == Meanwhile::nothing || row.meanwhile == Meanwhile::closedBeforeQuestion);
    ASSERT_TRUE(root->isSmartPanelShown());

    ActionResponsePanel* panel = root->actionResponsePanel();
    if (!row.back) {
        EXPECT_EQ(panel, nullptr);
        return;
    }
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->state(), *row.back);
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500, row.screen));
    if (row.meanwhile == Meanwhile::signedOutUnderQuestion) return;
    advance(30s);
    EXPECT_EQ(panel->state(), ActionResponsePanel::State::answered);
    EXPECT_TRUE(panel->answerLabel()->isVisible());
    EXPECT_EQ(panel->answerLabel()->text().toStdString(), resolver.answer);
    EXPECT_EQ(resolver.calls, 1);
    if (!row.reopened) return;

    postTip(tip("The pilot comes from the Q3 operations budget.", TipModel::askAISource));
    advance(1s);
    ASSERT_TRUE(root->state().fields().isAskAIMode);
    expectSmartPanelShowsAllItsContent("Ask AI's answer");
    notifications.post(overlay_notifications::showSpotlightSearch, {});
    advance(1s);
    if (*row.reopened == Closing::escape) {
        notifications.post(panel_notifications::hideSpotlightSearch);
    } else {
        notifications.post(overlay_notifications::showSpotlightSearch, {});
    }
    advance(300ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    ASSERT_FALSE(root->state().fields().isAskAIMode);
    EXPECT_EQ(root->actionResponsePanel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500, row.screen));
    expectSmartPanelShowsAllItsContent("the call's panel again");
}

using enum Meanwhile;
using enum ActionResponsePanel::State;
INSTANTIATE_TEST_SUITE_P(
    Rows, CoveredAnswerTest,
    testing::Values(CoveredAnswerCase{"Answered", 1s, 3s, nothing, 2s, answered},
                    CoveredAnswerCase{"AnsweredUnderTheQuestionPanel", 4s, 1s, nothing, 10s,
                                      answered},
                    CoveredAnswerCase{"StillGenerating", 20s, 1s, nothing, 2s, generating},
                    CoveredAnswerCase{"ClosedBeforeTheQuestion", 1s, 3s, closedBeforeQuestion, 2s,
                                      std::nullopt},
                    // The question panel goes with the user, and nothing of theirs comes back.
                    CoveredAnswerCase{"SignedOutUnderTheQuestionPanel", 1s, 3s,
                                      signedOutUnderQuestion, 2s, std::nullopt},
                    CoveredAnswerCase{"ToggledAwayUnderTheQuestionPanel", 1s, 3s, toggledAway, 3s,
                                      std::nullopt},
                    // clang-format off
                    CoveredAnswerCase{"AskedAgainInACallAndEscapedAt1280x720", 1s, 3s, nothing, 2s,
                                      answered, true, Closing::escape, {1280, 720}},
                    CoveredAnswerCase{"AskedAgainInACallAndEscapedAt1366x768", 1s, 3s, nothing, 2s,
                                      answered, true, Closing::escape, {1366, 768}},
                    CoveredAnswerCase{"AskedAgainInACallAndToggledAt1280x720", 1s, 3s, nothing, 2s,
                                      answered, true, Closing::askAIAgain, {1280, 720}}),
    // clang-format on
    coveredAnswerRowName);

// The question panel fades in, easing out over 0.3 s, as it opens, and is then drawn directly
// again; hidden, it fades out, easing in over 0.2 s, and goes as the fade ends.
TEST_F(SmartPanelViewTest, TheQuestionPanelFadesInAsItOpensAndOutAsItGoes) {
    notifications.post(overlay_notifications::showSpotlightSearch, {});
    advance(1ms);
    const QPointer<QWidget> panel = root->findChild<QWidget*>("QuestionPanel");
    ASSERT_TRUE(panel);
    const auto isFade = [](const QPropertyAnimation* animation, int milliseconds,
                           QEasingCurve::Type curve, double to) {
        return animation && animation->duration() == milliseconds &&
               animation->easingCurve().type() == curve && animation->endValue().toDouble() == to;
    };
    EXPECT_EQ(glass::fadeOpacity(*panel), 0.0);
    auto* fadingIn = panel->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(isFade(fadingIn, 300, QEasingCurve::OutQuad, 1.0));
    fadingIn->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(glass::fadeOpacity(*panel), 0.75);
    fadingIn->setCurrentTime(300);
    advance(1ms);
    EXPECT_EQ(panel->graphicsEffect(), nullptr);

    notifications.post(panel_notifications::hideSpotlightSearch);
    advance(1ms);
    auto* fadingOut = panel->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(isFade(fadingOut, 200, QEasingCurve::InQuad, 0.0));
    fadingOut->setCurrentTime(100);
    EXPECT_DOUBLE_EQ(glass::fadeOpacity(*panel), 0.75);
    advance(198ms);
    EXPECT_TRUE(panel);
    advance(1ms);
    EXPECT_FALSE(panel);
}

TEST_F(SmartPanelViewTest, TheTranscriptToggleTurnsThePanelToItsTranscriptPageAndBackReturns) {
    std::vector<SpeakerTranscriptSegment> transcript{
        {"We start in March.", Speaker::remote(), WallTime{}, 0.9F},
        {"That works for us.", Speaker::local(), WallTime{}, 0.9F},
    };
    auto* page = showPanelReading(transcript);
    auto* mainColumn = root->findChild<QWidget*>("MainColumn");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isVisibleTo(root.get()));

    root->findChild<QPushButton*>("TranscriptToggle")->click();
    advance(10ms);
    EXPECT_TRUE(page->isVisibleTo(root.get()));
    EXPECT_FALSE(mainColumn->isVisibleTo(root.get()));
    ASSERT_EQ(page->rows().size(), 2U);
    EXPECT_EQ(page->rows()[0].text, "We start in March.");
    EXPECT_EQ(page->countText(), "2 segments");
    // Drawn with the glass under it: a light window colour would show through the rows.
    const QImage drawn = root->grab().toImage();
    const QPoint bottom = page->mapTo(root.get(), QPoint(page->width() / 2, page->height() - 10));
    EXPECT_LT(drawn.pixelColor(bottom).lightness(), 128) << "the rows lie on the dark glass";

    // Speech after the page opened is not on it: it is a copy.
    transcript.push_back({"And the budget?", Speaker::remote(), WallTime{}, 0.9F});
    advance(10ms);
    EXPECT_EQ(page->rows().size(), 2U);

    page->backButton()->click();
    advance(10ms);
    EXPECT_FALSE(page->isVisibleTo(root.get()));
    EXPECT_TRUE(mainColumn->isVisibleTo(root.get()));
    EXPECT_TRUE(
        root->findChild<QPushButton*>("TranscriptToggle")->text().contains("Show Transcript"));
}

// Adds `count` rows of speech, in turns, to a call's transcript.
void say(std::vector<SpeakerTranscriptSegment>& transcript, int count) {
    static const std::vector<std::string> said{
        "okay so um the budget is set for the next quarter",
        "yeah",
        "right so what we need is uh something that the whole team can use from day one without "
        "a long rollout and without having to call support every other week",
        "mhm that makes sense",
        "and um how does the pricing work for a team of about forty people give or take a few "
        "depending on how the hiring goes",
    };
    for (int i = 0; i < count; ++i) {
        const auto n = transcript.size();
        transcript.push_back({said[n % said.size()] + " " + std::to_string(n),
                              n % 2 ? Speaker::local() : Speaker::remote(), WallTime{}, 0.9F});
    }
}

// The transcript page of a call longer than the page, shown with its smart panel.
class TranscriptPageViewTest : public SmartPanelViewTest {
protected:
    void SetUp() override {
        say(transcript, 30);
        page = showPanelReading(transcript);
        ASSERT_NE(page, nullptr);
        list = page->findChild<QScrollArea*>();
        ASSERT_NE(list, nullptr);
    }
    void open() {
        root->findChild<QPushButton*>("TranscriptToggle")->click();
        advance(10ms);
        ASSERT_TRUE(page->isVisibleTo(root.get()));
    }

    std::vector<SpeakerTranscriptSegment> transcript;
    TranscriptPageView* page = nullptr;
    QScrollArea* list = nullptr;
};

// A call's transcript is longer than the page: each row keeps the height its wrapped text needs,
// none drawn through another, when the page opens and when the follow rebuilds it each second.
TEST_F(TranscriptPageViewTest, ATranscriptLongerThanThePageKeepsItsRowsApartAsItFollows) {
    // Every row's text in the list's own coordinates, in sight or scrolled away.
    const auto expectRowsApart = [&](const char* when) {
        std::vector<std::pair<QRect, QString>> texts;
        for (auto* text : list->widget()->findChildren<QLabel*>("TranscriptText")) {
            if (!text->isVisibleTo(list->widget())) continue;
            texts.push_back(
                {QRect(text->mapTo(list->widget(), QPoint(0, 0)), text->size()), text->text()});
            EXPECT_GE(text->height() + 1, text->heightForWidth(text->width()))
                << when << ": cut " << text->text().toStdString();
        }
        ASSERT_EQ(texts.size(), transcript.size()) << when;
        for (std::size_t i = 1; i < texts.size(); ++i) {
            EXPECT_GT(texts[i].first.top(), texts[i - 1].first.bottom())
                << when << ": \"" << texts[i].second.toStdString() << "\" over \""
                << texts[i - 1].second.toStdString() << "\"";
        }
        EXPECT_EQ(WidgetDump::layoutFaults(*root), std::vector<std::string>{}) << when;
        EXPECT_GT(list->widget()->height(), list->viewport()->height()) << when << ": it scrolls";
    };

    open();
    expectRowsApart("opened");

    say(transcript, 5);
    advance(1s);
    ASSERT_EQ(page->rows().size(), transcript.size());
    expectRowsApart("followed");
}

// The page opens at the newest row and keeps it in sight as the call goes on; a user who
// scrolled up to read stays where they are while rows come in below, and finds the newest again
// when the page opens next.
TEST_F(TranscriptPageViewTest, ItOpensAtTheNewestRowAndFollowsUntilTheUserScrollsUp) {
    auto* bar = list->verticalScrollBar();
    const auto newestInSight = [&] {
        const auto texts = list->widget()->findChildren<QLabel*>("TranscriptText");
        const QLabel* newest = texts.back();
        EXPECT_EQ(newest->text().toStdString(), transcript.back().text);
        return list->viewport()->rect().contains(
            QRect(newest->mapTo(list->viewport(), QPoint(0, 0)), newest->size()));
    };
    open();
    ASSERT_GT(bar->maximum(), 0) << "the transcript is longer than the page";
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(newestInSight()) << "opened";

    say(transcript, 3);
    advance(1s);
    ASSERT_EQ(page->rows().size(), transcript.size());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(newestInSight()) << "followed";

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);  // the user reads back a page
    const int reading = bar->value();
    ASSERT_LT(reading, bar->maximum());
    say(transcript, 3);
    advance(1s);
    ASSERT_EQ(page->rows().size(), transcript.size());
    EXPECT_EQ(bar->value(), reading) << "scrolled up";
    EXPECT_FALSE(newestInSight()) << "scrolled up";

    page->backButton()->click();
    advance(10ms);
    say(transcript, 1);
    open();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(newestInSight()) << "opened again";
}

// The list's bar is a thin handle on the glass: no arrows, no light groove, and the panel's
// rounded corner below it stays round.
TEST_F(TranscriptPageViewTest, ItsBarIsAThinHandleThatKeepsThePanelsCornerRound) {
    open();
    auto* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisibleTo(root.get()));
    EXPECT_LE(bar->width(), 10);

    // At the newest row the handle is at the bottom: the top of the bar, where an arrow would
    // be, shows the glass.
    const QImage drawn = root->grab().toImage();
    for (int y : {1, 6, 12, 20}) {
        const QPoint at = bar->mapTo(root.get(), QPoint(bar->width() / 2, y));
        EXPECT_LT(drawn.pixelColor(at).lightness(), 128) << "at " << y << " down the bar";
    }
    const QPoint corner = page->mapTo(root.get(), QPoint(page->width() - 2, page->height() - 2));
    EXPECT_LT(drawn.pixelColor(corner).alpha(), 32) << "outside the rounded corner";
}

// Under AddressSanitizer this shows that no panel leaves an observer, a subscription or a
// callback behind: the old panels are gone while the bus keeps posting.
TEST_F(SmartPanelViewTest, ShowingAndHidingManyTimesWhileNotificationsArriveLeavesNothingBehind) {
    for (int round = 0; round < 60; ++round) {
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        advance(5ms);
        postTip(tip("tip " + std::to_string(round), round % 2 ? "Ask AI" : "Stage Coach"));
        transition(round % 2 ? ConversationStage::closing : ConversationStage::discovery, 0.8F);
        advance(5ms);
        notifications.post(round % 3 ? panel_notifications::hideSmartPanel
                                     : overlay_notifications::stopConversationAnalysis);
        notifications.post(overlay_notifications::smartPanelReturnToSingleMode);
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
    notifications.post(panel_notifications::hideSmartPanel);
    notifications.post(overlay_notifications::stopConversationAnalysis);
    root.reset();
    advance(1s);
    notifications.post(panel_notifications::showSmartPanel, {});
    transition(ConversationStage::discovery, 0.7F);
    advance(1s);
}

// The smart panel showing, with the conversation's summary, participants and phases.
class ConversationSectionsTest : public SmartPanelViewTest {
protected:
    ConversationSectionsTest() {
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        advance(10ms);
    }
    SmartPanelState& panel() { return root->state().smartPanel(); }
    bool shown(const char* name) const { return visibleChild<QWidget>(name) != nullptr; }
    QStringList items() const {
        QStringList texts;
        for (auto* label : root->findChildren<QLabel*>("SectionItem")) {
            if (label->isVisibleTo(root.get())) texts << label->text();
        }
        return texts;
    }
    void fillConversation() {
        panel().update([](SmartPanelFields& f) {
            f.currentStage = ConversationStage::closing;
            f.conversationSummary = {"Ann agreed with Bob", "Pricing <b>tiers</b> & terms",
                                     "Next call on Friday"};
            f.conversationParticipants = {"Ann", "Bob"};
            f.conversationPhases = {{"Discussion Topics", {"pricing", "renewal"}}};
        });
        panel().recalculatePanelHeight();
        advance(1ms);
    }
    static coaching::TrackingStatistics statistics(double effectiveness) {
        coaching::TrackingStatistics made;
        made.totalSuggestions = 12;
        made.effectiveSuggestions = 9;
        made.overallEffectiveness = effectiveness;
        made.averageResponseTime = 1.2345;
        return made;
    }
};

TEST_F(ConversationSectionsTest, TheSummaryShowsItsItemsWithNamesInBoldAndHidesWithItsToggle) {
    ASSERT_TRUE(root->isSmartPanelShown());
    EXPECT_FALSE(shown("SummarySection"));
    fillConversation();

    ASSERT_TRUE(shown("SummarySection"));
    EXPECT_EQ(text("StageBadge"), QString::fromUtf8("🤝 Closing"));
    EXPECT_EQ(text("ParticipantsLine"), "2 participants active");
    // The conversation's own words are escaped, never read as markup.
    EXPECT_EQ(items(), (QStringList{"<b>Ann</b> agreed with <b>Bob</b>",
                                    "Pricing &lt;b&gt;tiers&lt;/b&gt; &amp; terms",
                                    "Next call on Friday", "pricing", "renewal"}));
    EXPECT_TRUE(shown("PhaseSection"));
    // 16 + the summary (19 + 8 + 3 × 18 + 2 × 6, and 25 for the participants line) + 16 + the
    // phase (19 + 8 + 2 × 18 + 4) + 8, and 86 of chrome.
    EXPECT_EQ(root->smartPanel()->height(), 311);

    auto* toggle = root->findChild<QPushButton*>("SummaryToggle");
    OverlayDesktop::instance().click(toggle->mapToGlobal(toggle->rect().center()));
    // The click is the desktop's event: wait for the sections it re-renders, not a proxy. The
    // panel redraws on the main loop's next turn.
    settle([&] {
        loop.runUntilIdle();
        return toggle->text().startsWith("Show Summary") && !shown("SummarySection") &&
               shown("PhaseSection");
    });
    EXPECT_FALSE(shown("SummarySection"));
    EXPECT_TRUE(shown("PhaseSection"));
    advance(100ms);
    // Nobody listens: no analysis starts, and no placeholder comes in.
    EXPECT_EQ(root->smartPanel()->height(), 311 - 118 - 16);

    toggle->click();
    advance(100ms);
    EXPECT_TRUE(shown("SummarySection"));
    EXPECT_EQ(root->smartPanel()->height(), 311);
}

TEST_F(ConversationSectionsTest, OneParticipantIsEmphasisedWithoutAParticipantsLine) {
    panel().update([](SmartPanelFields& f) {
        f.conversationSummary = {"Anna joined"};
        f.conversationParticipants = {"Ann"};
    });
    advance(1ms);
    EXPECT_EQ(items(), QStringList{"<b>Ann</b>a joined"});
    EXPECT_FALSE(shown("ParticipantsLine"));
}

TEST_F(ConversationSectionsTest, CoachingAnalyticsShowsItsFiguresAndNotesATap) {
    panel().update([](SmartPanelFields& f) { f.showAnalyticsSection = true; });
    advance(1ms);
    EXPECT_FALSE(shown("AnalyticsSection"));

    struct Case {
        double effectiveness;
        const char* text;
        QColor dot;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {0.8,   "80% effective", QColor(48, 209, 88)},
        {0.6,   "60% effective", QColor(255, 214, 10)},
        {0.599, "59% effective", QColor(255, 69, 58)},
    };
    // clang-format on
    for (const auto& c : cases) {
        panel().update(
            [&](SmartPanelFields& f) { f.trackingStatistics = statistics(c.effectiveness); });
        advance(1ms);
        ASSERT_TRUE(shown("AnalyticsSection")) << c.text;
        EXPECT_EQ(text("EffectivenessText"), c.text);
        EXPECT_EQ(visibleChild<QWidget>("EffectivenessDot")->property("dotColor").value<QColor>(),
                  c.dot)
            << c.text;
    }
    EXPECT_EQ(text("Counter_suggestions"), "12");
    EXPECT_EQ(text("Counter_accepted"), "9");
    EXPECT_EQ(text("Counter_avg response"), "1234ms");
    EXPECT_FALSE(shown("PersonalizationLine"));

    panel().update([](SmartPanelFields& f) {
        f.userCoachingProfile = coaching::UserCoachingProfile{};
        f.userCoachingProfile->interactionCount = 42;
    });
    advance(1ms);
    EXPECT_EQ(text("PersonalizationLine"), "Personalized coaching active (42 interactions)");

    auto* section = visibleChild<QWidget>("AnalyticsSection");
    OverlayDesktop::instance().click(section->mapToGlobal(QPoint(section->width() - 4, 4)));
    settle([&] { return log.contains("📊 [ANALYTICS] Analytics section tapped"); });
    EXPECT_EQ(log.count("Analytics section tapped - detailed view coming soon"), 1U);
}

TEST_F(ConversationSectionsTest, AskAIModeHidesTheConversationButNotAnalyticsOrActions) {
    root->state().showLightweightResultsPanel();
    advance(10ms);
    fillConversation();
    ContextualAction action;
    action.id = "a1";
    action.text = "Ask about the budget";
    panel().update([&](SmartPanelFields& f) {
        f.showAnalyticsSection = true;
        f.trackingStatistics = statistics(0.9);
        f.isAnalyzingConversation = true;
        f.dynamicActions = {action};
    });
    advance(1ms);
    EXPECT_FALSE(shown("SummarySection"));
    EXPECT_FALSE(shown("PhaseSection"));
    EXPECT_TRUE(shown("AnalyticsSection"));
    EXPECT_TRUE(shown("ActionsSection"));
    EXPECT_FALSE(shown("AnalyzingActionsSection"));
}

// The layout check that the smart panel's rows are held to: text over text, and text given less
// height than it needs, are faults; text the window does not show is not.
TEST(WidgetDump, FindsTextDrawnOverOtherTextAndTextCut) {
    ensureApplication();
    struct Case {
        const char* what;
        QRect first;
        QRect second;
        std::vector<std::string> faults;
    };
    const std::vector<Case> cases{
        {"apart", {0, 0, 200, 40}, {0, 50, 200, 40}, {}},
        {"touching", {0, 0, 200, 40}, {0, 39, 200, 40}, {}},
        {"drawn over",
         {0, 0, 200, 40},
         {0, 20, 200, 40},
         {"\"Discussed pricing\" is drawn over \"Active participants: 2\""}},
        {"out of the window", {0, 0, 200, 40}, {0, 400, 200, 40}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(200, 300);
        auto* first = new QLabel("Discussed pricing", &window);
        auto* second = new QLabel("Active participants: 2", &window);
        first->setGeometry(c.first);
        second->setGeometry(c.second);
        window.show();
        EXPECT_EQ(WidgetDump::layoutFaults(window), c.faults);
    }
    QWidget window;
    window.resize(200, 300);
    auto* wrapped =
        new QLabel("Ask about their budget and who has to approve the spend this quarter", &window);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(0, 0, 120, 14);
    window.show();
    const auto faults = WidgetDump::layoutFaults(window);
    ASSERT_EQ(faults.size(), 1U);
    EXPECT_TRUE(faults[0].starts_with("\"Ask about their budget and who has to ap\" is cut: 14 of"))
        << faults[0];
}

// Across windows the same holds on the screen: text of one shown window lying over or under text
// of another is a fault, named with the other window and with which of the two the X server
// stacks on top, whether a label's, a button's or one a widget paints itself; windows that overlap
// with their texts apart, a window hidden or faded out to nothing, and text the upper window hides
// under an opaque part of it are not. A translucent window's glass hides nothing, whichever of the
// two is above.
TEST(WidgetDump, FindsTextOfOneWindowDrawnOverAnothersOnTheScreen) {
    ensureApplication();
    enum class Text { label, painted, button };
    enum class Upper { glass, opaque, glassOnAnOpaqueCard };
    struct Case {
        const char* what;
        QPoint panelAt;
        bool welcomeShown;
        double welcomeOpacity;
        Text welcomeText;
        Upper panel;
        bool welcomeTranslucent;
        bool welcomeOnTop;
        // The welcome card's text that the panel's crosses on the screen, if any.
        const char* crossed;
    };
    const char* label = "Ask Velko for help with what's on your s";
    // clang-format off
    const std::vector<Case> cases{
        {"apart", {100, 300}, true, 1, Text::label, Upper::glass, true, false, nullptr},
        {"windows overlap, texts apart", {100, 130}, true, 1, Text::label, Upper::glass, true,
         false, nullptr},
        {"drawn over", {100, 110}, true, 1, Text::label, Upper::glass, true, false, label},
        {"drawn under: the other window on top", {100, 110}, true, 1, Text::label, Upper::glass,
         true, true, label},
        {"the other hidden", {100, 110}, false, 1, Text::label, Upper::glass, true, false,
         nullptr},
        {"the other faded out", {100, 110}, true, 0, Text::label, Upper::glass, true, false,
         nullptr},
        {"under painted key caps", {100, 110}, true, 1, Text::painted, Upper::glass, true, false,
         "Super+Shift+Enter"},
        {"under a button that paints its name", {100, 110}, true, 1, Text::button, Upper::glass,
         true, false, "Close"},
        {"hidden by an opaque window above", {100, 110}, true, 1, Text::label, Upper::opaque, true,
         false, nullptr},
        {"hidden by an opaque card above", {100, 110}, true, 1, Text::label,
         Upper::glassOnAnOpaqueCard, true, false, nullptr},
        {"an opaque window below hides nothing above it", {100, 110}, true, 1, Text::label,
         Upper::glass, false, false, label},
    };
    // clang-format on
    const auto windowWith = [](const char* name, bool translucent, QPoint at) {
        auto window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_TranslucentBackground, translucent);
        window->setObjectName(name);
        window->setGeometry(QRect(at, QSize(300, 100)));
        return window;
    };
    const QRect textPlace(10, 40, 280, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto welcome = windowWith("Welcome", c.welcomeTranslucent, {100, 100});
        switch (c.welcomeText) {
            case Text::label:
                (new QLabel("Ask Velko for help with what's on your screen", welcome.get()))
                    ->setGeometry(textPlace);
                break;
            case Text::painted: {
                auto* caps = new QWidget(welcome.get());
                caps->setGeometry(textPlace);
                WidgetDump::markPaintedText(*caps, "Super+Shift+Enter");
                break;
            }
            case Text::button: {
                auto* close = new PaintedButton(
                    textPlace.size(), [](QPainter&, const QRectF&, const PaintedButton&) {}, false,
                    welcome.get());
                close->setAccessibleName("Close");
                close->move(textPlace.topLeft());
                break;
            }
        }
        const auto panel = windowWith("Panel", c.panel != Upper::opaque, c.panelAt);
        if (c.panel == Upper::glassOnAnOpaqueCard) {
            auto* card = new QWidget(panel.get());
            card->setGeometry(0, 0, 300, 100);
            WidgetDump::markOpaque(*card, true);
        }
        (new QLabel(QString::fromUtf8("Analyzing conversation…"), panel.get()))
            ->setGeometry(textPlace);
        welcome->setWindowOpacity(c.welcomeOpacity);
        welcome->setVisible(c.welcomeShown);
        settle([&] { return welcome->isVisible() == c.welcomeShown; });
        panel->show();
        panel->raise();
        settle([&] { return panel->isVisible(); });
        if (c.welcomeOnTop) {
            welcome->raise();
            settleFor(100);
        }
        std::vector<std::string> fromPanel, fromWelcome;
        if (c.crossed) {
            const std::string panels = "\"Analyzing conversation…\"";
            const std::string welcomes = std::string("\"") + c.crossed + "\"";
            const char* panelLies = c.welcomeOnTop ? " is drawn under " : " is drawn over ";
            const char* welcomeLies = c.welcomeOnTop ? " is drawn over " : " is drawn under ";
            fromPanel = {panels + panelLies + welcomes + " of Welcome"};
            fromWelcome = {welcomes + welcomeLies + panels + " of Panel"};
        }
        EXPECT_EQ(WidgetDump::faultsAcross(*panel, {welcome.get(), panel.get()}), fromPanel);
        // The same pairs, seen from the other window.
        EXPECT_EQ(WidgetDump::faultsAcross(*welcome, {panel.get()}), fromWelcome);
    }
}

// A clicked action's answer rewrites the summary and the phases while the response panel narrows
// the smart panel: every row keeps the height its text needs and none is drawn over another;
// what does not fit scrolls.
TEST_F(ConversationSectionsTest, AnAnswersSummaryParticipantsAndTopicsKeepTheirRowsApart) {
    const std::vector<ContextualAction> actions{
        action("A1", "❓", "Ask about their budget and who has to approve the spend this quarter"),
        action("A2", "💡", "Offer a three month pilot so that finance can approve it quickly"),
        action("A3", "🛡️", "Address the price concern with the value of the onboarding plan"),
    };
    root->state().setSelectedAction(actions[1]);
    root->state().setShowActionResponse(true);
    panel().update([&](SmartPanelFields& f) {
        f.dynamicActions = actions;
        f.conversationParticipants = {"Dana", "Lee"};
        f.conversationSummary = {"Analyzed 5 conversation segments", "Active participants: 2"};
        f.conversationPhases = {
            {"Participants", {"You contributed 3 segments", "Participant contributed 2 segments"}},
            {"Topics Discussed",
             {"Discussed pricing (4 mentions)", "Discussed budget (2 mentions)",
              "Discussed timeline (1 mentions)", "Discussed onboarding (1 mentions)"}},
        };
    });
    panel().recalculatePanelHeight();
    advance(500ms);
    ASSERT_TRUE(items().contains("Analyzed 5 conversation segments"));
    ASSERT_TRUE(items().contains("Discussed onboarding (1 mentions)"));
    EXPECT_EQ(WidgetDump::layoutFaults(*root), std::vector<std::string>{});
}

// The panel's height is worked out from what it shows, not measured: for each combination a call
// shows, the rows the view lays out fit the panel with no more than a few points to spare, and
// none is drawn over another or cut.
TEST_F(ConversationSectionsTest, ThePanelIsAsTallAsTheRowsACallShows) {
    const std::vector<ContextualAction> three{
        action("A1", "💰", "Address Price/Budget objection"),
        action("A2", "🏷️", "Ask them to elaborate on proposal"),
        action("A3", "🔍", "Understand their current situation"),
    };
    DetectedObjection objection;
    objection.type = ObjectionType::price;
    objection.confidence = 1;
    const auto call = [&](SmartPanelFields& f) {
        f.showingObjectionIndicator = true;
        f.currentObjection = objection;
        f.conversationSummary = {"Buyer says the price is too expensive for this quarter's budget",
                                 "They compare the offer with a cheaper competitor"};
        f.conversationParticipants = {"Dana", "Lee"};
        f.currentStage = ConversationStage::objectionHandling;
        f.stageConfidence = 0.8F;
        f.dynamicActions = three;
    };
    struct Case {
        const char* what;
        std::function<void(SmartPanelFields&)> fill;
        std::optional<std::string> tip;
        bool error = false;
    };
    const std::vector<Case> cases{
        {"listening, analyzing",
         [](SmartPanelFields& f) {
             f.conversationSummary = {"Listening for conversation..."};
             f.isAnalyzingConversation = true;
         },
         {}},
        {"an answer's participants and topics, analytics",
         [&](SmartPanelFields& f) {
             f.conversationSummary = {"Analyzed 3 conversation segments", "Active participants: 2"};
             f.conversationPhases = {
                 {"Participants", {"You contributed 2 segments", "Participant contributed 1"}},
                 {"Topics Discussed", {"Discussed pricing (2 mentions)"}},
             };
             f.showAnalyticsSection = true;
             f.trackingStatistics = statistics(0.7);
             f.userCoachingProfile = coaching::UserCoachingProfile{};
         },
         {}},
        {"objection, summary, stage card, three actions", call, {}},
        {"the same while the next analysis runs",
         [&](SmartPanelFields& f) {
             call(f);
             f.isAnalyzingConversation = true;
         },
         {}},
        {"the same with a tip", call,
         "Objection detected! Address Price/Budget objection. Ask what budget they set aside for "
         "this quarter and who else signs off before a pilot can start."},
        {"the stage banner, topics and personalisation lines",
         [&](SmartPanelFields& f) {
             call(f);
             f.conversationSummary.resize(1);
             f.conversationParticipants.clear();
             f.showStageTransition = true;
             f.stageTransitionIndicator = "Moved to Addressing Concerns stage";
             f.showingEnhancementIndicator = true;
             f.showPersonalizationIndicator = true;
         },
         {}},
        {"an error tip, both outage lines and rows that wrap",
         [&](SmartPanelFields& f) {
             call(f);
             f.conversationSummary = {
                 "Buyer says the price is too expensive for this quarter's budget and that finance "
                 "has to approve every new tool before the end of the month"};
             f.conversationParticipants.clear();
             f.dynamicActions[0] =
                 action("A4", "❓",
                        "Ask about their budget and who has to approve the spend this quarter, and "
                        "when finance meets next to sign off on new tools");
             f.memoryOffline = true;
             f.aiUnavailable = true;
             f.stageConfidence = 0.65F;  // the stage line without the card
         },
         "Sorry, I couldn't analyze your screen: OpenAI API error (500): The server had an error "
         "while processing your request.",
         true},
    };
    const SmartPanelFields fresh = panel().fields();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (root->state().viewModel().currentTip.get()) root->state().viewModel().clearCurrentTip();
        advance(10ms);
        panel().update([&](SmartPanelFields& f) {
            SmartPanelFields shown = fresh;
            shown.panelHeight = f.panelHeight;
            shown.panelWidth = f.panelWidth;
            shown.isExpanded = f.isExpanded;
            shown.panelOpacity = f.panelOpacity;
            c.fill(shown);
            f = shown;
        });
        if (c.tip) {
            auto made = tip(*c.tip, "Contextual AI");
            if (c.error) made.type = TipModel::TipType::warning;
            postTip(made);
        }
        panel().recalculatePanelHeight();
        advance(5s);  // the tip typed out whole

        auto* content = visibleChild<QWidget>("ScrollContent");
        ASSERT_TRUE(content);
        const QWidget& viewport = *content->parentWidget();
        const int needed = content->heightForWidth(viewport.width());
        // The panel's whole height as laid out: its fixed rows and what the scrolling rows need.
        const int laidOut = root->smartPanel()->height() - viewport.height() + needed;
        const double estimated = panel().calculateContentHeight() + SmartPanelState::chrome;
        EXPECT_GE(estimated, laidOut) << "short";
        EXPECT_LE(estimated - laidOut, SmartPanelState::closingAllowance + 4) << "room to spare";
        EXPECT_EQ(root->smartPanel()->width(), 580);
        if (estimated <= SmartPanelState::maximumHeight) {
            EXPECT_LE(needed, viewport.height()) << "rows out of sight";
        }
        EXPECT_EQ(WidgetDump::layoutFaults(*root), std::vector<std::string>{});
    }
}

// Counts the paint events and layout requests of a widget and everything in it.
class RedrawCounter final : public QObject {
public:
    explicit RedrawCounter(QWidget& top) {
        top.installEventFilter(this);
        for (QWidget* child : top.findChildren<QWidget*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return false;
    }
    int paints = 0;
    int layouts = 0;
};

// Each analysis redraws the panel several times over; a redraw that changes nothing it shows
// (the objection strip, summary, stage card and actions as they were) neither lays it out nor
// repaints it.
TEST_F(ConversationSectionsTest, ARedrawThatChangesNothingShownNeitherLaysOutNorRepaints) {
    DetectedObjection objection;
    objection.type = ObjectionType::price;
    objection.confidence = 0.9F;
    panel().update([&](SmartPanelFields& f) {
        f.showingObjectionIndicator = true;
        f.currentObjection = objection;
        f.conversationSummary = {"buyer says the price is too expensive for this quarter"};
        f.currentStage = ConversationStage::objectionHandling;
        f.stageConfidence = 0.8F;
        f.dynamicActions = {action("A1", "💰", "Address Price/Budget objection")};
    });
    panel().recalculatePanelHeight();
    advance(1s);
    ASSERT_TRUE(shown("ObjectionIndicator"));
    settleFor(300);  // the window's first paint, when the X server asks for it
    RedrawCounter redraws(*root);
    for (int i = 0; i < 3; ++i) {
        panel().update([](SmartPanelFields&) {});
        advance(10ms);
    }
    EXPECT_EQ(redraws.paints, 0);
    EXPECT_EQ(redraws.layouts, 0);
}

// An analysis that finds again what the panel shows (the same actions, summary and topics), and
// a new tip that reads as the shown one, leave the panel as it is: no layout, no repaint.
TEST_F(ConversationSectionsTest, AnAnalysisOrTipThatBringsWhatIsShownNeitherLaysOutNorRepaints) {
    const std::vector<ContextualAction> found = {
        action("A1", "💰", "Address Price/Budget objection"),
        action("A2", "📖", "Define churn rate")};
    notifications.post(panel_notifications::microphoneRecordingStarted);
    advance(1s);
    panel().receiveContextStoreActions(found);
    advance(1s);
    ASSERT_EQ(actionRows().size(), 2U);
    ASSERT_TRUE(shown("SummarySection"));
    ASSERT_TRUE(shown("PhaseSection"));
    settleFor(300);  // the window's first paint, when the X server asks for it
    {
        RedrawCounter redraws(*root);
        panel().receiveContextStoreActions(found);
        advance(10ms);
        EXPECT_EQ(redraws.paints, 0) << "analysis";
        EXPECT_EQ(redraws.layouts, 0) << "analysis";
    }

    const std::string objectionTip = "Objection detected! Address Price/Budget objection";
    postTip(tip(objectionTip, "Objection Detection"));
    advance(5s);  // typed out
    settleFor(300);
    RedrawCounter redraws(*root);
    postTip(tip(objectionTip, "Objection Detection"));
    advance(5s);
    EXPECT_EQ(redraws.paints, 0) << "tip";
    EXPECT_EQ(redraws.layouts, 0) << "tip";
}

TEST_F(ConversationSectionsTest, ThePlaceholderShowsWhileAnalysingWithoutActions) {
    EXPECT_TRUE(shown("FooterHint"));
    EXPECT_FALSE(shown("AnalyzingActionsSection"));
    panel().update([](SmartPanelFields& f) { f.isAnalyzingConversation = true; });
    advance(1ms);
    EXPECT_TRUE(shown("AnalyzingActionsSection"));
    // Logged when it comes in, not at every redraw.
    panel().update([](SmartPanelFields& f) { f.stageConfidence = 0.5F; });
    advance(1ms);
    EXPECT_EQ(log.count("🧪 [UI DEBUG] Showing analyzingActionsSection because "
                        "isAnalyzingConversation = true and isAskAIMode = false"),
              1U);

    ContextualAction action;
    action.id = "a1";
    action.text = "Summarise the next steps";
    panel().update([&](SmartPanelFields& f) { f.dynamicActions = {action}; });
    advance(1ms);
    EXPECT_FALSE(shown("AnalyzingActionsSection"));
    EXPECT_TRUE(shown("ActionsSection"));
}

TEST_F(SmartPanelViewTest, TheVoiceQuestionCardTakesASpokenQuestionAndHandsItToThePanel) {
    notifications.post(overlay_notifications::showListeningOverlay);
    advance(10ms);
    auto* card = dynamic_cast<ListeningOverlayView*>(root->findChild<QWidget*>("ListeningOverlay"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(root->isSmartPanelShown());
    advance(1500ms);
    EXPECT_EQ(card->durationText(), "00:01");

    notifications.post(overlay_notifications::speechDetected,
                       std::string("what does the contract say about renewals"));
    advance(10ms);
    EXPECT_EQ(card->bodyText(), "what does the contract say about renewals");
    EXPECT_EQ(defaults.stringValue("DetectedSpeechText"),
              "what does the contract say about renewals");

    notifications.post(overlay_notifications::confirmSpeechToAI);
    advance(10ms);
    EXPECT_FALSE(root->findChild<QWidget*>("ListeningOverlay"));
    EXPECT_FALSE(defaults.boolValue("AwaitingSpeechConfirmation"));
    advance(400ms);
    ASSERT_TRUE(root->isSmartPanelShown());
    // Without a screen reader the question ends in the card's error tip, not in silence.
    const auto tip = root->state().viewModel().currentTip.get();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->source, "Speech AI Error");
    EXPECT_NE(tip->text.find("reading the screen's text is not available"), std::string::npos);
}

}  // namespace
}  // namespace velko::test
