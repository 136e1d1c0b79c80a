/*
 * Turns one frame's face landmarks into a smoothed point on the main screen and a 3 x 3 zone, then
 * filters what reaches the delegate. estimate checks the four landmark regions and places each
 * pupil inside its eye outline's bounding box. It averages the two eyes, stretches the vertical
 * part about its middle and maps the result onto the screen. The raw point goes into a history of
 * at most eight, is smoothed against the previous output and blended with the newest raw points,
 * and its zone is accepted only through acceptZone's clock check. GazeDelivery, on the main
 * thread, then drops repeats.
 */
#include "gaze/GazeEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/Log.h"

namespace velko {
namespace {

// The line is formatted into a 256-byte buffer, so snprintf cuts a longer line short; nothing is
// formatted when `debug` is off.
template <class... Args>
void debugLine(bool debug, const char* format, Args... args) {
    if (!debug) return;
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    Log::print(line);
}

// Width and height are never below 0.01, so the divisions in estimate never divide by zero; an
// outline whose points all share one y gets a height of 0.01.
struct EyeBox {
    double minX, maxX, minY, maxY;
    double width() const { return std::max(maxX - minX, 0.01); }
    double height() const { return std::max(maxY - minY, 0.01); }
};

// Reads outline[0], so the outline must not be empty; estimate calls it only after hasEyeLandmarks
// has checked this.
EyeBox boxOf(const std::vector<LandmarkPoint>& outline) {
    EyeBox box{outline[0].x, outline[0].x, outline[0].y, outline[0].y};
    for (const auto& p : outline) {
        box.minX = std::min(box.minX, p.x);
        box.maxX = std::max(box.maxX, p.x);
        box.minY = std::min(box.minY, p.y);
        box.maxY = std::max(box.maxY, p.y);
    }
    return box;
}

bool allFinite(const std::vector<LandmarkPoint>& points) {
    return std::all_of(points.begin(), points.end(),
                       [](const auto& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The cell is the floor of the coordinate over a third of the extent, clamped to 0...2. For extent
// 900, coordinate 450 gives 1.5, so cell 1; coordinate 900 gives 3, clamped to 2; a negative
// coordinate gives 0.
int zoneIndex(double coordinate, double extent) {
    const double cell = std::floor(coordinate / (extent / 3));
    return static_cast<int>(std::clamp(cell, 0.0, 2.0));
}

}  // namespace

bool GazeEstimator::hasEyeLandmarks(const FaceLandmarks& l) {
    // Each region must be non-empty and hold only finite coordinates; the first failing region
    // ends the check.
    for (const auto* region : {&l.leftPupil, &l.rightPupil, &l.leftEye, &l.rightEye}) {
        if (region->empty() || !allFinite(*region)) return false;
    }
    return true;
}

std::optional<GazeEstimate> GazeEstimator::estimate(const FaceLandmarks& landmarks,
                                                    std::optional<Rect> screen, bool debug) {
    if (!hasEyeLandmarks(landmarks)) return std::nullopt;
    // Only the first point of each pupil region is used.
    const LandmarkPoint leftPupil = landmarks.leftPupil[0];
    const LandmarkPoint rightPupil = landmarks.rightPupil[0];
    debugLine(debug, "[Y DEBUG] Raw Pupil Ys - Left: %.4f, Right: %.4f", leftPupil.y, rightPupil.y);
    const EyeBox left = boxOf(landmarks.leftEye);
    const EyeBox right = boxOf(landmarks.rightEye);
    debugLine(debug,
              "[Y DEBUG] Eye BB Ys - LeftMin: %.4f, LeftMax: %.4f, RightMin: %.4f, RightMax: %.4f",
              left.minY, left.maxY, right.minY, right.maxY);
    debugLine(debug, "[Y DEBUG] Eye Heights - Left: %.4f, Right: %.4f", left.height(),
              right.height());
    // The relative y falls outside 0...1 when the pupil lies outside its outline's box; only the
    // average is clamped, a few lines below.
    const double leftRelY = (leftPupil.y - left.minY) / left.height();
    const double rightRelY = (rightPupil.y - right.minY) / right.height();
    debugLine(debug, "[Y DEBUG] Relative Pupil Ys - Left: %.4f, Right: %.4f", leftRelY, rightRelY);
    const double avgX = clamp01(
        ((leftPupil.x - left.minX) / left.width() + (rightPupil.x - right.minX) / right.width()) *
        0.5);
    const double avgY = clamp01((leftRelY + rightRelY) * 0.5);
    debugLine(debug, "[Y DEBUG] Avg Relative Y (Before Amplification): %.4f (Clamped)", avgY);
    // Stretches by 3.5 about 0.5, so only averages between about 0.357 and 0.643 stay unclamped:
    // 0.6 gives 0.85, and 0.65 gives 1.025, clamped to 1.
    const double ampY = clamp01((avgY - 0.5) * verticalAmplification + 0.5);
    debugLine(debug,
              "[Y DEBUG] Improved Vertical Amplification - Raw: %.4f, Amplified: %.4f (Scale: "
              "%.1f)",
              avgY, ampY, verticalAmplification);
    // A screen without area has no points (and no zones).
    if (!screen || !(screen->size.width > 0) || !(screen->size.height > 0)) {
        // Returning here leaves the history, smoothing and zone as they were, so a frame without a
        // screen changes nothing.
        Log::print("EyeTracker: processEyeLandmarks - ERROR: Could not get main screen.");
        return std::nullopt;
    }
    // With the screen at (0, 0) sized 1440 x 900, avgX 0.25 and ampY 0.85 give (360, 135): ampY 1
    // lands on the screen's lower edge and 0 on its upper edge.
    const Point raw{screen->origin.x + avgX * screen->size.width,
                    screen->origin.y + (1 - ampY) * screen->size.height};
    debugLine(debug,
              "[Y DEBUG] Estimated Screen Y: %.2f (Screen MinY: %.2f, Screen Height: %.2f, Using "
              "Amplified RelY: %.4f)",
              raw.y, screen->origin.y, screen->size.height, ampY);
    // The raw point goes in before smoothing so that blend's last three points include this frame.
    if (history_.size() >= maxGazeHistoryCount) history_.pop_front();
    history_.push_back(raw);
    const Point point = blend(smooth(raw));
    // The blended point is kept, so the next frame smooths against what was actually returned.
    lastSmoothed_ = point;
    debugLine(debug, "[Y DEBUG] Smoothed Screen Y: %.2f", point.y);
    return GazeEstimate{point, acceptZone(zoneOf(point, screen->size))};
}

GazeZone GazeEstimator::zoneOf(Point point, Size screen) {
    return {zoneIndex(point.x, screen.width), zoneIndex(point.y, screen.height)};
}

// The first frame after a clear comes back unsmoothed. Otherwise f weights the last point: from
// (0, 0), a raw (100, 0) gives (15, 0) with 0.85, and a raw (300, 0), over 200 away, gives (120,
// 0) with 0.6.
Point GazeEstimator::smooth(Point raw) const {
    if (!lastSmoothed_) return raw;
    const Point last = *lastSmoothed_;
    const double distance = std::hypot(last.x - raw.x, last.y - raw.y);
    const double f = distance > jumpDistance ? jumpSmoothingFactor : smoothingFactor;
    return {last.x * f + raw.x * (1 - f), last.y * f + raw.y * (1 - f)};
}

// The newest three raw points pull the smoothed point a fifth of the way towards their mean.
Point GazeEstimator::blend(Point smoothed) const {
    // Until three raw points are stored, the smoothed point passes through unchanged.
    if (history_.size() < 3) return smoothed;
    Point mean;
    for (auto it = history_.end() - 3; it != history_.end(); ++it) {
        mean.x += it->x / 3;
        mean.y += it->y / 3;
    }
    // With smoothed (100, 100) and a mean of (200, 100), the result is (120, 100).
    return {smoothed.x * 0.8 + mean.x * 0.2, smoothed.y * 0.8 + mean.y * 0.2};
}

// The 0.2 s count from the last accepted change, not from when the gaze entered the new zone.
bool GazeEstimator::acceptZone(GazeZone zone) {
    const TimePoint now = clock_.now();
    // The first zone after clearAll is taken silently: it starts the timer but is not reported as
    // a change.
    if (!zone_) {
        zone_ = zone;
        zoneChangeTime_ = now;
        return false;
    }
    // A change refused here is not recorded, so the gaze must still be in the new zone on a frame
    // at least 0.2 s after the last accepted change.
    if (zone == *zone_ || !zoneChangeTime_ || now - *zoneChangeTime_ < minZoneStayTime) {
        return false;
    }
    zone_ = zone;
    zoneChangeTime_ = now;
    return true;
}

void GazeEstimator::clearSmoothing() {
    lastSmoothed_.reset();
    history_.clear();
}

// Once the zone is cleared, the next zone is taken through the first-zone path, which overwrites
// the time of change.
void GazeEstimator::clearAll() {
    clearSmoothing();
    zone_.reset();
}

// With no last point, a point is delivered, and a lost gaze is delivered only with a zone change.
// With a last point, a point within 0.1 on both axes is dropped unless the zone changed, and a
// lost gaze is always delivered. A dropped point is not remembered, so slow drift is measured from
// the last delivered point.
bool GazeDelivery::accept(std::optional<Point> point, bool zoneChanged) {
    if (!lastKnownGazePoint_) {
        if (!point && !zoneChanged) return false;
    } else if (point && !zoneChanged &&
               std::abs(point->x - lastKnownGazePoint_->x) <= stillDistance &&
               std::abs(point->y - lastKnownGazePoint_->y) <= stillDistance) {
        return false;
    }
    // Remembering a lost gaze as nothing means a second lost gaze without a zone change is
    // dropped.
    lastKnownGazePoint_ = point;
    return true;
}

}  // namespace velko
