#pragma once

#include <atomic>
#include <cstdint>

namespace velko {

// Which signed-in user, and which of their conversation sessions, a piece of work began for: the
// number moves on whenever a user leaves and whenever a conversation session ends or another
// replaces it, so a summary or analysis begun under an older one belongs to a user who left or to
// a session that is over. Any thread.
class AccountGeneration {
public:
    std::uint64_t current() const { return generation_.load(); }
    // The user left.
    void end() { firstOfAccount_ = ++generation_; }
    // The conversation session ended, or another replaced it.
    void endSession() { ++generation_; }
    // Whether work begun under `account` is still for the user and session of now; logs a drop.
    bool isCurrent(std::uint64_t account) const;

private:
    std::atomic<std::uint64_t> generation_{0};
    // The number given when the last user left: work begun under an older one was theirs.
    std::atomic<std::uint64_t> firstOfAccount_{0};
};

}  // namespace velko
