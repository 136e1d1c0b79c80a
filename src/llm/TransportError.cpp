/*
 * Makes an exception from an HTTP failure, worded as its kind plus ": message" when a message
 * exists.
 */
#include "llm/TransportError.h"

#include <string>

namespace velko {
namespace {

std::string describe(const HttpFailure& failure) {
    const std::string kind(toString(failure.kind));
    return failure.message.empty() ? kind : kind + ": " + failure.message;
}

}  // namespace

// The text is built before failure_ takes the moved value, since the base initialises first.
TransportError::TransportError(HttpFailure failure)
    : std::runtime_error(describe(failure)), failure_(std::move(failure)) {}

}  // namespace velko
