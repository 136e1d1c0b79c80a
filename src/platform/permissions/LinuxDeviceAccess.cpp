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

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XConnection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A connection of our own to DISPLAY and the root window of its default screen; null when the
// display cannot be reached.
XConnection connectToDisplay(xcb_window_t& root) {
    int screenNumber = 0;
    XConnection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    root = screens.data->root;
    return connection;
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A video device, for the camera probe: video0, video1, ...
bool isVideoDevice(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 5 && name.starts_with("video") &&
           name.find_first_not_of("0123456789", 5) == std::string::npos;
}

}  // namespace

LinuxDeviceAccess::LinuxDeviceAccess(std::filesystem::path deviceFolder)
    : deviceFolder_(std::move(deviceFolder)) {}

bool LinuxDeviceAccess::isWaylandSession() {
    return !environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland";
}

bool LinuxDeviceAccess::canCaptureScreen() {
    if (isWaylandSession()) return false;
    xcb_window_t root = 0;
    XConnection connection = connectToDisplay(root);
    if (!connection) return false;
    // One pixel of the root window: the read that a screen capture makes, answered or refused.
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_image_reply(
        connection.get(),
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u), &error);
    const bool read = reply != nullptr;
    std::free(reply);
    std::free(error);
    return read;
}

bool LinuxDeviceAccess::canSynthesizeInput() {
    xcb_window_t root = 0;
    XConnection connection = connectToDisplay(root);
    if (!connection) return false;
    constexpr std::string_view name = "XTEST";
    auto* reply = xcb_query_extension_reply(
        connection.get(), xcb_query_extension(connection.get(), name.size(), name.data()), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

CaptureAuthorizationStatus LinuxDeviceAccess::microphoneStatus() {
    std::unique_ptr<PulseConnection> connection;
    try {
        connection = std::make_unique<PulseConnection>("Velko");
    } catch (const AudioCaptureError&) {
        return CaptureAuthorizationStatus::notDetermined;
    }
    try {
        const std::string source = connection->defaultSource();
        if (source.empty() || !connection->isCaptureSource(source)) {
            return CaptureAuthorizationStatus::denied;
        }
        PulseConnection::Lock lock(*connection);
        CaptureClock clock;
        PulseRecordStream stream(
            *connection, "Velko microphone check", {source, std::nullopt}, AudioStreamKind::local,
            clock, [](const AudioChunk&) {}, [] {});
        stream.waitUntilRecording();
        return CaptureAuthorizationStatus::authorized;
    } catch (const AudioCaptureError&) {
        return CaptureAuthorizationStatus::denied;
    }
}

CaptureAuthorizationStatus LinuxDeviceAccess::cameraStatus() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder_, error)) {
        if (!isVideoDevice(entry.path())) continue;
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
