#include <gtest/gtest.h>

#include "overlay/HexColor.h"

namespace velko {
namespace {

TEST(HexColor, ChannelsFollowTheCountOfTrimmedCharacters) {
    struct Case {
        const char* text;
        HexColor color;
    };
    // clang-format off
    const Case cases[] = {
        {"#FF8800",       {255, 136, 0, 255}},
        {"F80",           {255, 136, 0, 255}},
        {"80FF0000",      {255, 0, 0, 128}},
        {"  #00ff00  ",   {0, 255, 0, 255}},
        {"12ab5",         {1, 1, 0, 1}},     // five characters: the malformed colour
        {"#0x123",        {1, 1, 0, 1}},     // counted after trimming, not by digits read
        {"#FFF",          {255, 255, 255, 255}},
        {"zz1234",        {0, 0, 0, 255}},   // six characters that do not start with a number
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(HexColor::parse(c.text), c.color) << c.text;
}

}  // namespace
}  // namespace velko
