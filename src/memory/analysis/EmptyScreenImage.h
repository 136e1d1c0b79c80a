#pragma once

#include <memory>

#include "model/ScreenImage.h"

namespace velko {

// The image of a screen that the orchestration describes only by its recognised text.
class EmptyScreenImage final : public ScreenImage {
public:
    int width() const override { return 0; }
    int height() const override { return 0; }
    PNGEncoding encodePNG(int) const override { return EncodingFailure::noBitmap; }

    static std::shared_ptr<const ScreenImage> shared();
};

}  // namespace velko
