/*
 * Converts protocol messages to and from JSON text with nlohmann::json. Encoding builds one object
 * per message from small writer functions, leaves absent optionals out, and throws
 * PayloadEncodingError as soon as a number is not finite. Decoding parses the text, then walks the
 * expected fields through typed readers. Each reader throws PayloadDecodingError naming the key at
 * fault, so a message is returned whole or not at all. Two tables give the wire strings of the
 * enums and serve both directions.
 */
#include "link/ServerPayload.h"

#include <array>
#include <cmath>
#include "platform/Json.h"

#include "llm/Base64.h"

namespace velko {
namespace {

using nlohmann::json;

// Searched linearly by rawValue, payloadTypeFromRaw and readType, so the order of entries does not
// matter; the strings are matched exactly and case-sensitively.
constexpr std::array<std::pair<PayloadType, std::string_view>, 7> kPayloadTypes{{
    {PayloadType::connectionRequest, "connection_request"},
    {PayloadType::connectionAck, "connection_ack"},
    {PayloadType::screen, "screen_data"},
    {PayloadType::audio, "audio_data"},
    {PayloadType::speechEvent, "speech_event"},
    {PayloadType::feedback, "feedback"},
    {PayloadType::error, "error"},
}};

// Written by speechTypeText and read by fromList, so adding a speech type here covers both
// directions.
constexpr std::array<std::pair<SpeechEvent::SpeechEventType, std::string_view>, 3> kSpeechTypes{{
    {SpeechEvent::SpeechEventType::started, "started"},
    {SpeechEvent::SpeechEventType::stopped, "stopped"},
    {SpeechEvent::SpeechEventType::detected, "detected"},
}};

// --- Writing -------------------------------------------------------------------------------------

// A non-finite number has no JSON form: the whole message fails rather than carry a null.
double finite(double value, std::string_view key) {
    if (!std::isfinite(value)) {
        throw PayloadEncodingError("Unable to encode " + std::string(key) +
                                   ": the number is not finite");
    }
    return value;
}

template <class T, class Write>
void putOptional(json& object, const char* key, const std::optional<T>& value, Write write) {
    if (value) object[key] = write(*value);
}

std::string_view speechTypeText(SpeechEvent::SpeechEventType type) {
    for (const auto& [item, text] : kSpeechTypes) {
        if (item == type) return text;
    }
    return "";
}

json writeSpeechEvent(const SpeechEvent& event) {
    json object{{"type", speechTypeText(event.type)}};
    // Confidence is written only for a detection, just as readSpeechEvent reads it only then; for
    // start and stop, whatever the field holds is dropped.
    if (event.type == SpeechEvent::SpeechEventType::detected) {
        object["confidence"] = finite(event.confidence, "confidence");
    }
    return object;
}

json writeGaze(const GazeContext& gaze) {
    json object{{"gazeTimestamp", finite(gaze.gazeTimestamp, "gazeTimestamp")}};
    // The point goes out as a two-element array [x, y], the shape readPoint insists on when
    // reading.
    putOptional(object, "gazePoint", gaze.gazePoint, [](const GazeContext::Point& point) {
        return json::array({finite(point.x, "gazePoint"), finite(point.y, "gazePoint")});
    });
    putOptional(object, "screenRegion", gaze.screenRegion, [](auto& text) { return text; });
    return object;
}

json writeMetadata(const RequestMetadata& metadata) {
    json object{{"timestamp", finite(metadata.timestamp, "timestamp")},
                {"deviceId", metadata.deviceId},
                {"sessionId", metadata.sessionId},
                {"appVersion", metadata.appVersion}};
    putOptional(object, "speechEvent", metadata.speechEvent, writeSpeechEvent);
    putOptional(object, "gazeContext", metadata.gazeContext, writeGaze);
    return object;
}

json writeAudio(const NetworkAudioData& audio) {
    json samples = json::array();
    // Each float is widened to double and checked, so a single NaN or infinite sample fails the
    // whole message.
    for (const float sample : audio.samples) samples.push_back(finite(sample, "samples"));
    return {{"samples", std::move(samples)},
            {"samplingRate", audio.samplingRate},
            {"isCompressed", audio.isCompressed},
            {"duration", finite(audio.duration, "duration")}};
}

json writeScreen(const NetworkScreenData& screen) {
    // The raw image bytes become base64 text; the integer fields and the format string go out
    // unchanged.
    return {{"imageData", base64Encoded(screen.imageData)},
            {"width", screen.width},
            {"height", screen.height},
            {"format", screen.format},
            {"compressionQuality", finite(screen.compressionQuality, "compressionQuality")}};
}

json writeFeedback(const FeedbackPayload& payload) {
    json object{{"id", payload.id}};
    // The identity writer lets nlohmann convert strings, integers and the vector of strings
    // directly; only the confidence needs a finiteness check.
    const auto same = [](const auto& value) { return value; };
    putOptional(object, "message", payload.message, same);
    putOptional(object, "tipType", payload.tipType, same);
    putOptional(object, "confidence", payload.confidence,
                [](float value) { return finite(value, "confidence"); });
    putOptional(object, "durationMs", payload.durationMs, same);
    putOptional(object, "suggestions", payload.suggestions, same);
    return object;
}

// --- Reading -------------------------------------------------------------------------------------

[[noreturn]] void refuse(std::string_view key, std::string_view why) {
    throw PayloadDecodingError("Key \"" + std::string(key) + "\": " + std::string(why));
}

// Absent and null come out alike as nullptr. An optional field may therefore be sent as null, and
// a required one is refused either way.
const json* field(const json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json& needed(const json& object, std::string_view key) {
    const json* value = field(object, key);
    if (!value) refuse(key, "missing or null");
    return *value;
}

const json& objectValue(const json& value, std::string_view key) {
    if (!value.is_object()) refuse(key, "not an object");
    return value;
}

std::string textValue(const json& value, std::string_view key) {
    if (!value.is_string()) refuse(key, "not a string");
    return value.get<std::string>();
}

double numberValue(const json& value, std::string_view key) {
    if (!value.is_number()) refuse(key, "not a number");
    return value.get<double>();
}

// A whole number may be written 50 or 50.0; 50.5 is no whole number.
long long wholeValue(const json& value, std::string_view key) {
    // A JSON integer is taken as it is. Any other number must have no fraction and a magnitude of
    // at most 9e15, which keeps it below 2^53, where doubles still hold every integer exactly:
    // 50.0 gives 50, while 50.5 and 1e16 are refused.
    if (value.is_number_integer()) return value.get<long long>();
    const double number = numberValue(value, key);
    if (std::trunc(number) != number || std::fabs(number) > 9.0e15) {
        refuse(key, "not a whole number");
    }
    return static_cast<long long>(number);
}

bool flagValue(const json& value, std::string_view key) {
    if (!value.is_boolean()) refuse(key, "not a boolean");
    return value.get<bool>();
}

template <class Read>
auto optionalOf(const json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object, key))> {
    const json* value = field(object, key);
    if (!value) return std::nullopt;
    return read(*value, key);
}

template <class T, size_t N>
T fromList(const std::array<std::pair<T, std::string_view>, N>& list, const json& value,
           std::string_view key) {
    // A value that is not a string fails in textValue first. An unknown string is refused with
    // that string quoted in the message.
    const std::string raw = textValue(value, key);
    for (const auto& [item, text] : list) {
        if (text == raw) return item;
    }
    refuse(key, "\"" + raw + "\" is not one of its values");
}

PayloadType readType(const json& object) {
    return fromList(kPayloadTypes, needed(object, "type"), "type");
}

SpeechEvent readSpeechEvent(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    SpeechEvent event;
    // The error names the inner key "type", not the key of the enclosing object.
    event.type = fromList(kSpeechTypes, needed(object, "type"), "type");
    if (event.type == SpeechEvent::SpeechEventType::detected) {
        event.confidence =
            static_cast<float>(numberValue(needed(object, "confidence"), "confidence"));
    }
    return event;
}

GazeContext::Point readPoint(const json& value, std::string_view key) {
    // Both shape and element errors are reported under the caller's key, here "gazePoint".
    if (!value.is_array() || value.size() != 2) refuse(key, "not an array of two numbers");
    return {numberValue(value[0], key), numberValue(value[1], key)};
}

GazeContext readGaze(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    GazeContext gaze;
    gaze.gazePoint = optionalOf(object, "gazePoint", readPoint);
    gaze.gazeTimestamp = numberValue(needed(object, "gazeTimestamp"), "gazeTimestamp");
    gaze.screenRegion = optionalOf(object, "screenRegion", textValue);
    return gaze;
}

RequestMetadata readMetadata(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    RequestMetadata metadata;
    metadata.timestamp = numberValue(needed(object, "timestamp"), "timestamp");
    metadata.deviceId = textValue(needed(object, "deviceId"), "deviceId");
    metadata.sessionId = textValue(needed(object, "sessionId"), "sessionId");
    metadata.appVersion = textValue(needed(object, "appVersion"), "appVersion");
    metadata.speechEvent = optionalOf(object, "speechEvent", readSpeechEvent);
    metadata.gazeContext = optionalOf(object, "gazeContext", readGaze);
    return metadata;
}

int intValue(const json& value, std::string_view key) {
    const long long whole = wholeValue(value, key);
    // The range check follows the whole-number check, so 3e9 passes wholeValue and is refused here
    // as out of range.
    if (whole < INT32_MIN || whole > INT32_MAX) refuse(key, "out of range");
    return static_cast<int>(whole);
}

NetworkAudioData readAudio(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    const json& samples = needed(object, "samples");
    // Errors in the list are reported under "samples" whatever key the enclosing object came from;
    // any non-number element refuses the whole message.
    if (!samples.is_array()) refuse("samples", "not an array");
    NetworkAudioData audio;
    for (const json& sample : samples) {
        audio.samples.push_back(static_cast<float>(numberValue(sample, "samples")));
    }
    audio.samplingRate = intValue(needed(object, "samplingRate"), "samplingRate");
    audio.isCompressed = flagValue(needed(object, "isCompressed"), "isCompressed");
    audio.duration = numberValue(needed(object, "duration"), "duration");
    return audio;
}

NetworkScreenData readScreen(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    NetworkScreenData screen;
    // Undecodable base64 is refused here rather than kept as an empty image.
    auto bytes = base64Decoded(textValue(needed(object, "imageData"), "imageData"));
    if (!bytes) refuse("imageData", "not base64");
    screen.imageData = std::move(*bytes);
    screen.width = intValue(needed(object, "width"), "width");
    screen.height = intValue(needed(object, "height"), "height");
    screen.format = textValue(needed(object, "format"), "format");
    screen.compressionQuality =
        static_cast<float>(numberValue(needed(object, "compressionQuality"), "compressionQuality"));
    return screen;
}

std::vector<std::string> readTexts(const json& value, std::string_view key) {
    if (!value.is_array()) refuse(key, "not an array");
    std::vector<std::string> texts;
    for (const json& item : value) texts.push_back(textValue(item, key));
    return texts;
}

FeedbackPayload readFeedback(const json& value, std::string_view key) {
    const json& object = objectValue(value, key);
    FeedbackPayload payload;
    payload.id = textValue(needed(object, "id"), "id");
    payload.message = optionalOf(object, "message", textValue);
    payload.tipType = optionalOf(object, "tipType", textValue);
    payload.confidence = optionalOf(object, "confidence", [](const json& item, std::string_view k) {
        return static_cast<float>(numberValue(item, k));
    });
    // Read through wholeValue, so 1500.0 is accepted as 1500 while 1500.5 is refused.
    payload.durationMs = optionalOf(object, "durationMs", wholeValue);
    payload.suggestions = optionalOf(object, "suggestions", readTexts);
    return payload;
}

json parsedObject(std::string_view bytes) {
    // Passing false turns off parser exceptions: bad text yields a discarded value, which is
    // checked on the next line. A top level that is not an object is refused under the key
    // "message".
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) throw PayloadDecodingError("The data is not valid JSON");
    return objectValue(parsed, "message");
}

}  // namespace

std::string_view rawValue(PayloadType type) {
    for (const auto& [item, text] : kPayloadTypes) {
        if (item == type) return text;
    }
    return "";
}

std::optional<PayloadType> payloadTypeFromRaw(std::string_view raw) {
    for (const auto& [item, text] : kPayloadTypes) {
        if (text == raw) return item;
    }
    return std::nullopt;
}

// The thresholds are exclusive, so exactly 0.33 or 0.67 falls into the middle band. On a 1000x1000
// screen, (100, 900) gives rx 0.1 and ry 0.9, which is "top-left" because y grows upwards. A zero
// size divides to infinity, or to NaN when the coordinate is also 0, and NaN fails both
// comparisons, giving "middle-center".
std::string screenRegion(GazeContext::Point point, double width, double height) {
    const double rx = point.x / width;
    const double ry = point.y / height;
    const char* vertical = ry < 0.33 ? "bottom" : ry > 0.67 ? "top" : "middle";
    const char* horizontal = rx < 0.33 ? "left" : rx > 0.67 ? "right" : "center";
    return std::string(vertical) + "-" + horizontal;
}

double secondsSince1970(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::string encode(const ServerPayload& payload) {
    // Type and metadata are always written. The stored strings are not checked; nlohmann's dump by
    // default throws its own type_error on invalid UTF-8, not a PayloadEncodingError.
    json object{{"type", rawValue(payload.type)}, {"metadata", writeMetadata(payload.metadata)}};
    putOptional(object, "audioData", payload.audioData, writeAudio);
    putOptional(object, "screenData", payload.screenData, writeScreen);
    putOptional(object, "requestId", payload.requestId, [](auto& text) { return text; });
    return object.dump();
}

std::string encode(const ServerResponse& response) {
    json object{{"type", rawValue(response.type)},
                {"payload", writeFeedback(response.payload)},
                {"timestamp", finite(response.timestamp, "timestamp")}};
    // The response timestamp goes through the same finiteness check as every other number.
    putOptional(object, "requestId", response.requestId, [](auto& text) { return text; });
    return object.dump();
}

ServerPayload decodeServerPayload(std::string_view bytes) {
    // Fields are read in this order, so when several are wrong, the error names the first of type,
    // audioData, screenData, metadata and requestId; keys outside these are ignored.
    const json object = parsedObject(bytes);
    ServerPayload payload;
    payload.type = readType(object);
    // The type does not decide which data fields must be present: each stays optional whatever the
    // type says.
    payload.audioData = optionalOf(object, "audioData", readAudio);
    payload.screenData = optionalOf(object, "screenData", readScreen);
    payload.metadata = readMetadata(needed(object, "metadata"), "metadata");
    payload.requestId = optionalOf(object, "requestId", textValue);
    return payload;
}

ServerResponse decodeServerResponse(std::string_view bytes) {
    const json object = parsedObject(bytes);
    ServerResponse response;
    response.type = readType(object);
    // The payload is required and must be an object holding at least an id; all its other fields
    // are optional.
    response.payload = readFeedback(needed(object, "payload"), "payload");
    response.timestamp = numberValue(needed(object, "timestamp"), "timestamp");
    response.requestId = optionalOf(object, "requestId", textValue);
    return response;
}

}  // namespace velko
