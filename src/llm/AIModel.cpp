/*
 * Maps each model case to its wire string, parses a string back by searching the list of all
 * cases, and prices a call from each model's per-thousand-token rates.
 */
#include "llm/AIModel.h"

#include "llm/RawValue.h"

namespace velko {

std::string_view rawValue(AIModel model) {
    switch (model) {
        case AIModel::gpt4o: return "gpt-4o";
        case AIModel::gpt4oMini: return "gpt-4o-mini";
        case AIModel::claude3Sonnet: return "claude-3-sonnet";
        case AIModel::claude3Opus: return "claude-3-opus";
        case AIModel::free: return "free_model";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // falls back to the first model's name.
    return "gpt-4o";
}

std::optional<AIModel> aiModelFromRawValue(std::string_view raw) {
    return caseWithRawValue(allAIModels, raw);
}

ModelPrices pricesOf(AIModel model) {
    switch (model) {
        case AIModel::gpt4o: return {0.005, 0.015};
        case AIModel::gpt4oMini: return {0.00015, 0.0006};
        // Opus is billed at Sonnet's prices here, as the maker's table has it.
        case AIModel::claude3Sonnet:
        case AIModel::claude3Opus: return {0.003, 0.015};
        case AIModel::free: return {0, 0};
    }
    return {0.005, 0.015};
}

// Example: gpt4oMini with 2000 input and 500 output tokens costs 0.5 × 0.0006 + 2 × 0.00015 =
// 0.0006 dollars.
double costOf(AIModel model, int64_t inputTokens, int64_t outputTokens) {
    const ModelPrices prices = pricesOf(model);
    return static_cast<double>(outputTokens) / 1000 * prices.output +
           static_cast<double>(inputTokens) / 1000 * prices.input;
}

AIModel openAIModelNamed(std::string_view name) {
    return name == rawValue(AIModel::gpt4oMini) ? AIModel::gpt4oMini : AIModel::gpt4o;
}

}  // namespace velko
