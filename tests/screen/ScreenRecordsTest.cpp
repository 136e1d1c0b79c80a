/*
 * Checks the small screen records: the text key ScreenData builds from a capture's size and time,
 * whether it counts extracted text, how ScreenContextMetrics adds up timings, how insight types
 * map to and from raw strings, and how BitmapScreenImage encodes a bitmap as PNG, scaled to a
 * bound on request. Two helpers build captures from plain numbers, so each test states only the
 * size and time it checks.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "model/ScreenConversation.h"
#include "screen/BitmapScreenImage.h"

namespace velko {
namespace {

// Turns a double count of seconds since 1970 into a WallTime, cast to the clock's own duration so
// fractions such as 12.25 are kept to its resolution.
WallTime at(double secondsSince1970) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// A blank bitmap of the given size, stamped at the given time, with an empty rectangle; the hashes
// below show only the size and the time.
ScreenData captureOf(int width, int height, double seconds) {
    return ScreenData(std::make_shared<BitmapScreenImage>(ScreenBitmap(width, height)), at(seconds),
                      ScreenRect{});
}

// The key is width x height - time, each number with at least one decimal: 60 becomes 60.0, while
// 12.25 keeps both of its digits.
TEST(ScreenRecords, ScreenHashWritesEachNumberShortestWithADecimal) {
    EXPECT_EQ(captureOf(1440, 900, 60).screenHash(), "1440.0x900.0-60.0");
    EXPECT_EQ(captureOf(1512, 982, 12.25).screenHash(), "1512.0x982.0-12.25");
    // A real capture time: ten digits, fixed notation, no exponent.
    EXPECT_EQ(captureOf(1920, 1080, 1765765432.5).screenHash(), "1920.0x1080.0-1765765432.5");
}

TEST(ScreenRecords, ExtractedTextCountsOnlyWhenNotEmpty) {
    const auto image = std::make_shared<BitmapScreenImage>(ScreenBitmap(2, 2));
    EXPECT_FALSE(ScreenData(image, at(1), {}).hasExtractedText());
    EXPECT_FALSE(ScreenData(image, at(1), {}, "").hasExtractedText());
    EXPECT_TRUE(ScreenData(image, at(1), {}, "x").hasExtractedText());
    EXPECT_FALSE(ScreenData(image, at(1), {}).hasConversationContext());
}

TEST(ScreenRecords, MetricsCountEveryRecordedAnalysis) {
    ScreenContextMetrics metrics;
    EXPECT_EQ(metrics.totalAnalyses, 0);
    // The first record makes the average its own time. After 1.5 the total is 2.0 over two
    // analyses, so the average is 2.0 / 2 = 1.0.
    metrics.record(0.5);
    EXPECT_EQ(metrics.totalAnalyses, 1);
    EXPECT_DOUBLE_EQ(metrics.averageExecutionTime, 0.5);
    metrics.record(1.5);
    EXPECT_EQ(metrics.totalAnalyses, 2);
    EXPECT_DOUBLE_EQ(metrics.totalExecutionTime, 2.0);
    EXPECT_DOUBLE_EQ(metrics.averageExecutionTime, 1.0);
}

// The lookup is exact and case-sensitive: an unknown or empty string gives nullopt, not some
// default type.
TEST(ScreenRecords, InsightTypesReadOnlyTheirExactRawValue) {
    EXPECT_EQ(screenContextInsightType("relevance_mismatch"),
              ScreenContextInsightType::relevanceMismatch);
    EXPECT_EQ(screenContextInsightType("RELEVANCE_MISMATCH"), std::nullopt);
    EXPECT_EQ(screenContextInsightType(""), std::nullopt);
    EXPECT_EQ(rawValue(ScreenContextInsightType::screenConversationAlignment),
              "screen_conversation_alignment");
}

TEST(ScreenRecords, ABitmapEncodesAsPNG) {
    ScreenBitmap bitmap(3, 2, 200);
    // The rectangle reaches past the 3 x 2 bitmap, and the checks read only pixels (0, 0) and (1,
    // 0). With three bytes per pixel, rgb[3] is the red byte of (1, 0) and rgb[0] the first byte
    // of (0, 0).
    bitmap.fill({1, 0, 5, 5}, 255, 0, 0);
    const auto png = BitmapScreenImage(bitmap).encodePNG(ScreenImage::fullSize);
    ASSERT_TRUE(std::holds_alternative<std::string>(png));
    // A PNG stream opens with one signature byte followed by the letters PNG, so bytes 1 to 3 are
    // enough to prove the encoding.
    EXPECT_EQ(std::get<std::string>(png).substr(1, 3), "PNG");
    EXPECT_EQ(bitmap.rgb[3], 255);  // (1, 0) is red; (0, 0) keeps its grey
    EXPECT_EQ(bitmap.rgb[0], 200);
}

// A captured bitmap shrinks for a bound, its proportions kept, and stays whole without one.
TEST(ScreenRecords, ABitmapEncodesWithinABoundOnItsLongerSide) {
    // Reads the image size from the PNG header. After the 8-byte signature and the IHDR chunk's
    // length and type, the width and height sit big-endian at bytes 16 and 20.
    const auto pngSize = [](const ScreenImage::PNGEncoding& encoding) {
        const auto& png = std::get<std::string>(encoding);
        const auto number = [&](std::size_t at) {
            unsigned value = 0;
            for (std::size_t i = 0; i < 4; ++i)
                value = (value << 8) | static_cast<unsigned char>(png[at + i]);
            return value;
        };
        return std::pair{number(16), number(20)};
    };
    const BitmapScreenImage wide(ScreenBitmap(4000, 1000, 90));
    // 4000 x 1000 scaled by 2048 / 4000 = 0.512 gives 2048 x 512, while fullSize leaves the image
    // whole.
    EXPECT_EQ(pngSize(wide.encodePNG(2048)), (std::pair{2048u, 512u}));
    EXPECT_EQ(pngSize(wide.encodePNG(ScreenImage::fullSize)), (std::pair{4000u, 1000u}));
    // 5000 x 1 scaled by 0.4096 would come out less than a pixel high, so the height is held at 1.
    EXPECT_EQ(pngSize(BitmapScreenImage(ScreenBitmap(5000, 1, 90)).encodePNG(2048)),
              (std::pair{2048u, 1u}));  // never thinner than a pixel
    // A bitmap already inside the bound is not enlarged.
    EXPECT_EQ(pngSize(BitmapScreenImage(ScreenBitmap(300, 200, 90)).encodePNG(2048)),
              (std::pair{300u, 200u}));
}

}  // namespace
}  // namespace velko
