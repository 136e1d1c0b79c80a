/*
 * Tests for the wire format of messages exchanged with the server. Each case encodes or decodes
 * JSON through encode, decodeServerResponse and decodeServerPayload. They check which received
 * messages are accepted or refused as a whole, which optional fields appear in written JSON, and
 * that payloads round-trip unchanged. They also check that non-finite numbers are refused and
 * where screen points fall among the nine screen regions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "platform/Json.h"

#include "link/ServerPayload.h"

namespace velko {
namespace {

using nlohmann::json;

// Wraps a payload in a feedback response with a fixed timestamp, so each case varies only the
// payload.
json feedbackResponse(json payload) {
    return {{"type", "feedback"}, {"payload", std::move(payload)}, {"timestamp", 1700000000.5}};
}

FeedbackPayload withId(std::string id) {
    FeedbackPayload payload;
    payload.id = std::move(id);
    return payload;
}

RequestMetadata metadata() {
    RequestMetadata metadata;
    metadata.timestamp = 1700000000.25;
    metadata.deviceId = "desk";
    metadata.sessionId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    metadata.appVersion = "1.0";
    return metadata;
}

// Received messages as the server might write them: accepted or refused whole.
struct ResponseCase {
    const char* name;
    json message;
    bool accepted;
};

TEST(ServerPayload, ResponsesAreAcceptedOrRefusedWhole) {
    // Whole-number doubles such as 50.0 are accepted for the integer durationMs while 50.5 is
    // refused; unknown payload keys are ignored, a null optional counts as absent, and a wrongly
    // typed field fails the whole message.
    const std::vector<ResponseCase> cases{
        {"durationMs 50", feedbackResponse({{"id", "a"}, {"durationMs", 50}}), true},
        {"durationMs 50.0", feedbackResponse({{"id", "a"}, {"durationMs", 50.0}}), true},
        {"durationMs 50.5", feedbackResponse({{"id", "a"}, {"durationMs", 50.5}}), false},
        {"no payload", {{"type", "feedback"}, {"timestamp", 1.0}}, false},
        {"payload without id", feedbackResponse({{"message", "hi"}}), false},
        {"null id", feedbackResponse({{"id", nullptr}}), false},
        {"unknown key", feedbackResponse({{"id", "a"}, {"extra", true}}), true},
        {"unknown type",
         {{"type", "feedback_v2"}, {"payload", {{"id", "a"}}}, {"timestamp", 1.0}},
         false},
        {"acknowledgement with id",
         {{"type", "connection_ack"}, {"payload", {{"id", "ack"}}}, {"timestamp", 1.0}},
         true},
        {"confidence as text", feedbackResponse({{"id", "a"}, {"confidence", "0.9"}}), false},
        {"null message is absent", feedbackResponse({{"id", "a"}, {"message", nullptr}}), true},
        {"suggestions of numbers", feedbackResponse({{"id", "a"}, {"suggestions", {1, 2}}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(decodeServerResponse(c.message.dump()));
        } else {
            EXPECT_THROW(decodeServerResponse(c.message.dump()), PayloadDecodingError);
        }
    }
    // Text that is not JSON raises the same PayloadDecodingError as a message with the wrong
    // shape.
    EXPECT_THROW(decodeServerResponse("{not json"), PayloadDecodingError);
    const auto whole =
        decodeServerResponse(feedbackResponse({{"id", "a"}, {"durationMs", 50.0}}).dump());
    // The 50.0 sent on the wire decodes to the integer 50.
    EXPECT_EQ(whole.payload.durationMs, 50);
    EXPECT_FALSE(decodeServerResponse(feedbackResponse({{"id", "a"}, {"message", nullptr}}).dump())
                     .payload.message);
}

TEST(ServerPayload, SpeechEventsCarryConfidenceOnlyWhenDetected) {
    // One payload is reused; only its speech event changes per case.
    ServerPayload payload{PayloadType::speechEvent, std::nullopt, std::nullopt, metadata(), {}};
    // A confidence is written only for detected events; the 0.4 on the started event is dropped.
    const std::vector<std::pair<SpeechEvent, json>> cases{
        {{SpeechEvent::SpeechEventType::started, 0.4F}, {{"type", "started"}}},
        {{SpeechEvent::SpeechEventType::stopped, 0}, {{"type", "stopped"}}},
        {{SpeechEvent::SpeechEventType::detected, 0.5F},
         {{"type", "detected"}, {"confidence", 0.5}}},
    };
    for (const auto& [event, wire] : cases) {
        payload.metadata.speechEvent = event;
        const json written = json::parse(encode(payload));
        EXPECT_EQ(written["metadata"]["speechEvent"], wire);
    }

    json message = json::parse(encode(payload));
    // A detected event without a confidence cannot be decoded.
    message["metadata"]["speechEvent"] = {{"type", "detected"}};
    EXPECT_THROW(decodeServerPayload(message.dump()), PayloadDecodingError);
    // A confidence on a started event does not make decoding fail.
    message["metadata"]["speechEvent"] = {{"type", "started"}, {"confidence", 0.9}};
    EXPECT_EQ(decodeServerPayload(message.dump()).metadata.speechEvent->type,
              SpeechEvent::SpeechEventType::started);
}

TEST(ServerPayload, TheConnectionRequestHasExactlyItsKeys) {
    const ServerPayload request{PayloadType::connectionRequest, std::nullopt, std::nullopt,
                                metadata(), std::nullopt};
    const json written = json::parse(encode(request));
    // Only type and metadata are written; the audio, screen and request id fields, all nullopt,
    // are left out entirely.
    EXPECT_EQ(written.size(), 2U);
    EXPECT_EQ(written["type"], "connection_request");
    EXPECT_EQ(written["metadata"], json({{"timestamp", 1700000000.25},
                                         {"deviceId", "desk"},
                                         {"sessionId", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                         {"appVersion", "1.0"}}));
}

TEST(ServerPayload, ScreenAudioAndGazeMessagesRoundTrip) {
    // The length is given explicitly because the bytes contain NULs that would end a C string
    // early.
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\xFF\xD9", 14);
    ServerPayload screen{PayloadType::screen, NetworkAudioData{{0.25F, -0.5F}, 16000, false, 0.5},
                         NetworkScreenData{jpeg, 1280, 800, "jpeg", 0.7F}, metadata(),
                         "5A3F6C2E-0000-4000-8000-000000000001"};
    const json written = json::parse(encode(screen));
    // Binary image bytes are written as text in the JSON and must come back byte for byte on
    // decode.
    EXPECT_EQ(written["screenData"]["imageData"], "/9j/4AAQSkZJRgAB/9k=");
    EXPECT_EQ(decodeServerPayload(encode(screen)), screen);

    ServerPayload gaze{PayloadType::screen, std::nullopt, std::nullopt, metadata(), std::nullopt};
    gaze.metadata.gazeContext = GazeContext{std::nullopt, 1700000001.0, std::nullopt};
    // A gaze context without a point omits the key rather than writing null.
    EXPECT_FALSE(json::parse(encode(gaze))["metadata"]["gazeContext"].contains("gazePoint"));
    gaze.metadata.gazeContext->gazePoint = GazeContext::Point{100, 200};
    gaze.metadata.gazeContext->screenRegion = "bottom-left";
    // A point is written as a two-element array of x then y.
    EXPECT_EQ(json::parse(encode(gaze))["metadata"]["gazeContext"]["gazePoint"], json({100, 200}));
    EXPECT_EQ(decodeServerPayload(encode(gaze)), gaze);
}

TEST(ServerPayload, ANonFiniteNumberCannotBeEncoded) {
    ServerPayload audio{PayloadType::audio,
                        NetworkAudioData{{0.1F, std::nanf("")}, 16000, false, 0.1}, std::nullopt,
                        metadata(), std::nullopt};
    // A NaN audio sample makes encoding throw instead of writing invalid JSON; the infinite
    // timestamp below does the same for a response.
    EXPECT_THROW(encode(audio), PayloadEncodingError);
    ServerResponse response{PayloadType::feedback, withId("a"),
                            std::numeric_limits<double>::infinity(), std::nullopt};
    EXPECT_THROW(encode(response), PayloadEncodingError);
}

// The ninths of a 1000 x 1000 screen, y upwards; the boundaries belong to the middle.
TEST(ServerPayload, ScreenRegionsSplitAtAThirdAndTwoThirds) {
    // Coordinates below 330 fall in the low third and those above 670 in the high third; 330 and
    // 670 themselves are middle. The case 999, 0 being bottom-right shows y grows upwards.
    const std::vector<std::tuple<double, double, const char*>> cases{
        {0, 0, "bottom-left"},       {329.9, 329.9, "bottom-left"}, {330, 330, "middle-center"},
        {670, 670, "middle-center"}, {670.1, 670.1, "top-right"},   {999, 0, "bottom-right"},
        {0, 999, "top-left"},        {500, 999, "top-center"},
    };
    for (const auto& [x, y, region] : cases) {
        EXPECT_EQ(screenRegion({x, y}, 1000, 1000), region) << x << ", " << y;
    }
}

TEST(ServerPayload, ResponsesRoundTripWithTheirOptionalFields) {
    const ServerResponse full{
        PayloadType::feedback,
        {"F1", "Ask about budget", "insight", 0.8F, 50, std::vector<std::string>{"Pause", "Ask"}},
        1700000000.75,
        "R1"};
    // Every optional field is set, so the round trip covers each of them.
    EXPECT_EQ(decodeServerResponse(encode(full)), full);
    const ServerResponse bare{PayloadType::error, withId("E1"), 1.0, std::nullopt};
    const json written = json::parse(encode(bare));
    // A payload with only an id writes only its id, and a missing requestId is left out of the
    // message.
    EXPECT_EQ(written["payload"], json({{"id", "E1"}}));
    EXPECT_FALSE(written.contains("requestId"));
}

}  // namespace
}  // namespace velko
