/*
 * Checks that points and rectangles are described with one decimal place per number, a rectangle
 * as its origin followed by its size.
 */
#include <gtest/gtest.h>

#include "model/Geometry.h"

namespace velko {
namespace {

TEST(Geometry, DescribesPointsAndFramesWithDecimals) {
    EXPECT_EQ(describe(Point{510, 632.5}), "(510.0, 632.5)");
    EXPECT_EQ(describe(Rect{{245, 292}, {950, 500}}), "(245.0, 292.0, 950.0, 500.0)");
}

}  // namespace
}  // namespace velko
