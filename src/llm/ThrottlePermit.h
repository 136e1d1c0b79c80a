#pragma once

namespace velko {

class RequestThrottler;

// The right to run one throttled request. It holds one of the throttler's running slots and
// gives it back exactly once: when released or destroyed, whatever became of the request. A
// permit of a high or urgent request holds no slot and gives nothing back.
class [[nodiscard]] ThrottlePermit {
public:
    ThrottlePermit() = default;
    ThrottlePermit(ThrottlePermit&& other) noexcept;
    ThrottlePermit& operator=(ThrottlePermit&& other) noexcept;
    ThrottlePermit(const ThrottlePermit&) = delete;
    ThrottlePermit& operator=(const ThrottlePermit&) = delete;
    ~ThrottlePermit() { release(); }

    bool holdsSlot() const { return throttler_ != nullptr; }
    // Gives the slot back now; does nothing the second time.
    void release();

private:
    friend class RequestThrottler;
    explicit ThrottlePermit(RequestThrottler* throttler) : throttler_(throttler) {}

    RequestThrottler* throttler_ = nullptr;
};

}  // namespace velko
