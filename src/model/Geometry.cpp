/*
 * Text forms of points and rectangles for log lines, with each number written by
 * NumberText::shortest.
 */
#include "model/Geometry.h"

#include "platform/text/NumberText.h"

namespace velko {

std::string describe(Point point) {
    return "(" + NumberText::shortest(point.x) + ", " + NumberText::shortest(point.y) + ")";
}

// The origin comes first, then the size, in the order x, y, width, height.
std::string describe(const Rect& rect) {
    return "(" + NumberText::shortest(rect.origin.x) + ", " + NumberText::shortest(rect.origin.y) +
           ", " + NumberText::shortest(rect.size.width) + ", " +
           NumberText::shortest(rect.size.height) + ")";
}

}  // namespace velko
