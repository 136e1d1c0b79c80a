#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "llm/PipelineTiming.h"
#include "model/ConversationSegment.h"
#include "model/ScreenConversation.h"
#include "model/ScreenData.h"
#include "platform/Future.h"
#include "platform/Generation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subscription.h"
#include "platform/TaskPool.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/MockScreenAnalyzer.h"

namespace velko {

// Takes pictures of the main monitor and reads their text: on demand for the ask panel and the
// voice questions, and in a 0.25-second loop while someone has started it, whose captures go to
// the delegate and to the screen-conversation analysis.
//
// Main loop only, but for `performOCR`. The grabs and the recognition run on the pool; their
// results come back to the main loop before anything is published. Velko's own panels that are
// hidden from screen sharing are painted out of every picture.
class ScreenCaptureManager {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        ScreenGrabber& grabber;
        TextRecognizer& recognizer;
        ErrorManager& errors;
        PipelineTiming& timing;
        // Whether the screen may be recorded (the permission's probe).
        std::function<bool()> canRecordScreen;
        // The frames, in global screen coordinates, of the panels to keep out of captures.
        std::function<std::vector<ScreenRect>()> framesHiddenFromCapture;
        // The conversation topics, first the current one.
        const Published<std::vector<std::string>>& conversationTopics;
        // The signed-in user's current conversation, as the memory weighs it; called on the
        // pool, may throw (nobody signed in).
        std::function<std::vector<ConversationSegment>()> recentSegments;
    };

    static constexpr double captureInterval = 0.25;
    static constexpr double contextWindowSeconds = 120;

    explicit ScreenCaptureManager(Dependencies dependencies);
    ~ScreenCaptureManager();
    ScreenCaptureManager(const ScreenCaptureManager&) = delete;
    ScreenCaptureManager& operator=(const ScreenCaptureManager&) = delete;

    // The periodic loop; both are idempotent. Without the permission, error 1001 is reported and
    // the loop stays idle.
    void startCapture();
    void stopCapture();
    bool isCapturing() const { return timer_.isActive(); }
    // Each firing of the loop's timer: a capture, unless one was taken less than the interval
    // ago (a late firing is dropped, not made up).
    void captureIfDue();

    // Held weakly: a delegate that has gone is skipped.
    void setDelegate(std::weak_ptr<ScreenCaptureDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The ask panel's capture, with the conversation around it; publishes it as the latest.
    // Nothing on failure, never an error.
    Future<std::optional<ScreenData>> captureScreenForSpotlight();
    // A capture with its text, published nowhere. Fails with the capture's or the
    // recognition's error (ScreenCaptureError 1004 when no display can be read).
    Future<ScreenData> captureScreenWithOCR();
    // The recognised text of a screenshot of this manager. Blocks; call it on the pool.
    std::string performOCR(const ScreenImage& image);

    // The last capture of the loop or of the ask panel.
    const Published<std::optional<ScreenData>>& latestScreenData() const { return latest_; }
    const Published<std::optional<ScreenConversationContext>>& screenConversationContext() const {
        return context_;
    }
    const Published<bool>& isAnalyzingScreenContext() const { return analyzing_; }
    const ScreenContextMetrics& screenContextMetrics() const { return metrics_; }

    // The conversation around a capture made now; nothing while no recent segment is known.
    std::optional<ScreenConversationMetadata> makeScreenConversationMetadata();
    // The loop's analysis of one capture; one at a time, a capture analysed before is skipped.
    void analyzeScreenConversationContext(const ScreenData& screen);
    // Main loop. The user left the account: forgets the recent conversation and the last
    // capture with its analysis, as when built; a capture or analysis begun before publishes
    // nothing.
    void clearConversationContext();
    // The signed-in user's segments of the last two minutes, oldest first. Any thread.
    std::vector<ConversationSegment> recentSegmentsSnapshot() const { return bufferSnapshot(); }

private:
    struct Grab;

    void captureMainScreen();
    Future<Grab> grabMainScreen();
    std::vector<ScreenRect> hiddenFrames() const;
    void handleConversationTopicsUpdate();
    void finishAnalysis(const std::string& id, TimePoint started);
    void report(std::int64_t code, ErrorSeverity severity, const std::string& message,
                std::optional<std::string> recovery);
    std::vector<ConversationSegment> bufferSnapshot() const;

    MainLoop& loop_;
    TaskPool& pool_;
    ScreenGrabber& grabber_;
    TextRecognizer& recognizer_;
    ErrorManager& errors_;
    PipelineTiming& timing_;
    std::function<bool()> canRecordScreen_;
    std::function<std::vector<ScreenRect>()> hiddenFrames_;
    const Published<std::vector<std::string>>& topics_;
    std::function<std::vector<ConversationSegment>()> recentSegments_;

    double lastCaptureTime_ = 0;
    TimerHandle timer_;
    std::weak_ptr<ScreenCaptureDelegate> delegate_;
    // Per user, with the buffer: clearConversationContext sets each back to its value at build.
    Published<std::optional<ScreenData>> latest_;
    Published<std::optional<ScreenConversationContext>> context_;
    Published<bool> analyzing_;
    std::optional<std::string> lastScreenHash_;
    mutable std::mutex bufferMutex_;
    std::vector<ConversationSegment> buffer_;
    // Counts the clears, so that a capture, an analysis or a refresh that started before one
    // brings nothing back. Moves on under the buffer's lock.
    Generation clears_;
    ScreenContextMetrics metrics_;
    Subscription topicSubscription_;
    Lifetime lifetime_;
};

}  // namespace velko
