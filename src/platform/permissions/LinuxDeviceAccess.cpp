/*
 * Probes each capability directly. Screen capture and XTest go through an XCB connection that is
 * cached in display_ and used only under mutex_. The microphone probe uses a sound server
 * connection made afresh on each call. The camera probe opens the video device nodes under
 * deviceFolder_. The microphone and camera probes touch no shared state.
 */
#include "platform/permissions/LinuxDeviceAccess.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

namespace velko {
namespace {

// An unset variable reads as empty, so callers only test for emptiness or compare.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A video device, for the camera probe: video0, video1, ...
bool isVideoDevice(const std::filesystem::path& path) {
    // A non-empty run of digits must follow the five-letter prefix: "video0" and "video12" pass,
    // while "video", "videox1" and "vbi0" do not.
    const std::string name = path.filename().string();
    return name.size() > 5 && name.starts_with("video") &&
           name.find_first_not_of("0123456789", 5) == std::string::npos;
}

}  // namespace

struct LinuxDeviceAccess::Display {
    std::string name;  // DISPLAY as it was when connected
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

    ~Display() { xcb_disconnect(connection); }
};

LinuxDeviceAccess::LinuxDeviceAccess(std::filesystem::path deviceFolder)
    : deviceFolder_(std::move(deviceFolder)) {}

LinuxDeviceAccess::~LinuxDeviceAccess() = default;

// Reuses the cached connection only while DISPLAY reads the same and XCB reports no error on it;
// otherwise the old one is closed first. A failed attempt leaves display_ empty, so the next probe
// tries again.
LinuxDeviceAccess::Display* LinuxDeviceAccess::display() {
    const std::string name(environment("DISPLAY"));
    if (display_ && display_->name == name && !xcb_connection_has_error(display_->connection)) {
        return display_.get();
    }
    display_.reset();
    auto fresh = std::make_unique<Display>();
    fresh->name = name;
    int screenNumber = 0;
    // With a null name, xcb_connect reads DISPLAY itself and sets the screen number it names, for
    // example 1 for ":0.1".
    fresh->connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(fresh->connection)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(fresh->connection));
    // Steps through the setup's screens to the one DISPLAY named; a number past the last screen
    // leaves none, and the probe fails.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    fresh->root = screens.data->root;
    display_ = std::move(fresh);
    return display_.get();
}

bool LinuxDeviceAccess::isWaylandSession() {
    return !environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland";
}

bool LinuxDeviceAccess::canCaptureScreen() {
    // Decided from the environment alone, without touching the X server or the lock.
    if (isWaylandSession()) return false;
    std::lock_guard lock(mutex_);
    Display* x = display();
    if (!x) return false;
    // One pixel of the root window: the read that a screen capture makes, answered or refused.
    xcb_generic_error_t* error = nullptr;
    // A refusal comes back in `error` with a null reply, so no process-wide error handler is
    // involved; both are freed whichever came.
    auto* reply = xcb_get_image_reply(
        x->connection,
        xcb_get_image(x->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root, 0, 0, 1, 1, ~0u), &error);
    const bool read = reply != nullptr;
    std::free(reply);
    std::free(error);
    return read;
}

bool LinuxDeviceAccess::canSynthesizeInput() {
    std::lock_guard lock(mutex_);
    Display* x = display();
    if (!x) return false;
    constexpr std::string_view name = "XTEST";
    // Waits for the server's answer; a failed request gives a null reply, which reads as absent.
    auto* reply = xcb_query_extension_reply(
        x->connection, xcb_query_extension(x->connection, name.size(), name.data()), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

CaptureAuthorizationStatus LinuxDeviceAccess::microphoneStatus() {
    // A sound server that cannot be reached at all is no refusal, so this reads as not determined
    // rather than denied.
    std::unique_ptr<PulseConnection> connection;
    try {
        connection = std::make_unique<PulseConnection>("Velko");
    } catch (const AudioCaptureError&) {
        return CaptureAuthorizationStatus::notDetermined;
    }
    try {
        const std::string source = connection->defaultSource();
        // No default source, or one that isCaptureSource rejects, counts as denied without opening
        // a stream.
        if (source.empty() || !connection->isCaptureSource(source)) {
            return CaptureAuthorizationStatus::denied;
        }
        // The stream opens under the connection's lock and drops every chunk. It exists only to
        // show that recording starts, and it closes on return. An AudioCaptureError from opening
        // or waiting reads as denied.
        PulseConnection::Lock lock(*connection);
        CaptureClock clock;
        PulseRecordStream stream(
            *connection, {"Velko microphone check", AudioStreamKind::local}, {source, std::nullopt},
            clock, [](const AudioChunk&) {}, [] {});
        stream.waitUntilRecording();
        return CaptureAuthorizationStatus::authorized;
    } catch (const AudioCaptureError&) {
        return CaptureAuthorizationStatus::denied;
    }
}

CaptureAuthorizationStatus LinuxDeviceAccess::cameraStatus() {
    std::error_code error;
    // A folder that cannot be listed sets `error` and yields no entries, so the answer is denied.
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder_, error)) {
        if (!isVideoDevice(entry.path())) continue;
        // Opened non-blocking so the probe does not wait on the device, and closed at once.
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return CaptureAuthorizationStatus::authorized;
        }
        // A camera that another program holds is there all the same.
        if (errno == EBUSY) return CaptureAuthorizationStatus::authorized;
    }
    return CaptureAuthorizationStatus::denied;
}

}  // namespace velko
