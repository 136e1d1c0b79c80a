#pragma once

#include "accounts/SignOutSeams.h"

namespace velko {

// The application's top-level Qt windows, for sign-out.
class QtApplicationWindows final : public ApplicationWindows {
public:
    void closeWindowsWithTitleContaining(std::string_view fragment) override;
};

}  // namespace velko
