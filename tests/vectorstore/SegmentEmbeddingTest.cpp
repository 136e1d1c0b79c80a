/*
 * Checks SegmentEmbedding::of as a pure function of its text. It covers the output length and unit
 * norm, and that case, punctuation and spacing are ignored while word order is not. Text with no
 * words gives the zero vector, and shared words bring two vectors closer.
 */
#include "vectorstore/SegmentEmbedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace velko::test {
namespace {

// Sums in double over a's length, so b must be at least as long as a. Here both come from
// SegmentEmbedding::of and hold 256 entries.
double squaredDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum;
}

TEST(SegmentEmbedding, IsAUnitVectorOfFixedSizeThatDependsOnlyOnTheWords) {
    const auto vector = SegmentEmbedding::of("The price seems too high for our budget.");
    ASSERT_EQ(vector.size(), 256U);
    const double length =
        std::sqrt(std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0));
    EXPECT_NEAR(length, 1.0, 1e-6);
    // Case, punctuation and spacing are not words.
    EXPECT_EQ(vector, SegmentEmbedding::of("the PRICE seems too  high, for our budget"));
    // Word order counts through the word pairs.
    EXPECT_NE(vector, SegmentEmbedding::of("budget our for high too seems price the"));
}

TEST(SegmentEmbedding, TextWithoutWordsIsTheZeroVector) {
    // SCOPED_TRACE names which of the four wordless inputs failed.
    for (const char* text : {"", "   ", "?!...", "\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SegmentEmbedding::of(text), std::vector<float>(256, 0.0f));
    }
}

TEST(SegmentEmbedding, TextsSharingWordsLieCloser) {
    const auto pricing = SegmentEmbedding::of("what about the pricing for the enterprise plan");
    const auto related = SegmentEmbedding::of("the enterprise plan pricing is flexible");
    const auto unrelated = SegmentEmbedding::of("my cat sleeps all afternoon");
    EXPECT_LT(squaredDistance(pricing, related), squaredDistance(pricing, unrelated));
}

}  // namespace
}  // namespace velko::test
