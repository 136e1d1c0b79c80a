#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace velko {

// A canonical PCM WAV file of 16-bit samples, read whole (recordings for tests and benchmarks).
struct WavFile {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved when there are several channels

    // Throws std::runtime_error for a file that is missing or not 16-bit PCM WAV.
    static WavFile read(const std::filesystem::path& path);
};

}  // namespace velko
