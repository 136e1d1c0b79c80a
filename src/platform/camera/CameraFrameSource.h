#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velko {

// One video frame: 8-bit BGR pixels, rows from the top, mirrored as the user sees themself.
struct CameraFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;  // width x height x 3 bytes
};

// Why the camera could not start. The values are the eye tracker's error codes.
class CameraError : public std::runtime_error {
public:
    enum class Kind { permissionDenied = 1, noDevice = 3, deviceRefused = 4 };

    explicit CameraError(Kind kind);

    Kind kind() const { return kind_; }
    int code() const { return static_cast<int>(kind_); }

private:
    Kind kind_;
};

// The camera as a source of frames. Opened and read on one thread (the eye tracker's capture
// thread); interrupt() may come from any thread.
class CameraFrameSource {
public:
    virtual ~CameraFrameSource() = default;

    // Opens the camera for 640 x 480 frames; throws CameraError. Blocks while the device opens.
    virtual void open() = 0;
    // Waits for the next frame and answers it; frames that came while the caller was busy are
    // dropped, never queued. Nothing once the camera failed, is closed or was interrupted.
    virtual std::optional<CameraFrame> latestFrame() = 0;
    // Makes a waiting (or the next) latestFrame() answer nothing, until the next open().
    virtual void interrupt() = 0;
    virtual void close() = 0;
    // The open device's name, for the log.
    virtual std::string deviceName() const = 0;
};

}  // namespace velko
