/*
 * Checks the text reports built from lists of named pass/fail results. priority1Report and
 * priority4Report turn the results into a tip text with a pass count, a readiness verdict, a tip
 * type and sometimes a confidence. statusReport turns a map of component readings into a status
 * snapshot. Each test looks for fixed fragments of the text, so any change to the wording, emoji
 * or line breaks in the report builders breaks these tests.
 */
#include "hotkeys/VerificationReports.h"

#include <gtest/gtest.h>

namespace velko::hotkeys {
namespace {

// Keeps the order the checks are given in, and the Individual Results listing expects that same
// order.
std::vector<TestResult> results(std::initializer_list<std::pair<const char*, bool>> checks) {
    std::vector<TestResult> out;
    for (const auto& [name, passed] : checks) out.push_back({name, passed});
    return out;
}

TEST(VerificationReports, PriorityOneIsReadyFromFourOfFive) {
    struct Case {
        std::vector<TestResult> checks;
        const char* status;
        TipModel::TipType type;
        float confidence;
        const char* readiness;
    };
    // Four of five passing (80%) must count as ready, giving an insight at confidence 0.8. Three
    // of five (60%) must not, giving a warning at 0.6. So the confidence equals the pass fraction,
    // and the ready line falls between those two counts.
    const Case cases[] = {
        {results({{"ChromaDB Server", true},
                  {"Collection Creation", true},
                  {"Storage/Retrieval", false},
                  {"Keyboard Shortcuts", true},
                  {"Context Store", true}}),
         "**Overall Status:** 4/5 tests passed (80%)", TipModel::TipType::insight, 0.8F,
         "**Readiness for Priority 2:**\n✅ READY - All critical systems working"},
        {results({{"ChromaDB Server", false},
                  {"Collection Creation", false},
                  {"Storage/Retrieval", true},
                  {"Keyboard Shortcuts", true},
                  {"Context Store", true}}),
         "**Overall Status:** 3/5 tests passed (60%)", TipModel::TipType::warning, 0.6F,
         "**Readiness for Priority 2:**\n❌ NOT READY - Fix failing tests first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto report = priority1Report(c.checks);
        // rfind with position 0 matches only at the start, so this checks that the report begins
        // with the header.
        EXPECT_EQ(report.text.rfind("🎯 **Priority 1 Verification Report**\n\n", 0), 0U);
        EXPECT_NE(report.text.find(c.status), std::string::npos);
        EXPECT_NE(report.text.find(c.readiness), std::string::npos);
        EXPECT_EQ(report.type, c.type);
        ASSERT_TRUE(report.confidence);
        EXPECT_FLOAT_EQ(*report.confidence, c.confidence);
    }
    // Reruns the ready case to check the per-check lines in input order and that a ready verdict
    // points on to Priority 2.
    const auto ready = priority1Report(cases[0].checks);
    EXPECT_NE(ready.text.find("**Individual Results:**\n✅ ChromaDB Server: PASS\n✅ Collection "
                              "Creation: PASS\n❌ Storage/Retrieval: FAIL\n"),
              std::string::npos);
    EXPECT_NE(ready.text.find("**Next Steps:**\n• Proceed to Priority 2"), std::string::npos);
}

TEST(VerificationReports, PriorityFourIsReadyFromThreeOfFourWithoutConfidence) {
    const auto report = priority4Report(results({{"Stage Detection", true},
                                                 {"Stage Transitions", true},
                                                 {"Stage Coaching", false},
                                                 {"Integration Manager", true}}));
    EXPECT_NE(report.text.find("3/4 tests passed (75%)"), std::string::npos);
    EXPECT_NE(report.text.find("✅ READY - Stage detection system operational"), std::string::npos);
    EXPECT_EQ(report.type, TipModel::TipType::insight);
    // Three of four (75%) is enough for this report, and unlike the Priority 1 report it carries
    // no confidence at all.
    EXPECT_FALSE(report.confidence);
}

TEST(VerificationReports, TheStatusSnapshotShowsUnknownForAMissingReadingAndNamesItsKeys) {
    // Only two readings are given. The expected text prints the context store reading without its
    // key but the other reading with its key, and shows readings absent from the map, such as the
    // current stage and integration, as Unknown.
    const auto text =
        statusReport({{"Context Store", "⚠️ Inactive"}, {"ChromaDB", "❌ Disconnected"}});
    EXPECT_EQ(text.rfind("📊 **System Status Check**\n\n**Priority 3 - Real-Time Context:**\n• "
                         "⚠️ Inactive\n• ChromaDB: ❌ Disconnected\n\n",
                         0),
              0U);
    EXPECT_NE(text.find("• Current Stage: Unknown\n• Integration: Unknown"), std::string::npos);
    // The snapshot ends on the shortcut list with no trailing newline.
    EXPECT_TRUE(
        text.ends_with("• Alt+Super+3 - Test Priority 3\n• Alt+Super+4 - Test Priority "
                       "4\n• Ctrl+Alt+Super+T - Full test suite"));
}

}  // namespace
}  // namespace velko::hotkeys
