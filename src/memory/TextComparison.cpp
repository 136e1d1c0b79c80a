/*
 * Brings transcript text to the form used as the duplicate key when segments are weighted. For
 * example, "Um  Hello" becomes "um  hello", then " hello", then "hello". Lower-casing first lets
 * "Um " and "UH " match the fillers.
 */
#include "memory/TextComparison.h"

#include "platform/text/Text.h"

namespace velko {

std::string normalizeTextForComparison(std::string_view text) {
    std::string normalized = Text::lowercased(text);
    normalized = Text::replacingAll(normalized, "&#x27;", "'");
    normalized = Text::replacingAll(normalized, "um ", "");
    normalized = Text::replacingAll(normalized, "uh ", "");
    normalized = Text::trimmed(normalized);
    return Text::joined(Text::split(normalized), " ");
}

}  // namespace velko
