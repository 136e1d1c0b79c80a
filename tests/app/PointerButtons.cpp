/*
 * Opens its own display connection, asks the X server for the pointer's button mask on the root
 * window and closes it through the deleter; no display reads as not pressed.
 */
#include "app/PointerButtons.h"

#include <X11/Xlib.h>

#include <memory>

namespace velko::test {

bool leftButtonDown() {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &rootX, &rootY,
                  &x, &y, &mask);
    return (mask & Button1Mask) != 0;
}

}  // namespace velko::test
