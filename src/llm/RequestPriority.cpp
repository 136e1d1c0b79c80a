/*
 * Maps each priority case to its lower-case name for logging. A value outside the four cases
 * yields "normal".
 */
#include "llm/RequestPriority.h"

namespace velko {

std::string_view toString(RequestPriority priority) {
    switch (priority) {
        case RequestPriority::low: return "low";
        case RequestPriority::normal: return "normal";
        case RequestPriority::high: return "high";
        case RequestPriority::urgent: return "urgent";
    }
    return "normal";
}

}  // namespace velko
