#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxDecoder.h"

namespace velko {
namespace {

// A quiet room's hiss, about -70 dBFS, the same every run.
std::vector<int16_t> roomHiss(double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kSpeechSampleRate));
    uint32_t state = 7;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(static_cast<int>(state >> 29) - 4);
    }
    return samples;
}

// Where the last 10 ms louder than -40 dBFS ends.
size_t lastSound(const std::vector<int16_t>& samples) {
    constexpr size_t kWindow = kSpeechSampleRate / 100;
    for (size_t end = samples.size(); end >= kWindow; end -= kWindow) {
        double power = 0;
        for (size_t i = end - kWindow; i < end; ++i) power += std::pow(samples[i] / 32768.0, 2);
        if (power / kWindow >= 1e-4) return end;
    }
    return 0;
}

struct Decoded {
    int utterances = 0;    // closed with words in them
    double endHeard = -1;  // seconds from the last sound to the step that ended the last one
};

// The room, the recording, the room; decoded in the recogniser's 100 ms steps, each utterance
// closed in the step in which the decoder stops hearing speech.
Decoded decodeInSteps(const std::string& file, const PocketSphinxSettings& settings) {
    const auto speech = WavFile::read(std::string(VELKO_SPEECH_FIXTURES "/") + file).samples;
    std::vector<int16_t> audio = roomHiss(0.3);
    const size_t end = audio.size() + lastSound(speech);
    audio.insert(audio.end(), speech.begin(), speech.end());
    const auto after = roomHiss(1.5);
    audio.insert(audio.end(), after.begin(), after.end());

    PocketSphinxDecoder decoder(PocketSphinxModel::debianUsEnglish(), settings);
    Decoded decoded;
    bool inSpeech = false;
    for (size_t offset = 0; offset < audio.size(); offset += 1600) {
        if (!decoder.isInUtterance()) decoder.startUtterance();
        const bool speaking = decoder.process(
            std::span(audio).subspan(offset, std::min<size_t>(1600, audio.size() - offset)));
        if (inSpeech && !speaking) {
            if (!decoder.finishUtterance().formattedString.empty()) ++decoded.utterances;
            decoded.endHeard =
                (static_cast<double>(decoder.samplesDecoded()) - static_cast<double>(end)) /
                kSpeechSampleRate;
        }
        inSpeech = speaking;
    }
    return decoded;
}

// With the app's settings the decoder hears the end of a sentence about 0.4 s into the silence
// after it (a tenth of a second sooner than the library's own wait), so that the final text can
// follow within the 0.8 s the user waits; each sentence of a line still is one utterance.
TEST(PocketSphinxDecoder, HearsTheEndOfEachSentenceSoonWithoutCuttingItsPauses) {
    struct Case {
        const char* file;
        int utterances;
    };
    const std::vector<Case> cases{{"thanks-price.wav", 2},  // two sentences
                                  {"competitor-discount.wav", 1},
                                  {"approval-director.wav", 1},
                                  {"proposal-price.wav", 1},
                                  {"well-honest-pause.wav", 1}};
    std::vector<double> endsHeard;
    for (const auto& [file, utterances] : cases) {
        const Decoded decoded = decodeInSteps(file, {});
        EXPECT_EQ(decoded.utterances, utterances) << file;
        EXPECT_GT(decoded.endHeard, 0.3) << file;
        EXPECT_LT(decoded.endHeard, 0.65) << file;
        endsHeard.push_back(decoded.endHeard);
    }
    std::sort(endsHeard.begin(), endsHeard.end());
    EXPECT_LE(endsHeard[endsHeard.size() / 2], 0.5);
}

// "Well, [half a second] to be honest, we are not sure we need it yet.": a speaker's hesitation
// that a shorter wait would cut in two.
TEST(PocketSphinxDecoder, AHesitationInsideASentenceIsNoEndOfSpeech) {
    EXPECT_EQ(decodeInSteps("well-honest-pause.wav", {}).utterances, 1);
    PocketSphinxSettings hasty;
    hasty.endOfSpeechFrames = 30;
    EXPECT_EQ(decodeInSteps("well-honest-pause.wav", hasty).utterances, 2);
}

}  // namespace
}  // namespace velko
