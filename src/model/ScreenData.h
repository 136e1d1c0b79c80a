#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/ScreenImage.h"

namespace velko {

// One captured screen as the questions read it: the screenshot and the text recognised on it.
struct ScreenData {
    explicit ScreenData(std::shared_ptr<const ScreenImage> screenshot,
                        std::optional<std::string> text = std::nullopt)
        : image(std::move(screenshot)), extractedText(std::move(text)) {
        if (!image) throw std::invalid_argument("ScreenData needs a screenshot");
    }

    std::shared_ptr<const ScreenImage> image;  // never null
    std::optional<std::string> extractedText;  // may be absent or empty
};

}  // namespace velko
