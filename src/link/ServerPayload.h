#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace velko {

// The kind of a message of the streaming protocol.
enum class PayloadType {
    connectionRequest,
    connectionAck,
    screen,
    audio,
    speechEvent,
    feedback,
    error
};

// "connection_request", "connection_ack", "screen_data", "audio_data", "speech_event",
// "feedback", "error".
std::string_view rawValue(PayloadType type);
std::optional<PayloadType> payloadTypeFromRaw(std::string_view raw);

// A speech start, stop or detection; only a detection carries a confidence.
struct SpeechEvent {
    enum class SpeechEventType { started, stopped, detected };

    SpeechEventType type = SpeechEventType::started;
    float confidence = 0;  // read only for `detected`

    bool operator==(const SpeechEvent&) const = default;
};

struct GazeContext {
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    std::optional<Point> gazePoint;  // screen coordinates, origin at the bottom left
    double gazeTimestamp = 0;        // seconds since 1970
    std::optional<std::string> screenRegion;

    bool operator==(const GazeContext&) const = default;
};

// Which ninth of a screen of `width` x `height` the point lies in ("top-left" ...
// "middle-center" ... "bottom-right"); y grows upwards. The screen's origin is not subtracted.
std::string screenRegion(GazeContext::Point point, double width, double height);

struct NetworkAudioData {
    std::vector<float> samples;
    int samplingRate = 0;
    bool isCompressed = false;
    double duration = 0;  // seconds

    bool operator==(const NetworkAudioData&) const = default;
};

struct NetworkScreenData {
    std::string imageData;  // the JPEG file's bytes; base64 on the wire
    int width = 0;
    int height = 0;
    std::string format = "jpeg";
    float compressionQuality = 0;

    bool operator==(const NetworkScreenData&) const = default;
};

struct RequestMetadata {
    double timestamp = 0;  // seconds since 1970
    std::string deviceId;
    std::string sessionId;
    std::string appVersion;
    std::optional<SpeechEvent> speechEvent;
    std::optional<GazeContext> gazeContext;

    bool operator==(const RequestMetadata&) const = default;
};

// A message from the client to the server.
struct ServerPayload {
    PayloadType type = PayloadType::connectionRequest;
    std::optional<NetworkAudioData> audioData;
    std::optional<NetworkScreenData> screenData;
    RequestMetadata metadata;
    std::optional<std::string> requestId;

    bool operator==(const ServerPayload&) const = default;
};

struct FeedbackPayload {
    std::string id;
    std::optional<std::string> message;
    std::optional<std::string> tipType;
    std::optional<float> confidence;
    std::optional<long long> durationMs;
    std::optional<std::vector<std::string>> suggestions;

    bool operator==(const FeedbackPayload&) const = default;
};

// A message from the server, and the one shape of feedback whatever made it.
struct ServerResponse {
    PayloadType type = PayloadType::feedback;
    FeedbackPayload payload;
    double timestamp = 0;  // seconds since 1970
    std::optional<std::string> requestId;

    bool operator==(const ServerResponse&) const = default;
};

// A message that cannot be written: a number in it is not finite.
class PayloadEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A message that is not one of the protocol's: not JSON, a required field missing or null, a
// value of the wrong type or outside its list. Nothing of it is used.
class PayloadDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A time as the protocol writes it: seconds since 1970, with fractions.
double secondsSince1970(WallTime time);

// One JSON object as UTF-8 bytes. Optional fields that are absent are left out.
std::string encode(const ServerPayload& payload);
std::string encode(const ServerResponse& response);
ServerPayload decodeServerPayload(std::string_view bytes);
ServerResponse decodeServerResponse(std::string_view bytes);

}  // namespace velko
