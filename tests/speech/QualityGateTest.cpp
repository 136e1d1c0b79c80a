/*
 * Checks the speech quality gate and the confidence number it is given. recognitionConfidence
 * reduces a RecognitionResult to one value, and QualityGate::passes filters text by final or
 * partial kind, confidence, length and noise while counting attempts and successes. The static
 * filler and repetition rules are also tested on their own. A fixture drives the gate on a
 * VirtualClock to check four things: its confidence threshold and minimum length adapt to the
 * success rate, only after 30 seconds since creation or since the last change; both stay within
 * bounds; and every change is logged.
 */
#include <gtest/gtest.h>

#include "platform/VirtualClock.h"
#include "speech/QualityGate.h"
#include "speech/RecognitionConfidence.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

// Each segment carries the same text "word" with zero timing, so only the number of confidences
// and their values matter. An empty list gives a result with no segments, which sends
// recognitionConfidence to its estimate from the text.
RecognitionResult resultOf(std::string text, bool isFinal, std::vector<float> confidences) {
    RecognitionResult result{std::move(text), {}, isFinal};
    for (float confidence : confidences) result.segments.push_back({"word", confidence, 0, 0});
    return result;
}

// Worked values: {0.1, 0.2, 0.0} averages to 0.1 because the zero counts. "twelve chars" has 12
// characters, and 12 / 20 gives 0.6. "hi" is too short for its estimate, so it takes the floor:
// 0.4 when final, 0.3 when partial.
TEST(RecognitionConfidence, AveragesSegmentsOrEstimatesFromTheText) {
    struct Case {
        const char* name;
        RecognitionResult result;
        float expected;
    };
    const std::vector<Case> cases{
        {"average, zeros included, no floor", resultOf("a b c", true, {0.1f, 0.2f, 0.0f}), 0.1f},
        {"final average under the floor", resultOf("ok go", true, {0.1f, 0.2f}), 0.15f},
        {"no segments: length / 20", resultOf("twelve chars", true, {}), 0.6f},
        {"no segments, capped at 0.8", resultOf(std::string(40, 'x'), false, {}), 0.8f},
        {"no segments, final floor", resultOf("hi", true, {}), 0.4f},
        {"no segments, partial floor", resultOf("hi", false, {}), 0.3f},
        // 45 characters / 30 = 1.5 -> 0.8; 10 words / 10 = 1 -> 0.8.
        {"zero confidences: larger of length and words",
         resultOf("so what are the next steps for us after this?", false, {0, 0, 0}), 0.8f},
        // 24 characters / 30 = 0.8; 5 words / 10 = 0.5: the length wins.
        {"zero confidences, length estimate", resultOf("we need a decision today", false, {0, 0}),
         0.8f},
        // 15 characters / 30 = 0.5; 5 words / 10 = 0.5.
        {"zero confidences, words", resultOf("a b c dd eeeeee", false, {0}), 0.5f},
        {"zero confidences, partial floor", resultOf("hm", false, {0}), 0.3f},
    };
    // The case name goes into the failure message, so a mismatch names the rule that broke.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(recognitionConfidence(c.result), c.expected) << c.name;
    }
}

TEST(QualityGate, FiltersByKindConfidenceLengthAndNoise) {
    struct Case {
        const char* text;
        bool isFinal;
        float confidence;
        bool passes;
    };
    // Partial results must reach 0.4 and pass the noise rules. Finals must be at least 3
    // characters long with confidence of at least 0.2, and they skip the noise rules, which is why
    // "um." passes as a final at 0.2.
    const std::vector<Case> cases{
        {"um", false, 0.9f, false},  // a filler word
        {"uh-huh", false, 0.9f, false},
        {"background noise", false, 0.9f, false},
        {"the price.", false, 0.9f, true},             // two pieces, but not a filler
        {"no no no no no no no", false, 0.9f, false},  // 7 words, 1 distinct
        {"aaa", false, 0.9f, false},                   // one character repeated
        {"abc", false, 0.9f, true},
        {"price", false, 0.39f, false},  // under the partial threshold 0.4
        {"price", false, 0.4f, true},
        {"ok", true, 0.9f, false},      // under the length 3
        {"um.", true, 0.2f, true},      // finals skip the noise tests
        {"ok go", true, 0.15f, false},  // under the final floor 0.2
        {"ok go", true, 0.2f, true},
    };
    for (const auto& c : cases) {
        // A fresh clock and gate for every case keeps earlier counts and adaptation from carrying
        // over, so exactly one attempt is counted each time.
        VirtualClock clock;
        QualityGate gate(clock);
        EXPECT_EQ(gate.passes(c.text, c.isFinal, c.confidence), c.passes) << c.text;
        EXPECT_EQ(gate.totalRecognitionAttempts(), 1);
        EXPECT_EQ(gate.successfulRecognitions(), c.passes ? 1 : 0);
    }
}

// Calls the static rules directly. Filler-only means one whitespace-separated piece that is a
// filler once case and punctuation are ignored. Repetitive noise covers empty text, punctuation
// alone, one character repeated in any case, and a word count more than three times the
// distinct-word count. Distinct words are compared without case, as "yes YES yes Yes" shows.
TEST(QualityGate, FillerAndNoiseRules) {
    struct Case {
        const char* text;
        bool filler;
        bool noise;
    };
    const std::vector<Case> cases{
        {"Um!", true, false},
        {"  the ", true, false},
        {"the music", false, false},  // two pieces, not one filler word
        {"uh um ah", false, false},   // three pieces are never filler-only
        {"", false, true},            // nothing at all counts as noise
        {"...", false, true},
        {"Aa", false, true},
        {"ab", false, false},
        {"yes yes yes", false, false},       // 3 / 1 is not above 3
        {"yes YES yes Yes", false, true},    // 4 / 1
        {"go go go go stop", false, false},  // 5 / 2 = 2.5
        {"go go go go go go go stop", false, true},
        {"go go go stop stop stop", false, false},  // 6 / 2 = 3
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QualityGate::isFillerOnly(c.text), c.filler) << "'" << c.text << "'";
        EXPECT_EQ(QualityGate::isRepetitiveNoise(c.text), c.noise) << "'" << c.text << "'";
    }
}

// feed sends final results at confidence 0.6. Passing ones use a long text; failing ones use the
// single character "x", which is shorter than any minimum length these tests reach. Each batch
// therefore sets the success rate exactly. At 0.6 no confident-outcome line is logged, as the
// exact log in the first test shows.
class QualityGateAdaptation : public ::testing::Test {
protected:
    void feed(int count, bool pass) {
        for (int i = 0; i < count; ++i) gate.passes(pass ? "a good sentence" : "x", true, 0.6f);
    }

    VirtualClock clock;
    QualityGate gate{clock};
    test::LogCapture log;
};

// 31 s have passed and ten successes give a 100% rate. At the tenth result the threshold rises
// from 0.4 to 0.45 and the minimum length falls from 3 to 2.
TEST_F(QualityGateAdaptation, HighSuccessTightensAtTheTenthResultAtMostEvery30Seconds) {
    clock.advance(std::chrono::seconds(31));
    feed(10, true);
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.45f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 2);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "🔄 [ADAPTIVE] Adjusting recognition settings - Success rate: 100.00%",
                  "🔄 [ADAPTIVE] High success rate - increasing selectivity",
                  "🔄 [ADAPTIVE] New settings - Confidence: 0.45000002, Min length: 2",
              }));

    // Only 29 s after that change, which is under the 30-second spacing, so another full batch of
    // successes leaves both settings as they are.
    clock.advance(std::chrono::seconds(29));
    feed(10, true);
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.45f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 2);
}

// Creation starts the 30-second wait, so at 29 s a full batch leaves the defaults 0.4 and 3 in
// place and logs nothing.
TEST_F(QualityGateAdaptation, NothingChangesInTheFirst30SecondsAfterCreation) {
    clock.advance(std::chrono::seconds(29));
    feed(10, true);
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.4f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 3);
    EXPECT_TRUE(log.lines().empty());
}

// A 0% rate lowers the threshold by 0.05 to 0.35 and raises the minimum length to 4. The next
// batch brings the total to 10 successes out of 20 attempts, a 50% rate over all attempts. That
// moves the threshold 0.02 back toward 0.4 and the length back to 3.
TEST_F(QualityGateAdaptation, LowSuccessLoosensAndBalancedMovesTowardDefaults) {
    clock.advance(std::chrono::seconds(30));
    feed(10, false);  // rate 0
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.35f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 4);
    EXPECT_TRUE(log.contains("🔄 [ADAPTIVE] Low success rate - decreasing selectivity"));

    clock.advance(std::chrono::seconds(30));
    feed(10, true);  // 10 of 20: balanced
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.37f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 3);
    EXPECT_TRUE(log.contains("🔄 [ADAPTIVE] Adjusting recognition settings - Success rate: 50.00%"));
    EXPECT_TRUE(log.contains("🔄 [ADAPTIVE] Balanced performance - adjusting toward defaults"));
}

// Unbounded, twelve failing rounds would give 0.4 − 12 × 0.05 = −0.2 and a length of 3 + 12 = 15.
// The gate stops them at 0.2 and 5.
TEST_F(QualityGateAdaptation, ThresholdsStayWithinTheirBounds) {
    for (int round = 0; round < 12; ++round) {
        clock.advance(std::chrono::seconds(30));
        feed(10, false);
    }
    EXPECT_FLOAT_EQ(gate.adaptiveConfidenceThreshold(), 0.2f);
    EXPECT_EQ(gate.adaptiveMinimumLength(), 5);
}

// The clock never advances here, so no adaptation runs and only the confident-outcome lines
// appear: one for a pass above 0.8 and one for a failure at 0.39. A pass at exactly 0.8 logs
// nothing.
TEST_F(QualityGateAdaptation, ConfidentOutcomesAreLogged) {
    gate.passes("a good sentence", true, 0.81f);
    gate.passes("x", true, 0.39f);
    gate.passes("a good sentence", true, 0.8f);  // not above 0.8
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "✅ [ADAPTIVE] High confidence success pattern detected",
                               "❌ [ADAPTIVE] Low confidence failure pattern detected",
                           }));
}

}  // namespace
}  // namespace velko
