/*
 * Builds the language-model client's errors and the short text the user is shown. Each factory
 * fixes a Kind and a what() description. apiError, requestFailed and decodingFailed also keep a
 * detail: the raw message or the underlying description. shortDescription differs from what() only
 * for apiError: it reparses the detail as a JSON error body and keeps only error.message, so an
 * HTML page or a whole JSON document never reaches the user.
 */
#include "llm/OpenAIError.h"

#include "platform/ErrorText.h"
#include "platform/Json.h"

namespace velko {
namespace {

// The "message" of the "error" object that the API answers a refusal with; empty without one.
std::string errorMessageField(const std::string& body) {
    // Parsing with exceptions turned off gives a discarded value for text that is not JSON, such
    // as an HTML page. That value fails is_object, so the message comes back empty.
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return {};
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) return {};
    const auto message = error->find("message");
    // A message that is present but is not a string also gives an empty result.
    return message != error->end() && message->is_string() ? message->get<std::string>() : "";
}

}  // namespace

OpenAIError::OpenAIError(Kind kind, const std::string& description, std::optional<int64_t> code,
                         std::string detail)
    : std::runtime_error(description), kind_(kind), code_(code), detail_(std::move(detail)) {}

OpenAIError OpenAIError::apiError(int64_t code, std::string message) {
    const std::string description = "OpenAI API error (" + std::to_string(code) + "): " + message;
    return {Kind::apiError, description, code, std::move(message)};
}

std::string OpenAIError::shortDescription() const {
    if (kind_ != Kind::apiError) return what();
    // For a 500 whose detail is {"error":{"message":"x"}} this gives "OpenAI API error (500): x".
    // For an HTML detail it gives "OpenAI API error (500)" alone. Each apiError is built with a
    // code, so the 0 fallback is not reached through the factories.
    const std::string status = "OpenAI API error (" + std::to_string(code_.value_or(0)) + ")";
    const std::string message = errorMessageField(detail_);
    return message.empty() ? status : status + ": " + message;
}

std::string shortErrorDescription(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the dynamic type is recovered from an exception_ptr. Any other
        // exception falls back to errorDescription on the same pointer.
        std::rethrow_exception(error);
    } catch (const OpenAIError& failure) {
        return failure.shortDescription();
    } catch (...) {
        return errorDescription(error);
    }
}

OpenAIError OpenAIError::requestFailed(const std::exception& underlying) {
    // The underlying what() is kept twice: prefixed in the description and bare in detail.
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

OpenAIError OpenAIError::keyStoreUnavailable(const std::string& description) {
    return {Kind::keyStoreUnavailable, description};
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
