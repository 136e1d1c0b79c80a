#pragma once

#include <atomic>
#include <cstdint>

namespace velko {

// A number that moves on whenever what work is done for is over (the signed-in user left, say):
// work takes the number as it begins, and hands on what it made only while that number is still
// the current one. Any thread.
class Generation {
public:
    using Number = std::uint64_t;

    Number current() const { return number_.load(); }
    bool isCurrent(Number number) const { return number == number_.load(); }
    // Everything begun so far is over.
    void advance() { ++number_; }

private:
    std::atomic<Number> number_{0};
};

}  // namespace velko
