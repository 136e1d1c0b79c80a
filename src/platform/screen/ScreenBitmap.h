#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velko {

// A rectangle of device pixels, in the X screen's coordinates (top-left origin).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// A captured picture: 8-bit RGB, rows top to bottom, no padding.
struct ScreenBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    ScreenBitmap() = default;
    ScreenBitmap(int w, int h, std::uint8_t grey = 0)
        : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3, grey) {}

    // Paints `area` (in the bitmap's own pixels; clipped to it) with one flat colour.
    void fill(const PixelRect& area, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
};

// The bitmap at `width` x `height`, each pixel taken from the source pixel at its centre: quick,
// and sharp enough for text a model reads.
ScreenBitmap resampled(const ScreenBitmap& bitmap, int width, int height);

// The bitmap as PNG bytes; empty when the encoder failed.
std::string encodePNG(const ScreenBitmap& bitmap);

}  // namespace velko
