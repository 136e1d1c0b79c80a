/*
 * Builds the text of the verification tips from ordered check results. `report` shares one layout
 * between the Priority 1 and Priority 4 reports and takes only their wording and pass threshold
 * from `ReportTexts`. `passRate` decides readiness, and `formatPercent` rounds the figure shown.
 * `statusReport` fills a fixed template from a status map, with "Unknown" for any missing key.
 */
#include "hotkeys/VerificationReports.h"

#include <cstdio>

#include "platform/text/KeyNames.h"
#include "platform/text/Text.h"

namespace velko::hotkeys {

namespace {

// Counts the checks that passed; it is shared by the "x/y" figure and by `passRate`.
std::size_t passedCount(const std::vector<TestResult>& results) {
    std::size_t passed = 0;
    for (const auto& result : results) passed += result.passed ? 1 : 0;
    return passed;
}

// The texts that differ between the two reports.
struct ReportTexts {
    const char* title;
    const char* resultsHeading;
    const char* readinessHeading;
    const char* ready;
    const char* notReady;
    const char* nextReady;
    const char* nextNotReady;
    float threshold;
};

// Ready when the rate reaches the threshold: at 80, four of five (80 %) is ready and three of five
// (60 %) is not. A ready report is an insight tip and an unready one a warning. With no results
// the rate is 0, so the text reads "0/0 tests passed (0%)" and the report is not ready.
VerificationReport report(const std::vector<TestResult>& results, const ReportTexts& texts) {
    const float percent = passRate(results);
    const bool ready = percent >= texts.threshold;
    VerificationReport out;
    out.ready = ready;
    out.type = ready ? TipModel::TipType::insight : TipModel::TipType::warning;
    out.text = std::string(texts.title) + "\n\n**Overall Status:** " +
               std::to_string(passedCount(results)) + "/" + std::to_string(results.size()) +
               " tests passed (" + formatPercent(percent, 0) + "%)\n\n" + texts.resultsHeading +
               "\n" + Text::joined(formatTestResultLines(results), "\n") + "\n\n" +
               texts.readinessHeading + "\n" + (ready ? texts.ready : texts.notReady) +
               "\n\n**Next Steps:**\n" + (ready ? texts.nextReady : texts.nextNotReady);
    return out;
}

// A missing key shows "Unknown" rather than an empty field.
std::string valueOr(const std::map<std::string, std::string>& status, const std::string& key) {
    const auto it = status.find(key);
    return it == status.end() ? "Unknown" : it->second;
}

}  // namespace

// Rounds in the printf manner: 66.67 with 0 decimals gives "67" and with 1 decimal gives "66.7".
std::string formatPercent(double percent, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, percent);
    return text;
}

std::vector<std::string> formatTestResultLines(const std::vector<TestResult>& results) {
    std::vector<std::string> lines;
    for (const auto& result : results) {
        lines.push_back(std::string(result.passed ? "✅ " : "❌ ") + result.name + ": " +
                        (result.passed ? "PASS" : "FAIL"));
    }
    return lines;
}

float passRate(const std::vector<TestResult>& results) {
    // An empty list gives 0 instead of dividing by zero.
    if (results.empty()) return 0;
    return static_cast<float>(passedCount(results)) / static_cast<float>(results.size()) * 100.0F;
}

VerificationReport priority1Report(const std::vector<TestResult>& results) {
    static constexpr ReportTexts texts{
        "🎯 **Priority 1 Verification Report**",
        "**Individual Results:**",
        "**Readiness for Priority 2:**",
        "✅ READY - All critical systems working",
        "❌ NOT READY - Fix failing tests first",
        "• Proceed to Priority 2: Contextual Action Framework\n• Begin implementation of "
        "contextual actions\n• Test Smart Panel integration",
        "• Fix failing tests above\n• Re-run verification\n• Do not proceed to Priority 2 until "
        "all tests pass",
        80.0F};
    auto out = report(results, texts);
    // Turns the per-cent rate into a fraction, so 80 % becomes 0.8.
    out.confidence = passRate(results) / 100.0F;
    return out;
}

VerificationReport priority4Report(const std::vector<TestResult>& results) {
    static constexpr ReportTexts texts{
        "🎯 **Priority 4 Verification Report**",
        "**Component Results:**",
        "**Stage Detection System:**",
        "✅ READY - Stage detection system operational",
        "❌ NOT READY - Fix failing components",
        "• Test with live conversations\n• Monitor stage detection accuracy\n• Verify coaching "
        "suggestions",
        "• Debug failing components\n• Re-run verification\n• Check component integration",
        75.0F};
    // Leaves `confidence` unset.
    return report(results, texts);
}

std::string statusReport(const std::map<std::string, std::string>& status) {
    // Only the closing Quick Actions text passes through `KeyNames::inText`; the status values are
    // inserted as they are.
    return "📊 **System Status Check**\n\n**Priority 3 - Real-Time Context:**\n• " +
           valueOr(status, "Context Store") + "\n• ChromaDB: " + valueOr(status, "ChromaDB") +
           "\n\n**Priority 4 - Stage Detection:**\n• Current Stage: " +
           valueOr(status, "Stage Detection") +
           "\n• Integration: " + valueOr(status, "Stage Integration") +
           KeyNames::inText(
               "\n\n**Quick Actions:**\n• ⌘⌥3 - Test Priority 3\n• ⌘⌥4 - Test "
               "Priority 4\n• ⌘⌥⌃T - Full test suite");
}

}  // namespace velko::hotkeys
