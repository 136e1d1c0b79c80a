#include "llm/AIModel.h"
#include "llm/OpenAIManager.h"
#include "platform/text/Text.h"

namespace velko {

std::string OpenAIManager::formatRelativeTime(WallTime date) const {
    const double elapsed = std::chrono::duration<double>(clock_.wallNow() - date).count();
    struct Unit {
        double seconds;
        const char* name;
    };
    for (const Unit unit : {Unit{86400, "day"}, Unit{3600, "hour"}, Unit{60, "minute"}}) {
        // Cut towards zero: a date in the future never counts a whole unit.
        const auto count = static_cast<int64_t>(elapsed / unit.seconds);
        if (count >= 1) {
            return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s") + " ago";
        }
    }
    return "just now";
}

// Speech recognition stutters ("the the the the"); two in a row may be meant, more are noise.
std::string OpenAIManager::collapseRepeatedWords(std::string_view text) {
    std::vector<std::string> kept;
    std::string last;  // lower-cased
    int repeats = 0;
    for (auto& piece : Text::split(text, CharacterSet::whitespaces)) {
        std::string lower = Text::lowercased(piece);
        if (lower != last) {
            last = std::move(lower);
            repeats = 0;
            kept.push_back(std::move(piece));
        } else if (++repeats == 1) {
            kept.push_back(std::move(piece));
        }
    }
    return Text::joined(kept, " ");
}

double OpenAIManager::estimateCost(std::string_view model, int64_t promptTokens,
                                   int64_t completionTokens) {
    return costOf(openAIModelNamed(model), promptTokens, completionTokens);
}

}  // namespace velko
