#pragma once

#include <deque>
#include <optional>

#include "model/Geometry.h"
#include "platform/Clock.h"
#include "platform/camera/FaceLandmarkDetector.h"

namespace velko {

// One cell of the main screen's 3 x 3 grid: columns from the left, rows from the bottom.
struct GazeZone {
    int column = 0;
    int row = 0;
    bool operator==(const GazeZone&) const = default;
};

// What one frame's landmarks gave: the smoothed screen point, and whether its zone was accepted
// as a change (which forces the point's delivery even when it did not move).
struct GazeEstimate {
    Point point;
    bool zoneChanged = false;
};

// The per-frame stage of the eye tracker: turns the pupils' places inside the eye outlines into
// a point on the main screen (y up), smoothed against jitter, damped less after large jumps,
// blended with the last raw points, and classified into a zone that changes at most every 0.2 s.
// One thread at a time (the tracker's capture thread).
class GazeEstimator {
public:
    static constexpr double smoothingFactor = 0.85;
    static constexpr double jumpSmoothingFactor = 0.6;
    static constexpr double jumpDistance = 200.0;
    static constexpr size_t maxGazeHistoryCount = 8;
    static constexpr double verticalAmplification = 3.5;
    static constexpr Duration minZoneStayTime = std::chrono::milliseconds(200);

    explicit GazeEstimator(const Clock& clock) : clock_(clock) {}

    // Whether both pupils and both eye outlines are there, with finite coordinates.
    static bool hasEyeLandmarks(const FaceLandmarks& landmarks);

    // The frame's point, or nothing when an eye or pupil is missing or there is no usable main
    // screen (the latter said in the log). Writes the "[Y DEBUG]" lines when `debug` is on.
    std::optional<GazeEstimate> estimate(const FaceLandmarks& landmarks, std::optional<Rect> screen,
                                         bool debug);

    // The zone of a point on a screen of this size: thirds of the point's own coordinates (not of
    // offsets from the screen's origin), clamped to the grid.
    static GazeZone zoneOf(Point point, Size screen);

    // Forgets the smoothing and the history; the zone stays.
    void clearSmoothing();
    // Forgets the zone too (the tracker stopped); the time of the last change stays.
    void clearAll();

    const std::deque<Point>& lastGazePoints() const { return history_; }
    std::optional<GazeZone> currentZone() const { return zone_; }

private:
    Point smooth(Point raw) const;
    Point blend(Point smoothed) const;
    bool acceptZone(GazeZone zone);

    const Clock& clock_;
    std::optional<Point> lastSmoothed_;
    std::deque<Point> history_;
    std::optional<GazeZone> zone_;
    std::optional<TimePoint> zoneChangeTime_;
};

// The main-thread half of a delivery: drops a point that did not move, and a lost gaze that was
// lost already, unless the zone changed.
class GazeDelivery {
public:
    static constexpr double stillDistance = 0.1;

    // Whether to hand `point` to the delegate; remembers it when so.
    bool accept(std::optional<Point> point, bool zoneChanged);
    void clear() { lastKnownGazePoint_.reset(); }
    std::optional<Point> lastKnownGazePoint() const { return lastKnownGazePoint_; }

private:
    std::optional<Point> lastKnownGazePoint_;
};

}  // namespace velko
