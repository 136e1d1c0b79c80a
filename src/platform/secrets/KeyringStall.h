#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Keychain.h"

namespace velko {

// A keyring that stopped answering (its daemon stopped or hung) is given up on once: the first
// call that waits out its time limit marks it stalled, the calls waiting beside it fail at that
// moment, and later calls fail at once, rather than each waiting out a limit of its own. Meanwhile
// a thread of its own asks the keyring something harmless, again and again, until it answers;
// then calls go through again. The log says once when it stalls and once when it is back.
// Thread-safe.
class KeyringStall {
public:
    // `probe` asks the keyring something that changes nothing and blocks until it has answered
    // (true) or the bus has given up on it (false); a false answer is asked again after the time
    // limit.
    KeyringStall(Clock& clock, Duration timeLimit, std::function<bool()> probe);
    // Stops probing once the probe under way returns.
    ~KeyringStall();
    KeyringStall(const KeyringStall&) = delete;
    KeyringStall& operator=(const KeyringStall&) = delete;

    // Runs `start`, which begins a call on a thread of its own, and waits until `answered` (cheap
    // and thread-safe) says it is done. Throws KeychainAccessError (unavailable) without starting
    // anything while the keyring is stalled, and when the time limit passes or another call's
    // does first: then the call is the caller's to cancel.
    void await(const std::function<void()>& start, const std::function<bool()>& answered);

    Duration timeLimit() const { return timeLimit_; }

    // What a call that waited out `timeLimit` throws; test key stores throw it to stand for a
    // stalled keyring.
    static KeychainAccessError noAnswerWithin(Duration timeLimit);

private:
    struct State;

    void begin(unsigned ticket);

    Clock& clock_;
    Duration timeLimit_;
    std::shared_ptr<State> state_;
};

}  // namespace velko
