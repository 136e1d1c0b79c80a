#pragma once

#include <memory>

#include "model/ScreenImage.h"

namespace velko {

// Receives the image of every capture of the periodic loop, on the main loop.
class ScreenCaptureDelegate {
public:
    virtual ~ScreenCaptureDelegate() = default;
    virtual void didCaptureScreen(const std::shared_ptr<const ScreenImage>& image) = 0;
};

// The delegate the launch installs: it only notes each capture.
class MockScreenAnalyzer final : public ScreenCaptureDelegate {
public:
    MockScreenAnalyzer();
    void didCaptureScreen(const std::shared_ptr<const ScreenImage>& image) override;
};

}  // namespace velko
