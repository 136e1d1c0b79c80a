/*
 * Tests SpeakerDiarizationManager with synthetic vowel-like buffers and with hand-made feature
 * vectors. It turns audio into a fingerprint, a pitch and a spectral centroid, matches them
 * against at most eight stored profiles, and names new profiles participant_1, participant_2 and
 * so on. The fixture collects the quality warnings and identifications that the manager reports
 * through its callbacks. Further tests cover buffers that cannot be analysed, the score threshold
 * for a new profile, and how processing times are kept and flagged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/ManualMainLoop.h"
#include "speech/SpeakerDiarizationManager.h"

namespace velko {
namespace {

// How loudness moves across the frame. steady is voice's default.
enum class Envelope { fading, steady, swelling };

// A voiced sound: a fundamental with a few decaying harmonics, like a vowel, whose loudness fades,
// holds or swells over the analysed frame (which is what the magnitude centroid hears).
PcmBuffer voice(double fundamental, Envelope envelope = Envelope::steady, double level = 0.3,
                size_t frames = 1024, double rate = 16000) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        double value = 0;
        // Four harmonics with halving weights 1, 0.5, 0.25 and 0.125, so the sum stays within
        // ±1.875 before level scales it.
        for (int harmonic = 1; harmonic <= 4; ++harmonic) {
            value +=
                std::pow(0.5, harmonic - 1) * std::sin(2 * std::numbers::pi * fundamental *
                                                       harmonic * static_cast<double>(i) / rate);
        }
        // t reaches 1 at sample 512 of the default 1024 frames. Fading is exp(−4t), about 0.018 at
        // t = 1; swelling is t², which reaches full loudness at sample 512 and holds from there.
        const double t = static_cast<double>(i) / 512.0;
        const double loudness = envelope == Envelope::fading     ? std::exp(-4 * t)
                                : envelope == Envelope::swelling ? std::min(1.0, t * t)
                                                                 : 1.0;
        samples[i] = static_cast<float>(level * loudness * value);
    }
    return PcmBuffer{rate, samples};
}

class SpeakerDiarizationTest : public ::testing::Test {
protected:
    SpeakerDiarizationTest() {
        // Warnings are stored as "code: text" so that warned can match a code alone or a code with
        // the start of its text.
        diarization.onQualityWarning = [this](const std::string& code, const std::string& text) {
            warnings.push_back(code + ": " + text);
        };
        diarization.onParticipantIdentified = [this](const std::string& id, float) {
            identified.push_back(id);
        };
    }

    // rfind starting at position 0 can only match at the start, so this tests whether the warning
    // begins with the given prefix.
    bool warned(const std::string& code) const {
        for (const auto& warning : warnings) {
            if (warning.rfind(code, 0) == 0) return true;
        }
        return false;
    }

    ManualMainLoop loop;
    SpeakerDiarizationManager diarization{loop.clock()};
    std::vector<std::string> warnings;
    std::vector<std::string> identified;
};

// The same 100 Hz voice at level 0.02 with a fading and a swelling envelope ends up as two
// profiles. The fading voice, heard again, returns to participant_1 with confidence above 0.6.
TEST_F(SpeakerDiarizationTest, GeneratedVoicesAreToldApartAndKnownAgain) {
    const auto first = diarization.processAudio(voice(100, Envelope::fading, 0.02));
    const auto second = diarization.processAudio(voice(100, Envelope::swelling, 0.02));
    const auto firstAgain = diarization.processAudio(voice(100, Envelope::fading, 0.02));

    EXPECT_EQ(first.participantId, "participant_1");
    EXPECT_EQ(first.confidence, 1.0F);
    EXPECT_EQ(second.participantId, "participant_2");
    EXPECT_EQ(firstAgain.participantId, "participant_1");
    EXPECT_GT(firstAgain.confidence, 0.6F);
    EXPECT_EQ(identified,
              (std::vector<std::string>{"participant_1", "participant_2", "participant_1"}));
}

// Features made by hand: one-hot fingerprints share nothing, so only pitch and centroid count.
std::vector<float> oneHot(size_t position) {
    // Thirteen entries with a single 1. The tests below use positions 0 to 10, so no two of them
    // share a fingerprint entry.
    std::vector<float> fingerprint(13, 0.0F);
    fingerprint[position] = 1.0F;
    return fingerprint;
}

// Eight orthogonal fingerprints with equal pitch and centroid each start a profile at confidence
// 1.0. After that, an unmatched ninth voice is not stored: it maps either to the nearest id or to
// remote.
TEST_F(SpeakerDiarizationTest, NeverKeepsMoreThanEightProfiles) {
    for (size_t voiceIndex = 0; voiceIndex < 8; ++voiceIndex) {
        const auto [id, confidence] = diarization.identifySpeaker(oneHot(voiceIndex), 200, 1000);
        EXPECT_EQ(id, "participant_" + std::to_string(voiceIndex + 1));
        EXPECT_EQ(confidence, 1.0F);
    }
    // Full: an unknown voice near the others (score 0.5) gets the nearest id, untouched...
    EXPECT_EQ(diarization.identifySpeaker(oneHot(9), 200, 1000),
              (std::pair<std::string, float>{"participant_1", 0.5F}));
    // ...and one like nobody (score 0.25 at best) is the remote side.
    EXPECT_EQ(diarization.identifySpeaker(oneHot(10), 750, 3250),
              (std::pair<std::string, float>{"remote", 0.3F}));
    // Neither of the unmatched voices added a profile.
    EXPECT_EQ(diarization.profileCount(), 8U);
}

TEST_F(SpeakerDiarizationTest, ScoreOfExactlyTheThresholdMakesANewProfile) {
    // The first call always creates participant_1, which leaves one profile to score against.
    diarization.identifySpeaker({2.0F}, 100, 1000);
    // Same fingerprint (0.5), pitch 200 Hz off (0), centroid 1000 Hz off (0.1): 0.6.
    EXPECT_EQ(diarization.identifySpeaker({2.0F}, 300, 2000).first, "participant_2");
    // Above it, the best profile is updated and named.
    EXPECT_EQ(diarization.identifySpeaker({2.0F}, 110, 1000).first, "participant_1");
}

TEST_F(SpeakerDiarizationTest, BuffersThatCannotBeAnalysedAreWarnedAbout) {
    // A buffer with no sample data yields no participant and an audio-extraction warning.
    EXPECT_FALSE(diarization.processAudio(PcmBuffer{16000, std::nullopt}).participantId);
    EXPECT_TRUE(warned("AUDIO_EXTRACTION_FAILED: Could not extract audio data from buffer"));

    // 48 kHz keeps one sample in three: 1024 frames leave 342, too few; 3072 leave 1024.
    EXPECT_EQ(SpeakerDiarizationManager::extractAudioSamples(
                  voice(200, Envelope::steady, 0.3, 1024, 48000))
                  ->size(),
              342U);
    // 342 samples are too few for feature extraction, so no participant is returned and a feature
    // warning is raised.
    EXPECT_FALSE(
        diarization.processAudio(voice(200, Envelope::steady, 0.3, 1024, 48000)).participantId);
    EXPECT_TRUE(warned("FEATURE_EXTRACTION_FAILED: Could not extract voice features"));
    EXPECT_TRUE(
        diarization.processAudio(voice(200, Envelope::steady, 0.3, 3072, 48000)).participantId);

    // Silence gives quality 0, pitch 800 and centroid 0 from the static helpers.
    const std::vector<float> silence(1024, 0.0F);
    EXPECT_EQ(SpeakerDiarizationManager::assessAudioQuality(silence), 0.0F);
    EXPECT_EQ(SpeakerDiarizationManager::estimatePitch(silence), 800.0F);
    EXPECT_EQ(SpeakerDiarizationManager::calculateSpectralCentroid(silence), 0.0F);
    // Cleared so that the poor-quality warning can only come from this call.
    warnings.clear();
    diarization.processAudio(PcmBuffer{16000, silence});
    EXPECT_TRUE(warned("POOR_AUDIO_QUALITY: Audio quality: 0.00"));
}

TEST_F(SpeakerDiarizationTest, ProcessingTimesKeepTheLastHundredAndFlagSlowdowns) {
    // Times run from 0.0005 to 0.0505 s over 101 calls. Only the newest 100 are kept, so the
    // oldest left is the second, 0.001, and none of them reaches the slow mark.
    for (int i = 0; i < 101; ++i) diarization.recordProcessingTime(0.0005 * (i + 1));
    EXPECT_EQ(diarization.processingTimes().size(), 100U);
    EXPECT_DOUBLE_EQ(diarization.processingTimes().front(), 0.001);
    EXPECT_FALSE(warned("SLOW_PROCESSING"));

    warnings.clear();
    // 0.25 s is reported as slow, in milliseconds with one decimal.
    diarization.recordProcessingTime(0.25);
    EXPECT_TRUE(warned("SLOW_PROCESSING: Processing took 250.0ms"));

    // A fresh manager keeps the earlier history out of the degradation check.
    SpeakerDiarizationManager fresh(loop.clock());
    std::vector<std::string> freshWarnings;
    fresh.onQualityWarning = [&](const std::string& code, const std::string& text) {
        freshWarnings.push_back(code + ": " + text);
    };
    for (int i = 0; i < 20; ++i) fresh.recordProcessingTime(0.001);
    // 29 equal times keep the recent and overall means equal, so nothing is flagged.
    for (int i = 0; i < 9; ++i) fresh.recordProcessingTime(0.001);
    EXPECT_TRUE(freshWarnings.empty());
    fresh.recordProcessingTime(0.1);  // recent 0.0109 against overall 0.0043
    // Recent is the mean of the last 10 times, (9 × 0.001 + 0.1) / 10 = 0.0109. Overall is the
    // mean of all 30, 0.129 / 30 = 0.0043. (0.0109 − 0.0043) / 0.0043 ≈ 1.53, which is reported as
    // 153%.
    ASSERT_EQ(freshWarnings.size(), 1U);
    EXPECT_EQ(freshWarnings[0], "PERFORMANCE_DEGRADATION: Processing time increased 153%");
}

}  // namespace
}  // namespace velko
