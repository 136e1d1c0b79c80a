/*
 * Moves and gives back a permit's running slot; every hand-off nulls the source pointer, so each
 * slot is returned at most once.
 */
#include "llm/ThrottlePermit.h"

#include <utility>

#include "llm/RequestThrottler.h"

namespace velko {

ThrottlePermit::ThrottlePermit(ThrottlePermit&& other) noexcept
    : throttler_(std::exchange(other.throttler_, nullptr)) {}

ThrottlePermit& ThrottlePermit::operator=(ThrottlePermit&& other) noexcept {
    if (this != &other) {
        // Returns any slot this permit held before taking the other's.
        release();
        throttler_ = std::exchange(other.throttler_, nullptr);
    }
    return *this;
}

void ThrottlePermit::release() {
    if (auto* throttler = std::exchange(throttler_, nullptr)) throttler->recordRequestCompleted();
}

}  // namespace velko
