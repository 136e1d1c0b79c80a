/*
 * Turns locale names into the hyphenated lookup form and reads the user's locale from the POSIX
 * variables, where the first non-empty one decides.
 */
#include "platform/speech/LocaleIdentifier.h"

#include <algorithm>
#include <cstdlib>

namespace velko {

std::string canonicalLocaleIdentifier(std::string_view identifier) {
    std::string canonical(identifier);
    std::replace(canonical.begin(), canonical.end(), '_', '-');
    return canonical;
}

std::string environmentLocaleIdentifier() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        // Drops encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE".
        locale = locale.substr(0, locale.find_first_of(".@"));
        // A C or POSIX value stops the search instead of falling through to a lower variable such
        // as LANG.
        if (locale == "C" || locale == "POSIX") break;
        return locale;
    }
    return "en_US_POSIX";
}

}  // namespace velko
