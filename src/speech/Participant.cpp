/*
 * Converts the participant registry to and from nlohmann JSON. Each struct has an encode overload
 * and a matching decode function, and the two public functions apply them to the whole id-keyed
 * map. Dates travel as doubles through the Dates helpers. Optional members are written only when
 * set and read only when present. A failure on either side surfaces as a
 * nlohmann::json::exception, so one catch handles both directions.
 */
#include "speech/Participant.h"

#include "platform/Json.h"

#include "platform/text/Dates.h"

namespace velko {

namespace {

using Json = nlohmann::json;

double encodeDate(WallTime time) {
    return Dates::referenceSeconds(time);
}

// Reads `member` as a double and converts it back. A number that Dates cannot turn into a WallTime
// throws a json other_error that names the member, so a bad date fails the same way as a missing
// one.
WallTime decodeDate(const Json& json, const char* member) {
    const auto time = Dates::fromReferenceSeconds(json.at(member).get<double>());
    if (!time) {
        throw Json::other_error::create(501, std::string("date out of range in \"") + member + "\"",
                                        &json);
    }
    return *time;
}

Json encode(const VoiceProfileData& voice) {
    return {{"mfccFingerprint", voice.mfccFingerprint},
            {"fundamentalFrequency", voice.fundamentalFrequency},
            {"spectralCentroid", voice.spectralCentroid},
            {"sampleCount", voice.sampleCount}};
}

VoiceProfileData decodeVoice(const Json& json) {
    // The brace initialisation follows the member order of VoiceProfileData: fingerprint,
    // fundamental frequency, spectral centroid, sample count.
    return {json.at("mfccFingerprint").get<std::vector<float>>(),
            json.at("fundamentalFrequency").get<float>(), json.at("spectralCentroid").get<float>(),
            json.at("sampleCount").get<int>()};
}

Json encode(const MeetingAppearance& meeting) {
    Json json{{"meetingId", meeting.meetingId},
              {"startTime", encodeDate(meeting.startTime)},
              {"speechSegments", meeting.speechSegments},
              {"totalSpeechTime", meeting.totalSpeechTime}};
    if (meeting.endTime) json["endTime"] = encodeDate(*meeting.endTime);
    return json;
}

MeetingAppearance decodeMeeting(const Json& json) {
    // endTime starts empty and is filled only when the member exists, so a meeting stored without
    // one decodes with no endTime.
    MeetingAppearance meeting{
        json.at("meetingId").get<std::string>(), decodeDate(json, "startTime"), std::nullopt,
        json.at("speechSegments").get<int>(), json.at("totalSpeechTime").get<double>()};
    if (json.contains("endTime")) meeting.endTime = decodeDate(json, "endTime");
    return meeting;
}

Json encode(const Participant& participant) {
    Json history = Json::array();
    for (const auto& meeting : participant.meetingHistory) history.push_back(encode(meeting));
    Json json{{"id", participant.id},
              {"meetingHistory", std::move(history)},
              {"confidence", participant.confidence},
              {"totalSpeechTime", participant.totalSpeechTime},
              {"createdAt", encodeDate(participant.createdAt)},
              {"lastSeenAt", encodeDate(participant.lastSeenAt)}};
    if (participant.name) json["name"] = *participant.name;
    if (participant.voiceProfile) json["voiceProfile"] = encode(*participant.voiceProfile);
    return json;
}

Participant decodeParticipant(const Json& json) {
    Participant participant;
    participant.id = json.at("id").get<std::string>();
    if (json.contains("name")) participant.name = json.at("name").get<std::string>();
    if (json.contains("voiceProfile")) participant.voiceProfile = decodeVoice(json["voiceProfile"]);
    const Json& history = json.at("meetingHistory");
    // This check keeps an object or a single value under "meetingHistory" from being iterated as
    // if it were a list of meetings.
    if (!history.is_array()) {
        throw Json::type_error::create(302, "\"meetingHistory\" must be an array", &json);
    }
    // Any meeting that fails to decode throws out of the whole participant.
    for (const auto& meeting : history)
        participant.meetingHistory.push_back(decodeMeeting(meeting));
    participant.confidence = json.at("confidence").get<float>();
    participant.totalSpeechTime = json.at("totalSpeechTime").get<double>();
    participant.createdAt = decodeDate(json, "createdAt");
    participant.lastSeenAt = decodeDate(json, "lastSeenAt");
    return participant;
}

}  // namespace

nlohmann::json encodeParticipants(const ParticipantMap& participants) {
    Json json = Json::object();
    for (const auto& [id, participant] : participants) json[id] = encode(participant);
    // Dumping is what finds text that is not UTF-8; fail here rather than in the settings file.
    static_cast<void>(json.dump());
    return json;
}

ParticipantMap decodeParticipants(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw Json::type_error::create(302, "participants must be a JSON object", &json);
    }
    ParticipantMap participants;
    // Each entry's map key is the JSON member name, while the participant's id comes from its own
    // "id" member. A failure in any entry throws, so no partly decoded map is ever returned.
    for (const auto& [id, value] : json.items()) participants[id] = decodeParticipant(value);
    return participants;
}

}  // namespace velko
