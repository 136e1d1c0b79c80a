#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velko {

// A capture operation's own failure: its domain and code, the description as its message.
class ScreenCaptureError : public std::runtime_error {
public:
    ScreenCaptureError(std::string domain, std::int64_t code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }

    // "No displays available for capture": no monitor can be read.
    static ScreenCaptureError noDisplays() {
        return {"ScreenCaptureManager", 1004, "No displays available for capture"};
    }
    // The screen may not be recorded: the capture is refused before any pixel is read.
    static ScreenCaptureError permissionDenied() {
        return {"ScreenCaptureManager", 1001, "Screen recording permission not granted"};
    }
    // The screenshot is not a bitmap that text recognition can read.
    static ScreenCaptureError notReadable() {
        return {"ScreenCaptureManager", 1003, "Failed to convert NSImage to CGImage for OCR"};
    }

private:
    std::string domain_;
    std::int64_t code_;
};

}  // namespace velko
