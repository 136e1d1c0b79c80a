#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// A pattern that does not compile, or a match that PCRE2 gave up on (match or depth limit).
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexOptions {
    bool caseInsensitive = false;  // Unicode simple case folding
    bool multiline = false;        // ^ and $ also at line breaks
    bool dotAll = false;           // . also matches line breaks
};

struct RegexCapture {
    std::size_t offset = 0;  // in bytes from the start of the searched text
    std::string text;
    bool matched = false;  // false for a group that took no part in the match
};

struct RegexMatch {
    std::vector<RegexCapture> captures;  // [0] is the whole match, then one per group

    const RegexCapture& operator[](std::size_t group) const { return captures.at(group); }
    std::size_t offset() const { return captures.front().offset; }
    const std::string& text() const { return captures.front().text; }
};

// A PCRE2 pattern in UTF-8 mode with Unicode properties (\w, \b and \d follow Unicode), compiled
// once (JIT where available) and safe to share between threads. Text that is not valid UTF-8
// is searched too; ill-formed bytes never match.
class Regex {
public:
    explicit Regex(std::string_view pattern, RegexOptions options = {});

    // Whether the pattern matches somewhere in `text`.
    bool matches(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    // Non-overlapping matches, left to right; an empty match never repeats at one position.
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    std::size_t count(std::string_view text) const;
    // Replaces every match. In `replacement`, "$" and digits stand for a group (taking as many
    // digits as still name a group), a group that did not take part or does not exist gives "",
    // and a backslash makes the next character literal ("\$", "\\").
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    // `literal` with every metacharacter escaped, to build patterns from words.
    static std::string escape(std::string_view literal);

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace velko
