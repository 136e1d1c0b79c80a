/*
 * Table tests for InputValidator's checks on conversation text and speaker names. Each rejection
 * case gives the ValidationError kind and its exact message; each acceptance case gives the
 * cleaned text that comes back. The rejection table shows which check fires first: emptiness, then
 * length counted in visible characters, then dangerous fragments looked for after markup is
 * stripped, then SQL patterns, then the special-character and word-length checks.
 */
#include <gtest/gtest.h>

#include "core/InputValidator.h"

namespace velko {
namespace {

using Kind = ValidationError::Kind;

// One expected rejection: the input text, the error kind it must raise and the exact message it
// must carry.
struct Rejection {
    std::string text;
    Kind kind;
    std::string description;
};

// Distinct words filling exactly `length` characters, so only the length check can object.
std::string distinctWords(size_t length) {
    // Appends "w0 ", "w1 " and so on until the text is long enough, then cuts it. For length 5
    // this gives "w0 w1 ", cut to "w0 w1", then "w0 wz".
    std::string out;
    for (int i = 0; out.size() < length; ++i) out += "w" + std::to_string(i) + " ";
    out.resize(length);
    // Ending on 'z' makes sure the text never ends in a space, which trimming would remove and so
    // change the length.
    out.back() = 'z';
    return out;
}

// Used with a skin-toned emoji, so the text holds many more bytes than the number of characters
// people see.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(InputValidator, RejectsConversationTextWithTheFirstFailingCheck) {
    // Each text fails only at its intended check. For example, "name <i>or</i> 1=1" passes the
    // fragment check and fails on the SQL pattern, "abcde!@#$" (4 specials in 9) fails, and a
    // single 201-character word fails the long-word check.
    const std::vector<Rejection> cases{
        {"", Kind::emptyInput, "Input cannot be empty"},
        {distinctWords(5001), Kind::inputTooLong,
         "Input exceeds maximum length of 5000 characters"},
        // Characters are counted as people see them: 5001 emoji are too long.
        {repeat("👍🏽", 5001), Kind::inputTooLong,
         "Input exceeds maximum length of 5000 characters"},
        {"see DATA:text/html here", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: data:"},
        {"<SCRIPT>alert(1)</script>", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: <script"},
        // Markup hiding a fragment is stripped before the fragments are looked for.
        {"java<i>script:alert(1)", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: javascript:"},
        {"click here VB<b></b>Script:msgbox", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: vbscript:"},
        {"a picture on<span>error=steal()", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: onerror="},
        {"send da<u>ta:</u>text/html now", Kind::dangerousContent,
         "Dangerous content detected: HTML tags are not allowed: data:"},
        {"name <i>or</i> 1=1 please", Kind::sqlInjection,
         "SQL injection attempt detected: Detected SQL injection pattern: or 1=1"},
        {"name OR 1=1 please", Kind::sqlInjection,
         "SQL injection attempt detected: Detected SQL injection pattern: or 1=1"},
        {"abcde!@#$", Kind::suspiciousContent,
         "Suspicious content detected: Excessive special characters detected"},
        {"call " + std::string(201, 'x'), Kind::suspiciousContent,
         "Suspicious content detected: Excessively long word detected"},
    };
    for (const auto& c : cases) {
        try {
            // Uses a new validator for each case. ADD_FAILURE runs only when no exception was
            // thrown.
            InputValidator().validateConversationText(c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text.substr(0, 40);
            EXPECT_EQ(std::string(error.what()), c.description) << c.text.substr(0, 40);
        }
    }
}

// Accepted text is trimmed at both ends and has its markup removed, but keeps its inner spacing,
// quotes, ampersands and repeated words. Exactly 5000 characters is still allowed.
TEST(InputValidator, AcceptsAndCleansOrdinaryText) {
    struct Case {
        std::string text;
        std::string cleaned;
    };
    const std::vector<Case> cases{
        {distinctWords(5000), distinctWords(5000)},
        {"  hello there \n", "hello there"},
        {"   ", ""},  // spaces alone pass and come back empty
        // Markup goes, but nothing is entity-encoded: stored text stays as spoken.
        {"<b>Bold</b> & more", "Bold & more"},
        // Words that only meet across markup are not a scheme unless they spell one.
        {"the java <i>script</i> was fine", "the java script was fine"},
        {"We can't say \"no\" to that", "We can't say \"no\" to that"},
        {"abcdef!@#", "abcdef!@#"},  // three specials in nine characters pass
        // People repeat words, and so does the recogniser: repetition is never refused.
        {"I think that I can help", "I think that I can help"},
        {"The price and the terms work", "The price and the terms work"},
        {"one two three one two", "one two three one two"},
        {"buy buy buy now please today", "buy buy buy now please today"},
        {"no no no no no no", "no no no no no no"},
        {"a    b    c", "a    b    c"},  // runs of spaces are kept as they came
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputValidator().validateConversationText(c.text), c.cleaned)
            << c.text.substr(0, 40);
    }
}

// Null or blank names come back as nullopt, and other names come back trimmed. Double quotes are
// allowed, but single quotes and angle brackets are refused. Up to 100 characters pass.
TEST(InputValidator, SpeakerNames) {
    const InputValidator validator{};
    EXPECT_EQ(validator.validateSpeakerName(std::nullopt), std::nullopt);
    EXPECT_EQ(validator.validateSpeakerName("   "), std::nullopt);
    EXPECT_EQ(validator.validateSpeakerName(" \tAnna Smith \n"), "Anna Smith");
    EXPECT_EQ(validator.validateSpeakerName("Say \"Hi\""), "Say \"Hi\"");
    // The explicit length of 5 keeps the embedded NUL. The NUL and BEL control characters are
    // removed, which leaves "Bob".
    EXPECT_EQ(validator.validateSpeakerName(std::string("Bo\0b\x07", 5)), "Bob");
    EXPECT_EQ(validator.validateSpeakerName(std::string(100, 'n')), std::string(100, 'n'));

    for (const std::string bad : {"O'Brien", "<b>Max</b>", "a > b"}) {
        try {
            validator.validateSpeakerName(bad);
            ADD_FAILURE() << bad;
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.kind(), Kind::dangerousContent);
            EXPECT_EQ(std::string(error.what()),
                      "Dangerous content detected: Speaker names cannot contain HTML or quotes");
        }
    }
    try {
        validator.validateSpeakerName(std::string(101, 'n'));
        ADD_FAILURE();
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.kind(), Kind::inputTooLong);
        // The error's detail holds the limit of 100, not the 101 characters that were given.
        EXPECT_EQ(error.detail(), "100");
    }
}

}  // namespace
}  // namespace velko
