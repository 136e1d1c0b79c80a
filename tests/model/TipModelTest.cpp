/*
 * Tests how a tip shortens its display text, how the factory stamps a new tip, that tips compare
 * equal only by id, and how error domains and severities convert to and from raw values.
 */
#include <gtest/gtest.h>

#include "model/TipModel.h"
#include "model/VelkoError.h"
#include "platform/VirtualClock.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Texts of up to 60 characters are shown whole. Longer ones show their first sentence, ending at
// ". ", when that sentence is at most 61 characters including its period (even an empty one gives
// "."). Otherwise the text is cut to 57 characters plus "...". A period followed by a line break
// does not end a sentence.
TEST(TipModel, DisplayTextCutsLongTextsToASentenceOrFiftySevenCharacters) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // 60 is the longest text kept whole and 61 the shortest one that is cut.
    const std::string sixty(60, 'a');
    const std::string sixtyOne(61, 'b');
    const std::vector<Case> cases{
        {sixty, sixty},                            // short texts are whole
        {sixtyOne, std::string(57, 'b') + "..."},  // no sentence: cut
        {"Ask about budget. " + std::string(50, 'x'), "Ask about budget."},
        {std::string(70, 'y') + ". tail", std::string(57, 'y') + "..."},  // sentence too long
        {std::string(60, 's') + ". " + std::string(10, 't'), std::string(60, 's') + "."},
        {". " + std::string(70, 'u'), "."},  // an empty first sentence
        {std::string(30, 'v') + ".\n" + std::string(40, 'w'),
         std::string(57, 'v').substr(0, 30) + ".\n" + std::string(25, 'w') + "..."},
        // Characters, not bytes: 61 two-byte letters are long, and the cut keeps whole letters.
        {std::string(30, 'z') +
             [] {
                 // 31 two-byte letters after 30 ASCII letters make 61 characters in 92 bytes, so
                 // the text counts as long only because characters are counted, not bytes.
                 std::string s;
                 for (int i = 0; i < 31; ++i) s += "é";
                 return s;
             }(),
         std::string(30, 'z') +
             [] {
                 // The cut keeps 57 characters (30 + 27), so no two-byte letter is split.
                 std::string s;
                 for (int i = 0; i < 27; ++i) s += "é";
                 return s;
             }() +
             "..."},
    };
    for (const auto& c : cases) {
        // A default tip for each case, so that only its text affects displayText.
        TipModel tip;
        tip.text = c.text;
        EXPECT_EQ(tip.displayText(), c.shown) << c.text;
    }
}

// Each make draws a new valid UUID and takes its timestamp from the clock's wall time. The maximum
// width defaults to 480, and source, confidence and preferred size stay empty.
TEST(TipModel, MakeStampsAFreshIdAndTheClocksTime) {
    VirtualClock clock;
    const auto a = TipModel::make("one", TipModel::TipType::warning, clock);
    const auto b = TipModel::make("two", TipModel::TipType::insight, clock);
    EXPECT_TRUE(Uuid::isValid(a.id));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.timestamp, clock.wallNow());
    EXPECT_EQ(a.maxWidth, 480);
    EXPECT_FALSE(a.source || a.confidence || a.preferredWidth || a.preferredHeight);
}

// Equality compares ids only: an edited copy is still equal, while a new tip with the same text
// and type is not.
TEST(TipModel, TipsAreEqualExactlyWhenTheirIdsAre) {
    VirtualClock clock;
    const auto tip = TipModel::make("same", TipModel::TipType::suggestion, clock);
    TipModel edited = tip;
    edited.text = "changed";
    EXPECT_EQ(tip, edited);
    EXPECT_NE(tip, TipModel::make("same", TipModel::TipType::suggestion, clock));
}

// Domain names match only their exact spelling: wrong case or trailing spaces give nullopt.
// Severities convert only from 0 to 3, and their names are upper case.
TEST(VelkoError, RawValuesMatchExactlyAndSeveritiesOnlyFromZeroToThree) {
    EXPECT_EQ(errorDomainFromRaw("ScreenCapture"), ErrorDomain::screenCapture);
    EXPECT_EQ(errorDomainFromRaw("General"), ErrorDomain::general);
    EXPECT_EQ(errorDomainFromRaw("screencapture"), std::nullopt);
    EXPECT_EQ(errorDomainFromRaw("Audio "), std::nullopt);
    EXPECT_EQ(rawValue(ErrorDomain::shortcuts), "Shortcuts");
    EXPECT_EQ(errorSeverityFromRaw(3), ErrorSeverity::critical);
    EXPECT_EQ(errorSeverityFromRaw(4), std::nullopt);
    EXPECT_EQ(errorSeverityFromRaw(-1), std::nullopt);
    EXPECT_EQ(severityName(ErrorSeverity::warning), "WARNING");
}

}  // namespace
}  // namespace velko
