#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "screen/MockScreenAnalyzer.h"

namespace velko {

// What the data pipeline wires when it starts: the screen capture's periodic loop and the
// microphone monitor. Main thread.
class PipelineCapture {
public:
    // The microphone monitor as a frame finds it.
    struct AudioReading {
        bool manuallyStarted = false;
        float level = 0;
        std::vector<int16_t> lastBuffer;
    };

    virtual ~PipelineCapture() = default;

    // Held weakly by the capture.
    virtual void setFrameDelegate(std::weak_ptr<ScreenCaptureDelegate> delegate) = 0;
    virtual void startCapture() = 0;
    virtual void startMonitoring() = 0;
    virtual AudioReading audioReading() const = 0;
};

}  // namespace velko
