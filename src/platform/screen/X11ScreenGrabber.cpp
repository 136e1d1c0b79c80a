#include "platform/screen/X11ScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace velko {

namespace {

// The last X error on this thread; Xlib's own handler would end the process.
thread_local int lastXError = 0;

int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

// Xlib's default prints and leaves the rest to the connection's exit handler.
int noteIOError(Display*) {
    return 0;
}

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(recordXError);
        XSetIOErrorHandler(noteIOError);
    });
}

// This thread's connection to the X server of $DISPLAY.
struct ThreadDisplay {
    std::string name;
    Display* display = nullptr;
    bool lost = false;  // the server went away; Xlib may not touch the connection again

    ~ThreadDisplay() { close(); }
    void close() {
        // A lost connection is left as it is: closing it would talk to the dead server.
        if (display && !lost) XCloseDisplay(display);
        display = nullptr;
        lost = false;
    }
};

thread_local ThreadDisplay connection;

// Instead of Xlib's exit: a server that goes away must not end Velko. The connection is marked
// and a new one is opened at the next grab.
void markConnectionLost(Display*, void*) {
    connection.lost = true;
}

Display* threadDisplay() {
    const char* wanted = std::getenv("DISPLAY");
    const std::string name = wanted ? wanted : "";
    if (connection.display && connection.name == name && !connection.lost) {
        return connection.display;
    }
    connection.close();
    connection.name = name;
    if (!name.empty()) connection.display = XOpenDisplay(name.c_str());
    if (connection.display) {
        XSetIOErrorExitHandler(connection.display, markConnectionLost, nullptr);
    }
    return connection.display;
}

std::vector<Monitor> randrMonitors(Display* display, Window root) {
    std::vector<Monitor> found;
    int events = 0;
    int errors = 0;
    if (!XRRQueryExtension(display, &events, &errors)) return found;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors[i];
        char* name = info.name ? XGetAtomName(display, info.name) : nullptr;
        found.push_back(
            {name ? name : "", {info.x, info.y, info.width, info.height}, info.primary != 0});
        if (name) XFree(name);
    }
    if (monitors) XRRFreeMonitors(monitors);
    return found;
}

// A channel's value scaled to 8 bits, for any TrueColor mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint8_t>(value * 255 / maximum);
}

ScreenBitmap toBitmap(XImage* image) {
    ScreenBitmap bitmap(image->width, image->height);
    std::uint8_t* out = bitmap.rgb.data();
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                      image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                          std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x, out += 3) {
            if (fast) {
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
                continue;
            }
            const unsigned long pixel = XGetPixel(image, x, y);
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    }
    return bitmap;
}

// A grab through a shared memory segment; nothing when the server cannot share one.
std::unique_ptr<ScreenBitmap> sharedMemoryGrab(Display* display, Window root,
                                               const PixelRect& area) {
    if (!XShmQueryExtension(display)) return nullptr;
    const int screen = DefaultScreen(display);
    XShmSegmentInfo segment{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &segment, area.width, area.height);
    if (!image) return nullptr;
    std::unique_ptr<ScreenBitmap> bitmap;
    segment.shmid =
        shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid >= 0) {
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        lastXError = 0;
        if (segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment)) {
            XSync(display, False);
            if (lastXError == 0 && XShmGetImage(display, root, image, area.x, area.y, AllPlanes) &&
                lastXError == 0) {
                bitmap = std::make_unique<ScreenBitmap>(toBitmap(image));
            }
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
        shmctl(segment.shmid, IPC_RMID, nullptr);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return bitmap;
}

}  // namespace

X11ScreenGrabber::X11ScreenGrabber() {
    prepareXlib();
}

std::vector<Monitor> X11ScreenGrabber::monitors() {
    Display* display = threadDisplay();
    if (!display) return {};
    const Window root = DefaultRootWindow(display);
    std::vector<Monitor> found = randrMonitors(display, root);
    if (connection.lost) return {};
    if (found.empty()) {
        // A server without RandR still has its one screen.
        const int screen = DefaultScreen(display);
        found.push_back({"default",
                         {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)},
                         true});
    }
    return found;
}

ScreenBitmap X11ScreenGrabber::grab(const PixelRect& area) {
    Display* display = threadDisplay();
    if (!display) throw ScreenGrabError("no X display to capture");
    if (area.width <= 0 || area.height <= 0) throw ScreenGrabError("nothing to capture");
    const Window root = DefaultRootWindow(display);
    if (auto bitmap = sharedMemoryGrab(display, root, area)) return std::move(*bitmap);
    lastXError = 0;
    XImage* image = XGetImage(display, root, area.x, area.y, unsigned(area.width),
                              unsigned(area.height), AllPlanes, ZPixmap);
    if (!image || connection.lost) {
        if (image) XDestroyImage(image);
        throw ScreenGrabError("the X server gave no image of the screen (error " +
                              std::to_string(lastXError) + ")");
    }
    ScreenBitmap bitmap = toBitmap(image);
    XDestroyImage(image);
    if (connection.lost) throw ScreenGrabError("the X server went away");
    return bitmap;
}

}  // namespace velko
