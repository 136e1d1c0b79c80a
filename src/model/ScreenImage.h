#pragma once

#include <string>
#include <variant>

namespace velko {

// A captured screen image, in whatever form the capture made it. The language-model questions
// only need its size and its PNG encoding, so they stay free of any image library.
class ScreenImage {
public:
    // Where an encoding failed: the image gave no bitmap, or the bitmap did not encode as PNG.
    enum class EncodingFailure { noBitmap, notPNG };
    // The PNG bytes, or where the encoding failed.
    using PNGEncoding = std::variant<std::string, EncodingFailure>;

    virtual ~ScreenImage() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // The image scaled down, keeping its proportions, until its longer side is at most
    // `longestSide` pixels (fullSize: as captured). Thread-safe: questions encode on pool
    // workers.
    virtual PNGEncoding encodePNG(int longestSide) const = 0;
    static constexpr int fullSize = 0;
};

}  // namespace velko
