#pragma once

#include <atomic>
#include <cstdint>

namespace velko {

// Which signed-in user a piece of work began for: the number moves on whenever a user leaves, so
// a summary or analysis begun under an older one belongs to the user who left. Any thread.
class AccountGeneration {
public:
    std::uint64_t current() const { return generation_.load(); }
    // The user left.
    void end() { ++generation_; }
    // Whether work begun under `account` is still for the user signed in; logs a drop.
    bool isCurrent(std::uint64_t account) const;

private:
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace velko
