/*
 * Hands every caller the same empty image, built once on first use.
 */
#include "memory/analysis/EmptyScreenImage.h"

namespace velko {

std::shared_ptr<const ScreenImage> EmptyScreenImage::shared() {
    static const auto image = std::make_shared<const EmptyScreenImage>();
    return image;
}

}  // namespace velko
