#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/DelayedCalls.h"
#include "platform/MainLoop.h"
#include "platform/Subject.h"
#include "platform/Subscription.h"
#include "screen/SpotlightQuestionPipeline.h"

namespace velko {

// The state of one showing of the "Ask about your screen" panel: the field, the two exclusive
// modes, whether the toggles are compact while typing, and whether this panel's question is still
// being answered. A new panel starts afresh. Main loop only; the pipeline outlives it.
class SpotlightSearchModel {
public:
    static constexpr int searchBarWidth = 720;
    static constexpr int searchBarHeight = 50;
    static constexpr double focusDelay = 0.1;

    SpotlightSearchModel(MainLoop& loop, SpotlightQuestionPipeline& pipeline, bool smartMode);

    const std::string& question() const { return question_; }
    bool isProcessing() const { return isProcessing_; }
    bool isTyping() const { return isTyping_; }
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    bool searchModeActive() const { return modes_.searchModeActive; }
    bool smartModeActive() const { return modes_.smartModeActive; }
    // The Submit button acts (and is drawn at full opacity) only with a question and no answer
    // pending; the field is disabled while one is.
    bool canSubmit() const { return !question_.empty() && !isProcessing_; }

    // The panel came on screen: the field takes the focus a moment later.
    void appear();
    void setQuestion(std::string text);
    void focusChanged(bool focused);
    // A toggle flips its own mode; a mode switched on switches the other off.
    void toggleSearch();
    void toggleSmart();
    // Return and the Submit button. An empty question, or one while another is pending, does
    // nothing; the question is sent as typed.
    void submitQuestion();

    // Any change of the state above.
    const Subject<std::monostate>& changed() const { return changed_; }

private:
    void setTyping(bool typing);

    SpotlightQuestionPipeline& pipeline_;
    std::string question_;
    screen::SpotlightModes modes_;
    bool isProcessing_ = false;
    bool isTyping_ = false;
    bool isTextFieldFocused_ = false;
    std::optional<std::uint64_t> asked_;
    Subscription answered_;
    Subject<std::monostate> changed_;
    DelayedCalls later_;
};

}  // namespace velko
