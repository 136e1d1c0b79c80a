#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ErrorManager.h"
#include "gaze/GazePointSink.h"
#include "link/DataPipelineControl.h"
#include "link/DataPreprocessor.h"
#include "link/PipelineCapture.h"
#include "link/PipelineLocalFeedback.h"
#include "link/PipelineStageTiming.h"
#include "link/RequestThrottlingSystem.h"
#include "link/RingBuffer.h"
#include "link/ServerResponseHandler.h"
#include "link/StreamingLink.h"
#include "platform/BackgroundJobs.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/Subject.h"
#include "speech/AudioSample.h"

namespace velko {

// What the pipeline announces of its life cycle; nothing sends `error` yet.
struct PipelineState {
    enum class Case { error, started, paused, stopped };
    Case kind = Case::stopped;
    std::exception_ptr error;
};

// Feeds the streaming server with what the computer sees and hears: screen frames with the
// latest audio block, audio blocks on their own, speech start and stop, and gaze points. Only the
// newest item of each kind is kept; frames are paced (one a second) and bounded (five in
// flight); every server response goes to the tip queue, and when the link is down a frame gets
// local feedback instead. Every step is timed.
//
// Nothing in Velko starts it. It comes to life at its first use (the first audio block of the
// microphone monitor, a gaze point, or start()): it then activates the link, which dials and
// keeps itself up. Until start() it sends nothing and runs no loop.
//
// Threads: start, stop, pause, the frames, the speaking changes and the responses belong to the
// main loop; appends come from any thread; the loops and each frame's work run on the pool and
// end, cancelled and waited for, before the pipeline goes.
class DataPipelineManager final : public DataPipelineControl,
                                  public AudioSampleSink,
                                  public GazePointSink {
public:
    struct Services {
        MainLoop& loop;
        TaskPool& pool;
        UserDefaults& defaults;  // "UseEyeTracking"
        ErrorManager& errors;
        StreamingLink& link;
        PipelineStageTiming& timing;
        ServerResponseHandler& tips;
        DataPreprocessor& preprocessor;
        PipelineCapture& capture;
        // Moves the overlay for a gaze point; main thread.
        std::function<void(Point)> repositionOverlay;
        // The main monitor's frame, for the region of a gaze point.
        std::function<std::optional<ScreenRect>()> mainScreenFrame;
        // The memory's cached query, for the local analysis; may throw.
        std::function<void(const std::string& text, int limit)> querySegments;
        std::string hostName;
        std::string appVersion;
        RandomIndex random;  // the system's when empty
    };

    enum class ProcessingMode { webSocketOnly, gpt4Only, hybrid };

    static constexpr double minimumProcessingInterval = 1.0;  // seconds between frames
    static constexpr double audioProcessingInterval = 0.1;
    static constexpr double gazeProcessingInterval = 0.05;
    static constexpr int maxPendingFrames = 5;
    static constexpr float frameQuality = 0.8F;

    explicit DataPipelineManager(Services services);
    ~DataPipelineManager() override;
    DataPipelineManager(const DataPipelineManager&) = delete;
    DataPipelineManager& operator=(const DataPipelineManager&) = delete;

    // Connects the link (7001 when that fails, and nothing starts), wires the capture and starts
    // the loops; nothing while running or paused.
    void start() override;
    // Cancels the loops, drops the responses and disconnects; nothing unless running.
    void stop() override;
    // Cancels the frame and audio loops; the gaze loop and the responses go on.
    void pause() override;
    // The user left the account: stops, and forgets the newest block, frame and point.
    void endAccount();

    // Any thread; the newest block or point replaces the one before.
    void appendAudioSample(const AudioSample& sample) override;
    void appendGazePoint(Point point) override;

    // The capture delegate's call, for each captured image.
    void handleScreenFrame(std::shared_ptr<const ScreenImage> image);
    // The microphone monitor's speaking changes; sent once start() has wired the capture.
    void handleSpeakingStatusChanged(bool isSpeaking);
    void handleServerResponse(const ServerResponse& response);

    // Always webSocketOnly for now; says so each time it is asked.
    ProcessingMode processingMode() const;

    bool isRunning() const { return isRunning_; }
    int pendingFrameCount() const { return pendingFrameCount_.load(); }
    Stream<PipelineState> pipelineStateSubject() const { return state_.stream(); }
    PipelineLocalFeedback& localFeedback() { return local_; }

private:
    class FrameDelegate;

    void comeToLife();
    void configureBackpressure();
    void setupCapture();
    void startTasks();
    void startLoop(CancellationSource& source,
                   void (DataPipelineManager::*loop)(const CancellationToken&));
    void idleLoop(const CancellationToken& token);
    void processAudioLoop(const CancellationToken& token);
    void processGazeLoop(const CancellationToken& token);
    void processScreenImage(const std::shared_ptr<const ScreenImage>& image,
                            const std::optional<NetworkAudioData>& audio,
                            const CancellationToken& token);
    void throttledProcess(const ScreenData& screen, const std::optional<NetworkAudioData>& audio,
                          const std::string& requestId, TimePoint start,
                          const CancellationToken& token);
    bool passesThrottle();
    bool canMakeRequest();
    void sendScreenFrame(const ScreenData& screen, const std::optional<NetworkAudioData>& audio,
                         const std::string& requestId, TimePoint start,
                         const CancellationToken& token);
    // Sends and waits for the link's answer: null when sent. Throws CancelledError.
    std::exception_ptr sendAndWait(ServerPayload payload, const CancellationToken& token);
    std::optional<NetworkAudioData> currentAudioData() const;
    RequestMetadata makeRequestMetadata(std::optional<SpeechEvent> speechEvent) const;
    RequestMetadata gazeContext(Point point) const;
    void sendState(PipelineState::Case kind);
    void logDropped();

    MainLoop& loop_;
    TaskPool& pool_;
    UserDefaults& defaults_;
    ErrorManager& errors_;
    StreamingLink& link_;
    PipelineStageTiming& timing_;
    ServerResponseHandler& tips_;
    DataPreprocessor& preprocessor_;
    PipelineCapture& capture_;
    std::function<void(Point)> repositionOverlay_;
    std::function<std::optional<ScreenRect>()> mainScreenFrame_;
    const std::string hostName_;
    const std::string appVersion_;
    RandomIndex random_;

    PipelineLocalFeedback local_;
    RequestThrottlingSystem requestThrottler_;
    RingBuffer<AudioSample> audioRingBuffer_{1};
    RingBuffer<std::shared_ptr<const ScreenImage>> screenRingBuffer_{1};
    RingBuffer<Point> gazeRingBuffer_{1};

    mutable std::mutex processingTimeMutex_;
    TimePoint lastProcessingTime_;
    std::atomic<int> pendingFrameCount_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> lifeRequested_{false};
    bool alive_ = false;
    bool isRunning_ = false;
    bool captureWired_ = false;

    Subject<PipelineState> state_;
    std::shared_ptr<FrameDelegate> frameDelegate_;
    Subscription connectionState_;
    Subscription responses_;
    DelayedCalls displayUpdates_;
    CancellationSource processingTask_;
    CancellationSource audioProcessingTask_;
    CancellationSource gazeProcessingTask_;
    CancellationSource frameTasks_;  // cancelled only when the pipeline goes
    Lifetime lifetime_;
    BackgroundJobs jobs_;
};

}  // namespace velko
