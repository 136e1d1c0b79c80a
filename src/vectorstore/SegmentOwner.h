#pragma once

#include <string>

namespace velko {

// Whose a stored record is: the user and the conversation session it was made in.
struct SegmentOwner {
    std::string userId;
    std::string userEmail;
    std::string sessionId;

    bool operator==(const SegmentOwner&) const = default;
};

}  // namespace velko
