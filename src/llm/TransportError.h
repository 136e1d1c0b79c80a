#pragma once

#include <stdexcept>

#include "platform/net/Http.h"

namespace velko {

// The exchange produced no answer (no connection, a time-out, a cancelled transfer). The client
// hands it to its caller as it is, not as an OpenAIError.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(HttpFailure failure);

    const HttpFailure& failure() const { return failure_; }

private:
    HttpFailure failure_;
};

}  // namespace velko
