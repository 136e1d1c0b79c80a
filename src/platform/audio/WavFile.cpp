/*
 * Reads a whole file into memory, checks the RIFF/WAVE header and walks its chunks for a 16-bit
 * PCM format chunk and the first data chunk after it, whose samples it copies out; anything else
 * found ends in std::runtime_error.
 */
#include "platform/audio/WavFile.h"

#include <cstring>
#include <fstream>
#include <string>

namespace velko {

namespace {

constexpr uint16_t kPcmFormat = 1;

// Reads size bytes from offset as a little-endian number: bytes 0x44 0xAC 0x00 0x00 give 44100;
// at() throws std::out_of_range past the end.
uint32_t littleEndian(const std::string& bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    }
    return value;
}

}  // namespace

WavFile WavFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open " + path.string());
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error(path.string() + " is not a WAV file");
    }
    WavFile wav;
    bool haveFormat = false;
    // Chunks follow one another, each padded to an even length.
    for (size_t offset = 12; offset + 8 <= bytes.size();) {
        const std::string id = bytes.substr(offset, 4);
        const size_t size = littleEndian(bytes, offset + 4, 4);
        const size_t body = offset + 8;
        // A chunk that claims more bytes than remain ends the walk, which then reports no PCM
        // data.
        if (body + size > bytes.size()) break;
        if (id == "fmt ") {
            // The format tag sits at the body's start and the bits per sample 14 bytes in;
            // channels and rate follow at 2 and 4.
            if (littleEndian(bytes, body, 2) != kPcmFormat ||
                littleEndian(bytes, body + 14, 2) != 16) {
                throw std::runtime_error(path.string() + " is not 16-bit PCM");
            }
            wav.channels = static_cast<int>(littleEndian(bytes, body + 2, 2));
            wav.sampleRate = static_cast<int>(littleEndian(bytes, body + 4, 4));
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            wav.samples.resize(size / 2);
            std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
            return wav;
        }
        // A chunk of size 5 at offset 12 has its body at 20 and the next chunk at 20 + 5 + 1 = 26.
        offset = body + size + (size % 2);
    }
    throw std::runtime_error(path.string() + " has no PCM data");
}

}  // namespace velko
