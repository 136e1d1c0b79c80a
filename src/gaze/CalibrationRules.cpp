/*
 * Holds the arithmetic of a calibration, with no state of its own. robustAverage turns one
 * target's gaze samples into a single point by dropping outliers and weighting the rest. fit takes
 * the averaged points and their targets, paired by index, and gives each axis a scale and offset
 * that map the span of gaze onto the span of targets. describe and decimal format numbers for the
 * log.
 */
#include "gaze/CalibrationRules.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/Log.h"

namespace velko {
namespace {

struct Span {
    double min = 0;
    double max = 0;
    double range() const { return max - min; }
};

template <class Coordinate>
Span spanOf(const std::vector<Point>& points, Coordinate coordinate) {
    // points must not be empty; fit calls this only once it has at least four points.
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(),
        [&](const Point& a, const Point& b) { return coordinate(a) < coordinate(b); });
    return {coordinate(*low), coordinate(*high)};
}

// A plain decimal rendering, as the log writes numbers.
std::string decimal(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

std::string CalibrationMap::describe() const {
    return "[\"offsetX\": " + decimal(offsetX) + ", \"offsetY\": " + decimal(offsetY) +
           ", \"scaleX\": " + decimal(scaleX) + ", \"scaleY\": " + decimal(scaleY) + "]";
}

namespace calibration {

std::optional<Point> robustAverage(const std::vector<Point>& samples, size_t& kept) {
    kept = 0;
    if (samples.size() < minSamplesPerPoint) return std::nullopt;
    const double n = static_cast<double>(samples.size());
    Point mean;
    for (const auto& s : samples) {
        // Each sample is divided by n before it is added, building the mean step by step.
        mean.x += s.x / n;
        mean.y += s.y / n;
    }
    Point deviation;
    for (const auto& s : samples) {
        deviation.x += (s.x - mean.x) * (s.x - mean.x) / n;
        deviation.y += (s.y - mean.y) * (s.y - mean.y) / n;
    }
    // The floor of 0.1 stops identical samples, whose deviation is 0, from dividing by zero in the
    // test below.
    const double sx = std::max(std::sqrt(deviation.x), 0.1);
    const double sy = std::max(std::sqrt(deviation.y), 0.1);
    Point sum;
    double weights = 0;
    for (const auto& s : samples) {
        if (std::abs(s.x - mean.x) / sx > 2.0 || std::abs(s.y - mean.y) / sy > 2.0) continue;
        // The weight is the sample's rank among the kept samples, not among all samples. For
        // example, kept x values 10, 20 and 30 weigh 1, 2 and 3, giving (10 + 40 + 90) / 6 ≈ 23.3.
        const double weight = static_cast<double>(++kept);
        sum.x += s.x * weight;
        sum.y += s.y * weight;
        weights += weight;
    }
    if (kept == 0) return std::nullopt;
    return Point{sum.x / weights, sum.y / weights};
}

std::optional<CalibrationMap> fit(const std::vector<Point>& gaze,
                                  const std::vector<Point>& targets) {
    std::vector<Point> eyes;
    std::vector<Point> screen;
    // Only as many pairs as the shorter list holds are used. Any gaze point with a negative
    // coordinate is dropped, not only the place-holder.
    for (size_t i = 0; i < std::min(gaze.size(), targets.size()); ++i) {
        if (gaze[i].x < 0 || gaze[i].y < 0) continue;
        eyes.push_back(gaze[i]);
        screen.push_back(targets[i]);
    }
    if (eyes.size() < 4) {
        Log::print("CalibrationManager: Not enough valid data points for calibration");
        return std::nullopt;
    }
    const auto x = [](const Point& p) { return p.x; };
    const auto y = [](const Point& p) { return p.y; };
    const Span eyeX = spanOf(eyes, x), eyeY = spanOf(eyes, y);
    const Span targetX = spanOf(screen, x), targetY = spanOf(screen, y);
    // Written as a negation, so that ranges which are NaN are rejected as well.
    if (!(eyeX.range() > 0 && eyeY.range() > 0 && targetX.range() > 0 && targetY.range() > 0)) {
        Log::print("CalibrationManager: Invalid ranges for calibration");
        return std::nullopt;
    }
    CalibrationMap map;
    map.scaleX = targetX.range() / eyeX.range();
    map.scaleY = targetY.range() / eyeY.range();
    // The smallest gaze value maps to the smallest target value. For example, gaze x from 0.4 to
    // 0.6 with targets from 150 to 450 gives scale 300 / 0.2 = 1500 and offset 150 - 0.4 * 1500 =
    // -450, so 0.4 maps back to 150.
    map.offsetX = targetX.min - eyeX.min * map.scaleX;
    map.offsetY = targetY.min - eyeY.min * map.scaleY;
    Log::print("CalibrationManager: Calculated transformation - scaleX: " + decimal(map.scaleX) +
               ", scaleY: " + decimal(map.scaleY) + ", offsetX: " + decimal(map.offsetX) +
               ", offsetY: " + decimal(map.offsetY));
    return map;
}

}  // namespace calibration
}  // namespace velko
