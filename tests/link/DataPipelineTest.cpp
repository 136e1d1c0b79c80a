/*
 * Tests DataPipelineManager, which takes screen frames, audio blocks, gaze points and speaking
 * changes. It passes frames through a throttle and a preprocessor and sends payloads over the
 * link, falling back to local tips when it cannot send. PipelineParts holds the fakes and the real
 * tip queue and error manager, and PipelineTest wires them into one pipeline through services(),
 * whose callbacks record repositioning and queries. Time is virtual: runUntilIdle drains queued
 * work and advance moves the clock and fires timers, so each check follows the call that lets the
 * pipeline act. Table cases that need a fresh throttle or fresh counters build an OwnPipeline
 * each.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Json.h"

#include "link/DataPipelineManager.h"
#include "link/LinkDoubles.h"
#include "link/PipelineDoubles.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::frame;

// What the pipeline works with: fake link, capture and preprocessor, a recording of its stage
// timings, the real tip queue and error manager, on the virtual clock.
struct PipelineParts {
    // Members are initialised in declaration order, and errors, handler and link take env.loop and
    // overlay, so env and overlay must stay declared above them.
    test::TestEnvironment env;
    test::TipRecorder overlay;
    ErrorManager errors{env.loop, &overlay};
    ServerResponseHandler handler{env.loop, &overlay};
    test::FakeLink link{env.loop};
    test::FakeCapture capture;
    test::FakePreprocessor preprocessor;
    test::TimingRecorder timing;
};

// The random draws are always 0: the first canned text, and a gaze point sent on every tick.
class PipelineTest : public ::testing::Test, protected PipelineParts {
protected:
    // The fields are given by position and must follow the order of Services. The bounds callback
    // reports a 1500 by 900 screen, which the gaze test's region is worked out from.
    DataPipelineManager::Services services() {
        return {env.loop,
                env.pool,
                env.defaults,
                errors,
                link,
                timing,
                handler,
                preprocessor,
                capture,
                [this](Point point) { repositioned.push_back(point); },
                [] {
                    return std::optional<ScreenRect>(ScreenRect{0, 0, 1500, 900});
                },
                [this](const std::string& text, int) { queries.push_back(text); },
                "host-1",
                "2.4",
                [](std::size_t) { return std::size_t{0}; }};
    }

    // The capture fake holds the delegate weakly, so delivery needs a started pipeline. An ASSERT
    // failing here returns only from this helper, not from the test.
    void deliver(std::shared_ptr<const ScreenImage> image) {
        auto delegate = capture.delegate.lock();
        ASSERT_TRUE(delegate);
        delegate->didCaptureScreen(image);
        env.loop.runUntilIdle();
    }

    // Counts matching log lines, for messages that must appear exactly once.
    size_t countLines(const std::string& fragment) const {
        const auto lines = env.log.lines();
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }

    std::vector<Point> repositioned;
    std::vector<std::string> queries;
    // pipeline is declared last, so it is destroyed first, before the vectors its callbacks write
    // to.
    DataPipelineManager pipeline{services()};
};

TEST_F(PipelineTest, StartPauseAndStopKeepTheirGuards) {
    std::vector<PipelineState::Case> states;
    auto watching = pipeline.pipelineStateSubject().subscribe(
        [&](const PipelineState& state) { states.push_back(state.kind); });

    // Stop and pause before any start must do nothing: no disconnect and no stop line.
    pipeline.stop();
    pipeline.pause();
    EXPECT_EQ(link.disconnects, 0);
    EXPECT_FALSE(env.log.contains("Pipeline stopped"));

    // A second start while running is ignored: one connect, one activation, one capture start and
    // one started line.
    pipeline.start();
    pipeline.start();
    env.loop.runUntilIdle();
    EXPECT_TRUE(pipeline.isRunning());
    EXPECT_EQ(link.connects, 1);
    EXPECT_EQ(link.activations, 1);
    EXPECT_EQ(capture.captureStarts, 1);
    EXPECT_EQ(capture.monitorStarts, 1);
    EXPECT_FALSE(capture.delegate.expired());
    EXPECT_EQ(
        countLines("DataPipelineManager: Pipeline started successfully in webSocketOnly mode"), 1U);
    EXPECT_EQ(countLines("DataPipelineManager: Maximum pending frames: 5"), 1U);

    // Start after pause neither reconnects nor emits a new state, as the states list at the end
    // confirms.
    pipeline.pause();
    pipeline.start();  // a paused pipeline resumes only through stop and start
    EXPECT_EQ(link.connects, 1);
    EXPECT_TRUE(pipeline.isRunning());

    pipeline.stop();
    pipeline.stop();
    env.loop.runUntilIdle();
    EXPECT_FALSE(pipeline.isRunning());
    EXPECT_EQ(link.disconnects, 1);
    EXPECT_EQ(countLines("DataPipelineManager: Pipeline stopped"), 1U);

    pipeline.start();
    env.loop.runUntilIdle();
    EXPECT_EQ(link.connects, 2);
    using Case = PipelineState::Case;
    // Only real changes reach the stream, so the ignored calls add nothing between these four
    // states.
    EXPECT_EQ(states,
              (std::vector<Case>{Case::started, Case::paused, Case::stopped, Case::started}));
}

TEST_F(PipelineTest, AFailedConnectReports7001AndNothingRuns) {
    // With the connect refused, start reports a single error 7001 wrapping the link's own error.
    // It leaves the pipeline stopped and the capture never started, and frames and audio given
    // afterwards reach neither the preprocessor nor the link.
    link.refuseConnect = true;
    pipeline.start();
    env.loop.runUntilIdle();

    ASSERT_EQ(errors.recentErrors().size(), 1U);
    const VelkoError& error = errors.recentErrors().front();
    EXPECT_EQ(error.code, 7001);
    EXPECT_EQ(error.domain, ErrorDomain::general);
    EXPECT_EQ(error.severity, ErrorSeverity::error);
    EXPECT_EQ(error.message, "Failed to start data pipeline");
    EXPECT_EQ(error.recoverySuggestion, "Check your network connection and try again");
    ASSERT_TRUE(error.underlyingError);
    EXPECT_EQ(error.underlyingError->localizedDescription, "No network connectivity available");
    EXPECT_FALSE(pipeline.isRunning());
    EXPECT_TRUE(capture.delegate.expired());
    EXPECT_EQ(capture.captureStarts, 0);

    pipeline.handleScreenFrame(frame());
    pipeline.appendAudioSample({1, 0.2F, {1, 2, 3}});
    env.loop.advance(2s);
    EXPECT_EQ(preprocessor.requests, 0);
    EXPECT_TRUE(link.sent().empty());

    // A later start succeeds, so the failed one does not block it.
    link.refuseConnect = false;
    pipeline.start();
    EXPECT_TRUE(pipeline.isRunning());
}

// A pipeline of its own, for one case of a table.
struct OwnPipeline : PipelineParts {
    // Built with empty callbacks, since the table cases using it only look at screen frames,
    // preprocessing and the log.
    DataPipelineManager pipeline{{env.loop,
                                  env.pool,
                                  env.defaults,
                                  errors,
                                  link,
                                  timing,
                                  handler,
                                  preprocessor,
                                  capture,
                                  {},
                                  {},
                                  {},
                                  "h",
                                  "1",
                                  {}}};
};

// Frames reach the throttle at these moments after the pipeline was made; it starts counting
// then, and lets one frame a second through.
TEST_F(PipelineTest, TheFrameThrottleLetsOneFrameASecondThrough) {
    struct Case {
        std::vector<double> at;
        size_t sent;
        std::vector<std::string> lines;
    };
    // At 0.5 s the frame is only 0.5 s after construction and is refused. At 1.0 s it passes. In
    // 1.0 then 1.5, the second is refused at 0.50 s, and in 1.0 then 1.99 at 0.99 s. At 1.0, 2.0
    // and 3.5 each frame is at least a second after the last, so all three are sent.
    const std::vector<Case> cases{
        {{0.5}, 0, {"Throttling request - too soon after last processing (0.50s)"}},
        {{1.0}, 1, {}},
        {{1.0, 1.5}, 1, {"too soon after last processing (0.50s)"}},
        {{1.0, 1.99}, 1, {"too soon after last processing (0.99s)"}},
        {{1.0, 2.0, 3.5}, 3, {}},
    };
    for (const auto& c : cases) {
        // A fresh pipeline per case, so the throttle counts from this construction.
        OwnPipeline own;
        own.link.setConnected(true);
        own.pipeline.start();
        double now = 0;
        for (const double at : c.at) {
            // Advances by the gap from the previous frame, since the times in the table are
            // absolute.
            own.env.loop.advance(seconds(at - now));
            now = at;
            own.pipeline.handleScreenFrame(frame());
            own.env.loop.runUntilIdle();
        }
        EXPECT_EQ(own.link.sentOf(PayloadType::screen).size(), c.sent) << c.at.size();
        for (const auto& line : c.lines) {
            EXPECT_TRUE(own.env.log.contains(line)) << line;
        }
        // The log must mention throttling exactly when the case expects refusal lines.
        EXPECT_EQ(own.env.log.contains("Throttling request"), !c.lines.empty());
    }
}

// Frames held in preprocessing count as in flight; the capture and the throttle both refuse a
// sixth, and the throttle counts the frame that reaches it.
TEST_F(PipelineTest, BackPressureStopsAtFiveFramesInFlight) {
    struct Case {
        int inFlight;
        bool releaseOneFirst;  // the oldest held frame reaches the throttle
        int expectedRequests;
        bool sentOne;
        bool droppedAtFive;
    };
    // With four held, a fifth frame arriving is the fifth request and is not dropped. With five
    // held, a sixth is dropped at pending 5. Releasing one of five lets it reach the throttle,
    // which still counts five and drops it. Releasing one of four finds four pending, so it passes
    // and is the one frame sent.
    const std::vector<Case> cases{
        {4, false, 5, false, false},
        {5, false, 5, false, true},
        {5, true, 5, false, true},
        {4, true, 4, true, false},
    };
    for (const auto& c : cases) {
        OwnPipeline own;
        own.link.setConnected(true);
        own.pipeline.start();
        own.preprocessor.hold = true;
        for (int i = 0; i < c.inFlight; ++i) {
            own.pipeline.handleScreenFrame(frame());
            own.env.loop.runUntilIdle();
        }
        ASSERT_EQ(own.pipeline.pendingFrameCount(), c.inFlight);
        // Two seconds pass so that the one-a-second spacing is never what refuses a frame here.
        own.env.loop.advance(2s);
        if (c.releaseOneFirst) {
            own.preprocessor.releaseOne();
        } else {
            own.pipeline.handleScreenFrame(frame());
        }
        own.env.loop.runUntilIdle();
        EXPECT_EQ(own.preprocessor.requests, c.expectedRequests) << c.inFlight;
        EXPECT_EQ(own.link.sentOf(PayloadType::screen).size(), c.sentOne ? 1U : 0U);
        EXPECT_EQ(
            own.env.log.contains("🚫 [PIPELINE] Dropping frame due to backpressure (pending: 5)"),
            c.droppedAtFive)
            << c.inFlight << c.releaseOneFirst;
        // Releases every held frame so nothing is left pending when own is destroyed.
        while (own.pipeline.pendingFrameCount() > 0) {
            own.preprocessor.releaseOne();
            own.env.loop.runUntilIdle();
        }
    }
}

TEST_F(PipelineTest, ASentFrameCarriesTheImageTheAudioAndItsRequestId) {
    link.setConnected(true);
    pipeline.start();
    // The samples 16384 and -16384 arrive as 0.5 and -0.5, that is, divided by 32768.
    capture.reading = {true, 0.3F, {16384, -16384}};
    // One second first, so the frame clears the throttle's first-second window.
    env.loop.advance(1s);
    deliver(frame(40, 30));

    const auto frames = link.sentOf(PayloadType::screen);
    ASSERT_EQ(frames.size(), 1U);
    const ServerPayload& sent = frames.front();
    ASSERT_TRUE(sent.screenData && sent.requestId && sent.audioData);
    EXPECT_EQ(sent.screenData->width, 40);
    EXPECT_FLOAT_EQ(sent.screenData->compressionQuality, 0.8F);
    EXPECT_EQ(sent.audioData->samples, (std::vector<float>{0.5F, -0.5F}));
    EXPECT_EQ(sent.audioData->samplingRate, 16000);
    EXPECT_EQ(sent.metadata.sessionId, "SESSION-1");
    EXPECT_EQ(sent.metadata.deviceId, "host-1");
    EXPECT_EQ(sent.metadata.appVersion, "2.4");
    EXPECT_TRUE(env.log.contains("✅ [PIPELINE] WebSocket data sent successfully"));
    const std::string& r = *sent.requestId;
    const auto calls = timing.calls();
    // The first five timing calls are stage starts and ends under the frame's request id, in
    // order, and the last one records latency.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin(), calls.begin() + 5),
        (std::vector<std::string>{"start Capture " + r, "end Capture " + r, "start Preprocess " + r,
                                  "end Preprocess " + r, "start Transmission " + r}));
    EXPECT_EQ(calls.back(), "latency");

    // A monitor that is quiet gives the frame no audio.
    capture.reading.level = 0;
    env.loop.advance(1s);
    deliver(frame());
    EXPECT_FALSE(link.sentOf(PayloadType::screen).back().audioData);
}

// Without setConnected the link is down, so the frame takes the fallback instead of a send.
TEST_F(PipelineTest, WithTheLinkDownAFrameGetsAFallbackTipAndNothingIsSent) {
    pipeline.start();
    env.loop.advance(1s);
    deliver(frame());
    env.loop.advance(1s);

    EXPECT_TRUE(link.sent().empty());
    EXPECT_TRUE(env.log.contains("🚫 [PIPELINE] WebSocket not connected, using immediate fallback"));
    ASSERT_EQ(overlay.shown.size(), 1U);
    EXPECT_EQ(overlay.shown.front().text, "Continue the conversation naturally");
    EXPECT_EQ(overlay.shown.front().source, "AI");
    const auto calls = timing.calls();
    // The request id is read back from the first timing call. The fallback must still close the
    // transmission stage and run the response and display stages under it.
    const std::string r = calls.front().substr(std::string("start Capture ").size());
    for (const std::string call : {"end Transmission ", "start Response ", "end Response ",
                                   "start Display ", "end Display "}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), call + r), calls.end()) << call;
    }
}

TEST_F(PipelineTest, AFailedFrameSendFallsBackToLocalFeedback) {
    link.setConnected(true);
    link.failSends = true;
    pipeline.start();
    env.loop.advance(1s);
    deliver(frame());
    env.loop.advance(1s);

    // The fake records the attempted send before failing it, so one frame shows as sent. The
    // failure then gives one local tip.
    EXPECT_EQ(link.sentOf(PayloadType::screen).size(), 1U);
    EXPECT_TRUE(env.log.contains("🚫 [PIPELINE] WebSocket send failed: Not connected to server"));
    EXPECT_EQ(overlay.shown.size(), 1U);
}

TEST_F(PipelineTest, SpeakingChangesSendSpeechEventsOnceStarted) {
    // Before start, speaking changes send nothing.
    pipeline.handleSpeakingStatusChanged(true);
    env.loop.runUntilIdle();
    EXPECT_TRUE(link.sent().empty());

    pipeline.start();
    pipeline.handleSpeakingStatusChanged(true);
    pipeline.handleSpeakingStatusChanged(false);
    env.loop.runUntilIdle();
    const auto events = link.sentOf(PayloadType::speechEvent);
    ASSERT_EQ(events.size(), 2U);
    using Type = SpeechEvent::SpeechEventType;
    EXPECT_EQ(events[0].metadata.speechEvent->type, Type::started);
    EXPECT_EQ(events[1].metadata.speechEvent->type, Type::stopped);
    // Speech events carry only their metadata: no request id, audio or image.
    EXPECT_FALSE(events[0].requestId || events[0].audioData || events[0].screenData);

    // A failed speech send is only logged.
    link.failSends = true;
    pipeline.handleSpeakingStatusChanged(true);
    env.loop.runUntilIdle();
    EXPECT_TRUE(env.log.contains(
        "DataPipelineManager: Failed to send speech event: Not connected to server"));
}

TEST_F(PipelineTest, TheAudioLoopSendsEachNewBlockOnceAndEndsOnAFailedSend) {
    // Before start, the first block only activates the link. After start, the newest block is sent
    // once, with its own 48000 rate and no request id.
    pipeline.appendAudioSample({1, 0.2F, {3276}, 48000});
    env.loop.runUntilIdle();
    EXPECT_EQ(link.activations, 1);  // the first block brings the link to life, nothing more
    EXPECT_TRUE(link.sent().empty());

    pipeline.start();
    env.loop.advance(1s);
    auto blocks = link.sentOf(PayloadType::audio);
    ASSERT_EQ(blocks.size(), 1U);
    EXPECT_EQ(blocks[0].audioData->samplingRate, 48000);
    EXPECT_FALSE(blocks[0].requestId);

    pipeline.appendAudioSample({2, 0.2F, {1}});
    env.loop.advance(1s);
    EXPECT_EQ(link.sentOf(PayloadType::audio).size(), 2U);

    // The send of block 3 fails and ends the audio loop, so block 4 is never sent. A stop and
    // start begins a new loop, which sends block 5.
    link.failSends = true;
    pipeline.appendAudioSample({3, 0.2F, {1}});
    env.loop.advance(1s);
    link.failSends = false;
    pipeline.appendAudioSample({4, 0.2F, {1}});
    env.loop.advance(1s);
    EXPECT_EQ(link.sentOf(PayloadType::audio).size(), 3U);  // the loop ended on the failure

    pipeline.stop();
    pipeline.start();
    pipeline.appendAudioSample({5, 0.2F, {1}});
    env.loop.advance(1s);
    EXPECT_EQ(link.sentOf(PayloadType::audio).size(), 4U);

    // After a pause no more blocks are sent.
    pipeline.pause();
    env.loop.runUntilIdle();
    pipeline.appendAudioSample({6, 0.2F, {1}});
    env.loop.advance(1s);
    EXPECT_EQ(link.sentOf(PayloadType::audio).size(), 4U);
}

TEST_F(PipelineTest, TheGazeLoopRunsOnlyWithEyeTrackingAndEndsOnAFailedSend) {
    // Without the UseEyeTracking default the gaze loop does not run, so nothing is repositioned.
    pipeline.start();
    pipeline.appendGazePoint({700, 400});
    env.loop.advance(1s);
    EXPECT_TRUE(repositioned.empty());
    pipeline.stop();

    // The point left unread may be read first: the loop keeps only the newest.
    env.defaults.set("UseEyeTracking", true);
    pipeline.start();
    pipeline.appendGazePoint({10, 800});
    env.loop.advance(1s);
    ASSERT_FALSE(repositioned.empty());
    EXPECT_EQ(repositioned.back(), (Point{10, 800}));
    auto gaze = link.sentOf(PayloadType::screen);
    ASSERT_EQ(gaze.size(), repositioned.size());
    // A gaze payload travels as a screen payload with a region label and no image.
    ASSERT_TRUE(gaze.back().metadata.gazeContext);
    EXPECT_EQ(gaze.back().metadata.gazeContext->screenRegion, "top-left");
    EXPECT_FALSE(gaze.back().screenData);

    // The gaze loop outlives a pause, but not a failed send.
    const size_t before = repositioned.size();
    // The point (20, 20) is repositioned and its send fails, which ends the loop, so (30, 30) is
    // never read. That gives exactly one more repositioning and one more send.
    pipeline.pause();
    link.failSends = true;
    pipeline.appendGazePoint({20, 20});
    env.loop.advance(1s);
    link.failSends = false;
    pipeline.appendGazePoint({30, 30});
    env.loop.advance(1s);
    EXPECT_EQ(repositioned.size(), before + 1);
    EXPECT_EQ(link.sentOf(PayloadType::screen).size(), before + 1);
}

TEST_F(PipelineTest, OnlyFeedbackAndErrorsWithAMessageBecomeTipsAndAllAreTimed) {
    pipeline.start();
    struct Case {
        PayloadType type;
        std::optional<std::string> message;
        std::optional<std::string> requestId;
        bool tip;
    };
    // Only feedback and errors with a message become tips; an ack and an error without a message
    // do not.
    const std::vector<Case> cases{
        {PayloadType::connectionAck, std::nullopt, "ack-1", false},
        {PayloadType::feedback, "Ask about the budget", "r1", true},
        {PayloadType::error, "Server overloaded", std::nullopt, true},
        {PayloadType::error, std::nullopt, "e2", false},
    };
    int id = 0;
    for (const auto& c : cases) {
        ServerResponse response;
        response.type = c.type;
        response.payload.id = "p" + std::to_string(++id);
        response.payload.message = c.message;
        response.requestId = c.requestId;
        const size_t before = handler.recentFeedback().size();
        link.respond(response);
        // Four seconds let each tip clear the queue's spacing before the next response.
        env.loop.advance(4s);
        EXPECT_EQ(handler.recentFeedback().size() - before, c.tip ? 1U : 0U) << response.payload.id;
    }
    ASSERT_EQ(overlay.shown.size(), 2U);
    EXPECT_EQ(overlay.shown[0].text, "Ask about the budget");
    EXPECT_EQ(overlay.shown[1].text, "Server overloaded");

    const auto calls = timing.calls();
    auto has = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    for (const std::string key : {"ack-1", "r1", "e2"}) {
        EXPECT_TRUE(has("end Transmission " + key) && has("start Response " + key) &&
                    has("end Display " + key))
            << key;
    }
    // The error without a request id: both stages under one fresh key, no transmission.
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& c) { return c.rfind("end Transmission", 0) == 0; }),
        3);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("end Display", 0) == 0; }),
              4);
}

TEST_F(PipelineTest, LeavingTheAccountStopsAndForgetsTheNewestBlock) {
    pipeline.appendAudioSample({1, 0.2F, {7}});
    // endAccount drops the block appended before it, so the later start finds no audio to send.
    pipeline.endAccount();
    pipeline.start();
    env.loop.advance(1s);
    EXPECT_TRUE(link.sentOf(PayloadType::audio).empty());
}

}  // namespace
}  // namespace velko
