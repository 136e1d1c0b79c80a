#pragma once

#include <string_view>

namespace velko {

// How urgent a language-model call is; the caller of each question chooses it.
enum class RequestPriority { low, normal, high, urgent };

// The case name: "low", "normal", "high", "urgent".
std::string_view toString(RequestPriority priority);

// High and urgent calls skip the throttler and use the long time-outs.
constexpr bool isHighOrUrgent(RequestPriority priority) {
    return priority == RequestPriority::high || priority == RequestPriority::urgent;
}

}  // namespace velko
