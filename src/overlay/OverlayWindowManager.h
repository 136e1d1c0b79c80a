#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "model/TipDisplay.h"
#include "overlay/OverlayPanel.h"
#include "platform/DelayedCalls.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// Owns every floating panel of the system (overlay, toolbar, settings menu, welcome panel and the
// debug gaze dot): creates them when first needed, places them at the top of the main screen,
// keeps them above other windows, fades them, and is where tips are handed to the overlay.
// Main thread only; the views of its panels come from the factory.
class OverlayWindowManager final : public TipDisplay {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        ErrorManager& errors;
        OverlayPanelFactory& panels;
    };

    static constexpr double animationDuration = 0.3;
    // How long after the smart panel is shown for listening "StartConversationAnalysis" follows.
    static constexpr double analysisStartDelay = 0.1;
    static constexpr double welcomeGuardianInterval = 0.5;
    static constexpr double welcomeAutoCloseDelay = 30;

    explicit OverlayWindowManager(Dependencies dependencies);
    ~OverlayWindowManager() override;
    OverlayWindowManager(const OverlayWindowManager&) = delete;
    OverlayWindowManager& operator=(const OverlayWindowManager&) = delete;

    void showOverlay();
    void hideAllWindows();
    // Someone left the account (Log Out, an expired session, a deleted account): the panels are
    // put away, what the leaving user's panels asked of the manager is undone, and the overlay
    // goes with its views once it has faded, so that the next sign-in builds it as the first did.
    void endAccount();
    void toggleMenuOverlay();
    void setOverlayInteractive(bool interactive);
    void setSpotlightSearchActive(bool active);
    void setSmartPanelAnalyzing(bool analyzing);
    void setSmartPanelActive(bool active);
    void setActionResponsePanelActive(bool active);
    void applyPanelStyle();
    void repositionOverlay(std::optional<Point> gazePoint);
    void positionSecondaryWindows();
    void updateDebugGazeIndicator(std::optional<Point> gazePoint);
    void ensureWindowsOnTop();
    void spaceDidChange();
    void showSmartPersistentPanel();
    void expandOverlay(double width, double height);
    // The main screen's frame; nothing without a screen.
    std::optional<Rect> mainScreen() const { return panels_.mainScreen(); }
    void applyScreenSharingVisibility(bool visible);

    void createOverlayWindowWithRetry();
    void createToolbarWindowWithRetry();
    void createMenuOverlayWindow();

    void showWelcomeMessage();
    void dismissWelcomeWindow();

    void displayTip(const TipModel& tip) override;
    // A tip about the overlay's own failure is posted to whatever overlay exists: building panels
    // for it would fail again and report again, without end.
    void displayErrorTip(const TipModel& tip, const VelkoError& error) override;

    OverlayPanel* overlayWindow() const { return overlay_.get(); }
    OverlayPanel* toolbarWindow() const { return toolbar_.get(); }
    OverlayPanel* menuOverlayWindow() const { return menu_.get(); }
    OverlayPanel* welcomeWindow() const { return welcome_.get(); }
    OverlayPanel* debugGazeWindow() const { return gazeDot_.get(); }
    // The frames (bottom-left coordinates) of the shown panels kept out of screen captures.
    std::vector<Rect> framesHiddenFromCapture() const;
    std::optional<Point> lastReportedGazePoint() const { return account_.lastReportedGazePoint; }
    bool shouldKeepOverlayInteractive() const { return account_.shouldKeepOverlayInteractive; }
    bool isWelcomeGuardianRunning() const { return visibilityGuardian_.isActive(); }
    // The positioning locks: while any is set the overlay stays where it is.
    bool isSpotlightSearchActive() const { return account_.isSpotlightSearchActive; }
    bool isSmartPanelAnalyzing() const { return account_.isSmartPanelAnalyzing; }
    // When the smart panel was last shown for listening (the main loop's clock).
    TimePoint smartPanelShownAt() const { return account_.smartPanelShownAt; }
    bool isSmartPanelActive() const { return account_.isSmartPanelActive; }
    bool isActionResponsePanelActive() const { return account_.isActionResponsePanelActive; }
    // The panels were put away (the visibility hot key, a sign-out) and not shown since.
    bool isHiddenOnPurpose() const { return hiddenOnPurpose_; }
    // The overlay and the toolbar are on screen, and not put away since showOverlay.
    bool isShowingPanels() const;
    // Sent when showOverlay brings back panels that were put away.
    const Signal& shownAgain() const { return shownAgain_; }

private:
    // One console line of the manager.
    static void say(const std::string& text);

    // One panel creation with its retry: the messages of the two reports differ per panel.
    struct CreationReports {
        std::string firstMessage;
        std::string persistentMessage;
        std::string persistentSuggestion;
    };

    std::shared_ptr<OverlayPanel> createPanel(PanelKind kind);
    void createOverlayWindow();
    void createToolbarWindow();
    void createWithRetry(void (OverlayWindowManager::*create)(), const CreationReports& reports);
    void reportOverlayError(int64_t code, ErrorSeverity severity, std::string message,
                            std::string suggestion, std::optional<UnderlyingError> underlying);
    void applyPanelStyle(OverlayPanel& panel);
    void placeAt(OverlayPanel* panel, Point target);
    // Any positioning lock: the overlay shows a panel.
    bool overlayShowsPanel() const;
    void overlayPanelChanged(bool shown);
    void placeMenu(const Rect& screen);
    // On the main screen, when there is one.
    void placeMenu();
    // Raises the overlay, and the menu over it while the menu shows: the menu is the one read.
    void orderOverlayFront();
    // Raises the menu while it shows, after another of the panels was raised over it.
    void orderMenuFront();
    void fadeOutAndOrderOut(std::shared_ptr<OverlayPanel> panel);
    void createWelcomeWindow();
    void startWelcomeVisibilityGuardian();
    void guardWelcomeWindow();
    void fadeOutWelcomeWindow();
    void postTip(const TipModel& tip);
    // Runs `task` after `delay` on the main loop, unless the manager is gone by then.
    void later(double delay, MainLoop::Task task);
    // The same for a step the signed-in user's panels asked for: it is dropped if they leave
    // first.
    void laterForAccount(double delay, MainLoop::Task task);
    void setLock(bool& flag, bool value, const char* lockedLine, const char* unlockedLine);

    MainLoop& loop_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    ErrorManager& errors_;
    OverlayPanelFactory& panels_;

    // What the signed-in user's panels and gaze set; back to these values when they leave.
    struct AccountState {
        std::optional<Point> lastReportedGazePoint;
        bool shouldKeepOverlayInteractive = false;
        // The positioning locks.
        bool isSpotlightSearchActive = false;
        bool isSmartPanelAnalyzing = false;
        TimePoint smartPanelShownAt{};
        bool isSmartPanelActive = false;
        bool isActionResponsePanelActive = false;
    };
    AccountState account_;
    // Set by hideAllWindows, cleared by showOverlay: panels the user or a sign-out put away are
    // not brought back by the keep-on-top rules.
    bool hiddenOnPurpose_ = false;

    // Shared so that a fade finishing after the panel was replaced still reaches that panel.
    std::shared_ptr<OverlayPanel> overlay_;
    std::shared_ptr<OverlayPanel> toolbar_;
    std::shared_ptr<OverlayPanel> menu_;
    std::shared_ptr<OverlayPanel> welcome_;
    std::shared_ptr<OverlayPanel> gazeDot_;

    TimerHandle welcomeDismissWorkItem_;
    TimerHandle visibilityGuardian_;
    DelayedCalls pendingWork_{loop_};
    DelayedCalls accountWork_{loop_};
    Signal shownAgain_{loop_};

    ObserverToken dismissTipObserver_;
    std::vector<ObserverToken> accountEnded_;
};

}  // namespace velko
