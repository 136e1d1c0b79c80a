#pragma once

#include <stdexcept>
#include <string>

namespace velko {

// A wire body that cannot be read as the record it should be: not JSON, a required key missing,
// a value of the wrong type, or message content of neither accepted shape.
class WireDecodingError : public std::runtime_error {
public:
    explicit WireDecodingError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace velko
