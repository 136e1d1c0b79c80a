#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/Geometry.h"

namespace velko {

// The per-axis linear map from gaze points onto screen points that a calibration fits.
struct CalibrationMap {
    double scaleX = 1;
    double scaleY = 1;
    double offsetX = 0;
    double offsetY = 0;

    Point apply(Point p) const { return {offsetX + scaleX * p.x, scaleY * p.y + offsetY}; }
    // "[\"offsetX\": …, \"offsetY\": …, \"scaleX\": …, \"scaleY\": …]", for the log.
    std::string describe() const;
};

namespace calibration {

// The least samples a point needs, and the place-holder of a point without them.
constexpr size_t minSamplesPerPoint = 3;
constexpr Point missingPoint{-1, -1};

// One point's samples reduced to one: those more than two deviations from the mean on either
// axis are left out (a deviation counts as at least 0.1), and the rest averaged with later
// samples weighing more (the i-th by i + 1). Nothing with fewer than three samples. The number
// of samples kept goes to `kept`.
std::optional<Point> robustAverage(const std::vector<Point>& samples, size_t& kept);

// Maps the span of the averaged gaze points onto the span of their targets, per axis; the
// place-holders drop out. Nothing with fewer than four usable points or a span of zero, said in
// the log.
std::optional<CalibrationMap> fit(const std::vector<Point>& gaze,
                                  const std::vector<Point>& targets);

}  // namespace calibration
}  // namespace velko
