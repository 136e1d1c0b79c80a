#include "screen/ScreenCaptureManager.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/ErrorText.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "screen/BitmapScreenImage.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCorrelation.h"

namespace velko {

namespace {

constexpr const char* kFastFeedback = "FastFeedback";
constexpr const char* kGeneralDiscussion = "General discussion";

double secondsSince1970(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::string describeSize(int width, int height) {
    return "(" + NumberText::shortest(double(width)) + ", " + NumberText::shortest(double(height)) +
           ")";
}

std::string describeRect(const ScreenRect& rect) {
    return "(" + NumberText::shortest(rect.x) + ", " + NumberText::shortest(rect.y) + ", " +
           NumberText::shortest(rect.width) + ", " + NumberText::shortest(rect.height) + ")";
}

// A hidden frame in the monitor's own pixels; rounded outwards so that no edge of a panel shows.
PixelRect withinMonitor(const ScreenRect& frame, const PixelRect& monitor) {
    const int left = int(std::floor(frame.x)) - monitor.x;
    const int top = int(std::floor(frame.y)) - monitor.y;
    const int right = int(std::ceil(frame.x + frame.width)) - monitor.x;
    const int bottom = int(std::ceil(frame.y + frame.height)) - monitor.y;
    return {left, top, right - left, bottom - top};
}

// The main monitor's pixels with the hidden panels painted out. Runs on the pool.
std::pair<ScreenBitmap, ScreenRect> grabMain(ScreenGrabber& grabber,
                                             const std::vector<ScreenRect>& hidden) {
    const auto monitors = grabber.monitors();
    const Monitor* main = mainMonitor(monitors);
    if (!main) throw ScreenCaptureError::noDisplays();
    ScreenBitmap bitmap = grabber.grab(main->frame);
    for (const auto& frame : hidden) bitmap.fill(withinMonitor(frame, main->frame), 0, 0, 0);
    const ScreenRect bounds{double(main->frame.x), double(main->frame.y), double(main->frame.width),
                            double(main->frame.height)};
    return {std::move(bitmap), bounds};
}

bool isNoDisplay(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& e) {
        return e.code() == 1004;
    } catch (...) {
        return false;
    }
}

// The recognised text of one of our screenshots. Blocks.
std::string recognizeText(TextRecognizer& recognizer, const ScreenImage& image) {
    const auto* bitmap = dynamic_cast<const BitmapScreenImage*>(&image);
    if (!bitmap) throw ScreenCaptureError::notReadable();
    return screen::joinRecognizedLines(recognizer.recognizeLines(bitmap->bitmap()));
}

// The recent conversation for the buffer: the segments of the last two minutes, oldest first.
// Nobody signed in, or a memory that fails, gives none.
std::vector<ConversationSegment> recentConversation(
    const std::function<std::vector<ConversationSegment>()>& source, WallTime now) {
    std::vector<ConversationSegment> segments;
    try {
        segments = source();
    } catch (...) {
        return {};
    }
    const WallTime cutoff = now - std::chrono::duration_cast<WallTime::duration>(
                                      seconds(ScreenCaptureManager::contextWindowSeconds));
    std::erase_if(segments, [cutoff](const auto& segment) { return segment.timestamp < cutoff; });
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return segments;
}

// The first 8 characters of a new UUID's text.
std::string analysisSuffix() {
    return Text::prefix(Uuid::random(), 8);
}

}  // namespace

struct ScreenCaptureManager::Grab {
    std::shared_ptr<const ScreenImage> image;
    ScreenRect bounds;
    WallTime capturedAt;

    // Every capture asks for the permission first: it may have been taken back since the last.
    static Grab take(ScreenGrabber& grabber, Clock& clock, const std::vector<ScreenRect>& hidden,
                     const std::function<bool()>& canRecordScreen) {
        if (!canRecordScreen()) throw ScreenCaptureError::permissionDenied();
        auto [bitmap, bounds] = grabMain(grabber, hidden);
        const WallTime capturedAt = clock.wallNow();
        return Grab{std::make_shared<BitmapScreenImage>(std::move(bitmap)), bounds, capturedAt};
    }
};

ScreenCaptureManager::ScreenCaptureManager(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      grabber_(dependencies.grabber),
      recognizer_(dependencies.recognizer),
      errors_(dependencies.errors),
      timing_(dependencies.timing),
      canRecordScreen_(std::move(dependencies.canRecordScreen)),
      hiddenFrames_(std::move(dependencies.framesHiddenFromCapture)),
      topics_(dependencies.conversationTopics),
      recentSegments_(std::move(dependencies.recentSegments)),
      latest_(std::nullopt, loop_),
      context_(std::nullopt, loop_),
      analyzing_(false, loop_) {
    topicSubscription_ = topics_.subscribe(
        [this](const std::vector<std::string>&) { handleConversationTopicsUpdate(); });
    Log::print("🔗 [SCREEN CAPTURE] Conversation context integration setup complete");
}

ScreenCaptureManager::~ScreenCaptureManager() {
    stopCapture();
}

void ScreenCaptureManager::startCapture() {
    if (isCapturing()) return;
    if (!canRecordScreen_()) {
        report(1001, ErrorSeverity::error, "Screen recording permission not granted",
               "Please grant screen recording permission in System Settings.");
        return;
    }
    timer_ = loop_.scheduleRepeating(seconds(captureInterval),
                                     lifetime_.guard([this] { captureIfDue(); }));
}

void ScreenCaptureManager::stopCapture() {
    timer_.cancel();
}

void ScreenCaptureManager::captureIfDue() {
    const double now = secondsSince1970(loop_.clock().wallNow());
    // Ticks that come too soon are dropped, never made up.
    if (now - lastCaptureTime_ < captureInterval) return;
    lastCaptureTime_ = now;
    loop_.post(lifetime_.guard([this] { captureMainScreen(); }));
}

Future<ScreenCaptureManager::Grab> ScreenCaptureManager::grabMainScreen() {
    return pool_.run(
        [&grabber = grabber_, &clock = loop_.clock(), hidden = hiddenFrames(),
         allowed = canRecordScreen_] { return Grab::take(grabber, clock, hidden, allowed); });
}

std::vector<ScreenRect> ScreenCaptureManager::hiddenFrames() const {
    return hiddenFrames_ ? hiddenFrames_() : std::vector<ScreenRect>{};
}

void ScreenCaptureManager::captureMainScreen() {
    grabMainScreen().then(
        loop_, lifetime_.guard([this, clears = clears_.current()](const Future<Grab>& grab) {
            if (!clears_.isCurrent(clears)) return;
            try {
                const Grab captured = grab.result();
                ScreenData screen(captured.image, captured.capturedAt, captured.bounds,
                                  std::nullopt, makeScreenConversationMetadata());
                latest_.set(screen);
                loop_.post(
                    lifetime_.guard([this, screen] { analyzeScreenConversationContext(screen); }));
                if (const auto delegate = delegate_.lock())
                    delegate->didCaptureScreen(captured.image);
            } catch (...) {
                const auto error = std::current_exception();
                if (isNoDisplay(error)) {
                    report(1002, ErrorSeverity::warning, "Failed to get main screen", std::nullopt);
                    return;
                }
                // A stand-in picture would reach the delegate as if it were the screen.
                Log::print("❌ [SCREEN CAPTURE] Real capture failed: " + errorDescription(error));
            }
        }));
}

Future<std::optional<ScreenData>> ScreenCaptureManager::captureScreenForSpotlight() {
    Log::print("🖥️ [SCREEN CAPTURE] Capture requested by SpotlightSearchView");
    auto publish = lifetime_.guard([this, clears = clears_.current()](const ScreenData& screen) {
        if (clears_.isCurrent(clears)) latest_.set(screen);
    });
    return pool_.run([&grabber = grabber_, &loop = loop_, hidden = hiddenFrames(),
                      allowed = canRecordScreen_, metadata = makeScreenConversationMetadata(),
                      publish]() -> std::optional<ScreenData> {
        try {
            const Grab captured = Grab::take(grabber, loop.clock(), hidden, allowed);
            ScreenData screen(captured.image, captured.capturedAt, captured.bounds, std::nullopt,
                              metadata);
            loop.post([publish, screen]() mutable { publish(screen); });
            Log::print(
                "✅ [SCREEN CAPTURE] SpotlightSearchView capture completed successfully - Image "
                "size: " +
                describeSize(captured.image->width(), captured.image->height()));
            return screen;
        } catch (...) {
            const auto error = std::current_exception();
            Log::print(
                isNoDisplay(error)
                    ? "⚠️ [SCREEN CAPTURE] SpotlightSearchView capture failed - no main screen"
                    : "⚠️ [SCREEN CAPTURE] SpotlightSearchView capture failed: " +
                          errorDescription(error));
            return std::nullopt;
        }
    });
}

Future<ScreenData> ScreenCaptureManager::captureScreenWithOCR() {
    Log::print("🔍 [SCREEN CAPTURE] Starting screen capture with OCR...");
    return pool_.run([&grabber = grabber_, &recognizer = recognizer_, &clock = loop_.clock(),
                      hidden = hiddenFrames(), allowed = canRecordScreen_] {
        Log::print("🖼️ [SCREEN CAPTURE] Starting real screen capture...");
        const Grab captured = Grab::take(grabber, clock, hidden, allowed);
        const auto& image = captured.image;
        const auto& bounds = captured.bounds;
        Log::print("✅ [SCREEN CAPTURE] Real screen capture successful");
        Log::print("✅ [SCREEN CAPTURE] Image size: " +
                   describeSize(image->width(), image->height()));
        Log::print("✅ [SCREEN CAPTURE] Screen bounds: " + describeRect(bounds));
        Log::print("🔍 [SCREEN CAPTURE] Performing OCR on captured screen...");
        std::string text = recognizeText(recognizer, *image);
        // The screen may show passwords and private messages: only the amount is logged.
        Log::print("✅ [SCREEN CAPTURE] OCR complete. Extracted text length: " +
                   std::to_string(Text::characterCount(text)));
        return ScreenData(image, captured.capturedAt, bounds, std::move(text));
    });
}

std::string ScreenCaptureManager::performOCR(const ScreenImage& image) {
    return recognizeText(recognizer_, image);
}

std::optional<ScreenConversationMetadata> ScreenCaptureManager::makeScreenConversationMetadata() {
    const auto buffer = bufferSnapshot();
    if (buffer.empty()) return std::nullopt;
    std::vector<std::string> participants;
    for (const auto& segment : buffer) {
        if (segment.speaker && std::find(participants.begin(), participants.end(),
                                         *segment.speaker) == participants.end()) {
            participants.push_back(*segment.speaker);
        }
    }
    const auto topics = topics_.get();
    const WallTime now = loop_.clock().wallNow();
    return ScreenConversationMetadata{
        screen::lastRecentSegments(buffer), std::move(participants),
        topics.empty() ? kGeneralDiscussion : topics.front(),
        now - std::chrono::duration_cast<WallTime::duration>(seconds(contextWindowSeconds)), now};
}

void ScreenCaptureManager::analyzeScreenConversationContext(const ScreenData& screen) {
    if (analyzing_.get()) return;
    analyzing_.set(true);
    const TimePoint started = loop_.clock().now();
    const std::string id = "screen-context-analysis-" + analysisSuffix();
    timing_.startTiming(kFastFeedback, id);
    const std::string hash = screen.screenHash();
    if (lastScreenHash_ == hash) {
        Log::print("📱 [SCREEN CAPTURE] No significant screen change detected");
        finishAnalysis(id, started);
        return;
    }
    lastScreenHash_ = hash;
    auto& clock = loop_.clock();
    pool_
        .run([&recognizer = recognizer_, &clock, screen] {
            const std::string text = recognizeText(recognizer, *screen.image);
            return screen::correlateScreenWithConversation(text, screen, screen.conversationContext,
                                                           clock.wallNow());
        })
        .then(loop_,
              lifetime_.guard([this, id, started, clears = clears_.current()](const auto& result) {
                  try {
                      auto context = result.result();
                      if (clears_.isCurrent(clears)) context_.set(std::move(context));
                      Log::print("✅ [SCREEN CAPTURE] Screen-conversation analysis complete");
                  } catch (...) {
                      Log::print("❌ [SCREEN CAPTURE] Screen-conversation analysis failed: " +
                                 errorDescription(std::current_exception()));
                  }
                  finishAnalysis(id, started);
              }));
}

void ScreenCaptureManager::finishAnalysis(const std::string& id, TimePoint started) {
    loop_.post(lifetime_.guard([this] { analyzing_.set(false); }));
    timing_.endTiming(kFastFeedback, id);
    metrics_.record(std::chrono::duration<double>(loop_.clock().now() - started).count());
}

void ScreenCaptureManager::handleConversationTopicsUpdate() {
    if (!recentSegments_) return;
    auto& clock = loop_.clock();
    pool_
        .run([source = recentSegments_, &clock] {
            return recentConversation(source, clock.wallNow());
        })
        .then(loop_, lifetime_.guard([this, clears = clears_.current()](const auto& refreshed) {
            std::lock_guard lock(bufferMutex_);
            if (!clears_.isCurrent(clears)) return;
            buffer_ = refreshed.result();
        }));
}

void ScreenCaptureManager::clearConversationContext() {
    {
        std::lock_guard lock(bufferMutex_);
        clears_.advance();
        buffer_.clear();
    }
    latest_.set(std::nullopt);
    context_.set(std::nullopt);
    lastScreenHash_.reset();
}

std::vector<ConversationSegment> ScreenCaptureManager::bufferSnapshot() const {
    std::lock_guard lock(bufferMutex_);
    return buffer_;
}

void ScreenCaptureManager::report(std::int64_t code, ErrorSeverity severity,
                                  const std::string& message, std::optional<std::string> recovery) {
    errors_.handleError(VelkoError{ErrorDomain::screenCapture, code, severity, message,
                                   std::move(recovery), std::nullopt, std::nullopt});
}

}  // namespace velko
