#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Clock.h"

namespace velko {

// A voice as stored with a participant. Nothing makes one yet; it comes only from stored data.
struct VoiceProfileData {
    std::vector<float> mfccFingerprint;
    float fundamentalFrequency = 0;
    float spectralCentroid = 0;
    int sampleCount = 0;

    bool operator==(const VoiceProfileData&) const = default;
};

// One meeting a participant took part in. Like the voice profile, only read from storage.
struct MeetingAppearance {
    std::string meetingId;
    WallTime startTime;
    std::optional<WallTime> endTime;
    int speechSegments = 0;
    double totalSpeechTime = 0;

    bool operator==(const MeetingAppearance&) const = default;
};

struct Participant {
    std::string id;
    std::optional<std::string> name;
    std::optional<VoiceProfileData> voiceProfile;
    std::vector<MeetingAppearance> meetingHistory;
    float confidence = 1.0F;
    double totalSpeechTime = 0;
    WallTime createdAt;
    WallTime lastSeenAt;

    bool operator==(const Participant&) const = default;
};

using ParticipantMap = std::map<std::string, Participant>;

// The stored form: one object keyed by participant id, dates as seconds since 2001, absent
// optionals left out. Encoding throws nlohmann::json::exception for text that is not UTF-8;
// decoding throws it when a required member is missing or of the wrong type.
nlohmann::json encodeParticipants(const ParticipantMap& participants);
ParticipantMap decodeParticipants(const nlohmann::json& json);

}  // namespace velko
