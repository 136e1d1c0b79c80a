#pragma once

#include "model/Geometry.h"
#include "platform/Channel.h"

namespace velko {

// An uncalibrated gaze point while a calibration runs: the calibration's samples. Posted on the
// eye tracker's capture thread.
inline constexpr Channel<Point> gazePointDetected{"GazePointDetected"};
// A calibration ran to its end (and again when the user presses Continue).
inline constexpr Channel<NoPayload> calibrationDidComplete{"CalibrationDidComplete"};

}  // namespace velko
