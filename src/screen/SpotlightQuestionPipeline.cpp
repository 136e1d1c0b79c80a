/*
 * Answers a question typed in the spotlight search in smart, search or default mode and shows the
 * progress and the result in the smart panel through notifications. askQuestion numbers the
 * question, posts the panel hand-off to the loop and starts the request. The request runs on the
 * pool and its answer or error comes back to the loop before any tip is posted. The hand-off is
 * delayed, so the answer can arrive before the progress tip; the shared Question then holds that
 * answer until the progress tip has been posted. endAccount cancels the delayed steps and renews
 * the lifetime whose guards wrap the loop callbacks.
 */
#include "screen/SpotlightQuestionPipeline.h"

#include <exception>
#include <utility>
#include <vector>

#include "llm/APICallType.h"
#include "llm/OpenAIError.h"
#include "llm/UserTier.h"
#include "model/SmartPanelNotifications.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// Formats the capture's pixel size as "(width, height)" for the log line that reports a successful
// capture.
std::string imageSize(const ScreenData& screen) {
    return "(" + NumberText::shortest(double(screen.image->width())) + ", " +
           NumberText::shortest(double(screen.image->height())) + ")";
}

}  // namespace

// Shared through a shared_ptr between the hand-off timers and the answer callbacks, which run at
// unrelated times on the loop, so both see the same progressPosted and heldResult.
struct SpotlightQuestionPipeline::Question {
    std::uint64_t number = 0;
    std::string text;
    screen::SpotlightModes modes;
    bool progressPosted = false;
    // An answer or error that came before the progress tip: it follows that tip, so that the
    // progress tip never replaces it as the panel's current tip.
    std::optional<TipModel> heldResult;
};

SpotlightQuestionPipeline::SpotlightQuestionPipeline(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      notifications_(dependencies.notifications),
      capture_(std::move(dependencies.captureScreenForSpotlight)),
      openAI_(dependencies.openAI),
      finished_(loop_),
      later_(loop_) {}

SpotlightQuestionPipeline::~SpotlightQuestionPipeline() = default;

std::uint64_t SpotlightQuestionPipeline::askQuestion(const std::string& text,
                                                     screen::SpotlightModes modes) {
    auto question = std::make_shared<Question>();
    // Numbers start at 1 and rise with each question; the caller gets this number back and
    // finished_ later sends it when the result or error arrives.
    question->number = ++lastNumber_;
    question->text = text;
    question->modes = modes;
    // The hand-off is posted rather than run here, so it starts after askQuestion has returned;
    // the guard drops it if endAccount comes first.
    loop_.post(lifetime_.guard([this, question] { handOffToSmartPanel(question); }));
    // Smart mode takes precedence when both smart and search flags are set.
    if (modes.smartModeActive) {
        askSmart(question);
    } else if (modes.searchModeActive) {
        Log::print("🔍 [SPOTLIGHT] Search Mode: Analyzing with web context...");
        ask(
            question,
            [&openAI = openAI_, text] {
                return openAI.analyzeQuestionWithWebSearch(text, RequestPriority::normal,
                                                           callerName);
            },
            "🔍 [SPOTLIGHT] Web search response: ");
    } else {
        askWithDefaultPrompt(question);
    }
    return question->number;
}

void SpotlightQuestionPipeline::endAccount() {
    // Cancels the hide/show/progress steps still waiting and renews lifetime_, so callbacks
    // wrapped by its earlier guards do not post anything for the previous account.
    later_.cancelAll();
    lifetime_.renew();
}

void SpotlightQuestionPipeline::askSmart(const QuestionPtr& question) {
    Log::print("🧠 [SPOTLIGHT] Smart Mode: Retrieving conversation context...");
    // The four log lines of the screen decision, in order: no screen needed, capturing, captured
    // (followed by the image size), and capture failed.
    static constexpr ScreenLines lines{
        "🧠 [SPOTLIGHT] Smart Mode: Text-only question - using conversation context analysis",
        "🧠 [SPOTLIGHT] Smart Mode + Screen: Question relates to screen - capturing for enhanced "
        "analysis...",
        "🧠 [SPOTLIGHT] Smart Mode: Screen captured for enhanced context-aware analysis - Image: ",
        "⚠️ [SPOTLIGHT] Smart Mode: Screen capture failed - using context-only analysis"};
    // The screen is captured only for screen-related questions; otherwise the context call
    // receives an empty screen.
    withScreenIfAsked(question, lines, [this, question](std::optional<ScreenData> screen) {
        ask(
            question,
            [&openAI = openAI_, text = question->text, screen = std::move(screen)] {
                return openAI.analyzeQuestionWithContextAndScreen(
                    text, screen, RequestPriority::normal, callerName);
            },
            "🧠 [SPOTLIGHT] Enhanced context-aware response: ");
    });
}

void SpotlightQuestionPipeline::askWithDefaultPrompt(const QuestionPtr& question) {
    Log::print("🤔 [SPOTLIGHT] Default Mode: Analyzing question for screen relevance...");
    static constexpr ScreenLines lines{
        "💭 [SPOTLIGHT] Question is general - no screen analysis needed",
        "🖥️ [SPOTLIGHT] Question relates to screen - capturing for analysis...",
        "✅ [SPOTLIGHT] Screen captured successfully for contextual analysis - Image: ",
        "⚠️ [SPOTLIGHT] Screen capture failed - proceeding without visual context"};
    withScreenIfAsked(question, lines, [this, question](std::optional<ScreenData> screen) {
        // The prompt depends on whether a screen was actually obtained, not only on whether the
        // question asked for one.
        const std::string prompt =
            screen::buildPrompt(question->text, screen.has_value(), question->modes);
        ask(
            question,
            [&openAI = openAI_, prompt, screen = std::move(screen)] {
                // No conversation is passed; the tier and call type are fixed for every
                // default-mode question.
                return openAI.analyzeConversationWithCustomPrompt(
                    std::nullopt, screen, prompt, RequestPriority::normal, std::nullopt,
                    UserTier::pro, APICallType::conversationSummary, callerName);
            },
            "🤔 [SPOTLIGHT] Analysis response: ");
    });
}

void SpotlightQuestionPipeline::withScreenIfAsked(
    const QuestionPtr& question, const ScreenLines& lines,
    std::function<void(std::optional<ScreenData>)> next) {
    // A general question continues synchronously, inside askQuestion, with no capture.
    if (!screen::isScreenRelatedQuestion(question->text)) {
        Log::print(lines.general);
        next(std::nullopt);
        return;
    }
    Log::print(lines.capturing);
    // The continuation runs on the loop under the lifetime guard. A capture that throws is treated
    // like one that returned nothing, so the question always goes on.
    capture_().then(loop_, lifetime_.guard([lines, next = std::move(next)](const auto& capture) {
        std::optional<ScreenData> screen;
        try {
            screen = capture.result();
        } catch (...) {
            // The capture reports its own failures; the question goes on without the screen.
        }
        Log::print(screen ? lines.captured + imageSize(*screen) : std::string(lines.failed));
        next(std::move(screen));
    }));
}

void SpotlightQuestionPipeline::ask(const QuestionPtr& question, std::function<GPTResponse()> call,
                                    std::string successLabel) {
    // Only the response's content comes back from the pool; the failure, if any, surfaces when
    // result() rethrows it on the loop.
    pool_.run([call = std::move(call)] { return call().content; })
        .then(loop_, lifetime_.guard([this, question, successLabel = std::move(successLabel)](
                                         const Future<std::string>& answer) {
            std::string content;
            try {
                content = answer.result();
            } catch (...) {
                // The description is taken while the exception is still current; the error tip
                // itself goes out on a later loop turn.
                const std::string description = shortErrorDescription(std::current_exception());
                loop_.post(lifetime_.guard([this, question, description] {
                    postErrorToSmartPanel(question, description);
                }));
                return;
            }
            Log::print(successLabel + Text::prefix(content, 100) + "...");
            // The answer is kept in the member and read by postResponseToSmartPanel on the next
            // posted turn.
            response_ = content;
            loop_.post(lifetime_.guard([this, question] { postResponseToSmartPanel(question); }));
        }));
}

void SpotlightQuestionPipeline::handOffToSmartPanel(const QuestionPtr& question) {
    notifications_.post(panel_notifications::hideSpotlightSearch);
    // The spotlight hides now, the smart panel is shown 0.1 s later, and the progress tip follows
    // 0.2 s after that, 0.3 s from the start of the hand-off.
    later_.after(seconds(0.1), [this, question] {
        notifications_.post(panel_notifications::showSmartPanel,
                            SmartPanelRequest{SmartPanelRequest::spotlight});
        later_.after(seconds(0.2), [this, question] { postProgressTip(question); });
    });
}

void SpotlightQuestionPipeline::postProgressTip(const QuestionPtr& question) {
    const auto& modes = question->modes;
    if (modes.searchModeActive) {
        notifications_.post(panel_notifications::displaySmartPanelTip,
                            makeTip("🔍 Searching web...", TipModel::TipType::suggestion,
                                    TipModel::webSearchSource, std::nullopt));
    } else if (modes.smartModeActive) {
        notifications_.post(panel_notifications::displaySmartPanelTip,
                            makeTip("🧠 Retrieving conversation context + screen...",
                                    TipModel::TipType::suggestion,
                                    TipModel::smartModeEnhancedSource, std::nullopt));
    } else {
        notifications_.post(panel_notifications::displaySmartPanelTip,
                            makeTip("🤔 Analyzing screen...", TipModel::TipType::suggestion,
                                    TipModel::askAISource, std::nullopt));
    }
    // The flag is set before the held result is flushed, so a result arriving afterwards is posted
    // directly; exchange also empties the slot so the result is posted once.
    question->progressPosted = true;
    if (auto held = std::exchange(question->heldResult, std::nullopt)) {
        notifications_.post(panel_notifications::displaySmartPanelTip, *held);
    }
}

void SpotlightQuestionPipeline::postResponseToSmartPanel(const QuestionPtr& question) {
    // The finish is sent right away, even when the tip itself is held back for the progress tip.
    finished_.send(question->number);
    postResultTip(question,
                  makeTip(response_, TipModel::TipType::insight, TipModel::askAISource, 0.9F));
    Log::print("🔍 [SPOTLIGHT] Response sent directly to Smart Panel: " +
               Text::prefix(response_, 50) + "...");
}

void SpotlightQuestionPipeline::postErrorToSmartPanel(const QuestionPtr& question,
                                                      const std::string& description) {
    finished_.send(question->number);
    // Only search mode gets its own wording and source; smart and default errors both say the
    // screen could not be analysed.
    const bool search = question->modes.searchModeActive;
    postResultTip(
        question,
        search ? makeTip("Sorry, I couldn't search the web: " + description,
                         TipModel::TipType::warning, TipModel::webSearchErrorSource, std::nullopt)
               : makeTip("Sorry, I couldn't analyze your screen: " + description,
                         TipModel::TipType::warning, TipModel::askAIErrorSource, std::nullopt));
    Log::print(std::string("🔍 [SPOTLIGHT] ") + (search ? "Web Search" : "Smart Mode") +
               " error sent directly to Smart Panel");
}

void SpotlightQuestionPipeline::postResultTip(const QuestionPtr& question, const TipModel& tip) {
    // Example: an answer that arrives at 0.2 s is stored here and posted by postProgressTip at 0.3
    // s, right after the progress tip, so it stays the panel's current tip.
    if (!question->progressPosted) {
        question->heldResult = tip;
        return;
    }
    notifications_.post(panel_notifications::displaySmartPanelTip, tip);
}

TipModel SpotlightQuestionPipeline::makeTip(std::string text, TipModel::TipType type,
                                            const char* source,
                                            std::optional<float> confidence) const {
    // Each tip is stamped with the loop's clock. Answers carry confidence 0.9, while progress and
    // error tips carry none.
    TipModel tip = TipModel::make(std::move(text), type, loop_.clock());
    tip.source = source;
    tip.confidence = confidence;
    return tip;
}

}  // namespace velko
