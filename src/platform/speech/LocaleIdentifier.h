#pragma once

#include <string>
#include <string_view>

namespace velko {

// "en_US" and "en-US" name one locale; recognisers are looked up by the hyphenated form.
std::string canonicalLocaleIdentifier(std::string_view identifier);

// The user's locale from the environment (LC_ALL, LC_MESSAGES, LANG), such as "en_US", without
// its encoding; "en_US_POSIX" for the C and POSIX locales and when nothing is set.
std::string environmentLocaleIdentifier();

}  // namespace velko
