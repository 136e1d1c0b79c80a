#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace velko {

// The failures of the language-model client; what() is the user-readable description.
class OpenAIError : public std::runtime_error {
public:
    enum class Kind {
        apiError,
        requestFailed,
        decodingFailed,
        missingAPIKey,
        unauthorized,
        invalidURL,
        invalidResponse,
        rateLimited,
        keyStoreUnavailable,  // the key store could not say whether a key is stored
    };

    // "OpenAI API error (<code>): <message>"
    static OpenAIError apiError(int64_t code, std::string message);
    // "Request failed: <underlying description>"
    static OpenAIError requestFailed(const std::exception& underlying);
    // "Failed to decode response: <underlying description>"
    static OpenAIError decodingFailed(const std::exception& underlying);
    static OpenAIError missingAPIKey();
    // The key store's failure as the user is told it (a description without the key).
    static OpenAIError keyStoreUnavailable(const std::string& description);
    static OpenAIError unauthorized();
    static OpenAIError invalidURL();
    static OpenAIError invalidResponse();
    static OpenAIError rateLimited();

    Kind kind() const { return kind_; }
    // The status of an apiError.
    std::optional<int64_t> code() const { return code_; }
    // The message of an apiError, or the underlying error's description.
    const std::string& detail() const { return detail_; }
    // What the user is told: for an apiError its status and the message field of the error the
    // answer carries ("OpenAI API error (500): The server had an error"), or the status alone
    // when the answer carries none; the answer itself (an HTML page, raw JSON) is for the log.
    // Any other error's description as it is.
    std::string shortDescription() const;

private:
    OpenAIError(Kind kind, const std::string& description, std::optional<int64_t> code = {},
                std::string detail = {});

    Kind kind_;
    std::optional<int64_t> code_;
    std::string detail_;
};

// The shortDescription() of an OpenAIError, else what the error says.
std::string shortErrorDescription(const std::exception_ptr& error);

}  // namespace velko
