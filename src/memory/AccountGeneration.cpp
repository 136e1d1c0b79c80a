#include "memory/AccountGeneration.h"

#include "platform/Log.h"

namespace velko {

bool AccountGeneration::isCurrent(std::uint64_t account) const {
    if (account == current()) return true;
    Log::line("🧹", "CONTEXT STORE", "Dropped an analysis of the user who left");
    return false;
}

}  // namespace velko
