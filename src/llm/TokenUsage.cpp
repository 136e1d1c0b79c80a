/*
 * Reads the prompt, completion and total token counts of one call from JSON fields, in that order.
 */
#include "llm/TokenUsage.h"

#include "platform/Json.h"

#include "llm/JsonFields.h"

namespace velko {

TokenUsage TokenUsage::fromJson(const nlohmann::json& json) {
    JsonFields::object(json, "usage");
    return TokenUsage{JsonFields::integer(json, "prompt_tokens"),
                      JsonFields::integer(json, "completion_tokens"),
                      JsonFields::integer(json, "total_tokens")};
}

}  // namespace velko
