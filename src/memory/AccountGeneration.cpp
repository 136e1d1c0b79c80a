/*
 * Tells whether an account number is current, logging why a stale one's analysis is dropped.
 */
#include "memory/AccountGeneration.h"

#include "platform/Log.h"

namespace velko {

bool AccountGeneration::isCurrent(std::uint64_t account) const {
    if (account == current()) return true;
    // A number below firstOfAccount_ is logged as the departed user's; any other stale one as an
    // ended session's.
    Log::line("🧹", "CONTEXT STORE",
              account < firstOfAccount_.load() ? "Dropped an analysis of the user who left"
                                               : "Dropped an analysis of an ended session");
    return false;
}

}  // namespace velko
