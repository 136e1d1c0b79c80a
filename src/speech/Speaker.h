#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

namespace velko {

// Who said an utterance. Only a participant carries an id and a name, so the defaulted equality
// compares kinds, and ids and names of participants.
struct Speaker {
    enum class Kind { participant, local, remote, unknown };

    Kind kind = Kind::unknown;
    std::string id;
    std::optional<std::string> name;

    static Speaker participant(std::string id, std::optional<std::string> name) {
        return {Kind::participant, std::move(id), std::move(name)};
    }
    static Speaker local() { return {Kind::local, {}, {}}; }
    static Speaker remote() { return {Kind::remote, {}, {}}; }
    static Speaker unknown() { return {Kind::unknown, {}, {}}; }

    bool operator==(const Speaker&) const = default;
};

// One final utterance with its speaker.
struct SpeakerTranscriptSegment {
    std::string text;  // trimmed
    Speaker speaker;
    WallTime timestamp;
    float confidence = 0;
};

// The speaker's emoji in labelled lines; a participant's follows a hash of its id that is stable
// across runs.
std::string speakerEmoji(const Speaker& speaker);
// "You", "Participant", "Unknown" or the participant's name.
std::string speakerLabel(const Speaker& speaker);

}  // namespace velko
