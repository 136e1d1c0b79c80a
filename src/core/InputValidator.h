#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// Why a text was refused before it entered the conversation memory.
class ValidationError : public std::runtime_error {
public:
    enum class Kind {
        inputTooLong,
        dangerousContent,
        promptInjection,
        sqlInjection,
        suspiciousContent,
        emptyInput
    };

    static ValidationError inputTooLong(int max);
    static ValidationError dangerousContent(std::string detail);
    static ValidationError promptInjection(std::string detail);
    static ValidationError sqlInjection(std::string detail);
    static ValidationError suspiciousContent(std::string detail);
    static ValidationError emptyInput();

    Kind kind() const { return kind_; }
    // The payload: the limit for inputTooLong, the detail text for the others.
    const std::string& detail() const { return detail_; }

private:
    ValidationError(Kind kind, std::string detail, const std::string& description);
    Kind kind_;
    std::string detail_;
};

// Checks and cleans transcript text and speaker labels before they are stored. Holds only
// constants; safe from any thread. The application makes one and hands it to the memory.
class InputValidator {
public:
    static constexpr size_t maxConversationTextLength = 5000;
    static constexpr size_t maxUserQuestionLength = 1000;
    static constexpr size_t maxSpeakerNameLength = 100;

    static const std::vector<std::string_view>& htmlTags();
    static const std::vector<std::string_view>& promptInjectionPatterns();
    static const std::vector<std::string_view>& sqlInjectionPatterns();
    static const std::vector<std::string_view>& sensitivePatterns();

    // The text trimmed and with markup removed, or a ValidationError.
    std::string validateConversationText(std::string_view text) const;
    // The cleaned name; nothing for an absent or blank name; or a ValidationError.
    std::optional<std::string> validateSpeakerName(const std::optional<std::string>& name) const;

private:
    static void checkDangerousContent(std::string_view text);
    // Markup, script schemes, event handlers and SQL fragments.
    static void checkForbiddenFragments(std::string_view text);
    static std::string sanitize(std::string_view text);
    static void checkSuspiciousPatterns(std::string_view text);
};

}  // namespace velko
