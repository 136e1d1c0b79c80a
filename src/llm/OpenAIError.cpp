#include "llm/OpenAIError.h"

namespace velko {

OpenAIError::OpenAIError(Kind kind, const std::string& description, std::optional<int64_t> code,
                         std::string detail)
    : std::runtime_error(description), kind_(kind), code_(code), detail_(std::move(detail)) {}

OpenAIError OpenAIError::apiError(int64_t code, std::string message) {
    const std::string description = "OpenAI API error (" + std::to_string(code) + "): " + message;
    return {Kind::apiError, description, code, std::move(message)};
}

OpenAIError OpenAIError::requestFailed(const std::exception& underlying) {
    return {Kind::requestFailed,
            std::string("Request failed: ") + underlying.what(),
            {},
            underlying.what()};
}

OpenAIError OpenAIError::decodingFailed(const std::exception& underlying) {
    return {Kind::decodingFailed,
            std::string("Failed to decode response: ") + underlying.what(),
            {},
            underlying.what()};
}

OpenAIError OpenAIError::missingAPIKey() {
    return {Kind::missingAPIKey, "OpenAI API key not configured"};
}

OpenAIError OpenAIError::unauthorized() {
    return {Kind::unauthorized, "User not authenticated"};
}

OpenAIError OpenAIError::invalidURL() {
    return {Kind::invalidURL, "Invalid OpenAI API URL"};
}

OpenAIError OpenAIError::invalidResponse() {
    return {Kind::invalidResponse, "Invalid response from OpenAI API"};
}

OpenAIError OpenAIError::rateLimited() {
    return {Kind::rateLimited, "OpenAI API rate limit exceeded"};
}

}  // namespace velko
