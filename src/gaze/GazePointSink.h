#pragma once

#include "model/Geometry.h"

namespace velko {

// Where gaze points go for the server link: the data pipeline's gaze buffer. Any thread; the
// buffer serialises its own writes.
class GazePointSink {
public:
    virtual ~GazePointSink() = default;

    virtual void appendGazePoint(Point point) = 0;
};

}  // namespace velko
