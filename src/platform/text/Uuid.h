#pragma once

#include <string>
#include <string_view>

namespace velko {

struct Uuid {
    // A new random (version 4) UUID in its standard text form, upper-case:
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Safe from any thread.
    static std::string random();
    // Whether `text` is a UUID in the 8-4-4-4-12 hexadecimal form (either letter case).
    static bool isValid(std::string_view text);
};

}  // namespace velko
