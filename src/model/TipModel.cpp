#include "model/TipModel.h"

#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {

TipModel TipModel::make(std::string text, TipType type, const Clock& clock) {
    TipModel tip;
    tip.id = Uuid::random();
    tip.text = std::move(text);
    tip.type = type;
    tip.timestamp = clock.wallNow();
    return tip;
}

std::string TipModel::displayText() const {
    constexpr size_t kLongText = 61;
    if (Text::characterCount(text) < kLongText) return text;
    const auto sentenceEnd = text.find(". ");
    if (sentenceEnd != std::string::npos) {
        // The sentence is measured without its full stop: one of 60 characters is shown whole.
        const std::string sentence = text.substr(0, sentenceEnd);
        if (Text::characterCount(sentence) < kLongText) return sentence + ".";
    }
    return Text::prefix(text, 57) + "...";
}

}  // namespace velko
