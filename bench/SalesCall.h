#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/audio/WavFile.h"

// The recorded sales call the long-running benchmarks loop into the real velko: the seller into
// the microphone, the buyer as the meeting application, each side in turn.
namespace velko::bench {

struct Said {
    bool buyer;
    std::filesystem::path file;
};

inline std::vector<Said> salesCall() {
    const std::filesystem::path speech = VELKO_SPEECH_FIXTURES, call = VELKO_CALL_FIXTURES;
    return {{false, call / "seller-1.wav"},
            {true, call / "buyer-1.wav"},
            {false, call / "seller-2.wav"},
            {true, call / "buyer-2.wav"},
            {false, call / "seller-3.wav"},
            {true, speech / "thanks-price.wav"},
            {false, speech / "proposal-price.wav"},
            {true, speech / "approval-director.wav"},
            {false, speech / "competitor-discount.wav"}};
}

// The samples of each sentence of `call`, in its order.
inline std::vector<std::vector<int16_t>> samplesOf(const std::vector<Said>& call) {
    std::vector<std::vector<int16_t>> samples;
    for (const auto& said : call) samples.push_back(WavFile::read(said.file).samples);
    return samples;
}

}  // namespace velko::bench
