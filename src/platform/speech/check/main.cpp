// velko-speech-check MODEL_FOLDER WORD: loads the speech model in that folder, looks the word up
// in its dictionary and decodes the trial recording installed beside this program, in a program
// of its own, since PocketSphinx ends or crashes the whole process on some damaged files. Says
// what happened by its exit status only (see PocketSphinxTrialLoad.h).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxTrialLoad.h"

namespace {

using namespace velko;

// Audio is fed in steps of 100 ms, as the recogniser feeds it.
constexpr size_t kStepSamples = 1600;

// The trial recording beside this program; nothing when it is not there or cannot be read.
std::optional<std::vector<int16_t>> trialRecording() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    std::ifstream in(self.parent_path() / trial_load::kRecordingName, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 2 * kStepSamples) return std::nullopt;
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<uint8_t>(bytes[2 * i]);
        const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(low | (high << 8));
    }
    return samples;
}

std::string decode(PocketSphinxDecoder& decoder, std::span<const int16_t> samples) {
    decoder.startUtterance();
    for (size_t offset = 0; offset < samples.size(); offset += kStepSamples) {
        decoder.process(samples.subspan(offset, std::min(kStepSamples, samples.size() - offset)));
    }
    return decoder.finishUtterance().formattedString;
}

int trial(const char* folder, const char* word) {
    PocketSphinxDecoder decoder(PocketSphinxModel{folder});
    if (!decoder.knowsWord(word)) return trial_load::kWordUnknown;
    const auto recording = trialRecording();
    if (!recording) return trial_load::kNoRecording;
    return decode(decoder, *recording) == trial_load::kRecordingWords ? trial_load::kLoaded
                                                                      : trial_load::kMisheard;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // Should the library call exit(), leave at once with a status that says so.
    std::atexit([] { ::_exit(trial_load::kLibraryExited); });
    int status = trial_load::kLoadFailed;
    try {
        status = trial(argv[1], argv[2]);
    } catch (...) {
        status = trial_load::kLoadFailed;
    }
    ::_exit(status);
}
