/*
 * Builds the capture key from the image size and the capture time.
 */
#include "model/ScreenData.h"

#include <chrono>

#include "platform/text/NumberText.h"

namespace velko {

std::string ScreenData::screenHash() const {
    // Fractional seconds since the epoch, so captures less than a second apart still get different
    // keys.
    const double seconds = std::chrono::duration<double>(timestamp.time_since_epoch()).count();
    return NumberText::shortest(static_cast<double>(image->width())) + "x" +
           NumberText::shortest(static_cast<double>(image->height())) + "-" +
           NumberText::shortest(seconds);
}

}  // namespace velko
