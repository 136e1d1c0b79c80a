/*
 * Builds gtest assertion results for line lists. Each check decides found or not, then lineResult
 * makes a success or failure whose message names what was sought and prints every line.
 */
#include "support/Lines.h"

#include <algorithm>

namespace velko::test {
namespace {

testing::AssertionResult lineResult(bool found, const std::string& what,
                                    const std::vector<std::string>& lines) {
    auto result = found ? testing::AssertionSuccess() : testing::AssertionFailure();
    // The message is written for both outcomes, so EXPECT_FALSE failures also show the lines.
    return result << (found ? "found " : "no ") << what << " among "
                  << testing::PrintToString(lines);
}

}  // namespace

testing::AssertionResult hasLine(const std::vector<std::string>& lines, const std::string& line) {
    const bool found = std::find(lines.begin(), lines.end(), line) != lines.end();
    return lineResult(found, "line " + testing::PrintToString(line), lines);
}

testing::AssertionResult hasLineStartingWith(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(prefix);
    });
    return lineResult(found, "line starting with " + testing::PrintToString(prefix), lines);
}

testing::AssertionResult hasLines(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& wanted) {
    // Stops at the first missing line, and the failure names only that one; an empty `wanted`
    // succeeds.
    for (const auto& line : wanted) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) {
            return lineResult(false, "line " + testing::PrintToString(line), lines);
        }
    }
    return lineResult(true, "all of " + testing::PrintToString(wanted), lines);
}

}  // namespace velko::test
