/*
 * Test doubles for the data pipeline. FakeLink records payloads and answers sends later on the
 * main loop. FakeCapture and FakePreprocessor count calls, and the preprocessor can hold images
 * until the test releases them. TimingRecorder logs every timing call as text. Sends,
 * preprocessing and timing may be called from pool threads, so the state they touch is guarded by
 * a mutex and the tests read it through copies.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "link/DataPipelineManager.h"
#include "link/LinkDoubles.h"
#include "link/WebSocketManager.h"
#include "platform/Published.h"
#include "screen/BitmapScreenImage.h"

namespace velko::test {

// The link as the pipeline sees it: sends are recorded and answered on the main loop, as the
// WebSocket manager answers them; a refused connect throws as it does without a network.
class FakeLink final : public StreamingLink {
public:
    explicit FakeLink(MainLoop& loop)
        : loop_(loop), state_(ConnectionState{}, loop), responses_(loop) {}

    void activate() override { ++activations; }
    void connect() override {
        ++connects;
        // Each attempt is counted before the refusal throws, so connects also includes refused
        // attempts.
        if (refuseConnect) throw ConnectivityError();
    }
    void disconnect() override {
        ++disconnects;
        // Publishes the disconnected state as well as counting the call.
        setConnected(false);
    }
    void send(ServerPayload payload, SendCompletion done) override {
        bool fail = false;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(std::move(payload));
            // failSends is read under the lock, at the moment of sending, so a later change does
            // not affect sends already made.
            fail = failSends;
        }
        // The completion runs only when the main loop is driven, not inside send, with nullptr for
        // success.
        loop_.post([done, fail] {
            done(fail ? std::make_exception_ptr(WebSocketError(WebSocketError::Kind::notConnected))
                      : nullptr);
        });
    }
    Stream<ServerResponse> responseSubject() const override { return responses_.stream(); }
    Stream<ConnectionState> connectionStateSubject() const override { return state_.stream(); }
    const std::string& sessionId() const override { return sessionId_; }

    void setConnected(bool on) {
        state_.set({on ? ConnectionState::Case::connected : ConnectionState::Case::disconnected});
    }
    // Pushes a response to everyone subscribed to responseSubject.
    void respond(const ServerResponse& response) { responses_.send(response); }
    // Returns a copy taken under the lock, so callers may read it while sends continue on other
    // threads.
    std::vector<ServerPayload> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<ServerPayload> sentOf(PayloadType type) const {
        std::vector<ServerPayload> found;
        for (auto& payload : sent()) {
            if (payload.type == type) found.push_back(payload);
        }
        return found;
    }

    int activations = 0;
    int connects = 0;
    int disconnects = 0;
    bool refuseConnect = false;
    // Atomic, since it is read in send, which may run off the test thread.
    std::atomic<bool> failSends{false};

private:
    MainLoop& loop_;
    const std::string sessionId_ = "SESSION-1";
    Published<ConnectionState> state_;
    Subject<ServerResponse> responses_;
    mutable std::mutex mutex_;
    std::vector<ServerPayload> sent_;
};

class FakeCapture final : public PipelineCapture {
public:
    // Only a weak reference is kept, so the fake does not keep the delegate alive.
    void setFrameDelegate(std::weak_ptr<ScreenCaptureDelegate> d) override { delegate = d; }
    void startCapture() override { ++captureStarts; }
    void startMonitoring() override { ++monitorStarts; }
    AudioReading audioReading() const override { return reading; }

    std::weak_ptr<ScreenCaptureDelegate> delegate;
    int captureStarts = 0;
    int monitorStarts = 0;
    AudioReading reading;
};

// Prepares at once, or holds every image until the test lets it go.
class FakePreprocessor final : public DataPreprocessor {
public:
    // Each request is counted under the lock; the timestamp argument is ignored.
    Future<ScreenData> preprocessImage(std::shared_ptr<const ScreenImage> image,
                                       TimePoint) override {
        std::lock_guard lock(mutex_);
        ++requests;
        Promise<ScreenData> prepared;
        if (hold) {
            held_.emplace_back(prepared, image);
        } else {
            // With hold unset the future is already fulfilled when it is returned.
            prepared.setValue(ScreenData(image, WallTime{}, ScreenRect{}));
        }
        return prepared.future();
    }
    std::optional<NetworkScreenData> networkScreenData(const ScreenImage& image,
                                                       float quality) const override {
        // imageData is the text "jpeg" rather than encoded pixels; the size is the image's and the
        // quality is passed through.
        return NetworkScreenData{"jpeg", image.width(), image.height(), "jpeg", quality};
    }
    // Fulfils the oldest held image first, in the order the requests arrived.
    void releaseOne() {
        std::lock_guard lock(mutex_);
        auto [prepared, image] = held_.front();
        held_.pop_front();
        prepared.setValue(ScreenData(image, WallTime{}, ScreenRect{}));
    }

    bool hold = false;
    int requests = 0;

private:
    std::mutex mutex_;
    std::deque<std::pair<Promise<ScreenData>, std::shared_ptr<const ScreenImage>>> held_;
};

// Every timing call as "start Preprocess <id>", "end ...", and "latency".
class TimingRecorder final : public PipelineStageTiming {
public:
    void startTiming(PipelineStage stage, const std::string& id) override {
        add("start " + std::string(rawValue(stage)) + " " + id);
    }
    void endTiming(PipelineStage stage, const std::string& id) override {
        add("end " + std::string(rawValue(stage)) + " " + id);
    }
    void recordPipelineLatency(TimePoint) override { add("latency"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Guarded so that calls from pool threads and the test's reads in calls do not race.
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Builds a small bitmap screen image with every byte set to 90, 8 by 6 unless given other sizes.
inline std::shared_ptr<const ScreenImage> frame(int width = 8, int height = 6) {
    return std::make_shared<BitmapScreenImage>(ScreenBitmap(width, height, 90));
}

}  // namespace velko::test
