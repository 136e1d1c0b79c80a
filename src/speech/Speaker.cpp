#include "speech/Speaker.h"

#include <cstdint>

namespace velko {

namespace {

// FNV-1a: unlike std::hash, the same on every run and every build.
std::int64_t stableHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

std::string participantEmoji(const std::string& id) {
    // The remainder keeps the hash's sign, so negative hashes land on the first or last emoji.
    switch (stableHash(id) % 4) {
        case 0: return "👤";
        case 1: return "👨💼";
        case 2: return "👩💼";
        default: return "🧑💻";
    }
}

}  // namespace

std::string speakerEmoji(const Speaker& speaker) {
    switch (speaker.kind) {
        case Speaker::Kind::local: return "🎤";
        case Speaker::Kind::remote: return "👥";
        case Speaker::Kind::unknown: return "❓";
        case Speaker::Kind::participant: return participantEmoji(speaker.id);
    }
    return "❓";
}

std::string speakerLabel(const Speaker& speaker) {
    switch (speaker.kind) {
        case Speaker::Kind::local: return "You";
        case Speaker::Kind::unknown: return "Unknown";
        case Speaker::Kind::remote: return "Participant";
        case Speaker::Kind::participant: return speaker.name.value_or("Participant");
    }
    return "Unknown";
}

}  // namespace velko
