#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>

#include "overlay/LevelBarsAnimation.h"
#include "overlay/ToolbarListeningFlow.h"
#include "platform/NotificationCenter.h"
#include "platform/Subscription.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

namespace velko {

class GlassCard;

class PaintedButton;

// The toolbar panel's row: the listening controls (Listen; pause with live bars; resume, fixed
// bars and "Done"), then "Ask AI Super+Enter", help and the settings menu, on glass.
class CompactToolbarView final : public QWidget {
public:
    struct Dependencies {
        ToolbarListeningFlow& flow;
        const Published<AuthenticationState>& authState;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        UrlOpener& urls;
        std::function<void()> toggleSettingsMenu;
        MainLoop& loop;
    };

    explicit CompactToolbarView(Dependencies dependencies, QWidget* parent = nullptr);
    ~CompactToolbarView() override;

    // The controls, by name, for tests that click them.
    PaintedButton* listenButton() const { return listen_; }
    PaintedButton* pauseButton() const { return pause_; }
    PaintedButton* resumeButton() const { return resume_; }
    PaintedButton* doneButton() const { return done_; }
    // Heights of the five live bars as drawn now.
    std::array<double, 5> liveBarHeights() const { return bars_.heights(); }
    // The live bars' widget, for tests that watch what it paints.
    QWidget* liveBars() const { return liveBars_; }
    // The words heard last, shown beside the live bars while recording.
    QString liveLine() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeIdleControls();
    QWidget* makeRecordingControls();
    QWidget* makePausedControls();
    QWidget* makeTrailingButtons(QWidget* parent);
    void showDisplay();
    void animateBarsTo(const ToolbarListeningFlow::AudioLevels& levels);
    void openSpotlightEnterpriseMode();
    void openWebsite();

    ToolbarListeningFlow& flow_;
    const Published<AuthenticationState>& authState_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    UrlOpener& urls_;
    std::function<void()> toggleSettingsMenu_;

    GlassCard* row_ = nullptr;
    QWidget* idle_ = nullptr;
    QWidget* recording_ = nullptr;
    QWidget* paused_ = nullptr;
    QWidget* liveBars_ = nullptr;
    QLabel* liveLine_ = nullptr;
    PaintedButton* listen_ = nullptr;
    PaintedButton* pause_ = nullptr;
    PaintedButton* resume_ = nullptr;
    PaintedButton* done_ = nullptr;
    LevelBarsAnimation bars_;
    std::vector<Subscription> subscriptions_;
    ObserverToken speechObserver_;
};

}  // namespace velko
