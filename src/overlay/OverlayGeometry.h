#pragma once

#include <optional>

#include "model/Geometry.h"

namespace velko {

// Where the overlay's windows go, in the bottom-left coordinates of model/Geometry.h.
namespace placement {

// Top centre, the top edge 12 % of the screen's height below the screen's top: the overlay, the
// welcome panel and every size the overlay grows to.
Point underTopBand(const Rect& screen, Size size);
// Top centre, 20 points below the screen's top.
Point toolbar(const Rect& screen, Size size);
// Centred on the screen.
Point centred(const Rect& screen, Size size);
// Where the settings menu goes, and whether it lies over the overlay's panel (or the welcome
// card) there.
struct MenuPlace {
    Point origin;
    bool overPanel = false;
    bool operator==(const MenuPlace&) const = default;
};
// The settings menu: centred on the screen, unless that puts it over `overlay` (the overlay's
// frame while it shows a panel, else the welcome card's while it is up, whose text would show
// through the menu's glass). Then under the
// overlay, or where the screen has no room for that, beside it on the right; centred still, over
// the panel, when the screen has room for neither (most laptop screens): the menu is then drawn
// opaque above the panel.
MenuPlace menu(const Rect& screen, Size size, const std::optional<Rect>& overlay);
// A frame of `size` at underTopBand.
Rect underTopBandFrame(const Rect& screen, Size size);

// The overlay follows its target only when it is more than this far away, so a nearly placed
// overlay does not jitter.
constexpr double overlayMoveThreshold = 5.0;
// The room left between the menu and an overlay it steps aside for.
constexpr double menuGap = 12;
bool overlayShouldMove(Point current, Point target);

}  // namespace placement
}  // namespace velko
