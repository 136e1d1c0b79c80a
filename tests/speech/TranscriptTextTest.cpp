/*
 * Checks applyTranscriptCorrections against the corrections table and normalizeTranscript against
 * whole-transcript clean-up. Each Case pairs an input with its expected output. The first test
 * holds one case per table row and asserts the counts match, so a row added to the table without a
 * case fails.
 */
#include <gtest/gtest.h>

#include "speech/TranscriptText.h"

namespace velko {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

// Every row of the corrections table, said in another letter case inside a sentence.
TEST(TranscriptCorrections, EveryRowAppliesAsWholeWordsInAnyCase) {
    // Each row's find text appears in a different letter case, and the replacement keeps the row's
    // own casing, for example "Follow Up" becomes "follow-up". Rows such as "sign up" map to
    // themselves.
    const std::vector<Case> cases{
        {"the a p i works", "the API works"},
        {"we sell s a s today", "we sell SaaS today"},
        {"the u i, mostly", "the UI, mostly"},
        {"good u x.", "good UX."},
        {"show r o i now", "show ROI now"},
        {"use a i here", "use AI here"},
        {"ask i t about it", "ask IT about it"},
        {"our c r m data", "our CRM data"},
        {"the e r p side", "the ERP side"},
        {"send a Follow Up today", "send a follow-up today"},
        {"the SETUP works", "the set up works"},
        {"a login page", "a log in page"},
        {"please sign up now", "please sign up now"},
        {"a quick check in call", "a quick check-in call"},
        {"our one on one call", "our one-on-one call"},
        {"see it in real time now", "see it in real-time now"},
        {"every end user wins", "every end-user wins"},
        {"about 5 0 seats", "about 50 seats"},
        {"sell 1 0 0 0 seats", "sell 1000 seats"},
        {"sell 1 0 0 seats", "sell 100 seats"},
        {"raise 1 million now", "raise 1 million now"},
        {"raise 1 billion now", "raise 1 billion now"},
        {"ten percent more", "ten percent more"},
        {"ten per cent more", "ten percent more"},
        {"that is alright then", "that is all right then"},
        {"an everyday thing", "an every day thing"},
        {"not anymore then", "not any more then"},
        {"we cannot go", "we can't go"},
        {"they will not sign", "they won't sign"},
        {"we do not know", "we don't know"},
        {"we did not sign", "we didn't sign"},
        {"it would not fit", "it wouldn't fit"},
        {"we should not wait", "we shouldn't wait"},
        {"and hey elwin, welcome", "and Hey everyone, welcome"},
        {"and hi elwin, welcome", "and Hi everyone, welcome"},
        {"and hello elwin, welcome", "and Hello everyone, welcome"},
        {"and good morning elwin, welcome", "and Good morning everyone, welcome"},
        {"and good afternoon elwin, welcome", "and Good afternoon everyone, welcome"},
        {"and good evening elwin, welcome", "and Good evening everyone, welcome"},
    };
    // Keeps the cases and the table the same length.
    ASSERT_EQ(cases.size(), transcriptCorrections().size());
    for (const auto& c : cases)
        EXPECT_EQ(applyTranscriptCorrections(c.input), c.expected) << c.input;
}

// Matching needs whole words on both sides of the find text.
TEST(TranscriptCorrections, LeaveWordsThatOnlyContainAFindText) {
    const std::vector<Case> cases{
        {"i think so", "i think so"},               // "I T" needs the two one-letter words
        {"setups are hard", "setups are hard"},     // no whole word "setup"
        {"the api works", "the api works"},         // only the spelled-out letters are joined
        {"pre-setup checks", "pre-set up checks"},  // a hyphen is punctuation: a word boundary
    };
    for (const auto& c : cases)
        EXPECT_EQ(applyTranscriptCorrections(c.input), c.expected) << c.input;
}

TEST(TranscriptCorrections, RowsApplyInTableOrder) {
    // Row 19 turns the four digits into one word before row 20 could take three of them.
    EXPECT_EQ(applyTranscriptCorrections("sell 1 0 0 0 0 units"), "sell 1000 0 units");
}

// Normalising trims the text and collapses spaces, tabs and newlines. It drops fillers only at
// word positions 0 and 1, and only when more than two words are present. It removes spaces before
// punctuation, applies the corrections and capitalises the first letter, including non-ASCII
// letters. Whitespace-only input becomes empty.
TEST(NormalizeTranscript, CleansLikeTheRecognisedTextNeeds) {
    const std::vector<Case> cases{
        {"  um so we can't   setup the api ", "We can't set up the api"},
        {"um hello", "Um hello"},                            // two pieces: no filler dropped
        {"well, you know the price", "You know the price"},  // "well," at 0 goes; "you" stays
        {"so um like the price", "Like the price"},          // only positions 0 and 1
        {"is that right ?", "Is that right?"},
        {"first , second ; third : done !", "First, second; third: done!"},
        {"line\none\ttwo", "Line one two"},
        {"\n \t ", ""},
        {"", ""},
        {"élan vital", "Élan vital"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeTranscript(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace velko
