#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Channel.h"
#include "platform/Clock.h"

namespace velko {

template <class T>
class Guarded;
class NotificationCenter;

// A setting: its key in the store, the type of its value, and what it reads as while the store
// has nothing for it (the application registers this same value for the settings it registers).
// Each is declared once, and read and written through that declaration.
template <class T>
struct Setting {
    const char* key;
    T defaultValue;
};

// The key of a setting just written.
struct UserDefaultsChange {
    std::string key;
};

// The user's home folder: $HOME, else the account's own entry.
std::filesystem::path homeFolder();

// The settings store: plain keys with JSON values, a registration domain of defaults that is
// never saved, and one JSON file written atomically after every change, on a thread of the
// store's own so that no caller (the main loop above all) waits for the disk.
//
// Typed reads convert the way the other platform's settings store does: a missing key reads as
// false, 0 or nothing; numbers and numeric strings convert into each other.
//
// The header declares Json only: a file that reads or writes values includes
// "platform/Json.h" itself, and the many that only pass the store along do not parse it.
class UserDefaults {
public:
    using Json = nlohmann::json;
    using ChangeCallback = std::function<void(const std::string& key)>;

    class Observation;

    // Loads `file` (a missing file is an empty store), making it readable by its owner only. A
    // damaged file (not JSON, not an object, nested deeper or larger than any settings need) is
    // kept aside beside it under a timestamped name taken from `clock`; something that is not a
    // file at all is left alone, and nothing is saved.
    explicit UserDefaults(std::filesystem::path file, const Clock& clock = Clock::system());
    // Saves what is still waiting to be saved.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Posted after every write to a store that announces its changes (announceChanges).
    static constexpr Channel<UserDefaultsChange> didChangeNotification{"UserDefaultsDidChange"};

    // The user's store is the one at standardPath().
    // $XDG_CONFIG_HOME/velko/settings.json, or ~/.config/velko/settings.json.
    static std::filesystem::path standardPath();

    // Merges `defaults` (an object) into the registration domain. Stored values win over them.
    void registerDefaults(const Json& defaults);

    // The stored value, else the registered one.
    std::optional<Json> value(const std::string& key) const;
    bool contains(const std::string& key) const;
    bool hasStoredValue(const std::string& key) const;

    bool boolValue(const std::string& key) const;
    std::int64_t integerValue(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;

    // The setting's stored or registered value, converted as the reads above convert, else its
    // default.
    bool get(const Setting<bool>& setting) const;
    std::int64_t get(const Setting<std::int64_t>& setting) const;
    double get(const Setting<double>& setting) const;
    std::string get(const Setting<std::string>& setting) const;

    // Stores `value` and has it saved (a failed save is logged; the value stays in memory).

    // Null removes the key.
    void set(const std::string& key, Json value);
    void set(const Setting<bool>& setting, bool value);
    void set(const Setting<std::int64_t>& setting, std::int64_t value);
    void set(const Setting<double>& setting, double value);
    void set(const Setting<std::string>& setting, const std::string& value);
    // Removes the stored value (a registered one shows through again) and has that saved.
    void remove(const std::string& key);
    // Blocks until every change made so far is saved (or its save has failed).
    void flush();

    // Logs, once per key, that an unusable stored value of `key` (of the wrong type, unreadable)
    // is replaced by its default; never the value itself, which may be anything.
    void noteReplacedValue(const std::string& key);

    // Calls `callback` after every set() or remove(), changed or not, on the writing thread, with
    // no lock of the store held. It stops when the returned observation is destroyed or reset.
    [[nodiscard]] Observation onChange(ChangeCallback callback);
    // Posts didChangeNotification on `center` after every write, where services that read a
    // setting once (the vector store's address) learn that it may have changed.
    [[nodiscard]] Observation announceChanges(NotificationCenter& center);

    const std::filesystem::path& path() const { return path_; }

private:
    struct State;
    struct Subscription;

    // Runs `read` on the key's effective value (nullptr when missing) under the read lock.
    template <class Read>
    auto withValue(const std::string& key, Read read) const;
    // Applies `change` to the stored values (it answers whether anything changed), saves, and
    // tells the observers.
    void commit(const std::string& key, const std::function<bool(Json& stored)>& change);

    void load();
    void keepPrivate();
    void keepDamagedFileAside(const std::string& problem);
    void stopSaving(const std::string& reason);
    void requestSave(std::uint64_t generation);
    void writeLoop();
    // Writes the current state; answers the generation it holds.
    std::uint64_t writeCurrent();
    void notify(const std::string& key);

    const std::filesystem::path path_;
    const Clock& clock_;
    const std::unique_ptr<Guarded<State>> state_;

    // Saves run on the writer thread, outside the state's lock, so that neither writers nor
    // readers wait for the disk; one write covers every change made before it began.
    std::mutex saveMutex_;
    std::condition_variable saveProgress_;
    std::uint64_t requestedGeneration_ = 0;
    std::uint64_t savedGeneration_ = 0;  // saved, or failed to save
    bool saving_ = true;                 // off when the file on disk could not be kept aside
    bool stopping_ = false;
    std::thread writer_;  // started by the first change

    std::mutex replacedMutex_;
    std::vector<std::string> replacedKeys_;

    std::mutex observersMutex_;
    std::vector<std::weak_ptr<Subscription>> observers_;
};

// Ends a change subscription when destroyed or reset. Once that returns, the callback is not
// running and never runs again, so it may capture objects that die with the observation.
class UserDefaults::Observation {
public:
    Observation() = default;
    Observation(Observation&& other) noexcept = default;
    Observation& operator=(Observation&& other) noexcept;
    ~Observation();

    void reset();

private:
    friend class UserDefaults;
    explicit Observation(std::shared_ptr<Subscription> subscription);

    std::shared_ptr<Subscription> subscription_;
};

}  // namespace velko
