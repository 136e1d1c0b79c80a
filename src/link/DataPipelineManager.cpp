/*
 * Streams what the computer sees and hears to the server link and hands suitable server responses
 * to the tip handler. Appends from any thread fill one-slot ring buffers and post comeToLife()
 * once; start() connects the link, wires the capture and launches the pool loops through
 * startLoop(). The capture's FrameDelegate calls handleScreenFrame(), which posts per-frame work
 * that preprocesses, passes the throttle and either sends the frame or falls back to local
 * feedback. pendingFrameCount_, lastProcessingTime_ (under its mutex) and connected_ are shared
 * between the main loop and pool threads. Frames are ignored until start() sets isRunning_, and
 * the destructor waits for all pool work before members go.
 */
#include "link/DataPipelineManager.h"

#include <cstdio>

#include "model/SettingKeys.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Only used for the start log; the trailing return is reached only for a value outside the three
// enumerators.
std::string modeName(DataPipelineManager::ProcessingMode mode) {
    switch (mode) {
        case DataPipelineManager::ProcessingMode::webSocketOnly: return "webSocketOnly";
        case DataPipelineManager::ProcessingMode::gpt4Only: return "gpt4Only";
        case DataPipelineManager::ProcessingMode::hybrid: return "hybrid";
    }
    return "";
}

// Protocol messages (the acknowledgement above all) are no coaching: only feedback, and an
// error with something to say, becomes a tip.
bool makesTip(const ServerResponse& response) {
    // An error with no message yields false, while feedback yields true with or without a message.
    return response.type == PayloadType::feedback ||
           (response.type == PayloadType::error && response.payload.message);
}

}  // namespace

// The capture holds its delegate weakly: this one goes with the pipeline.
class DataPipelineManager::FrameDelegate final : public ScreenCaptureDelegate {
public:
    // Holds a plain reference, so this delegate must not be called after its pipeline is
    // destroyed.
    explicit FrameDelegate(DataPipelineManager& pipeline) : pipeline_(pipeline) {}
    void didCaptureScreen(const std::shared_ptr<const ScreenImage>& image) override {
        pipeline_.handleScreenFrame(image);
    }

private:
    DataPipelineManager& pipeline_;
};

// An empty appVersion becomes "1.0" and an empty random becomes the system one; local_ receives
// random_ after it is filled, which depends on random_ being declared before local_.
// lastProcessingTime_ starts at construction, so a frame within 1 s of it is throttled.
DataPipelineManager::DataPipelineManager(Services services)
    : loop_(services.loop),
      pool_(services.pool),
      defaults_(services.defaults),
      errors_(services.errors),
      link_(services.link),
      timing_(services.timing),
      tips_(services.tips),
      preprocessor_(services.preprocessor),
      capture_(services.capture),
      repositionOverlay_(std::move(services.repositionOverlay)),
      mainScreenFrame_(std::move(services.mainScreenFrame)),
      hostName_(std::move(services.hostName)),
      appVersion_(services.appVersion.empty() ? "1.0" : std::move(services.appVersion)),
      random_(services.random ? std::move(services.random) : systemRandomIndex()),
      local_({services.loop, services.pool, services.defaults, services.timing, services.tips,
              std::move(services.querySegments), random_}),
      requestThrottler_(services.loop.clock()),
      lastProcessingTime_(services.loop.clock().now()),
      state_(services.loop),
      frameDelegate_(std::make_shared<FrameDelegate>(*this)),
      displayUpdates_(services.loop) {
    // connected_ is atomic because sendScreenFrame reads it on pool threads; any state other than
    // connected, reconnecting included, clears it.
    connectionState_ = link_.connectionStateSubject().subscribe([this](const ConnectionState& s) {
        connected_ = s.kind == ConnectionState::Case::connected;
    });
}

DataPipelineManager::~DataPipelineManager() {
    // Cancels all four sources, including frameTasks_, which nothing else cancels, then waits for
    // pool jobs, since every posted job captures this.
    for (auto* task : {&processingTask_, &audioProcessingTask_, &gazeProcessingTask_, &frameTasks_})
        task->cancel();
    jobs_.waitUntilDone();
}

// --- Life cycle ----------------------------------------------------------------------------------

void DataPipelineManager::comeToLife() {
    // Setting lifeRequested_ here stops appends from posting another comeToLife after a direct
    // start().
    if (alive_) return;
    alive_ = true;
    lifeRequested_ = true;
    configureBackpressure();
    link_.activate();
}

void DataPipelineManager::configureBackpressure() {
    Log::print("DataPipelineManager: Backpressure control system active");
    Log::print("DataPipelineManager: Maximum pending frames: " + std::to_string(maxPendingFrames));
    Log::print(
        "DataPipelineManager: Using latest-frame-only strategy to reduce processing overhead");
}

DataPipelineManager::ProcessingMode DataPipelineManager::processingMode() const {
    // Logs on every call, so each frame and each audio-loop pass with a sample logs this line.
    Log::print("🚫 [EMERGENCY] Forcing WebSocket-only mode to prevent OpenAI rate limiting");
    return ProcessingMode::webSocketOnly;
}

void DataPipelineManager::start() {
    comeToLife();
    if (isRunning_) return;
    const ProcessingMode mode = processingMode();
    // With the forced webSocketOnly mode the link is always connected here.
    if (mode != ProcessingMode::gpt4Only) {
        try {
            link_.connect();
        } catch (...) {
            // On failure the error is reported and start() returns before the capture is wired;
            // isRunning_ stays false, so a later start() tries again.
            const std::string why = errorDescription(std::current_exception());
            VelkoError error;
            error.domain = ErrorDomain::general;
            error.code = 7001;
            error.severity = ErrorSeverity::error;
            error.message = "Failed to start data pipeline";
            error.recoverySuggestion = "Check your network connection and try again";
            error.underlyingError = UnderlyingError{why, why};
            errors_.handleError(error);
            return;
        }
    }
    // All of this runs on the main loop, so no frame reaches handleScreenFrame between wiring the
    // capture and isRunning_ becoming true.
    setupCapture();
    startTasks();
    isRunning_ = true;
    sendState(PipelineState::Case::started);
    Log::print("DataPipelineManager: Pipeline started successfully in " + modeName(mode) + " mode");
}

void DataPipelineManager::setupCapture() {
    // captureWired_ enables speech events and audio readings; stop() never resets it, so they keep
    // working after a stop.
    capture_.setFrameDelegate(frameDelegate_);
    captureWired_ = true;
    capture_.startCapture();
    capture_.startMonitoring();
}

void DataPipelineManager::startTasks() {
    startLoop(processingTask_, &DataPipelineManager::idleLoop);
    startLoop(audioProcessingTask_, &DataPipelineManager::processAudioLoop);
    // The setting is read only here; a change applies at the next start().
    if (defaults_.get(settings::useEyeTracking)) {
        startLoop(gazeProcessingTask_, &DataPipelineManager::processGazeLoop);
    }
    // Assigning a new subscription drops any earlier one.
    responses_ = link_.responseSubject().subscribe(
        [this](const ServerResponse& response) { handleServerResponse(response); });
}

void DataPipelineManager::startLoop(CancellationSource& source,
                                    void (DataPipelineManager::*loop)(const CancellationToken&)) {
    // A fresh source, so a token cancelled by pause() or stop() does not end the new loop at once;
    // the job captures the token by value.
    source = CancellationSource();
    jobs_.post(pool_, [this, loop, token = source.token()] { (this->*loop)(token); });
}

void DataPipelineManager::stop() {
    if (!isRunning_) return;
    // The gaze loop is cancelled here but not in pause(); frameTasks_ is left alone, so frames
    // already posted finish.
    processingTask_.cancel();
    audioProcessingTask_.cancel();
    gazeProcessingTask_.cancel();
    // Resetting the subscription stops response handling until the next start().
    responses_ = {};
    link_.disconnect();
    // Only the audio buffer is cleared; the newest frame and gaze point stay.
    audioRingBuffer_.clear();
    isRunning_ = false;
    sendState(PipelineState::Case::stopped);
    Log::print("DataPipelineManager: Pipeline stopped");
}

// isRunning_ stays true, so a later start() does nothing and frames keep being processed; resuming
// takes stop() then start().
void DataPipelineManager::pause() {
    if (!isRunning_) return;
    processingTask_.cancel();
    audioProcessingTask_.cancel();
    sendState(PipelineState::Case::paused);
    Log::print("DataPipelineManager: Pipeline paused");
}

// stop() clears audio only when running, so the clears here also cover a pipeline that was never
// started.
void DataPipelineManager::endAccount() {
    stop();
    audioRingBuffer_.clear();
    screenRingBuffer_.clear();
    gazeRingBuffer_.clear();
}

void DataPipelineManager::sendState(PipelineState::Case kind) {
    // Always sends a null error.
    state_.send(PipelineState{kind, nullptr});
}

// --- Appends and loops ---------------------------------------------------------------------------

void DataPipelineManager::appendAudioSample(const AudioSample& sample) {
    audioRingBuffer_.write(sample);
    // exchange lets only the first append, from whichever thread, post comeToLife; the guard drops
    // the call if the pipeline has gone.
    if (!lifeRequested_.exchange(true)) loop_.post(lifetime_.guard([this] { comeToLife(); }));
}

void DataPipelineManager::appendGazePoint(Point point) {
    gazeRingBuffer_.write(point);
    if (!lifeRequested_.exchange(true)) loop_.post(lifetime_.guard([this] { comeToLife(); }));
}

// Frames are driven by the capture; this loop only keeps its place.
void DataPipelineManager::idleLoop(const CancellationToken& token) {
    // Sleeps in 0.1 s steps until sleepFor reports cancellation by returning false.
    while (loop_.clock().sleepFor(seconds(audioProcessingInterval), token)) {
    }
}

void DataPipelineManager::processAudioLoop(const CancellationToken& token) {
    try {
        while (!token.isCancelled()) {
            if (auto sample = audioRingBuffer_.readLatest()) {
                const ProcessingMode mode = processingMode();
                if (mode != ProcessingMode::webSocketOnly) {
                    Log::print("🎤 [PIPELINE] Audio processing delegated to unified pipeline");
                }
                if (mode != ProcessingMode::gpt4Only) {
                    ServerPayload payload{PayloadType::audio,
                                          DataPreprocessor::extractSamples(*sample), std::nullopt,
                                          makeRequestMetadata(std::nullopt), std::nullopt};
                    // Any failed send, a 60 s timeout included, ends this loop until the next
                    // start(); cancellation throws CancelledError, caught below.
                    if (sendAndWait(std::move(payload), token)) return;
                }
            }
            // At most one audio block goes out per 0.1 s step, plus the time the send takes.
            if (!loop_.clock().sleepFor(seconds(audioProcessingInterval), token)) return;
        }
    } catch (const CancelledError&) {
    }
}

void DataPipelineManager::processGazeLoop(const CancellationToken& token) {
    try {
        while (!token.isCancelled()) {
            if (const auto point = gazeRingBuffer_.readLatest()) {
                // The overlay moves on the main loop; the guard skips the move once the pipeline
                // is gone.
                loop_.post(lifetime_.guard([this, point = *point] {
                    if (repositionOverlay_) repositionOverlay_(point);
                }));
                // A point is sent only when random_ yields 0 for a bound of 10; with a uniform
                // index that is about one point in ten, roughly two a second at the 0.05 s pace.
                if (random_(10) == 0) {
                    ServerPayload payload{PayloadType::screen, std::nullopt, std::nullopt,
                                          gazeContext(*point), std::nullopt};
                    if (sendAndWait(std::move(payload), token)) return;
                }
            }
            if (!loop_.clock().sleepFor(seconds(gazeProcessingInterval), token)) return;
        }
    } catch (const CancelledError&) {
    }
}

std::exception_ptr DataPipelineManager::sendAndWait(ServerPayload payload,
                                                    const CancellationToken& token) {
    // The callback's copy resolves the promise whose future is awaited below.
    Promise<std::exception_ptr> sent;
    link_.send(std::move(payload),
               [sent](std::exception_ptr error) mutable { sent.setValue(std::move(error)); });
    try {
        // A timeout is returned as a failure, so callers treat it like a failed send; cancellation
        // still propagates as CancelledError.
        return sent.future().getWithin(loop_.clock(), std::chrono::seconds(60), token);
    } catch (const TimeoutError&) {
        return std::current_exception();
    }
}

void DataPipelineManager::handleSpeakingStatusChanged(bool isSpeaking) {
    // Speaking changes before the capture is wired are dropped; sent without waiting, and failures
    // are only logged.
    if (!captureWired_) return;
    SpeechEvent event;
    event.type =
        isSpeaking ? SpeechEvent::SpeechEventType::started : SpeechEvent::SpeechEventType::stopped;
    link_.send(ServerPayload{PayloadType::speechEvent, std::nullopt, std::nullopt,
                             makeRequestMetadata(event), std::nullopt},
               [](std::exception_ptr error) {
                   if (!error) return;
                   Log::print("DataPipelineManager: Failed to send speech event: " +
                              errorDescription(error));
               });
}

// --- Metadata ------------------------------------------------------------------------------------

RequestMetadata DataPipelineManager::makeRequestMetadata(
    std::optional<SpeechEvent> speechEvent) const {
    RequestMetadata metadata;
    // The timestamp comes from the wall clock, while pacing uses the loop's clock now().
    metadata.timestamp = secondsSince1970(loop_.clock().wallNow());
    metadata.deviceId = hostName_;
    metadata.sessionId = link_.sessionId();
    metadata.appVersion = appVersion_;
    metadata.speechEvent = speechEvent;
    return metadata;
}

RequestMetadata DataPipelineManager::gazeContext(Point point) const {
    RequestMetadata metadata = makeRequestMetadata(std::nullopt);
    GazeContext gaze;
    gaze.gazePoint = GazeContext::Point{point.x, point.y};
    gaze.gazeTimestamp = metadata.timestamp;
    // screenRegion stays unset when no frame callback is given or it returns nothing.
    if (const auto screen = mainScreenFrame_ ? mainScreenFrame_() : std::nullopt) {
        gaze.screenRegion = screenRegion(*gaze.gazePoint, screen->width, screen->height);
    }
    metadata.gazeContext = gaze;
    return metadata;
}

// The microphone monitor's last buffer, once start() holds the monitor and it was started by
// hand; the figures are the protocol's fixed ones, whatever the buffer.
std::optional<NetworkAudioData> DataPipelineManager::currentAudioData() const {
    if (!captureWired_) return std::nullopt;
    const auto reading = capture_.audioReading();
    // A level of zero or below counts as silence and sends no audio.
    if (!reading.manuallyStarted || reading.level <= 0 || reading.lastBuffer.empty()) {
        return std::nullopt;
    }
    NetworkAudioData audio;
    audio.samples = DataPreprocessor::floatSamples(reading.lastBuffer);
    // Fixed values regardless of the buffer's actual rate or length.
    audio.samplingRate = 16000;
    audio.isCompressed = false;
    audio.duration = 0.1;
    return audio;
}

// --- Frames --------------------------------------------------------------------------------------

void DataPipelineManager::logDropped() {
    Log::print("🚫 [PIPELINE] Dropping frame due to backpressure (pending: " +
               std::to_string(pendingFrameCount_.load()) + ")");
}

void DataPipelineManager::handleScreenFrame(std::shared_ptr<const ScreenImage> image) {
    // Until start() completes, captured images are discarded entirely.
    if (!isRunning_) return;
    screenRingBuffer_.write(std::move(image));
    // The check comes after the write, so a dropped frame still replaces the buffered one.
    if (pendingFrameCount_.load() >= maxPendingFrames) {
        logDropped();
        return;
    }
    auto latest = screenRingBuffer_.readLatest();
    if (!latest) return;
    // The monitor is read here, on its own thread, not from the frame's worker.
    jobs_.post(pool_, [this, image = std::move(*latest), audio = currentAudioData(),
                       token = frameTasks_.token()] { processScreenImage(image, audio, token); });
}

void DataPipelineManager::processScreenImage(const std::shared_ptr<const ScreenImage>& image,
                                             const std::optional<NetworkAudioData>& audio,
                                             const CancellationToken& token) {
    // Counted when the work starts on the pool and balanced by the decrement below on every path
    // the catch handles.
    ++pendingFrameCount_;
    const TimePoint start = loop_.clock().now();
    const std::string requestId = Uuid::random();
    // The capture stage is recorded as a zero-length mark so every request has one.
    timing_.startTiming(PipelineStage::capture, requestId);
    timing_.endTiming(PipelineStage::capture, requestId);
    timing_.startTiming(PipelineStage::preprocess, requestId);
    try {
        const ScreenData screen = preprocessor_.preprocessImage(image, loop_.clock().now())
                                      .getWithin(loop_.clock(), std::chrono::seconds(60), token);
        timing_.endTiming(PipelineStage::preprocess, requestId);
        // Throttling comes after preprocessing, so a throttled frame has already been
        // preprocessed.
        throttledProcess(screen, audio, requestId, start, token);
    } catch (const std::exception& error) {
        Log::print("🚫 [PIPELINE] Frame not processed: " + std::string(error.what()));
    }
    --pendingFrameCount_;
}

// The mutex serialises frames from pool threads. With the last pass at 10.0 s, a frame at 10.6 s
// gives 0.60 < 1.0 and is throttled; one at 11.2 s passes and becomes the new last pass.
bool DataPipelineManager::passesThrottle() {
    std::lock_guard lock(processingTimeMutex_);
    const TimePoint now = loop_.clock().now();
    const double elapsed = toSeconds(now - lastProcessingTime_);
    if (elapsed < minimumProcessingInterval) {
        Log::print("🚫 [PIPELINE] Throttling request - too soon after last processing (" +
                   twoDecimals(elapsed) + "s)");
        return false;
    }
    // The count includes this frame, so it passes only with at most four others in flight.
    if (pendingFrameCount_.load() >= maxPendingFrames) {
        logDropped();
        return false;
    }
    lastProcessingTime_ = now;
    return true;
}

void DataPipelineManager::throttledProcess(const ScreenData& screen,
                                           const std::optional<NetworkAudioData>& audio,
                                           const std::string& requestId, TimePoint start,
                                           const CancellationToken& token) {
    if (!passesThrottle()) return;
    switch (processingMode()) {
        case ProcessingMode::webSocketOnly:
            sendScreenFrame(screen, audio, requestId, start, token);
            return;
        case ProcessingMode::gpt4Only: local_.processLocally(requestId, start); return;
        case ProcessingMode::hybrid:
            // In hybrid mode an allowed request goes local and a refused one goes to the server.
            if (canMakeRequest()) {
                local_.processLocally(requestId, start);
            } else {
                sendScreenFrame(screen, audio, requestId, start, token);
            }
            return;
    }
}

bool DataPipelineManager::canMakeRequest() {
    bool allowed = false;
    // The answer is read right after the call, so it counts only if the throttler answers
    // synchronously; otherwise allowed stays false.
    requestThrottler_.canMakeRequest([&allowed](bool answer) { allowed = answer; });
    if (!allowed) Log::print("🚫 [PIPELINE] GPT-4 throttled, using WebSocket fallback");
    return allowed;
}

void DataPipelineManager::sendScreenFrame(const ScreenData& screen,
                                          const std::optional<NetworkAudioData>& audio,
                                          const std::string& requestId, TimePoint start,
                                          const CancellationToken& token) {
    // When not connected, no transmission is timed and the fallback is delivered under the same
    // requestId.
    if (!connected_) {
        Log::print("🚫 [PIPELINE] WebSocket not connected, using immediate fallback");
        local_.deliverLocalResponse(local_.makeFallbackFeedback(), requestId);
        return;
    }
    timing_.startTiming(PipelineStage::transmission, requestId);
    ServerPayload payload{PayloadType::screen, audio,
                          preprocessor_.networkScreenData(*screen.image, frameQuality),
                          makeRequestMetadata(std::nullopt), requestId};
    const std::exception_ptr failure = sendAndWait(std::move(payload), token);
    // On success the transmission stage stays open; handleServerResponse closes it when the
    // response carries this requestId.
    if (!failure) {
        Log::print("✅ [PIPELINE] WebSocket data sent successfully");
        timing_.recordPipelineLatency(start);
        return;
    }
    Log::print("🚫 [PIPELINE] WebSocket send failed: " + errorDescription(failure));
    timing_.endTiming(PipelineStage::transmission, requestId);
    local_.deliverLocalResponse(local_.makeFallbackFeedback(), requestId);
    timing_.recordPipelineLatency(start);
}

// --- Responses -----------------------------------------------------------------------------------

void DataPipelineManager::handleServerResponse(const ServerResponse& response) {
    // A response without a requestId gets a random key, so its stages still pair up.
    const std::string key = response.requestId.value_or(Uuid::random());
    timing_.startTiming(PipelineStage::responseHandling, key);
    // Closes the transmission stage that sendScreenFrame opened under the same id.
    if (response.requestId) timing_.endTiming(PipelineStage::transmission, key);
    timing_.endTiming(PipelineStage::responseHandling, key);
    timing_.startTiming(PipelineStage::displayUpdate, key);
    if (makesTip(response)) tips_.handleServerResponse(response.payload);
    // The display stage is closed 0.1 s later on the main loop.
    displayUpdates_.after(seconds(0.1),
                          [this, key] { timing_.endTiming(PipelineStage::displayUpdate, key); });
}

}  // namespace velko
