#pragma once

#include <cstdint>
#include <string_view>

namespace velko {

// A colour written as hexadecimal text ("#FF8800", "F80", "80FF0000" with alpha first), in sRGB
// channels of 0 to 255. Text of another length gives a nearly black, nearly clear colour.
struct HexColor {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 255;
    bool operator==(const HexColor&) const = default;

    static HexColor parse(std::string_view text);
};

}  // namespace velko
