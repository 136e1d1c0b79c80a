#pragma once

#include <memory>
#include <utility>

namespace velko {

// Weak callbacks: an object that hands out callbacks into itself keeps a Lifetime member; the
// callbacks it wraps with guard() quietly do nothing once the object is gone. Meant for the main
// thread, where the object dies and its callbacks run on the same thread.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    template <class Callback>
    auto guard(Callback callback) const {
        return [alive = std::weak_ptr<const int>(alive_),
                callback = std::move(callback)](auto&&... args) mutable {
            if (alive.lock()) callback(std::forward<decltype(args)>(args)...);
        };
    }

    // Ends every callback handed out so far; those handed out later work again. For work that
    // belongs to something shorter-lived than the object, such as the signed-in user's requests.
    void renew() { alive_ = std::make_shared<const int>(0); }

private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace velko
