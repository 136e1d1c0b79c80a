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

// The handlers in place before ours (Qt's, when its connection opened first). Xlib has one
// handler per process: errors and I/O failures of other connections go on to them, so that their
// owners keep their own handling.
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

// This thread's connection to the X server of $DISPLAY, and the shared memory segment of the grab
// in progress.
struct ThreadDisplay {
    std::string name;
    Display* display = nullptr;
    bool lost = false;  // the server went away; Xlib may not touch the connection again
    XShmSegmentInfo segment{};
    XImage* image = nullptr;  // the segment's image; null while there is none

    ~ThreadDisplay() { close(); }
    void close() {
        releaseSegment();
        // A lost connection is left as it is: closing it would talk to the dead server.
        if (display && !lost) XCloseDisplay(display);
        display = nullptr;
        lost = false;
    }
    void releaseSegment() {
        if (!image) return;
        if (!lost) {
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        shmdt(segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
    }
};

thread_local ThreadDisplay connection;

bool isOwnConnection(Display* display) {
    return display != nullptr && display == connection.display;
}

int recordXError(Display* display, XErrorEvent* event) {
    if (isOwnConnection(display) || !previousErrorHandler) {
        lastXError = event->error_code;
        return 0;
    }
    return previousErrorHandler(display, event);
}

// Our connections end through markConnectionLost instead of Xlib's exit.
int noteIOError(Display* display) {
    if (isOwnConnection(display) || !previousIOErrorHandler) return 0;
    return previousIOErrorHandler(display);
}

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previousErrorHandler = XSetErrorHandler(recordXError);
        previousIOErrorHandler = XSetIOErrorHandler(noteIOError);
    });
}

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

// The usual 24-bit TrueColor layout, converted row by row without a call per pixel.
bool isLittleEndianRGB32(const XImage* image) {
    return image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
           image->green_mask == 0xff00 && image->blue_mask == 0xff && image->byte_order == LSBFirst;
}

void convertRGB32(const XImage* image, std::uint8_t* out) {
    for (int y = 0; y < image->height; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) +
                         std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
}

void convertAnyVisual(XImage* image, std::uint8_t* out) {
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, out += 3) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    }
}

ScreenBitmap toBitmap(XImage* image) {
    ScreenBitmap bitmap(image->width, image->height);
    if (isLittleEndianRGB32(image)) {
        convertRGB32(image, bitmap.rgb.data());
    } else {
        convertAnyVisual(image, bitmap.rgb.data());
    }
    return bitmap;
}

// Whether the server shares memory with us. libXext keeps the extension's record in a static that
// the first call makes without a lock: two threads making their first grab together would each
// make one and lose the other. That first call is made once, before any other.
bool sharesMemory(Display* display) {
    static std::once_flag once;
    std::call_once(once, [display] { XShmQueryExtension(display); });
    return XShmQueryExtension(display);
}

// A shared memory image of `area`'s size for this thread's grab, made and attached; null when the
// server cannot share memory with us.
XImage* sharedImage(Display* display, const PixelRect& area) {
    ThreadDisplay& held = connection;
    held.releaseSegment();
    if (!sharesMemory(display)) return nullptr;
    const int screen = DefaultScreen(display);
    // The image keeps a pointer to the segment's record: it lives in the thread's connection.
    XShmSegmentInfo& segment = held.segment;
    segment = XShmSegmentInfo{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &segment, area.width, area.height);
    if (!image) return nullptr;
    segment.shmid =
        shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    segment.shmaddr = segment.shmid >= 0 ? static_cast<char*>(shmat(segment.shmid, nullptr, 0))
                                         : reinterpret_cast<char*>(-1);
    segment.readOnly = False;
    lastXError = 0;
    const bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) &&
                          XShmAttach(display, &segment) && (XSync(display, False), true) &&
                          lastXError == 0;
    // Marked for removal once both sides are attached: the segment goes when both have
    // detached, also when Velko is killed.
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
        XDestroyImage(image);
        return nullptr;
    }
    image->data = segment.shmaddr;
    held.image = image;
    return image;
}

// A grab through a shared memory segment of its own; nothing when the server cannot share one.
// The segment goes with the grab: one kept for the next grab stayed with each pool thread that
// ever grabbed, 8 MB a screen each, for the thread's life (a few milliseconds to make one are
// nothing beside the text recognition that follows a grab).
std::unique_ptr<ScreenBitmap> sharedMemoryGrab(Display* display, Window root,
                                               const PixelRect& area) {
    XImage* image = sharedImage(display, area);
    if (!image) return nullptr;
    lastXError = 0;
    std::unique_ptr<ScreenBitmap> bitmap;
    if (XShmGetImage(display, root, image, area.x, area.y, AllPlanes) && lastXError == 0) {
        bitmap = std::make_unique<ScreenBitmap>(toBitmap(image));
    }
    connection.releaseSegment();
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
