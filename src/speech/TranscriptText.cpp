/*
 * Cleans recognised speech. Corrections are compiled once into case-insensitive whole-word regexes
 * and applied in table order to the running result. Then fillers among the first two words are
 * dropped and the space before punctuation is removed. normalizeTranscript wraps this with
 * white-space collapsing before and first-letter upper-casing after.
 */
#include "speech/TranscriptText.h"

#include <algorithm>
#include <array>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// Spoken letters and numbers, compound words, contractions, and a greeting the recogniser keeps
// mishearing. Rows whose two sides are equal change nothing but belong to the table.
const std::vector<std::pair<std::string_view, std::string_view>> kCorrections{
    {"A P I", "API"},
    {"S A S", "SaaS"},
    {"U I", "UI"},
    {"U X", "UX"},
    {"R O I", "ROI"},
    {"A I", "AI"},
    {"I T", "IT"},
    {"C R M", "CRM"},
    {"E R P", "ERP"},
    {"follow up", "follow-up"},
    {"setup", "set up"},
    {"login", "log in"},
    {"sign up", "sign up"},
    {"check in", "check-in"},
    {"one on one", "one-on-one"},
    {"real time", "real-time"},
    {"end user", "end-user"},
    {"5 0", "50"},
    {"1 0 0 0", "1000"},
    {"1 0 0", "100"},
    {"1 million", "1 million"},
    {"1 billion", "1 billion"},
    {"percent", "percent"},
    {"per cent", "percent"},
    {"alright", "all right"},
    {"everyday", "every day"},
    {"anymore", "any more"},
    {"cannot", "can't"},
    {"will not", "won't"},
    {"do not", "don't"},
    {"did not", "didn't"},
    {"would not", "wouldn't"},
    {"should not", "shouldn't"},
    {"Hey Elwin", "Hey everyone"},
    {"Hi Elwin", "Hi everyone"},
    {"Hello Elwin", "Hello everyone"},
    {"Good morning Elwin", "Good morning everyone"},
    {"Good afternoon Elwin", "Good afternoon everyone"},
    {"Good evening Elwin", "Good evening everyone"},
};

// Matched against each of the first two words after lower-casing and trimming punctuation, so
// "Um," counts as a filler.
const std::array<std::string_view, 7> kLeadingFillers{"um", "uh",   "ah",      "well",
                                                      "so", "like", "you know"};

// Plain text replacements applied in this order after fillers are dropped: "yes , really" becomes
// "yes, really".
const std::array<std::pair<std::string_view, std::string_view>, 6> kSpaceBeforePunctuation{{
    {" .", "."},
    {" ,", ","},
    {" ?", "?"},
    {" !", "!"},
    {" :", ":"},
    {" ;", ";"},
}};

struct CompiledCorrection {
    Regex pattern;
    std::string_view replacement;
};

// Compiled on the first call into a function-local static and reused by every later call.
const std::vector<CompiledCorrection>& compiledCorrections() {
    static const auto compiled = [] {
        std::vector<CompiledCorrection> rows;
        for (const auto& [find, replace] : kCorrections) {
            // Whole words: neither neighbour may be a character other than space or punctuation.
            rows.push_back({Regex("(?<![^\\s\\p{P}])" + Regex::escape(find) + "(?![^\\s\\p{P}])",
                                  RegexOptions{.caseInsensitive = true}),
                            replace});
        }
        return rows;
    }();
    return compiled;
}

bool isLeadingFiller(const std::string& piece) {
    const std::string bare = Text::trimmed(Text::lowercased(piece), CharacterSet::punctuation);
    return std::find(kLeadingFillers.begin(), kLeadingFillers.end(), bare) != kLeadingFillers.end();
}

// Splits on white space and re-joins with single spaces. A filler is dropped only at index 0 or 1,
// and only when the text has more than two pieces. "um so we agreed" becomes "we agreed", while
// "um okay" is kept whole.
std::string dropLeadingFillers(const std::string& text) {
    const auto pieces = Text::split(text, CharacterSet::whitespaces);
    std::vector<std::string> kept;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The count test uses the original number of pieces, so dropping the first word does not
        // change whether the second may be dropped.
        if (i < 2 && pieces.size() > 2 && isLeadingFiller(pieces[i])) continue;
        kept.push_back(pieces[i]);
    }
    return Text::joined(kept, " ");
}

}  // namespace

// Exposes the source table, not the compiled patterns.
const std::vector<std::pair<std::string_view, std::string_view>>& transcriptCorrections() {
    return kCorrections;
}

std::string applyTranscriptCorrections(std::string_view text) {
    std::string corrected(text);
    // Each row rewrites the result of the rows before it, so order matters: "1 0 0 0" is listed
    // before "1 0 0", which would otherwise turn "1 0 0 0" into "100 0".
    for (const auto& row : compiledCorrections()) {
        corrected = row.pattern.replaceAll(corrected, row.replacement);
    }
    corrected = dropLeadingFillers(corrected);
    for (const auto& [spaced, bare] : kSpaceBeforePunctuation) {
        corrected = Text::replacingAll(corrected, spaced, bare);
    }
    return corrected;
}

// Trims and collapses every run of white space to one space. Text that is empty after trimming is
// returned without corrections. Upper-casing comes after fillers are dropped, so "um so we agreed"
// ends as "We agreed".
std::string normalizeTranscript(std::string_view text) {
    static const Regex whitespaceRun("\\s+");
    std::string normalized = whitespaceRun.replaceAll(Text::trimmed(text), " ");
    if (normalized.empty()) return normalized;
    return Text::uppercasedFirst(applyTranscriptCorrections(normalized));
}

}  // namespace velko
