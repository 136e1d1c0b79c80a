/*
 * Offers builders and fakes for action-resolution tests. Two helpers make a ContextualAction or a
 * ConversationSegment, each with a fresh random id. A context source returns a scripted context
 * and records every segment list it was asked about. A language model fake records each prompt,
 * waits a scripted delay on the test's clock, and then throws or answers. Its scripted values sit
 * in Guarded wrappers and an atomic counter, so a test can set and read them while a call is under
 * way.
 */
#pragma once

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coaching/ActionLanguageModel.h"
#include "coaching/EnhancedActionContext.h"
#include "insight/Coaching.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/text/Uuid.h"

namespace velko::coaching::resolution_test {

// Defaults to a question with the target icon, so most tests need to pass only the text.
inline ContextualAction action(
    std::string text, ContextualAction::ActionType type = ContextualAction::ActionType::question,
    std::string icon = "🎯") {
    return ContextualAction{Uuid::random(), std::move(icon), std::move(text), type};
}

inline ConversationSegment spoken(std::string text, std::optional<std::string> speaker,
                                  WallTime at) {
    ConversationSegment made;
    made.id = Uuid::random();
    made.text = std::move(text);
    made.speaker = std::move(speaker);
    made.timestamp = at;
    return made;
}

// The enhanced context gathering: answers `context`, and keeps the segments it was asked about.
class ScriptedContextSource final : public EnhancedContextSource {
public:
    // Records the request before answering, so asked() lists every call in order, including calls
    // whose context is empty.
    EnhancedActionContext gatherEnhancedContext(
        const std::vector<ConversationSegment>& segments) override {
        asked_.write([&](auto& asked) { asked.push_back(segments); });
        return context.get();
    }
    std::vector<std::vector<ConversationSegment>> asked() const { return asked_.get(); }

    Guarded<EnhancedActionContext> context;

private:
    Guarded<std::vector<std::vector<ConversationSegment>>> asked_;
};

// The language model: answers `answer` once `delay` has passed on the test's clock. A cancelled
// call gives up at once with an error, as the real client abandons its transfer.
class FakeActionModel final : public ActionLanguageModel {
public:
    explicit FakeActionModel(Clock& clock) : clock_(clock) {}

    // The prompt is recorded before the wait, so even a call that ends up cancelled appears in
    // prompts().
    std::string answerPrompt(const std::string& prompt, const CancellationToken& token) override {
        prompts_.write([&](auto& prompts) { prompts.push_back(prompt); });
        // sleepFor returns false when the token cancels the wait. Cancellation is checked before
        // the scripted failure, so a cancelled call only ever reports cancellation.
        if (!clock_.sleepFor(delay.get(), token)) {
            ++cancelled;
            throw std::runtime_error("The request was cancelled");
        }
        // A scripted failure is raised only after the full delay has passed.
        if (const auto failing = failure.get()) throw std::runtime_error(*failing);
        return answer.get();
    }
    std::vector<std::string> prompts() const { return prompts_.get(); }

    Guarded<Duration> delay;
    // The default answer lets tests that do not care about the model's text skip scripting it.
    Guarded<std::string> answer{std::string("Ask which quarter their budget resets.")};
    Guarded<std::optional<std::string>> failure;
    std::atomic<int> cancelled{0};

private:
    // The clock is held by reference, so it must outlive the fake.
    Clock& clock_;
    Guarded<std::vector<std::string>> prompts_;
};

}  // namespace velko::coaching::resolution_test
