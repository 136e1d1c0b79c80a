#pragma once

#include <string>
#include <string_view>

namespace velko {

// The form in which two transcript texts are compared: lower-cased, stored apostrophes turned
// back, the fillers "um " and "uh " dropped (also inside words), trimmed, and every inner
// white-space or newline character made one space (runs are kept, not collapsed).
std::string normalizeTextForComparison(std::string_view text);

}  // namespace velko
