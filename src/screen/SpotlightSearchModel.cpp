/*
 * Holds the panel's state and turns field edits, focus changes, toggle clicks and submissions into
 * updates of that state. Each update is announced through changed_. A submission passes the
 * question and the current modes to the pipeline and remembers the question number it gets back.
 * The pipeline's questionFinished stream clears the processing flag only when the finished number
 * is that one.
 */
#include "screen/SpotlightSearchModel.h"

namespace velko {

SpotlightSearchModel::SpotlightSearchModel(MainLoop& loop, SpotlightQuestionPipeline& pipeline,
                                           bool smartMode)
    : pipeline_(pipeline), changed_(loop), later_(loop) {
    modes_.smartModeActive = smartMode;
    // The subscription is held in answered_, so it ends with the model; a panel that is already
    // gone never sees the finish.
    answered_ = pipeline_.questionFinished().subscribe([this](std::uint64_t number) {
        // With no submission yet, asked_ is empty and never equals a number. Finishes of questions
        // asked from other panels are ignored as well.
        if (asked_ != number) return;
        isProcessing_ = false;
        changed_.send();
    });
}

void SpotlightSearchModel::appear() {
    later_.after(seconds(focusDelay), [this] {
        isTextFieldFocused_ = true;
        changed_.send();
    });
}

void SpotlightSearchModel::setQuestion(std::string text) {
    // Setting the same text again neither changes the typing state nor notifies.
    if (text == question_) return;
    question_ = std::move(text);
    setTyping(!question_.empty());
}

// Only a change of the typing state notifies. Gaining focus with an empty field, or losing it with
// text, just records the focus.
void SpotlightSearchModel::focusChanged(bool focused) {
    isTextFieldFocused_ = focused;
    if (focused && !question_.empty()) setTyping(true);
    if (!focused && question_.empty()) setTyping(false);
}

void SpotlightSearchModel::setTyping(bool typing) {
    isTyping_ = typing;
    changed_.send();
}

// With Smart on, toggling Search turns Search on and Smart off. Toggling Search again turns it off
// and leaves Smart off.
void SpotlightSearchModel::toggleSearch() {
    modes_.searchModeActive = !modes_.searchModeActive;
    if (modes_.searchModeActive) modes_.smartModeActive = false;
    changed_.send();
}

void SpotlightSearchModel::toggleSmart() {
    modes_.smartModeActive = !modes_.smartModeActive;
    if (modes_.smartModeActive) modes_.searchModeActive = false;
    changed_.send();
}

void SpotlightSearchModel::submitQuestion() {
    if (!canSubmit()) return;
    // The flag and its notification come before the pipeline is asked, so the field and Submit are
    // disabled before any work starts.
    isProcessing_ = true;
    changed_.send();
    asked_ = pipeline_.askQuestion(question_, modes_);
}

}  // namespace velko
