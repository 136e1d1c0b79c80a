#pragma once

#include <array>
#include <functional>

#include "overlay/ToolbarListeningFlow.h"
#include "platform/MainLoop.h"

namespace velko {

// The heights of the toolbar's live bars as drawn. Each new set of targets eases every bar from
// where it stands to its target over 0.4 s, ease-in-out, on a frame clock of 20 a second: eight
// frames an ease look smooth on bars of 6 to 24 pixels, and each frame repaints the translucent
// panel beneath them. A frame comes only when some bar has moved by a whole pixel since the last
// one drawn, and at the end of the ease; nothing runs while the bars stand still or are out of
// sight (they then take their targets at once). Main thread.
class LevelBarsAnimation {
public:
    using Heights = std::array<double, ToolbarListeningFlow::barCount>;
    static constexpr double easeSeconds = 0.4;
    static constexpr double frameSeconds = 1.0 / 20;
    // Smaller moves than this (in pixels) wait for a later frame.
    static constexpr double visibleStep = 1.0;

    // `draw` runs after each change of `heights()`: the view repaints the bars there.
    LevelBarsAnimation(MainLoop& loop, Heights initial, std::function<void()> draw);

    void easeTo(const Heights& targets);
    // Out of sight, the bars jump to their targets and no frame runs.
    void setInSight(bool inSight);

    const Heights& heights() const { return drawn_; }
    bool isRunning() const { return frames_.isActive(); }

private:
    void scheduleNextFrame();
    bool movesVisibly(const Heights& heights) const;
    void frame();
    Heights heightsAt(TimePoint now) const;
    void draw(const Heights& heights);

    MainLoop& loop_;
    std::function<void()> draw_;
    Heights drawn_;
    Heights from_;
    Heights to_;
    TimePoint start_{};
    bool inSight_ = true;
    TimerHandle frames_;
};

}  // namespace velko
