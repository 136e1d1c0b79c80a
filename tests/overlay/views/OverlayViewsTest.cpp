#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "OverlayDesktop.h"
#include "accounts/AuthenticationState.h"
#include "analysis/stages/StageNotifications.h"
#include "app/SpeechListening.h"
#include "overlay/OverlayFakes.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/ToolbarListeningFlow.h"
#include "overlay/views/CompactToolbarView.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelWindow.h"
#include "overlay/views/QtOverlayPanels.h"
#include "overlay/views/X11Desktop.h"
#include "panel/views/OverlayRootView.h"
#include "panel/views/OverlayViews.h"
#include "platform/TaskPool.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/text/Text.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeechManagerFixture.h"
#include "support/PostLog.h"
#include "support/PulseServer.h"
#include "support/TemporaryFolder.h"
#include "support/qt/WindowFaults.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;

class NoSamples final : public AudioSampleSink {
public:
    void appendAudioSample(const AudioSample&) override {}
};

class RecordingUrls final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

// Counts the paint events of a window and of every widget in it.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget& window) {
        window.installEventFilter(this);
        for (QWidget* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

// The application's overlay graph on a private desktop, with the real speech manager and
// microphone monitor on a private PulseAudio server and the real recogniser.
class OverlayViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OverlayDesktop::ensureApplication(); }

    OverlayViewsTest() {
        speech.onTranscriptBatch = flow.transcriptBatchHandler(
            [this](const std::string& batch) { speech.processTranscriptBatch(batch); });
        panels.setContentMaker(
            OverlayViews{manager, flow, authState, notifications, defaults, urls, loop}
                .contentMaker());
        errors.setTipDisplay(&manager);
        recorded.record(panel_notifications::showSmartPanel, describeSource);
        for (const auto& channel : {panel_notifications::microphoneRecordingStarted,
                                    overlay_notifications::startConversationSession,
                                    panel_notifications::microphoneRecordingStopped}) {
            recorded.record(channel);
        }
        recorded.record(overlay_notifications::showSpotlightSearch);
    }

    ~OverlayViewsTest() override {
        flow.finishListening();
        manager.hideAllWindows();
        settleFor(400);
    }

    static fs::path fixture(const char* name) { return fs::path(VELKO_OVERLAY_FIXTURES) / name; }
    static QWidget* windowOf(OverlayPanel* panel) {
        auto* window = dynamic_cast<PanelWindow*>(panel);
        return window ? window->window() : nullptr;
    }
    QRect frameOf(OverlayPanel* panel) const { return desktop.frameOf(windowOf(panel)->winId()); }
    CompactToolbarView& toolbar() const {
        return *windowOf(manager.toolbarWindow())->findChild<CompactToolbarView*>();
    }
    QPoint centreOf(const QWidget& widget) const {
        return widget.mapToGlobal(widget.rect().center());
    }
    void showPanels() {
        manager.showOverlay();
        ASSERT_TRUE(settle([&] {
            return manager.toolbarWindow() && manager.toolbarWindow()->isVisible() &&
                   frameOf(manager.toolbarWindow()).topLeft() == QPoint(430, 20);
        }));
    }
    // Screenshots for a person to look at, when VELKO_SCREENSHOT_DIR names a folder.
    void screenshot(const std::string& name) const {
        if (const char* shots = std::getenv("VELKO_SCREENSHOT_DIR")) {
            settleFor(500);
            desktop.screenshot((fs::path(shots) / (name + ".png")).string());
        }
    }
    static std::string recordStreams() { return PulseServer::recordStreams(); }

    OverlayDesktop& desktop = OverlayDesktop::instance();
    std::unique_ptr<PulseServer> pulse = std::make_unique<PulseServer>();
    QtMainLoop loop;
    TaskPool pool;
    LogCapture log;
    NotificationCenter notifications;
    TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    RecordingTipDisplay speechTips;
    ErrorManager errors{loop};
    PulseAudioSourceFactory audio;
    PocketSphinxRecognizerProvider recognizers{VELKO_SPEECH_CHECK};
    FakeConversationMemory memory;
    FakeSpeakerTranscript speakers;
    FakeCoachingAnalysis coaching;
    AssembledSpeechManager speech{
        {loop, pool, recognizers, audio, errors, speechTips, memory, speakers, coaching}};
    NoSamples pipeline;
    AudioMonitor monitor{
        {loop, pool, audio, audio, defaults, errors, pipeline, speech.capture.microphone()}};
    Published<AuthenticationState> authState{AuthenticationState::authenticated(someone()), loop};
    DesktopMicrophonePermission microphone;
    FakeSessions sessions;
    SpeechListening listeningSpeech{monitor, speech};
    ToolbarListeningFlow flow{
        {loop, notifications, defaults, authState, microphone, listeningSpeech, sessions}};
    QtOverlayPanels panels;
    OverlayWindowManager manager{{loop, notifications, defaults, errors, panels}};
    RecordingUrls urls;
    X11StackingWatcher stacking{[this] { manager.spaceDidChange(); }};
    PostLog recorded{notifications};
    std::vector<std::string>& posted = recorded.posted;
};

TEST_F(OverlayViewsTest, PanelsSitWhereThePlacementRulesPutThemOnA1440By900Screen) {
    showPanels();
    EXPECT_EQ(frameOf(manager.toolbarWindow()), QRect(430, 20, 580, 45));
    EXPECT_EQ(frameOf(manager.overlayWindow()), QRect(510, 108, 420, 160));

    manager.showWelcomeMessage();
    QWidget* welcome = windowOf(manager.welcomeWindow());
    ASSERT_TRUE(settle([&] { return welcome->isVisible(); }));
    EXPECT_EQ(frameOf(manager.welcomeWindow()), QRect(490, 108, 460, 140));
    const auto fades = welcome->findChildren<QPropertyAnimation*>();
    ASSERT_EQ(fades.size(), 1);
    EXPECT_EQ(fades[0]->duration(), 300);
    EXPECT_EQ(fades[0]->endValue().toDouble(), 1.0);
    EXPECT_TRUE(settle([&] { return welcome->windowOpacity() == 1.0; }, 2000));
    screenshot("toolbar-and-welcome");

    manager.dismissWelcomeWindow();
    EXPECT_TRUE(settle([&] { return manager.welcomeWindow() == nullptr; }, 2000));
}

// The hot keys are Super-based here: the welcome card and the toolbar name them as the desktop
// does, and every text stays whole in the space it is given.
TEST_F(OverlayViewsTest, TheWelcomeCardAndTheToolbarNameKeysAsTheDesktopDoes) {
    showPanels();
    manager.showWelcomeMessage();
    QWidget* welcome = windowOf(manager.welcomeWindow());
    ASSERT_TRUE(settle([&] { return welcome->isVisible(); }));
    QStringList texts;
    for (const QLabel* label : welcome->findChildren<QLabel*>()) {
        texts << label->text();
        // On one line, whole: a description wrapped into its two-line-high row is cut.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width())
            << label->text().toStdString();
    }
    for (const char* key :
         {"Super+Enter", "Super+Shift+Enter", "Super+R", "Press Super+R to dismiss"}) {
        EXPECT_TRUE(texts.contains(key)) << key << ": " << texts.join(" | ").toStdString();
    }
    EXPECT_FALSE(texts.join("").contains(QString::fromUtf8("⌘")));

    const PaintedButton* ask = nullptr;
    for (auto* button : toolbar().findChildren<PaintedButton*>()) {
        if (button->accessibleName() == "Ask AI") ask = button;
    }
    ASSERT_TRUE(ask);
    // The text starts past the sparkles and ends 10 points before the button's edge.
    const double text = QFontMetricsF(glass::font(11, QFont::Medium))
                            .horizontalAdvance(QString::fromUtf8("Ask AI Super+Enter"));
    EXPECT_GE(ask->width(), 10 + 12 + 4 + text + 10 - 1);
    screenshot("keys-named");
}

TEST_F(OverlayViewsTest, PanelsStayAboveANewlyActivatedWindowAndTakeNoFocusWhenClicked) {
    showPanels();
    const auto toolbarId = windowOf(manager.toolbarWindow())->winId();
    const auto other = desktop.openOtherWindow(QRect(300, 0, 900, 300));
    EXPECT_TRUE(settle([&] { return desktop.isAbove(toolbarId, other); }, 3000))
        << "the toolbar is raised again above the new window";
    EXPECT_TRUE(desktop.isAbove(windowOf(manager.overlayWindow())->winId(), other));
    ASSERT_EQ(desktop.focusedWindow(), other);

    // A click on a control works and leaves the keyboard with the other application.
    const PaintedButton* ask = nullptr;
    const PaintedButton* menu = nullptr;
    for (auto* button : toolbar().findChildren<PaintedButton*>()) {
        if (button->accessibleName() == "Ask AI") ask = button;
        if (button->accessibleName() == "Menu") menu = button;
    }
    ASSERT_TRUE(ask && menu);
    desktop.click(centreOf(*menu));
    EXPECT_TRUE(settle(
        [&] { return manager.menuOverlayWindow() && manager.menuOverlayWindow()->isVisible(); }));
    settleFor(200);
    EXPECT_EQ(desktop.focusedWindow(), other);

    // Clicks on the clear parts of a panel, and anywhere on the click-through overlay, reach the
    // window below.
    ASSERT_FALSE(desktop.takeClick(other));
    desktop.click(QPoint(440, 30));
    EXPECT_TRUE(settle([&] { return desktop.takeClick(other); }, 2000)) << "beside the toolbar";
    desktop.click(QPoint(700, 180));
    EXPECT_TRUE(settle([&] { return desktop.takeClick(other); }, 2000)) << "through the overlay";

    // Ask AI opens the question panel's place under the toolbar, which takes mouse and keys.
    desktop.click(centreOf(*ask));
    EXPECT_TRUE(settle([&] {
        return std::find(posted.begin(), posted.end(), "ShowSpotlightSearch") != posted.end();
    }));
    EXPECT_EQ(defaults.stringValue("CurrentAIMode"), std::optional<std::string>("enterpriseMode"));
    EXPECT_TRUE(
        settle([&] { return frameOf(manager.overlayWindow()) == QRect(360, 108, 720, 50); }));
    // The window turns interactive on a later turn of the loop than the one that moves it.
    EXPECT_TRUE(settle([&] { return manager.overlayWindow()->allowsKeyInput(); }));
    desktop.closeOtherWindow(other);
}

TEST_F(OverlayViewsTest, ListenShowsTheWordsOfTheMeetingLiveAndDoneLeavesNoRecordingOpen) {
    showPanels();
    posted.clear();
    desktop.click(centreOf(*toolbar().listenButton()));
    ASSERT_TRUE(settle([&] { return flow.isRecording().get(); }, 10000));
    settleFor(100);
    const QRect listening = frameOf(manager.toolbarWindow());
    EXPECT_EQ(posted, (std::vector<std::string>{"ShowSmartPanel source=microphone",
                                                "MicrophoneRecordingStarted", "ShowSmartPanel",
                                                "StartConversationSession"}));
    // Under the toolbar, as tall as its rows with the listening line.
    EXPECT_TRUE(settle([&] {
        return frameOf(manager.overlayWindow()) == QRect(430, 108, 580, 185);
    })) << "the smart panel opens under the toolbar at its own size";
    auto* root = dynamic_cast<OverlayRootView*>(
        windowOf(manager.overlayWindow())->findChild<QWidget*>("OverlayRoot"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isSmartPanelShown());

    // Half a second after the recording started, with no tip showing, the panel says it listens.
    auto& panel = root->state().smartPanel();
    ASSERT_TRUE(settle([&] {
        return panel.fields().conversationSummary ==
               std::vector<std::string>{"Listening for conversation..."};
    }));

    // A tip of the window manager and a change of stage reach the panel on the bus.
    manager.displayTip(TipModel::make("Ask which budget line this comes from.",
                                      TipModel::TipType::suggestion, loop.clock()));
    StageTransition change;
    change.to = ConversationStage::objectionHandling;
    change.confidence = 0.857F;
    notifications.post(stages::StageNotifications::conversationStageChanged, change);
    // The stage line and banner (10 + 26), then the tip, the stage card, the listening line and
    // the analysing placeholder: 16 + 45 + 8 + 59 + 8 + 45 + 8 + 22 + 8, and 86 of chrome.
    EXPECT_TRUE(settle([&] {
        return panel.fields().isExpanded &&
               frameOf(manager.overlayWindow()).size() == QSize(580, 341);
    })) << "the panel grows for its tip: "
        << panel.fields().panelHeight;

    auto meeting = pulse->playAsApplication("zoom", fixture("budget-call.wav"));
    EXPECT_TRUE(settle(
        [&] {
            const std::string line = toolbar().liveLine().toStdString();
            return Text::contains(line, "price") || Text::contains(line, "budget");
        },
        40000))
        << "heard: " << toolbar().liveLine().toStdString();
    screenshot("listening");
    EXPECT_FALSE(recordStreams().empty()) << "listening records from the sound server";

    manager.expandOverlay(950, 500);
    EXPECT_TRUE(
        settle([&] { return frameOf(manager.overlayWindow()) == QRect(245, 108, 950, 500); }));

    // The live bars move while the microphone hears the user speak.
    auto voice = pulse->playIntoMicrophone(fixture("budget-call.wav"));
    const auto heights = toolbar().liveBarHeights();
    EXPECT_TRUE(settle([&] { return toolbar().liveBarHeights() != heights; }, 10000))
        << "the live bars move while the user speaks";
    // The sound server records the microphone once: the monitor behind the bars follows the
    // stream that speech recognition records.
    const auto microphoneStreams = PulseServer::recordStreamsOf("virtualmic");
    EXPECT_EQ(microphoneStreams.size(), 1U) << testing::PrintToString(microphoneStreams);
    desktop.click(centreOf(*toolbar().pauseButton()));
    ASSERT_TRUE(settle([&] { return flow.isPaused().get(); }));
    // Paused, the live bars are out of sight: while the levels go on changing, the toolbar
    // paints nothing once its new display is up.
    settleFor(300);
    PaintCounter paints(*windowOf(manager.toolbarWindow()));
    settleFor(700);
    EXPECT_EQ(paints.count, 0);
    const auto levels = flow.audioLevels().get();
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_DOUBLE_EQ(toolbar().liveBarHeights()[i], levels[i] * 20 + 4)
            << "hidden bars take their levels at once, with no frames to run";
    }
    screenshot("paused");

    // Resume: the toolbar as it was after Listen, and the call's panel back under it.
    desktop.click(centreOf(*toolbar().resumeButton()));
    ASSERT_TRUE(settle([&] { return !flow.isPaused().get(); }));
    EXPECT_TRUE(settle([&] { return root->isSmartPanelShown(); }));
    settleFor(100);
    EXPECT_EQ(frameOf(manager.toolbarWindow()), listening);
    desktop.click(centreOf(*toolbar().pauseButton()));
    ASSERT_TRUE(settle([&] { return flow.isPaused().get(); }));
    desktop.click(centreOf(*toolbar().doneButton()));
    ASSERT_TRUE(settle([&] { return !flow.isRecording().get(); }));
    EXPECT_TRUE(settle([&] { return recordStreams().empty(); }, 5000))
        << "still open: " << recordStreams();
}

// Listen within the welcome card's thirty seconds opens the smart panel where the card sits, and
// the menu opens while the panel has grown for a tip: no text of one window lies over another's.
TEST_F(OverlayViewsTest, WelcomeGivesWayToListenAndTheMenuOpensClearOfThePanel) {
    showPanels();
    manager.showWelcomeMessage();
    QWidget* welcome = windowOf(manager.welcomeWindow());
    ASSERT_TRUE(settle([&] { return welcome->windowOpacity() == 1.0; }));
    desktop.click(centreOf(*toolbar().listenButton()));
    ASSERT_TRUE(settle([&] { return flow.isRecording().get(); }, 10000));
    auto* root = windowOf(manager.overlayWindow())->findChild<OverlayRootView*>("OverlayRoot");
    ASSERT_TRUE(root);
    auto& panel = root->state().smartPanel();
    // Half a second after the recording started the panel says it listens: the card has gone.
    ASSERT_TRUE(settle([&] {
        return panel.fields().conversationSummary ==
               std::vector<std::string>{"Listening for conversation..."};
    }));
    settleFor(100);
    EXPECT_EQ(textOverOtherWindows(), std::vector<std::string>{});
    EXPECT_EQ(manager.welcomeWindow(), nullptr);
    screenshot("welcome-then-listen");

    // A tip and three actions: the panel reaches down past the middle of the screen.
    manager.displayTip(TipModel::make("Ask which budget line this comes from.",
                                      TipModel::TipType::suggestion, loop.clock()));
    ASSERT_TRUE(settle([&] { return panel.fields().isExpanded; }));
    panel.update([](SmartPanelFields& f) {
        const auto question = ContextualAction::ActionType::question;
        f.dynamicActions = {
            {"A1", "❓", "Ask about their budget and who approves the spend", question},
            {"A2", "💡", "Offer a three month pilot so that finance can approve it", question},
            {"A3", "🛡️", "Address the price concern with the value of onboarding", question},
        };
    });
    panel.recalculatePanelHeight();
    ASSERT_TRUE(settle([&] { return frameOf(manager.overlayWindow()).bottom() > 450; }));
    settleFor(200);
    for (auto* button : toolbar().findChildren<PaintedButton*>()) {
        if (button->accessibleName() == "Menu") desktop.click(centreOf(*button));
    }
    ASSERT_TRUE(settle([&] {
        return manager.menuOverlayWindow() && manager.menuOverlayWindow()->alpha() == 1.0;
    }));
    EXPECT_EQ(textOverOtherWindows(), std::vector<std::string>{});
    screenshot("menu-over-listening");
}

// A screen, with the smart panel showing a call's tip, summary and actions or, beside them, an
// action's answer; or, in the first seconds after a sign-in, the welcome card.
enum class UnderMenu { actions, answerOpen, welcome };

struct MenuRow {
    QSize screen;
    UnderMenu under;
};

std::string nameOf(const MenuRow& row) {
    const char* under = row.under == UnderMenu::actions      ? "_Actions"
                        : row.under == UnderMenu::answerOpen ? "_AnswerOpen"
                                                             : "_Welcome";
    return std::to_string(row.screen.width()) + "x" + std::to_string(row.screen.height()) + under;
}

std::string rowName(const ::testing::TestParamInfo<MenuRow>& row) {
    return nameOf(row.param);
}

// The row's name in the test's name too, rather than its bytes.
void PrintTo(const MenuRow& row, std::ostream* out) {
    *out << nameOf(row);
}

class TheOpenMenu : public OverlayViewsTest, public ::testing::WithParamInterface<MenuRow> {
protected:
    ~TheOpenMenu() override { desktop.useScreen(OverlayDesktop::usualScreen); }

    PaintedButton* toolbarButton(const char* name) const {
        for (auto* button : toolbar().findChildren<PaintedButton*>()) {
            if (button->accessibleName() == name) return button;
        }
        return nullptr;
    }

    // The smart panel as tall as a call's: a tip over the summary and three actions; with an
    // action's answer beside it when `answerOpen`.
    void showCallsPanel(bool answerOpen) {
        notifications.post(panel_notifications::showSmartPanel, SmartPanelRequest{});
        auto* root = windowOf(manager.overlayWindow())->findChild<OverlayRootView*>("OverlayRoot");
        ASSERT_TRUE(root);
        ASSERT_TRUE(settle([&] { return root->isSmartPanelShown(); }));
        auto& panel = root->state().smartPanel();
        manager.displayTip(TipModel::make("Ask which budget line this comes from.",
                                          TipModel::TipType::suggestion, loop.clock()));
        ASSERT_TRUE(settle([&] { return panel.fields().isExpanded; }));
        panel.update([](SmartPanelFields& f) {
            const auto question = ContextualAction::ActionType::question;
            f.conversationSummary = {"Analyzed 5 conversation segments", "Active participants: 2"};
            f.dynamicActions = {
                {"A1", "❓", "Ask about their budget and who approves the spend", question},
                {"A2", "💡", "Offer a three month pilot so that finance can approve it", question},
                {"A3", "🛡️", "Address the price concern with the value of onboarding",
                 question},
            };
        });
        panel.recalculatePanelHeight();
        QWidget* overlay = windowOf(manager.overlayWindow());
        ASSERT_TRUE(settle([&] {
            const QWidget* row = overlay->findChild<QWidget*>("ActionRow");
            return row && row->isVisible();
        }));
        // The panel takes clicks once it has settled at its size.
        settleFor(300);
        if (!answerOpen) return;
        desktop.click(centreOf(*overlay->findChild<QWidget*>("ActionRow")));
        ASSERT_TRUE(settle([&] { return frameOf(manager.overlayWindow()).width() == 950; }));
    }

    // The welcome card, faded in, as after a sign-in.
    void showWelcomeCard() {
        manager.showWelcomeMessage();
        ASSERT_TRUE(settle(
            [&] { return manager.welcomeWindow() && manager.welcomeWindow()->alpha() == 1.0; }));
    }
};

// On every screen from 1280 x 720 up, the menu opened over a call's panel, or over the welcome
// card, can be read: no text of the other window shows through it or lies under its text. Where
// the screen has no room beside the other window, the menu is opaque and above it, however often
// the card's guardian raises the card.
TEST_P(TheOpenMenu, CanBeReadOverTheCallsPanel) {
    desktop.useScreen(GetParam().screen);
    manager.showOverlay();
    ASSERT_TRUE(settle([&] { return windowOf(manager.toolbarWindow())->isVisible(); }));
    const bool welcome = GetParam().under == UnderMenu::welcome;
    if (welcome) {
        ASSERT_NO_FATAL_FAILURE(showWelcomeCard());
    } else {
        ASSERT_NO_FATAL_FAILURE(showCallsPanel(GetParam().under == UnderMenu::answerOpen));
    }
    OverlayPanel* under = welcome ? manager.welcomeWindow() : manager.overlayWindow();
    desktop.click(centreOf(*toolbarButton("Menu")));
    ASSERT_TRUE(settle([&] {
        return manager.menuOverlayWindow() && manager.menuOverlayWindow()->alpha() == 1.0;
    }));
    // Long enough for the card's guardian to raise it once more.
    const int guardianTurn = static_cast<int>(1000 * OverlayWindowManager::welcomeGuardianInterval);
    settleFor(welcome ? 2 * guardianTurn : 200);
    ASSERT_EQ(welcome ? manager.welcomeWindow() : manager.overlayWindow(), under) << "still up";

    EXPECT_EQ(textOverOtherWindows(), std::vector<std::string>{});
    const QRect menu = frameOf(manager.menuOverlayWindow());
    EXPECT_TRUE(QRect(QPoint(0, 0), GetParam().screen).contains(menu)) << "all of it in sight";
    QWidget* menuWindow = windowOf(manager.menuOverlayWindow());
    const GlassCard* card = nullptr;
    for (const QWidget* child : menuWindow->findChildren<QWidget*>()) {
        if (!card) card = dynamic_cast<const GlassCard*>(child);
    }
    ASSERT_TRUE(card);
    const QRect cardOnScreen(card->mapToGlobal(QPoint(0, 0)), card->size());
    if (cardOnScreen.intersects(frameOf(under))) {
        EXPECT_TRUE(card->isOpaque()) << "over the other window, its text does not read through";
        EXPECT_TRUE(desktop.isAbove(menuWindow->winId(), windowOf(under)->winId()));
    }
    screenshot("menu-" + nameOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(LaptopAndDesktopScreens, TheOpenMenu,
                         ::testing::Values(MenuRow{{1280, 720}, UnderMenu::actions},
                                           MenuRow{{1280, 720}, UnderMenu::answerOpen},
                                           MenuRow{{1280, 720}, UnderMenu::welcome},
                                           MenuRow{{1366, 768}, UnderMenu::actions},
                                           MenuRow{{1366, 768}, UnderMenu::answerOpen},
                                           MenuRow{{1366, 768}, UnderMenu::welcome},
                                           MenuRow{{1440, 900}, UnderMenu::actions},
                                           MenuRow{{1440, 900}, UnderMenu::answerOpen},
                                           MenuRow{{1920, 1080}, UnderMenu::actions},
                                           MenuRow{{1920, 1080}, UnderMenu::answerOpen}),
                         rowName);

// The card keeps its glass from one paint to the next: after a resize it shows the glass of its
// new size, as drawn afresh, not the old one stretched or cut.
TEST(GlassStyle, ACardShowsTheGlassOfItsSizeAfterAResize) {
    OverlayDesktop::ensureApplication();
    GlassCard card(16, glass::blue());
    const auto drawn = [&] {
        return card.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    for (const QSize size : {QSize(120, 40), QSize(300, 90), QSize(120, 40)}) {
        card.resize(size);
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter painter(&expected);
        glass::paintGlassEffect(painter, QRectF(QPointF(0, 0), QSizeF(size)), 16, glass::blue());
        painter.end();
        EXPECT_EQ(drawn(), expected) << size.width() << " x " << size.height();
    }
}

// A label that keeps its heights answers as a plain label does after each change of what the
// height depends on, at widths asked before and new ones.
TEST(GlassStyle, AMeasuredLabelAnswersAsAPlainLabelAfterEachChange) {
    OverlayDesktop::ensureApplication();
    MeasuredLabel measured;
    QLabel plain;
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes{
        {"short text, wrapped",
         [](QLabel& l) {
             l.setText(QString::fromUtf8("💰 Ask"));
             l.setWordWrap(true);
         }},
        {"a longer text",
         [](QLabel& l) {
             l.setText(
                 QString::fromUtf8("💰 Ask about their budget and who approves the spend "
                                   "this quarter before the pilot starts"));
         }},
        {"a larger font", [](QLabel& l) { l.setFont(glass::font(18, QFont::Bold)); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(8, 6, 8, 6); }},
        {"indent and margin",
         [](QLabel& l) {
             l.setIndent(12);
             l.setMargin(3);
         }},
        {"rich text", [](QLabel& l) { l.setText("<b>Dana</b> asks about the <i>budget</i>"); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    for (const auto& [what, change] : changes) {
        change(measured);
        change(plain);
        for (const int width : {80, 200, 80, 400, 200, 120}) {
            EXPECT_EQ(measured.heightForWidth(width), plain.heightForWidth(width))
                << what << " at " << width;
        }
    }
}

TEST(GlassStyle, TheGlassHasAFourthLayerOnlyWithATintAndKeyCapsFitTheirKeyNames) {
    OverlayDesktop::ensureApplication();
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_EQ(glass::paintGlassEffect(painter, QRectF(0, 0, 200, 60), 14, std::nullopt), 3);
    EXPECT_EQ(glass::paintGlassEffect(painter, QRectF(0, 0, 200, 60), 14, glass::blue()), 4);

    // A one-character key has a square cap; a named one a cap its whole name fits in.
    EXPECT_EQ(glass::keyCapWidth("R"), 20);
    const double width = glass::keyCapWidth("Super");
    EXPECT_GT(width, QFontMetricsF(glass::font(10, QFont::Medium)).horizontalAdvance("Super"));
    image.fill(Qt::transparent);
    glass::paintKeyCap(painter, QPointF(50, 70), "Super");
    painter.end();
    // Nothing beyond the cap and its one-point shadow.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) == 0) continue;
            EXPECT_TRUE(x >= 48 && x < 52 + width && y >= 68 && y < 93) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace velko::test
