/*
 * Eases the toolbar's bar heights. easeTo records where the bars stand and where they are going,
 * then one-shot frames on the main loop draw interpolated heights until the ease ends. setInSight
 * cuts a running ease short to its targets. Every drawing goes through draw, which stores the
 * heights and calls the view's callback only when they changed.
 */
#include "overlay/LevelBarsAnimation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velko {

namespace {

double easeInOut(double t) {
    // Quadratic ease-in-out: t = 0.25 gives 0.125, t = 0.5 gives 0.5, and t = 0.75 gives 1 - 0.25
    // / 2 = 0.875.
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

}  // namespace

LevelBarsAnimation::LevelBarsAnimation(MainLoop& loop, Heights initial, std::function<void()> draw)
    : loop_(loop), draw_(std::move(draw)), drawn_(initial), from_(initial), to_(initial) {}

void LevelBarsAnimation::easeTo(const Heights& targets) {
    if (targets == to_) return;  // already there, or on its way
    // A retarget mid-ease starts from the heights on screen, not from the old target, so the bars
    // do not jump.
    from_ = drawn_;
    to_ = targets;
    start_ = loop_.clock().now();
    if (inSight_) {
        scheduleNextFrame();
    } else {
        draw(to_);
    }
}

void LevelBarsAnimation::setInSight(bool inSight) {
    inSight_ = inSight;
    if (inSight_ || !isRunning()) return;
    frames_.cancel();
    draw(to_);
}

// The next frame on the frame clock that shows a move, or the ease's end: the loop wakes only
// to draw.
void LevelBarsAnimation::scheduleNextFrame() {
    const TimePoint now = loop_.clock().now();
    const TimePoint end = start_ + seconds(easeSeconds);
    // Frames that would move no bar by visibleStep are skipped one frame period at a time.
    TimePoint at = now + seconds(frameSeconds);
    while (at < end && !movesVisibly(heightsAt(at))) at += seconds(frameSeconds);
    // A frame past the end is pulled back to the end, but never nearer than one frame from now.
    // For an ease started 0.38 s ago, the end is 0.02 s away, yet the last frame waits 0.05 s.
    if (at > end) at = std::max(end, now + seconds(frameSeconds));
    frames_ = loop_.scheduleOnce(at - now, [this] { frame(); });
}

bool LevelBarsAnimation::movesVisibly(const Heights& heights) const {
    for (size_t i = 0; i < heights.size(); ++i) {
        if (std::abs(heights[i] - drawn_[i]) >= visibleStep) return true;
    }
    return false;
}

void LevelBarsAnimation::frame() {
    const TimePoint now = loop_.clock().now();
    // At or past the end, the exact targets are drawn and no further frame is scheduled.
    if (now >= start_ + seconds(easeSeconds)) {
        draw(to_);
        return;
    }
    draw(heightsAt(now));
    scheduleNextFrame();
}

LevelBarsAnimation::Heights LevelBarsAnimation::heightsAt(TimePoint now) const {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double eased = easeInOut(std::clamp(elapsed / easeSeconds, 0.0, 1.0));
    Heights heights{};
    for (size_t i = 0; i < heights.size(); ++i) {
        heights[i] = from_[i] + (to_[i] - from_[i]) * eased;
    }
    return heights;
}

void LevelBarsAnimation::draw(const Heights& heights) {
    // Equal heights skip the callback, so an ease onto the heights already shown repaints nothing.
    if (heights == drawn_) return;
    drawn_ = heights;
    if (draw_) draw_();
}

}  // namespace velko
