/*
 * Notification bus. A Registry lists shared Observers by name under one mutex. post() copies the
 * list for a name and then delivers without the lock, directly on the posting thread or by posting
 * to each observer's loop. Each observer runs its handler through a CallGate. The token returned
 * by add() removes the observer from the registry and closes that gate, and the ObserverToken
 * promise that a reset handler never runs again rests on this.
 */
#include "platform/NotificationCenter.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/CallGate.h"
#include "platform/Log.h"

namespace velko {

// One registered handler. Its gate lets removal from one thread wait for a call under way on
// another.
class NotificationCenter::Observer {
public:
    // A null loop makes this a direct observer.
    Observer(MainLoop* loop, Handler handler) : loop_(loop), handler_(std::move(handler)) {}

    // Null for a direct observer.
    MainLoop* loop() const { return loop_; }

    void deliver(const Notification& note) {
        // Every delivery goes through the gate, including those queued before the token ended;
        // deactivate() closes it.
        gate_.run([&] { handler_(note); });
    }

    void deactivate() { gate_.close(); }

private:
    MainLoop* const loop_;
    const Handler handler_;
    CallGate gate_;
};

class NotificationCenter::Registry {
public:
    void add(const std::string& name, std::shared_ptr<Observer> observer) {
        std::lock_guard lock(mutex_);
        // Appending keeps each name's observers in the order they were added, which is the order
        // post() delivers in.
        byName_[name].push_back(std::move(observer));
    }

    void remove(const std::string& name, const Observer* observer) {
        std::lock_guard lock(mutex_);
        const auto it = byName_.find(name);
        if (it == byName_.end()) return;
        // Matched by identity, so removing one observer leaves any others on the same name alone.
        std::erase_if(it->second, [observer](const auto& each) { return each.get() == observer; });
        // Names with no observers left are erased, so a later post finds nothing and returns
        // early.
        if (it->second.empty()) byName_.erase(it);
    }

    // A copy: a post delivers to the observers present when it started.
    std::vector<std::shared_ptr<Observer>> observersOf(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = byName_.find(name);
        // Copies the list, so the caller can run handlers after the lock is released and observers
        // added during a post are left for the next one.
        return it == byName_.end() ? std::vector<std::shared_ptr<Observer>>() : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Observer>>> byName_;
};

// Goes through Log::print, so a test's sink can assert on the dropped post.
void NotificationCenter::reportForeignPayload(const char* name) {
    Log::print("NotificationCenter: dropped a \"" + std::string(name) +
               "\" post whose payload is not its channel's");
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::post(std::string name, std::any object) {
    // Taken before any handler runs and with no lock held afterwards, so handlers may post,
    // observe or end observers.
    const auto observers = registry_->observersOf(name);
    if (observers.empty()) return;
    // Shared, so every queued delivery reads the same payload without a copy per observer.
    const auto note =
        std::make_shared<const Notification>(Notification{std::move(name), std::move(object)});
    for (const auto& observer : observers) {
        if (MainLoop* loop = observer->loop()) {
            // Delivery checks the observer again on the main thread: its token may end first.
            loop->post([observer, note] { observer->deliver(*note); });
        } else {
            observer->deliver(*note);
        }
    }
}

ObserverToken NotificationCenter::observe(std::string name, MainLoop& loop, Handler handler) {
    return add(std::move(name), &loop, std::move(handler));
}

ObserverToken NotificationCenter::observeDirect(std::string name, Handler handler) {
    return add(std::move(name), nullptr, std::move(handler));
}

ObserverToken NotificationCenter::add(std::string name, MainLoop* loop, Handler handler) {
    auto observer = std::make_shared<Observer>(loop, std::move(handler));
    registry_->add(name, observer);
    // The registry is held weakly, so a token that outlives its center only closes its gate.
    return ObserverToken([registry = std::weak_ptr(registry_), name = std::move(name), observer] {
        if (auto alive = registry.lock()) alive->remove(name, observer.get());
        observer->deactivate();
    });
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so posts and token resets made during static destruction still find it.
    static auto* center = new NotificationCenter();
    return *center;
}

}  // namespace velko
