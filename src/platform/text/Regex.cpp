/*
 * Wraps the 8-bit PCRE2 API. Compiled owns the compiled pattern and is held as a shared const
 * object, so copies of a Regex share one pattern, while each call creates its own match data.
 * forEachMatch does the global search, including the rule for empty matches, for allMatches, count
 * and replaceAll. replaceAll parses its template once into pieces and fills them from each match.
 */
#include "platform/text/Regex.h"

#include <cstdint>
#include <new>

// Must be defined before pcre2.h is included; it selects the 8-bit function names and types.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velko {

namespace {

// pcre2_get_error_message returns a negative length for an unknown code or a buffer that is too
// small; the number is then shown instead.
std::string errorMessage(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    return length < 0 ? "PCRE2 error " + std::to_string(code)
                      : std::string(reinterpret_cast<const char*>(buffer),
                                    static_cast<std::size_t>(length));
}

// No terminator is needed, since every call passes the length explicitly.
PCRE2_SPTR codeUnits(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiAlphanumeric(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the search goes on after an empty match that could not be extended: the next character.
std::size_t nextCharacter(std::string_view text, std::size_t offset) {
    // Always advances at least one byte, so forEachMatch cannot loop in place, and it stops on the
    // first byte of the next character.
    ++offset;
    while (offset < text.size() && isContinuationByte(text[offset])) {
        ++offset;
    }
    return offset;
}

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// The text of group `g` of a match, or nothing when the group took no part in it.
std::optional<std::string_view> groupText(std::string_view text, const PCRE2_SIZE* ovector,
                                          std::size_t g) {
    const PCRE2_SIZE start = ovector[2 * g];
    const PCRE2_SIZE end = ovector[2 * g + 1];
    // A group that took no part is PCRE2_UNSET; a start past the end is treated the same way.
    if (start == PCRE2_UNSET || start > end) {
        return std::nullopt;
    }
    return text.substr(start, end - start);
}

// One piece of a replacement template: literal text, or a group to copy.
struct TemplatePiece {
    // Copied before the group.
    std::string literal;
    std::optional<std::size_t> group;
};

// Reads "$n" at `i` (a '$' followed by a digit): the first digit always counts, later ones only
// while the number still names a group of the pattern.
std::size_t readGroupNumber(std::string_view replacement, std::size_t& i, std::size_t groups) {
    // With 12 groups "$12" is group 12; with 5 groups it is group 1 followed by a literal "2".
    // "$9" with 3 groups still yields 9, which replaceAll turns into "". `i` is left on the last
    // digit used.
    std::size_t group = static_cast<std::size_t>(replacement[++i] - '0');
    while (i + 1 < replacement.size() && isDigit(replacement[i + 1])) {
        const std::size_t longer = group * 10 + static_cast<std::size_t>(replacement[i + 1] - '0');
        if (longer > groups) {
            break;
        }
        group = longer;
        ++i;
    }
    return group;
}

std::vector<TemplatePiece> parseTemplate(std::string_view replacement, std::size_t groups) {
    // Starts with one empty piece so that leading text has a place, and opens a new piece after
    // each group: "a$1b" gives {"a"}, {"", 1}, {"b"}. A trailing '\' or '$' has no next character
    // and stays literal.
    std::vector<TemplatePiece> pieces(1);
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const bool hasNext = i + 1 < replacement.size();
        if (c == '\\' && hasNext) {
            pieces.back().literal += replacement[++i];
        } else if (c == '$' && hasNext && isDigit(replacement[i + 1])) {
            pieces.push_back({{}, readGroupNumber(replacement, i, groups)});
            pieces.push_back({});
        } else {
            pieces.back().literal += c;
        }
    }
    return pieces;
}

}  // namespace

// Not copyable, so the compiled code is freed exactly once.
struct Regex::Compiled {
    pcre2_code* code = nullptr;
    std::size_t groups = 0;

    Compiled(std::string_view pattern, RegexOptions options);
    ~Compiled() { pcre2_code_free(code); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    // Match data is per call, which is what lets threads share one compiled pattern.
    MatchData newMatchData() const;

    // Runs the search from `offset`; answers whether it matched, throws on a matching failure.
    bool matchAt(std::string_view text, std::size_t offset, std::uint32_t flags,
                 pcre2_match_data* data) const;
    RegexMatch capturesOf(std::string_view text, const PCRE2_SIZE* ovector) const;

    // Calls `visit(ovector)` for each match, left to right.
    template <typename Visit>
    void forEachMatch(std::string_view text, Visit&& visit) const;
};

Regex::Compiled::Compiled(std::string_view pattern, RegexOptions options) {
    // PCRE2_MATCH_INVALID_UTF lets invalid UTF-8 be searched instead of failing the UTF check;
    // PCRE2_UCP makes \w, \d and \b follow Unicode properties.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    flags |= options.caseInsensitive ? PCRE2_CASELESS : 0;
    flags |= options.multiline ? PCRE2_MULTILINE : 0;
    flags |= options.dotAll ? PCRE2_DOTALL : 0;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code = pcre2_compile(codeUnits(pattern), pattern.size(), flags, &error, &errorOffset, nullptr);
    if (code == nullptr) {
        throw RegexError("Invalid regular expression \"" + std::string(pattern) + "\" at offset " +
                         std::to_string(errorOffset) + ": " + errorMessage(error));
    }
    // Without JIT support PCRE2 interprets the pattern, which is only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // The count excludes group 0, the whole match.
    std::uint32_t captureCount = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captureCount);
    groups = captureCount;
}

MatchData Regex::Compiled::newMatchData() const {
    // Sized from the pattern so it holds the offsets of every group.
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    if (!data) {
        throw std::bad_alloc();
    }
    return data;
}

bool Regex::Compiled::matchAt(std::string_view text, std::size_t offset, std::uint32_t flags,
                              pcre2_match_data* data) const {
    const int rc = pcre2_match(code, codeUnits(text), text.size(), offset, flags, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
        return false;
    }
    if (rc < 0) {
        throw RegexError("Regular expression match failed: " + errorMessage(rc));
    }
    return true;
}

RegexMatch Regex::Compiled::capturesOf(std::string_view text, const PCRE2_SIZE* ovector) const {
    RegexMatch match;
    // Groups that took no part keep the defaults: offset 0, empty text, matched false.
    match.captures.resize(groups + 1);
    for (std::size_t g = 0; g <= groups; ++g) {
        if (const auto captured = groupText(text, ovector, g)) {
            match.captures[g] = {ovector[2 * g], std::string(*captured), true};
        }
    }
    return match;
}

template <typename Visit>
void Regex::Compiled::forEachMatch(std::string_view text, Visit&& visit) const {
    // One match data serves the whole scan. `ovector` points into it and is overwritten by the
    // next match, so `visit` must copy anything it keeps before it returns.
    const MatchData data = newMatchData();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::size_t offset = 0;
    std::uint32_t flags = 0;
    // "<=" lets an empty match be found at the very end. With "a*" on "b" there is an empty match
    // at 0, the retry fails, the offset steps to 1, and there is an empty match at 1: two matches.
    while (offset <= text.size()) {
        if (!matchAt(text, offset, flags, data.get())) {
            if (flags == 0) {
                return;
            }
            // The empty match here cannot grow: step over one character and search again.
            offset = nextCharacter(text, offset);
            flags = 0;
            continue;
        }
        visit(ovector);
        // After an empty match, first try for a non-empty one at the same place.
        flags = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        offset = ovector[1];
    }
}

// Compiles once and throws RegexError on a bad pattern; copies of this Regex share the const
// Compiled object.
Regex::Regex(std::string_view pattern, RegexOptions options)
    : compiled_(std::make_shared<const Compiled>(pattern, options)) {}

bool Regex::matches(std::string_view text) const {
    // The match data made for this call is freed when the full expression ends.
    return compiled_->matchAt(text, 0, 0, compiled_->newMatchData().get());
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    const MatchData data = compiled_->newMatchData();
    if (!compiled_->matchAt(text, 0, 0, data.get())) {
        return std::nullopt;
    }
    return compiled_->capturesOf(text, pcre2_get_ovector_pointer(data.get()));
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> matches;
    compiled_->forEachMatch(text, [&](const PCRE2_SIZE* ovector) {
        matches.push_back(compiled_->capturesOf(text, ovector));
    });
    return matches;
}

std::size_t Regex::count(std::string_view text) const {
    std::size_t n = 0;
    compiled_->forEachMatch(text, [&n](const PCRE2_SIZE*) { ++n; });
    return n;
}

// `copied` marks the end of the last match, and the text between matches is copied unchanged. A
// group number above the pattern's count adds nothing.
std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    const std::vector<TemplatePiece> pieces = parseTemplate(replacement, compiled_->groups);
    std::string out;
    std::size_t copied = 0;
    compiled_->forEachMatch(text, [&](const PCRE2_SIZE* ovector) {
        out.append(text.substr(copied, ovector[0] - copied));
        for (const TemplatePiece& piece : pieces) {
            out += piece.literal;
            if (piece.group && *piece.group <= compiled_->groups) {
                out += groupText(text, ovector, *piece.group).value_or("");
            }
        }
        copied = ovector[1];
    });
    out.append(text.substr(copied));
    return out;
}

// Every ASCII character except letters, digits, space and '_' gets a backslash, which PCRE2 reads
// as that character: "a.b" gives "a\.b". Bytes of 0x80 and above are copied as they are, so UTF-8
// characters stay intact.
std::string Regex::escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (ascii && !isAsciiAlphanumeric(c) && c != ' ' && c != '_') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace velko
