#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velko {

// A cancellation flag that work checks at its waits and between its steps. It may follow several
// sources (orWhen), and counts as cancelled once any of them is.
// A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const {
        for (const auto& state : states_) {
            if (state->cancelled.load(std::memory_order_acquire)) return true;
        }
        return false;
    }
    explicit operator bool() const { return isCancelled(); }

    // A token cancelled as soon as this one or `other` is.
    CancellationToken orWhen(const CancellationToken& other) const;

    // Runs `callback` once when the token is cancelled (at once if it already is). Used to abort
    // blocking calls that cannot poll, such as a transfer in progress.
    void onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::vector<std::function<void()>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : states_{std::move(state)} {}
    static void onCancelOf(State& state, std::function<void()> callback);
    std::vector<std::shared_ptr<State>> states_;
};

// Owns the right to cancel; hands out tokens that observe it.
class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}

    CancellationToken token() const { return CancellationToken(state_); }
    void cancel();
    bool isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

private:
    std::shared_ptr<CancellationToken::State> state_;
};

}  // namespace velko
