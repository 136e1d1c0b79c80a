#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velko::test {

// Checks on a list of lines (a log, the events a fake recorded), compiled once here rather than as
// matchers in every batch. Each result's message lists the lines, so a failed EXPECT_TRUE or
// EXPECT_FALSE shows what was there.

// Whether `lines` holds `line` exactly.
testing::AssertionResult hasLine(const std::vector<std::string>& lines, const std::string& line);
// Whether some line starts with `prefix`.
testing::AssertionResult hasLineStartingWith(const std::vector<std::string>& lines,
                                             const std::string& prefix);
// Whether every one of `wanted` is among `lines`, in any order and with others around them.
testing::AssertionResult hasLines(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& wanted);

}  // namespace velko::test
