#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velko {

// The model that answered an accounted call; it carries the one price table of the system.
enum class AIModel { gpt4o, gpt4oMini, claude3Sonnet, claude3Opus, free };

inline constexpr std::array allAIModels{AIModel::gpt4o, AIModel::gpt4oMini, AIModel::claude3Sonnet,
                                        AIModel::claude3Opus, AIModel::free};

// "gpt-4o", "gpt-4o-mini", "claude-3-sonnet", "claude-3-opus", "free_model".
std::string_view rawValue(AIModel model);
std::optional<AIModel> aiModelFromRawValue(std::string_view raw);

// US dollars per 1000 prompt / completion tokens.
struct ModelPrices {
    double input;
    double output;
};
ModelPrices pricesOf(AIModel model);

// outputTokens / 1000 × output price + inputTokens / 1000 × input price, in US dollars.
double costOf(AIModel model, int64_t inputTokens, int64_t outputTokens);

// The OpenAI model a request named: "gpt-4o-mini" exactly is the small one, any other name is
// accounted (and priced) as "gpt-4o".
AIModel openAIModelNamed(std::string_view name);

}  // namespace velko
