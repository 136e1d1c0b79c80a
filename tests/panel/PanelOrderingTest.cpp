/*
 * Checks the panel's ordering helpers: the two filters that drop already-shown actions when new
 * ones arrive, and the sort that puts transcript segments in time order. Each filter case shows
 * its text plus "Unrelated", offers one incoming action, and expects the shown list either
 * untouched or cut to "Unrelated" alone.
 */
#include <gtest/gtest.h>

#include "ActionFakes.h"
#include "panel/PanelOrdering.h"

namespace velko::test {
namespace {

// Builds one action per text, keeping the order given, so expected text lists can be compared
// position by position.
std::vector<ContextualAction> actions(std::initializer_list<const char*> texts) {
    std::vector<ContextualAction> made;
    for (const char* text : texts) made.push_back(action(text));
    return made;
}

// The table pins down both rules. "Define ROI" against "Define roi for them" is dropped by both,
// so letter case does not matter. "Define the ROI" survives both, so an inserted word breaks a
// match. "Ask about" survives against the longer "Ask about budget" under both rules. The
// whole-text rule drops only the second case.
TEST(PanelOrdering, FiltersDropRepeatedActionsByTheirRule) {
    struct Case {
        const char* shown;
        const char* incoming;
        bool droppedByPrefix;
        bool droppedByWhole;
    };
    // clang-format off
    const Case cases[] = {
        {"Ask about budget range", "Quickly ASK ABOUT Budget details", true,  false},
        {"Define ROI",             "Define roi for them",              true,  true},
        {"Define ROI",             "Define the ROI",                   false, false},
        {"Ask about budget",       "Ask about",                        false, false},
        {"Share examples",         "Share pricing",                    false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto shown = actions({c.shown, "Unrelated"});
        const auto incoming = actions({c.incoming});
        const std::vector<std::string> kept{c.shown, "Unrelated"};
        const std::vector<std::string> rest{"Unrelated"};
        EXPECT_EQ(actionTexts(removeActionsMatchingByPrefix(shown, incoming)),
                  c.droppedByPrefix ? rest : kept)
            << c.shown << " / " << c.incoming;
        EXPECT_EQ(actionTexts(removeActionsContainedIn(shown, incoming)),
                  c.droppedByWhole ? rest : kept)
            << c.shown << " / " << c.incoming;
    }
}

// With nothing incoming, both filters return the shown list exactly as it was, order included.
TEST(PanelOrdering, NoNewActionsKeepsTheShownList) {
    const auto shown = actions({"A", "B", "C"});
    EXPECT_EQ(removeActionsMatchingByPrefix(shown, {}), shown);
    EXPECT_EQ(removeActionsContainedIn(shown, {}), shown);
}

// "a1" and "a2" share a time and must keep their input order, so the sort has to be stable. An
// empty list must come back empty.
TEST(PanelOrdering, TranscriptSortIsStableAndOldestFirst) {
    const WallTime t0{std::chrono::seconds(1'800'000'000)};
    auto at = [&](const char* text, int second) {
        return SpeakerTranscriptSegment{text, Speaker::local(), t0 + std::chrono::seconds(second),
                                        1};
    };
    std::vector<SpeakerTranscriptSegment> segments{at("c", 5), at("a1", 1), at("b", 3),
                                                   at("a2", 1)};
    sortTranscriptSegmentsByTime(segments);
    std::vector<std::string> order;
    for (const auto& s : segments) order.push_back(s.text);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b", "c"}));

    std::vector<SpeakerTranscriptSegment> none;
    sortTranscriptSegmentsByTime(none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace velko::test
