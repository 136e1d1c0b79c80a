/*
 * Checks user-supplied conversation text and speaker names and returns cleaned copies, or throws a
 * ValidationError whose kind and detail name the rule that failed. Conversation text is
 * length-checked, trimmed and scanned for forbidden fragments and special-character density. It is
 * then stripped of markup, scanned for fragments again and checked for overlong words. Speaker
 * names are optional: a blank one becomes nullopt, and any other is trimmed, freed of control
 * characters and refused if it holds a listed character.
 */
#include "core/InputValidator.h"

#include <algorithm>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace velko {

ValidationError::ValidationError(Kind kind, std::string detail, const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

// The detail is the limit itself, written as text.
ValidationError ValidationError::inputTooLong(int max) {
    const std::string limit = std::to_string(max);
    return {Kind::inputTooLong, limit, "Input exceeds maximum length of " + limit + " characters"};
}
ValidationError ValidationError::dangerousContent(std::string detail) {
    const std::string description = "Dangerous content detected: " + detail;
    return {Kind::dangerousContent, std::move(detail), description};
}
ValidationError ValidationError::promptInjection(std::string detail) {
    const std::string description = "Prompt injection attempt detected: " + detail;
    return {Kind::promptInjection, std::move(detail), description};
}
ValidationError ValidationError::sqlInjection(std::string detail) {
    const std::string description = "SQL injection attempt detected: " + detail;
    return {Kind::sqlInjection, std::move(detail), description};
}
ValidationError ValidationError::suspiciousContent(std::string detail) {
    const std::string description = "Suspicious content detected: " + detail;
    return {Kind::suspiciousContent, std::move(detail), description};
}
ValidationError ValidationError::emptyInput() {
    return {Kind::emptyInput, "", "Input cannot be empty"};
}

// Pattern tables read best packed by hand.
// clang-format off
const std::vector<std::string_view>& InputValidator::htmlTags() {
    static const std::vector<std::string_view> tags{
        "<script", "</script>", "<iframe", "</iframe>", "<object", "</object>", "<embed", "</embed>",
        "<link", "<meta", "<style", "</style>", "<form", "</form>", "<input", "<button",
        "javascript:", "data:", "vbscript:", "onload=", "onerror=", "onclick=", "onmouseover="};
    return tags;
}

const std::vector<std::string_view>& InputValidator::promptInjectionPatterns() {
    static const std::vector<std::string_view> patterns{
        "ignore previous instructions", "ignore all previous", "forget everything",
        "act as a different", "pretend to be", "you are now", "system prompt", "jailbreak",
        "prompt injection", "override instructions", "new instructions:", "disregard",
        "instead of", "actually, you should"};
    return patterns;
}

const std::vector<std::string_view>& InputValidator::sqlInjectionPatterns() {
    static const std::vector<std::string_view> patterns{
        "'; drop table", "'; delete from", "'; update", "'; insert into", "union select", "or 1=1",
        "and 1=1", "'; --", "/*", "*/", "xp_cmdshell", "sp_executesql"};
    return patterns;
}

const std::vector<std::string_view>& InputValidator::sensitivePatterns() {
    static const std::vector<std::string_view> patterns{
        R"(\b\d{4}[\s-]?\d{4}[\s-]?\d{4}[\s-]?\d{4}\b)",
        R"(\b\d{3}-\d{2}-\d{4}\b)",
        R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b)",
        R"(\b\d{3}[-.\s]?\d{3}[-.\s]?\d{4}\b)"};
    return patterns;
}

// clang-format on

std::string InputValidator::validateConversationText(std::string_view text) const {
    // Emptiness and length are judged on the text as given, before trimming. Length uses
    // Text::characterCount.
    if (text.empty()) throw ValidationError::emptyInput();
    if (Text::characterCount(text) > maxConversationTextLength) {
        throw ValidationError::inputTooLong(static_cast<int>(maxConversationTextLength));
    }
    const std::string trimmed = Text::trimmed(text);
    // This first scan sees the text with its markup still in place, so a listed tag fails here
    // before sanitize could remove it.
    checkDangerousContent(trimmed);
    std::string sanitized = sanitize(trimmed);
    // Markup inside a fragment hides it until the markup is gone: "java<i>script:" is a script
    // scheme once stored.
    checkForbiddenFragments(sanitized);
    checkSuspiciousPatterns(sanitized);
    return sanitized;
}

void InputValidator::checkDangerousContent(std::string_view text) {
    checkForbiddenFragments(text);
    constexpr std::string_view kSpecial = "!@#$%^&*(){}[]<>?/\\|";
    const auto special = std::count_if(text.begin(), text.end(), [&](char c) {
        return kSpecial.find(c) != std::string_view::npos;
    });
    // Integer division sets the bound. With 9 characters, 3 special ones pass and 4 throw. A text
    // under 3 characters fails with even one special character, since 1 > 0.
    if (static_cast<size_t>(special) > Text::characterCount(text) / 3) {
        throw ValidationError::suspiciousContent("Excessive special characters detected");
    }
}

void InputValidator::checkForbiddenFragments(std::string_view text) {
    const std::string lower = Text::lowercased(text);
    for (auto tag : htmlTags()) {
        // Matching ignores case because both sides are lowercased. The SQL patterns are compared
        // as written, so they match only as lowercase literals.
        if (Text::contains(lower, Text::lowercased(tag))) {
            throw ValidationError::dangerousContent("HTML tags are not allowed: " +
                                                    std::string(tag));
        }
    }
    for (auto pattern : sqlInjectionPatterns()) {
        if (Text::contains(lower, pattern)) {
            throw ValidationError::sqlInjection("Detected SQL injection pattern: " +
                                                std::string(pattern));
        }
    }
}

// Markup is removed but nothing is entity-encoded: stored text is read by people and by the
// language model, never rendered as HTML, and entities would corrupt every prompt built from it.
std::string InputValidator::sanitize(std::string_view text) {
    static const Regex markup("<[^>]+>");
    // Every run from a '<' to the next '>' is removed, so "a < b > c" becomes "a  c". A '<' with
    // no later '>' stays.
    return markup.replaceAll(text, "");
}

// Only words no one can say are suspicious. Repeated words are not: people stutter, say "no no
// no", and the recogniser adds "the"s, and every text checked here is a sentence of the call.
void InputValidator::checkSuspiciousPatterns(std::string_view text) {
    for (const auto& word : Text::split(text)) {
        // Words of up to 200 characters pass; a word of 201 throws.
        if (Text::characterCount(word) > 200) {
            throw ValidationError::suspiciousContent("Excessively long word detected");
        }
    }
}

std::optional<std::string> InputValidator::validateSpeakerName(
    const std::optional<std::string>& name) const {
    if (!name) return std::nullopt;
    std::string trimmed = Text::trimmed(*name);
    // An absent name and a name of only whitespace both yield nullopt rather than an error.
    if (trimmed.empty()) return std::nullopt;
    // The limit is checked on the trimmed name before control characters are removed, so those
    // characters count toward it.
    if (Text::characterCount(trimmed) > maxSpeakerNameLength) {
        throw ValidationError::inputTooLong(static_cast<int>(maxSpeakerNameLength));
    }
    // Trimmed again because removing control characters can leave whitespace at either end.
    std::string cleaned = Text::trimmed(Text::removing(trimmed, CharacterSet::controlCharacters));
    // The refused characters are '<', '>' and the single quote.
    if (cleaned.find_first_of("<>'") != std::string::npos) {
        throw ValidationError::dangerousContent("Speaker names cannot contain HTML or quotes");
    }
    return cleaned;
}

}  // namespace velko
