#include "platform/text/Uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

namespace velko {

namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void fillFromKernel(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

// One generator for every id of the process, seeded by the kernel once: a system call for each
// id cost more than the rest of making it, and ids are made by the hundred in an analysis. Ids
// only need to be unique, which 256 bits of seed give. A forked child seeds anew, so that it
// never repeats the ids its parent goes on to make.
class IdSource {
public:
    static IdSource& instance() {
        // Never destroyed: pool threads may still make ids while the process exits.
        static IdSource* source = [] {
            pthread_atfork(&lockForFork, &unlockAfterFork, &seedInChild);
            return new IdSource;
        }();
        return *source;
    }

    std::array<std::uint8_t, 16> bytes() {
        std::array<std::uint64_t, 2> words{};
        {
            const std::lock_guard lock(mutex_);
            words = {generator_(), generator_()};
        }
        std::array<std::uint8_t, 16> out{};
        std::memcpy(out.data(), words.data(), out.size());
        return out;
    }

private:
    IdSource() { seed(); }

    // The generator's lock is held across a fork, so that a child never starts with it taken.
    static void lockForFork() { instance().mutex_.lock(); }
    static void unlockAfterFork() { instance().mutex_.unlock(); }
    static void seedInChild() {
        instance().seed();
        instance().mutex_.unlock();
    }

    void seed() {
        std::array<std::uint32_t, 8> words{};
        fillFromKernel(words.data(), sizeof words);
        std::seed_seq sequence(words.begin(), words.end());
        generator_.seed(sequence);
    }

    std::mutex mutex_;
    std::mt19937_64 generator_;
};

}  // namespace

std::string Uuid::random() {
    std::array<std::uint8_t, 16> bytes = IdSource::instance().bytes();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    for (const std::uint8_t byte : bytes) {
        if (isHyphenPosition(text.size())) {
            text += '-';
        }
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

bool Uuid::isValid(std::string_view text) {
    if (text.size() != textLength) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i) ? text[i] != '-' : !isHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace velko
