/*
 * Keeps the app's settings as one JSON object in memory, backed by a file that is read once at
 * construction and rewritten in the background after changes. Reads look a key up among the stored
 * values first and the registered defaults second, then convert loosely between booleans, numbers
 * and strings. Every set or remove tells the live change observers. One that alters the stored
 * values also bumps a generation number under the state's lock and asks a writer thread to save at
 * least that generation. A file that is too large, nested too deeply or not an object is renamed
 * aside; one that cannot be read or moved turns saving off for the run.
 */
#include "platform/UserDefaults.h"

#include "platform/NotificationCenter.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/Json.h"

#include "platform/AtomicFile.h"
#include "platform/CallGate.h"
#include "platform/Guarded.h"
#include "platform/Log.h"

namespace velko {
namespace {

using Json = UserDefaults::Json;

// ---- Typed reads -------------------------------------------------------------------------------

std::string_view skipLeading(std::string_view text) {
    // Strips leading whitespace and one '+': from_chars accepts a '-' but not a '+', so " +7" must
    // reach it as "7".
    const auto start = text.find_first_not_of(" \t\n\r\f\v");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    if (text.starts_with('+')) text.remove_prefix(1);
    return text;
}

// Like the other platform's string reads: leading spaces, a sign, then the longest number that
// follows ("12abc" is 12, "3.9" is 3); no number at all reads as 0. Overflow saturates.
std::int64_t leadingInteger(std::string_view text) {
    // Trace: "  +12abc" becomes "12abc", and from_chars stops at 'a' and gives 12; "abc" fails
    // with invalid_argument and gives 0.
    text = skipLeading(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range result still began with a sign or digits, so the sign picks the end:
    // "-99999999999999999999" gives the int64 minimum.
    if (error == std::errc::result_out_of_range) {
        return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
    }
    return error == std::errc{} ? value : 0;
}

double leadingDouble(std::string_view text) {
    text = skipLeading(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any error, out of range included ("1e999"), reads as 0.0; the default format accepts both
    // fixed and exponent forms.
    return error == std::errc{} ? value : 0.0;
}

std::int64_t truncated(double value) {
    // high is int64 max rounded up to 2^63, which int64 cannot hold, so the test below uses >= to
    // keep the cast in range; low is exactly -2^63.
    constexpr auto low = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr auto high = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (std::isnan(value)) return 0;
    if (value <= low) return std::numeric_limits<std::int64_t>::min();
    if (value >= high) return std::numeric_limits<std::int64_t>::max();
    // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<std::int64_t>(value);
}

std::int64_t integerOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            // Unsigned values above int64 max clamp to it: 2^64 - 1 gives 2^63 - 1.
            return static_cast<std::int64_t>(std::min<std::uint64_t>(
                value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        case Json::value_t::number_float: return truncated(value.get<double>());
        case Json::value_t::string: return leadingInteger(value.get_ref<const std::string&>());
        // Null, arrays and objects read as 0.
        default: return 0;
    }
}

double doubleOf(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    // Integers become doubles here, so magnitudes beyond 2^53 can lose their lowest digits.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return leadingDouble(value.get_ref<const std::string&>());
    return 0.0;
}

bool isYes(std::string_view text) {
    auto equalsIgnoringCase = [text](std::string_view word) {
        return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
            // Only the stored text is lowered, so each word must be passed in lowercase; the
            // four-iterator equal also fails when the lengths differ, so "yess" is no.
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    return equalsIgnoringCase("yes") || equalsIgnoringCase("true");
}

bool boolOf(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // "YES" and "True" are true, as is text that starts with a nonzero integer ("2abc"); "0.5"
        // reads as 0 and is false.
        return isYes(text) || leadingInteger(text) != 0;
    }
    // Checked before integerOf, which would truncate 0.5 to 0 and call it false.
    if (value.is_number_float()) return value.get<double>() != 0.0;
    return integerOf(value) != 0;
}

std::optional<std::string> stringOf(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_float()) {
        char buffer[32];
        // The shortest text that reads back as the same double, so 0.1 gives "0.1"; 32 bytes hold
        // any such form.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        return std::string(buffer, result.ptr);
    }
    // Integers print as plain decimal digits.
    if (value.is_number()) return value.dump();
    // Null, arrays and objects have no string form.
    return std::nullopt;
}

// ---- The file ----------------------------------------------------------------------------------

// The settings' own values nest a few levels (a profile, its lists, their records). A file nested
// far deeper is damage, and its pretty-printed rewrite would grow with the square of the depth.
constexpr int kMaxNesting = 32;
// The settings this app writes take a few kilobytes; a file far beyond that is damage too, and
// held in memory it would cost many times its size for the whole session.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// Two-space indent, with non-ASCII text kept as UTF-8 rather than escaped, and a final newline;
// invalid byte sequences become U+FFFD.
std::string serialised(const Json& stored) {
    // Invalid UTF-8 in a stored string must not make the save fail.
    return stored.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A compact UTC stamp of the form YYYYMMDDThhmmssZ for the name of a file moved aside; gmtime_r
// writes into the local parts, not a shared buffer.
std::string utcStamp(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

// Order: a non-empty HOME, then the password entry of the real user id, then "/".
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// ---- Change observers ---------------------------------------------------------------------------

// No lock is held while a callback runs (callbacks may read and write the store); ending waits
// instead for the calls in flight on other threads, though not for a callback ending its own.
struct UserDefaults::Subscription {
    explicit Subscription(ChangeCallback call) : callback(std::move(call)) {}

    void deliver(const std::string& key) {
        gate.run([&] { callback(key); });
    }
    void end() { gate.close(); }

    // Fixed at construction, so concurrent deliveries read it without a lock.
    const ChangeCallback callback;
    CallGate gate;
};

UserDefaults::Observation::Observation(std::shared_ptr<Subscription> subscription)
    : subscription_(std::move(subscription)) {}

// Ends the observation held now before taking over the other's, which is left empty.
UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        subscription_ = std::move(other.subscription_);
    }
    return *this;
}

UserDefaults::Observation::~Observation() {
    reset();
}

void UserDefaults::Observation::reset() {
    // A moved-from or already reset observation holds nothing, so a second reset does nothing.
    if (!subscription_) return;
    subscription_->end();
    subscription_.reset();
}

UserDefaults::Observation UserDefaults::onChange(ChangeCallback callback) {
    // The store keeps only a weak reference, so the returned Observation owns the subscription.
    auto subscription = std::make_shared<Subscription>(std::move(callback));
    std::lock_guard lock(observersMutex_);
    observers_.push_back(subscription);
    return Observation(std::move(subscription));
}

void UserDefaults::notify(const std::string& key) {
    std::vector<std::shared_ptr<Subscription>> live;
    {
        std::lock_guard lock(observersMutex_);
        // Expired entries are pruned here, lazily, rather than when their Observation ends.
        std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
        for (const auto& observer : observers_) {
            if (auto subscription = observer.lock()) live.push_back(std::move(subscription));
        }
    }
    // Runs outside observersMutex_, so a callback may add or end observations without deadlocking;
    // each strong copy keeps its subscription alive until its delivery returns.
    for (const auto& subscription : live) subscription->deliver(key);
}

// ---- The store ---------------------------------------------------------------------------------

struct UserDefaults::State {
    // The values written by set and remove; only these are saved.
    Json stored = Json::object();
    // Defaults from registerDefaults, consulted when stored lacks a key; they are never saved.
    Json registered = Json::object();
    // Counts the changes that altered stored; the writer compares it with what reached the disk.
    std::uint64_t generation = 0;
};

UserDefaults::UserDefaults(std::filesystem::path file, const Clock& clock)
    : path_(std::move(file)), clock_(clock), state_(std::make_unique<Guarded<State>>()) {
    // Reads the file synchronously; no writer thread exists until the first change to save.
    load();
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(saveMutex_);
        // Set under saveMutex_, so the writer cannot miss it between its check and its wait.
        stopping_ = true;
    }
    saveProgress_.notify_all();
    // The writer saves any generation still requested before it returns, so the last change
    // reaches the disk before destruction ends.
    if (writer_.joinable()) writer_.join();
}

UserDefaults::Observation UserDefaults::announceChanges(NotificationCenter& center) {
    // The center is captured by reference and must outlive the returned Observation.
    return onChange(
        [&center](const std::string& key) { center.post(didChangeNotification, {key}); });
}

std::filesystem::path UserDefaults::standardPath() {
    // The base directory specification ignores relative paths.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME such as "cfg" is ignored, giving
    // $HOME/.config/velko/settings.json.
    const std::filesystem::path base = config && std::filesystem::path(config).is_absolute()
                                           ? std::filesystem::path(config)
                                           : homeFolder() / ".config";
    return base / "velko" / "settings.json";
}

void UserDefaults::registerDefaults(const Json& defaults) {
    if (!defaults.is_object()) throw std::invalid_argument("registered defaults must be an object");
    // update merges at the top level, so a key registered again takes the newer value; defaults
    // are neither saved nor announced.
    state_->write([&](State& state) { state.registered.update(defaults); });
}

template <class Read>
auto UserDefaults::withValue(const std::string& key, Read read) const {
    // The lookup and the conversion run inside one state_->read call, so the result never mixes
    // two states.
    return state_->read([&](const State& state) {
        // A stored value wins over a registered default even when it converts badly: a stored
        // array makes integerValue 0, not the default.
        if (auto stored = state.stored.find(key); stored != state.stored.end())
            return read(&*stored);
        if (auto known = state.registered.find(key); known != state.registered.end()) {
            return read(&*known);
        }
        // Neither has the key: read gets nullptr and picks its own fallback.
        return read(static_cast<const Json*>(nullptr));
    });
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    return withValue(
        key, [](const Json* value) { return value ? std::optional(*value) : std::nullopt; });
}

bool UserDefaults::contains(const std::string& key) const {
    // Also true for a key that only has a registered default, unlike hasStoredValue.
    return withValue(key, [](const Json* value) { return value != nullptr; });
}

bool UserDefaults::hasStoredValue(const std::string& key) const {
    return state_->read([&](const State& state) { return state.stored.contains(key); });
}

bool UserDefaults::boolValue(const std::string& key) const {
    // A missing key gives false, and the next three reads give 0, 0.0 and nullopt.
    return withValue(key, [](const Json* value) { return value && boolOf(*value); });
}

std::int64_t UserDefaults::integerValue(const std::string& key) const {
    return withValue(key, [](const Json* value) { return value ? integerOf(*value) : 0; });
}

double UserDefaults::doubleValue(const std::string& key) const {
    return withValue(key, [](const Json* value) { return value ? doubleOf(*value) : 0.0; });
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    return withValue(key, [](const Json* value) {
        return value ? stringOf(*value) : std::optional<std::string>();
    });
}

bool UserDefaults::get(const Setting<bool>& setting) const {
    return withValue(setting.key, [&](const Json* value) {
        // defaultValue applies only when neither stored nor registered has the key.
        return value ? boolOf(*value) : setting.defaultValue;
    });
}

std::int64_t UserDefaults::get(const Setting<std::int64_t>& setting) const {
    return withValue(setting.key, [&](const Json* value) {
        return value ? integerOf(*value) : setting.defaultValue;
    });
}

double UserDefaults::get(const Setting<double>& setting) const {
    return withValue(setting.key, [&](const Json* value) {
        return value ? doubleOf(*value) : setting.defaultValue;
    });
}

std::string UserDefaults::get(const Setting<std::string>& setting) const {
    return withValue(setting.key, [&](const Json* value) {
        // A value with no string form (array, object, null) also falls back to defaultValue.
        return (value ? stringOf(*value) : std::nullopt).value_or(setting.defaultValue);
    });
}

void UserDefaults::set(const Setting<bool>& setting, bool value) {
    set(setting.key, Json(value));
}

void UserDefaults::set(const Setting<std::int64_t>& setting, std::int64_t value) {
    set(setting.key, Json(value));
}

void UserDefaults::set(const Setting<double>& setting, double value) {
    set(setting.key, Json(value));
}

void UserDefaults::set(const Setting<std::string>& setting, const std::string& value) {
    set(setting.key, Json(value));
}

void UserDefaults::set(const std::string& key, Json value) {
    // Storing null means removing the key, so null never appears among the stored values.
    if (value.is_null()) {
        remove(key);
        return;
    }
    commit(key, [&](Json& stored) {
        // Same type too: 20 and 20.0 compare equal but read back differently.
        const auto current = stored.find(key);
        if (current != stored.end() && current->type() == value.type() && *current == value) {
            // Unchanged: the generation stays and nothing is saved.
            return false;
        }
        stored[key] = std::move(value);
        return true;
    });
}

void UserDefaults::remove(const std::string& key) {
    // erase answers how many keys went; 0 means the key was not stored, so there is nothing to
    // save.
    commit(key, [&](Json& stored) { return stored.erase(key) > 0; });
}

void UserDefaults::commit(const std::string& key, const std::function<bool(Json&)>& change) {
    const auto generation = state_->write([&](State& state) -> std::optional<std::uint64_t> {
        // change runs under the state's write access; a false answer leaves the generation as it
        // was.
        if (!change(state.stored)) return std::nullopt;
        return ++state.generation;
    });
    // The save request and the notification come after the state is released, so observers can
    // read the store.
    if (generation) requestSave(*generation);
    notify(key);
}

void UserDefaults::requestSave(std::uint64_t generation) {
    {
        std::lock_guard lock(saveMutex_);
        // Saving was stopped over a damaged file: changes stay in memory only.
        if (!saving_) return;
        // Uses max because commits on different threads can arrive out of order: if generation 6
        // asks before 5, the later request must not lower the target.
        requestedGeneration_ = std::max(requestedGeneration_, generation);
        // The writer thread starts with the first change that needs saving.
        if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
    }
    saveProgress_.notify_all();
}

// Ends once stopping with nothing left to save, so the last change still reaches the disk.
void UserDefaults::writeLoop() {
    std::unique_lock lock(saveMutex_);
    for (;;) {
        saveProgress_.wait(lock,
                           [this] { return stopping_ || requestedGeneration_ > savedGeneration_; });
        // Nothing requested past the wait means stopping_ woke it, so the loop ends only once
        // every request is saved.
        if (requestedGeneration_ <= savedGeneration_) return;
        const std::uint64_t target = requestedGeneration_;
        // Writes without saveMutex_, so requestSave and commit are not held up by disk work.
        lock.unlock();
        const std::uint64_t written = writeCurrent();
        lock.lock();
        // writeCurrent may serialise a newer generation than target: with requested 7 and saved 5,
        // a commit during the write makes it 8, saved becomes 8, and no second write follows.
        savedGeneration_ = std::max({savedGeneration_, target, written});
        saveProgress_.notify_all();
    }
}

std::uint64_t UserDefaults::writeCurrent() {
    auto [text, current] = state_->read(
        [](const State& state) { return std::pair(serialised(state.stored), state.generation); });
    try {
        writeFileAtomically(path_, text);
    } catch (const std::exception& error) {
        // Kept in memory; the next change tries again.
        Log::line("⚠️", "SETTINGS", std::string("Could not save settings: ") + error.what());
    }
    // Returned even when the write failed, so flush and the destructor do not wait on it forever.
    return current;
}

void UserDefaults::flush() {
    std::unique_lock lock(saveMutex_);
    // Returns at once when saving is off; otherwise blocks until the writer has caught up with the
    // latest requested generation.
    saveProgress_.wait(lock,
                       [this] { return !saving_ || savedGeneration_ >= requestedGeneration_; });
}

void UserDefaults::noteReplacedValue(const std::string& key) {
    {
        std::lock_guard lock(replacedMutex_);
        // Warns once per key for the run; later calls for a key already noted log nothing.
        if (std::find(replacedKeys_.begin(), replacedKeys_.end(), key) != replacedKeys_.end()) {
            return;
        }
        replacedKeys_.push_back(key);
    }
    Log::line("⚠️", "SETTINGS",
              "The stored value of \"" + key + "\" was unusable; replaced it by its default");
}

void UserDefaults::load() {
    std::error_code ignored;
    // No file yet: start from the defaults, and the first saved change creates the file.
    if (!std::filesystem::exists(path_, ignored)) return;
    // A folder (or a pipe, a device) in the file's place is no store: reading it would fail or
    // never end, and moving it aside could take something that is not ours.
    if (!std::filesystem::is_regular_file(path_, ignored)) {
        stopSaving("is damaged (not a regular file) and was left as it is");
        return;
    }
    keepPrivate();
    std::ifstream in(path_, std::ios::binary);
    std::string text;
    std::array<char, 16384> buffer;
    // Reads in 16 KiB chunks and stops soon after passing the limit, so at most kMaxFileBytes plus
    // one chunk is held; the last short read fails but still has gcount bytes to append.
    while (text.size() <= kMaxFileBytes &&
           (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)) {
        text.append(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (text.size() > kMaxFileBytes) {
        keepDamagedFileAside("was larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                             " MB");
        return;
    }
    // A clean end sets eofbit; any other failure, a file that did not open included, turns saving
    // off instead of moving the file aside.
    if (!in.eof() || in.bad()) {
        stopSaving("could not be read");
        return;
    }
    bool tooDeep = false;
    // The callback aborts the parse once the depth passes kMaxNesting; with exceptions off, a
    // failed parse gives a discarded value, which is not an object.
    auto parsed = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            tooDeep = tooDeep || depth > kMaxNesting;
            return !tooDeep;
        },
        false);
    // Only an object is usable, so a file that holds an array or a bare number is treated as
    // damaged too.
    if (parsed.is_object() && !tooDeep) {
        state_->write([&](State& state) { state.stored = std::move(parsed); });
        return;
    }
    keepDamagedFileAside("was damaged");
}

// Settings from older versions may have been written readable by everyone, secrets among them.
void UserDefaults::keepPrivate() {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto shared = fs::perms::group_all | fs::perms::others_all;
    // Nothing to do when no group or other bits are set, or when the status could not be read.
    if ((fs::status(path_, error).permissions() & shared) == fs::perms::none || error) return;
    // Clears only the group and other bits: 0644 becomes 0600.
    fs::permissions(path_, shared, fs::perm_options::remove, error);
    if (!error) Log::line("🔒", "SETTINGS", "Settings file made readable by its owner only");
}

void UserDefaults::keepDamagedFileAside(const std::string& problem) {
    const std::string base = path_.string() + ".damaged-" + utcStamp(clock_.wallNow());
    // Tries base, then base-2 up to base-100; once the file is renamed away, the next save writes
    // a fresh one at path_.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const auto aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // Never replaces an earlier damaged file.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            Log::line("⚠️", "SETTINGS",
                      "Settings file " + problem + "; kept it as " + aside +
                          " and started from the defaults");
            return;
        }
        // Only a name already taken is worth another attempt; any other failure goes straight to
        // stopping saves.
        if (errno != EEXIST) break;
    }
    stopSaving("is damaged and could not be kept aside (" + std::generic_category().message(errno) +
               ")");
}

// Whatever is on disk is worth more than a fresh file: leave it alone for this run.
void UserDefaults::stopSaving(const std::string& reason) {
    // From now on requestSave does nothing and flush returns at once, while set and remove still
    // work in memory.
    saving_ = false;
    Log::line("⚠️", "SETTINGS",
              "Settings file " + path_.string() + " " + reason +
                  "; started from the defaults and changes will not be saved");
}

}  // namespace velko
