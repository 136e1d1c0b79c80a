#pragma once

#include <atomic>

#include "platform/Clock.h"

namespace velko::test {

// Holds background work at a point until the test opens it, and records whether work reached that
// point or went on from it after the work's owner was gone: the fixture for work that outlives
// the object that handed it out.
class WorkGate {
public:
    // Called by the work: waits until the gate is open.
    void pass() {
        noteIfOwnerGone();
        ++arrivals_;
        Clock::wakeWaiters();
        Clock::system().waitUntil(Clock::never(), [this] { return open_.load(); });
        noteIfOwnerGone();
    }

    void waitForArrivals(int count) const {
        Clock::system().waitUntil(Clock::never(), [&] { return arrivals_.load() >= count; });
    }
    void open() {
        open_ = true;
        Clock::wakeWaiters();
    }
    void markOwnerGone() { ownerGone_ = true; }

    int arrivals() const { return arrivals_; }
    bool usedAfterOwnerGone() const { return usedAfterOwnerGone_; }

private:
    void noteIfOwnerGone() {
        if (ownerGone_) usedAfterOwnerGone_ = true;
    }

    std::atomic<int> arrivals_{0};
    std::atomic<bool> open_{false};
    std::atomic<bool> ownerGone_{false};
    std::atomic<bool> usedAfterOwnerGone_{false};
};

// Members of a test's owner around the part under test, which the owner destroys in reverse
// order. Declared after the part, the opener lets the held work go as the owner's destruction
// begins; declared before it, the marker says the owner is gone once the part is.
struct GateOpener {
    ~GateOpener() { gate.open(); }
    WorkGate& gate;
};
struct OwnerGoneMarker {
    ~OwnerGoneMarker() { gate.markOwnerGone(); }
    WorkGate& gate;
};

}  // namespace velko::test
