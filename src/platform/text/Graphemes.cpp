#include "platform/text/Graphemes.h"

#include <utf8proc.h>

#include "platform/text/Utf8.h"

namespace velko {

std::vector<std::size_t> Graphemes::ends(std::string_view text, std::size_t limit) {
    std::vector<std::size_t> ends;
    if (text.empty() || limit == 0) {
        return ends;
    }
    // The break state carries what the pairwise rules cannot see: runs of regional indicators
    // (flags) and emoji joined by ZWJ.
    utf8proc_int32_t state = 0;
    Utf8::Scalar previous = Utf8::decode(text, 0);
    std::size_t offset = previous.length;
    while (offset < text.size()) {
        const Utf8::Scalar current = Utf8::decode(text, offset);
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous.value),
                                             static_cast<utf8proc_int32_t>(current.value),
                                             &state)) {
            ends.push_back(offset);
            if (ends.size() == limit) {
                return ends;
            }
        }
        previous = current;
        offset += current.length;
    }
    ends.push_back(text.size());
    return ends;
}

}  // namespace velko
