/*
 * Tests the settings store, which reads a file holding a JSON object into memory, layers
 * registered defaults under stored values, converts typed reads, and saves on its own thread by
 * writing a new file and renaming it over the old one with owner-only permissions. Each fixture
 * test gets a fresh temporary root, with the settings file two levels below it. Much of the file
 * covers files that cannot be used as they are: ones that are no JSON object, nested too deep, too
 * large, readable by others, or not a regular file, which are moved aside under a name stamped
 * from the clock, tightened, or left in place, each with one log line. The rest covers observers,
 * announcing on the notification bus, concurrent writers and where the store's path comes from.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Json.h"

#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using Json = UserDefaults::Json;

// Copies the whole stream through rdbuf; also used on a stream opened before the file was
// replaced.
std::string readAll(std::istream& in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Binary mode, so the bytes compare exactly with what was written.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return readAll(in);
}

// Readable by its owner alone, as the store writes its file.
void writeFile(const fs::path& path, const std::string& bytes) {
    // Parent folders are created first, since only the root exists at the start of a test.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A failing stat records a test failure and returns a zeroed struct rather than aborting the test.
struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // `saved_` stays empty when the variable was unset, so the destructor unsets it again rather
    // than setting it to an empty string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        assign(value);
    }
    ~ScopedEnv() { assign(saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Const because it changes only the process environment, which lets a const instance change
    // its variable in a loop; `name_` is a pointer, so the name must outlive the object.
    void assign(const char* value) const { value ? ::setenv(name_, value, 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class UserDefaultsTest : public testing::Test {
protected:
    // mkdtemp replaces the X's in the buffer and creates that unique folder; the folder and file
    // paths below it do not exist yet.
    UserDefaultsTest() {
        std::string pattern = (fs::temp_directory_path() / "velko-defaults-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        folder_ = root_ / "velko";
        file_ = folder_ / "settings.json";
    }
    // Removes everything under the root, including copies kept aside.
    ~UserDefaultsTest() override { fs::remove_all(root_); }

    // Used to prove no temporary or extra file is left beside the settings file.
    std::set<std::string> folderEntries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path folder_;
    fs::path file_;
};

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnesWhichComeBackWhenRemoved) {
    UserDefaults defaults(file_);
    // A registered value makes `contains` true while `hasStoredValue` stays false.
    defaults.registerDefaults({{"TipsVisible", true}, {"TipSize", 1}});
    EXPECT_TRUE(defaults.contains("TipSize"));
    EXPECT_FALSE(defaults.hasStoredValue("TipSize"));

    defaults.set("TipSize", 2);
    // A later registration replaces the registered 1 by 3, but the stored 2 still wins until
    // removed.
    defaults.registerDefaults({{"TipSize", 3}});
    EXPECT_EQ(defaults.integerValue("TipSize"), 2);
    EXPECT_TRUE(defaults.hasStoredValue("TipSize"));

    defaults.remove("TipSize");
    EXPECT_EQ(defaults.integerValue("TipSize"), 3);
    defaults.set("TipsVisible", false);
    // Setting nullptr works as a removal, so the registered true shows again.
    defaults.set("TipsVisible", nullptr);
    EXPECT_TRUE(defaults.boolValue("TipsVisible"));
    EXPECT_FALSE(defaults.hasStoredValue("TipsVisible"));

    // The registration domain lives in memory only.
    UserDefaults reopened(file_);
    // A new instance starts with no registrations, and nothing was left stored.
    EXPECT_FALSE(reopened.contains("TipsVisible"));
    EXPECT_FALSE(reopened.contains("TipSize"));
    EXPECT_EQ(reopened.value("TipSize"), std::nullopt);
}

// A Setting's own default is the last fallback, below a registered value and a stored one.
TEST_F(UserDefaultsTest, ASettingReadsItsDefaultUntilOneIsRegisteredOrStored) {
    const Setting<bool> detection{"UseSpeechDetection", true};
    const Setting<std::int64_t> size{"TipSize", 1};
    const Setting<double> opacity{"TipOpacity", 0.8};
    const Setting<std::string> mode{"AIMode", "fast"};
    UserDefaults defaults(file_);
    // A plain boolValue of a missing key gives false, so the Setting must apply its default of
    // true.
    EXPECT_TRUE(defaults.get(detection)) << "not false, as a missing key reads untyped";
    EXPECT_EQ(defaults.get(size), 1);
    EXPECT_EQ(defaults.get(opacity), 0.8);
    EXPECT_EQ(defaults.get(mode), "fast");

    defaults.registerDefaults({{"TipSize", 3}});
    EXPECT_EQ(defaults.get(size), 3);
    defaults.set(detection, false);
    defaults.set(size, 2);
    defaults.set(mode, "smart");
    EXPECT_FALSE(defaults.get(detection));
    EXPECT_EQ(defaults.value("TipSize"), Json(2));
    EXPECT_EQ(defaults.value("AIMode"), Json("smart"));
    // Text "0.5" stored under the key reads through the double Setting as 0.5.
    defaults.set("TipOpacity", "0.5");
    EXPECT_EQ(defaults.get(opacity), 0.5) << "converted as the typed reads convert";
    // A stored array where text is expected gives the Setting's default, not an empty string.
    defaults.set("AIMode", Json::array({1}));
    EXPECT_EQ(defaults.get(mode), "fast") << "a value that is no text reads as the default";
}

// Each row stores a value under its own name (the "missing" row stores none) and checks the four
// typed reads and the raw value.
TEST_F(UserDefaultsTest, TypedReadsConvertLikeTheOtherPlatform) {
    constexpr auto maxInteger = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::optional<Json> stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Worked examples from the rows: doubles truncate toward zero (2.75 to 2, -3.9 to -3), values
    // beyond the integer range read as the int64 maximum, and text reads as a number from a
    // leading number with spaces and a plus sign allowed (" +12.75" to 12 and 12.75, "7 days" to
    // 7).
    const std::vector<Case> cases = {
        {"missing", std::nullopt, false, 0, 0.0, std::nullopt},
        {"true", true, true, 1, 1.0, "1"},
        {"false", false, false, 0, 0.0, "0"},
        {"integer", 42, true, 42, 42.0, "42"},
        {"zero", 0, false, 0, 0.0, "0"},
        {"double", 2.75, true, 2, 2.75, "2.75"},
        {"negative double", -3.9, true, -3, -3.9, "-3.9"},
        {"fraction", 0.4, true, 0, 0.4, "0.4"},
        {"huge double", 1e300, true, maxInteger, 1e300, "1e+300"},
        {"huge unsigned", std::numeric_limits<std::uint64_t>::max(), true, maxInteger,
         1.8446744073709552e19, "18446744073709551615"},
        {"YES", "YES", true, 0, 0.0, "YES"},
        {"true text", "True", true, 0, 0.0, "True"},
        {"one text", "1", true, 1, 1.0, "1"},
        {"NO", "NO", false, 0, 0.0, "NO"},
        {"numeric text", " +12.75", true, 12, 12.75, " +12.75"},
        {"negative text", "-8", true, -8, -8.0, "-8"},
        {"number then words", "7 days", true, 7, 7.0, "7 days"},
        {"words", "abc", false, 0, 0.0, "abc"},
        {"array", Json::array({1, 2}), false, 0, 0.0, std::nullopt},
        {"object", Json{{"a", 1}}, false, 0, 0.0, std::nullopt},
    };
    UserDefaults defaults(file_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) defaults.set(c.name, *c.stored);
        EXPECT_EQ(defaults.boolValue(c.name), c.asBool);
        EXPECT_EQ(defaults.integerValue(c.name), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleValue(c.name), c.asDouble);
        EXPECT_EQ(defaults.stringValue(c.name), c.asString);
        EXPECT_EQ(defaults.value(c.name), c.stored);
    }
}

// The first instance ends at the closing brace, and its end saves what it holds, so the reopened
// one sees every value.
TEST_F(UserDefaultsTest, ValuesSurviveIntoTheNextInstanceWithTheirTypes) {
    const Json values = {
        {"flag", true},
        {"count", 7},
        {"scale", 20.0},
        {"role", "Sales Representative"},
        {"goals", {"Close deal", "Identify pain points"}},
        {"profile", {{"tone", "direct"}, {"level", 2}}},
        {"unicode", "Grüße, 日本 🎯"},
    };
    {
        UserDefaults defaults(file_);
        for (const auto& [key, value] : values.items()) defaults.set(key, value);
        defaults.set("gone", 1);
        defaults.remove("gone");
        // Not valid UTF-8: saved with a replacement character rather than failing the save.
        defaults.set("broken", std::string("a\xff"));
    }
    UserDefaults reopened(file_);
    for (const auto& [key, value] : values.items()) EXPECT_EQ(reopened.value(key), value) << key;
    // 20.0 comes back as a floating-point number, not as the integer 20.
    EXPECT_TRUE(reopened.value("scale")->is_number_float());
    EXPECT_FALSE(reopened.contains("gone"));
    // The invalid byte 0xFF was saved as the replacement character, whose UTF-8 bytes are EF BF
    // BD.
    EXPECT_EQ(reopened.stringValue("broken"), "a\xEF\xBF\xBD");
}

TEST_F(UserDefaultsTest, EverySaveReplacesTheFileInOneRenameAndLeavesNoTemporaryFile) {
    UserDefaults defaults(file_);
    defaults.set("first", 1);
    defaults.flush();
    // flush waits for the save, so the file and its inode exist here.
    const auto firstInode = statusOf(file_).st_ino;
    // Opened on the first file before the second save replaces it.
    std::ifstream earlierReader(file_, std::ios::binary);

    defaults.set("second", 2);
    defaults.flush();

    const auto now = statusOf(file_);
    // A new inode shows the file was replaced by a rename, not rewritten.
    EXPECT_NE(now.st_ino, firstInode) << "the file was rewritten in place";
    EXPECT_EQ(now.st_mode & 0777, 0600u) << "settings can hold session tokens";
    // Whoever had the old file open still reads a whole, valid old file.
    const Json earlier = Json::parse(readAll(earlierReader));
    EXPECT_EQ(earlier, (Json{{"first", 1}}));
    EXPECT_EQ(Json::parse(readFile(file_)), (Json{{"first", 1}, {"second", 2}}));
    // The temporary file of the save is gone; only the settings file remains.
    EXPECT_EQ(folderEntries(), std::set<std::string>{"settings.json"});
}

TEST_F(UserDefaultsTest, ASaveThatFailsKeepsTheValueInMemoryAndSaysSo) {
    // A plain file stands where the settings folder must go, so every save fails.
    writeFile(root_ / "blocker", "a file where the folder should be");
    test::LogCapture log;
    UserDefaults defaults(root_ / "blocker" / "settings.json");
    defaults.set("TipSize", 2);
    EXPECT_EQ(defaults.integerValue("TipSize"), 2);
    // The failed save logs one warning; the value stays readable from memory.
    defaults.flush();
    EXPECT_EQ(log.count("⚠️ [SETTINGS] Could not save settings: "), 1u);
}

TEST_F(UserDefaultsTest, ADamagedFileIsKeptAsideWithItsBytesAndReportedOnce) {
    // Invalid syntax, an array, an empty file, a truncated object and a JSON string: none is a
    // JSON object.
    const std::vector<std::string> damaged = {"not json {", "[1, 2]", "", "{\"TipSize\": 2",
                                              "\"text\""};
    // The damaged copy is named after the file plus a stamp from the clock; the virtual clock
    // makes the name the same each time.
    const fs::path aside = file_.string() + ".damaged-20260105T090000Z";
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes);
        writeFile(file_, bytes);
        test::LogCapture log;
        VirtualClock clock;
        UserDefaults defaults(file_, clock);
        defaults.registerDefaults({{"TipSize", 1}});

        EXPECT_EQ(defaults.integerValue("TipSize"), 1);
        EXPECT_FALSE(defaults.hasStoredValue("TipSize"));
        // The copy keeps the damaged bytes exactly, and the original path is free for a new save.
        EXPECT_EQ(readFile(aside), bytes);
        EXPECT_FALSE(fs::exists(file_));
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "⚠️ [SETTINGS] Settings file was damaged; kept it as " +
                                   aside.string() + " and started from the defaults"});

        // A save after the damage writes a fresh file, and reopening reads 3 without touching the
        // copy or logging again.
        defaults.set("TipSize", 3);
        defaults.flush();
        UserDefaults reopened(file_, clock);
        EXPECT_EQ(reopened.integerValue("TipSize"), 3);
        EXPECT_EQ(readFile(aside), bytes);
        EXPECT_EQ(log.lines().size(), 1u);
        // Removing the copy lets the next case use the same name; a name already taken gets a
        // numbered suffix instead.
        fs::remove(aside);
    }
}

// Nested far deeper than any setting (a few KB of brackets): kept aside as damaged at once,
// instead of being pretty-printed again at every save.
TEST_F(UserDefaultsTest, AFileNestedDeeperThanAnySettingIsKeptAsideAsDamaged) {
    // 20000 levels of arrays, still valid JSON, while `fine` nests five levels and loads.
    const std::string deep = "{\"a\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
    const std::string fine = R"({"profile": {"goals": [[{"tone": ["direct"]}]]}})";
    for (const auto& [bytes, damaged] : {std::pair{deep, true}, std::pair{fine, false}}) {
        writeFile(file_, bytes);
        test::LogCapture log;
        VirtualClock clock;
        UserDefaults defaults(file_, clock);
        // In neither case is "a" stored, since the deep file is dropped as a whole.
        EXPECT_EQ(defaults.hasStoredValue("a"), false);
        EXPECT_EQ(defaults.hasStoredValue("profile"), !damaged);
        EXPECT_EQ(log.contains("Settings file was damaged; kept it as"), damaged);
        fs::remove(file_.string() + ".damaged-20260105T090000Z");
    }
}

// A file past 8 MB (valid JSON of millions of keys) is kept aside unparsed, like a damaged one,
// with its size named; a file just under it loads.
TEST_F(UserDefaultsTest, AFileLargerThanAnySettingsIsKeptAsideUnread) {
    std::string huge = "{";
    // Keys are added until the text passes 8 << 20 = 8388608 bytes, so `huge` is valid JSON just
    // past the limit.
    for (int i = 0; huge.size() <= (8u << 20); ++i) huge += "\"k" + std::to_string(i) + "\": 1, ";
    huge += "\"last\": 1}";
    // 8388608 - 64 bytes of padding plus 11 bytes around them gives 8388555 bytes, just under the
    // limit.
    const std::string fine = "{\"pad\": \"" + std::string((8u << 20) - 64, 'p') + "\"}";
    const fs::path aside = file_.string() + ".damaged-20260105T090000Z";
    for (const auto& [bytes, tooLarge] : {std::pair{huge, true}, std::pair{fine, false}}) {
        writeFile(file_, bytes);
        test::LogCapture log;
        VirtualClock clock;
        UserDefaults defaults(file_, clock);
        EXPECT_EQ(defaults.hasStoredValue("last"), false);
        EXPECT_EQ(defaults.hasStoredValue("pad"), !tooLarge);
        EXPECT_EQ(log.contains("⚠️ [SETTINGS] Settings file was larger than 8 MB; kept it as " +
                               aside.string() + " and started from the defaults"),
                  tooLarge);
        EXPECT_EQ(fs::exists(aside), tooLarge);
        if (tooLarge) {
            // The copy kept aside holds every byte of the too-large file.
            EXPECT_EQ(fs::file_size(aside), bytes.size());
        }
        fs::remove(aside);
    }
}

// Settings of older versions may be readable by everyone: the store makes the file its owner's
// alone at load, and says so once.
TEST_F(UserDefaultsTest, AFileReadableByOthersBecomesTheOwnersAlone) {
    // Permissions are widened to owner read and write plus group and others read before the store
    // loads it.
    writeFile(file_, R"({"TipSize": 2})");
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    test::LogCapture log;
    UserDefaults defaults(file_);
    EXPECT_EQ(defaults.integerValue("TipSize"), 2);
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(log.count("🔒 [SETTINGS] Settings file made readable by its owner only"), 1U);
    // The second load finds the file already owner-only and logs nothing new.
    UserDefaults again(file_);
    EXPECT_EQ(log.count("🔒 [SETTINGS]"), 1U);
}

// A folder where the file should be is reported and left alone; Velko runs on the defaults.
TEST_F(UserDefaultsTest, AFolderInTheFilesPlaceIsADamagedStoreLeftAsItIs) {
    // A folder, with something inside, takes the settings file's path.
    fs::create_directories(file_ / "inside");
    test::LogCapture log;
    UserDefaults defaults(file_);
    defaults.registerDefaults({{"TipSize", 1}});
    EXPECT_EQ(defaults.integerValue("TipSize"), 1);
    EXPECT_TRUE(log.contains("Settings file " + file_.string() +
                             " is damaged (not a regular file) and was left as it is; started "
                             "from the defaults"));
    defaults.set("TipSize", 2);
    // Saving cannot replace the folder; the value still reads from memory.
    defaults.flush();
    EXPECT_EQ(defaults.integerValue("TipSize"), 2);
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
    // The only entry beside the settings path is that folder itself: no temporary file is left.
    EXPECT_EQ(folderEntries(), std::set<std::string>{"settings.json"});
}

// Saving happens on the store's own thread; flush() waits for it, and a store that ends saves
// what is still waiting.
TEST_F(UserDefaultsTest, FlushAndTheStoresEndWaitForPendingSaves) {
    {
        // `first` is flushed and on disk; `second` is only set, and saved when the store ends at
        // the closing brace.
        UserDefaults defaults(file_);
        defaults.set("first", 1);
        defaults.flush();
        EXPECT_EQ(Json::parse(readFile(file_)), (Json{{"first", 1}}));
        defaults.set("second", 2);
    }
    EXPECT_EQ(Json::parse(readFile(file_)), (Json{{"first", 1}, {"second", 2}}));
}

// Which key held something unusable is logged once; the value never is.
TEST_F(UserDefaultsTest, AReplacedValueIsNamedOnceWithoutItsValue) {
    test::LogCapture log;
    UserDefaults defaults(file_);
    // The repeat for "TipSize" logs nothing, and each line names the key without its value.
    defaults.noteReplacedValue("TipSize");
    defaults.noteReplacedValue("TipSize");
    defaults.noteReplacedValue("TipPosition");
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "⚠️ [SETTINGS] The stored value of \"TipSize\" was unusable; replaced it by its "
            "default",
            "⚠️ [SETTINGS] The stored value of \"TipPosition\" was unusable; replaced it by "
            "its default"}));
}

TEST_F(UserDefaultsTest, ALaterDamagedFileNeverReplacesAnEarlierOne) {
    const std::string stamp = ".damaged-20260105T090000Z";
    // The copy name for this clock's stamp is already taken by an earlier damaged file.
    writeFile(file_.string() + stamp, "earlier damage");
    writeFile(file_, "later damage");
    VirtualClock clock;
    test::LogCapture log;
    UserDefaults defaults(file_, clock);
    EXPECT_EQ(readFile(file_.string() + stamp), "earlier damage");
    // The later damaged file goes to the same name with "-2" added.
    EXPECT_EQ(readFile(file_.string() + stamp + "-2"), "later damage");

    // Where nothing can be kept aside, the damaged file is left alone rather than overwritten.
    for (int n = 2; n <= 100; ++n)
        writeFile(file_.string() + stamp + "-" + std::to_string(n), "old");
    writeFile(file_, "third damage");
    UserDefaults stuck(file_, clock);
    stuck.set("TipSize", 2);
    // The damaged file still holds its bytes after a set, and the log says it could not be kept
    // aside.
    EXPECT_EQ(readFile(file_), "third damage");
    EXPECT_TRUE(log.contains("could not be kept aside"));
}

TEST_F(UserDefaultsTest, ObserversHearEveryWriteOnTheWritingThreadUntilTheirObservationEnds) {
    UserDefaults defaults(file_);
    defaults.registerDefaults({{"a", 1}});
    struct Heard {
        std::string key;
        std::optional<Json> value;
        std::thread::id thread;
    };
    std::vector<Heard> heard;
    auto observation = defaults.onChange([&](const std::string& key) {
        // Reading here proves the store's lock is released before observers run.
        heard.push_back({key, defaults.value(key), std::this_thread::get_id()});
    });

    // Registering defaults is no write, so observers hear nothing of "b".
    defaults.registerDefaults({{"b", 1}});
    // The observer runs on the thread that writes, here the writer thread.
    std::thread writer([&] { defaults.set("a", 2); });
    const auto writerId = writer.get_id();
    writer.join();
    // Removal is heard too, and the value read then is the registered 1.
    defaults.remove("a");

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].key, "a");
    EXPECT_EQ(heard[0].value, Json(2));
    EXPECT_EQ(heard[0].thread, writerId);
    EXPECT_EQ(heard[1].value, Json(1));
    EXPECT_EQ(heard[1].thread, std::this_thread::get_id());

    // The moved observation keeps observing.
    UserDefaults::Observation moved = std::move(observation);
    defaults.set("c", 1);
    EXPECT_EQ(heard.size(), 3u);
    // After reset, writes reach this observer no more.
    moved.reset();
    defaults.set("c", 2);
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(UserDefaultsTest, EndingAnObservationWaitsForItsCallbackButNotFromInsideIt) {
    UserDefaults defaults(file_);
    UserDefaults::Observation selfEnding;
    int selfEndingCalls = 0;
    // This observer ends its own observation from inside its callback; that must not wait for
    // itself, and it runs only once.
    selfEnding = defaults.onChange([&](const std::string&) {
        ++selfEndingCalls;
        selfEnding.reset();
    });

    std::atomic<bool> inside = false;
    std::atomic<bool> release = false;
    std::atomic<bool> finished = false;
    // Spins until released, holding the writer inside the callback.
    auto slow = defaults.onChange([&](const std::string&) {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread writer([&] { defaults.set("k", 1); });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> ended = false;
    // Ending `slow` from another thread while its callback runs must block until the callback
    // returns.
    std::thread ender([&] {
        slow.reset();
        ended = true;
    });
    // For 20000 yields the ender must still be waiting, since the callback cannot have finished
    // without `release`.
    for (int spin = 0; spin < 20000; ++spin) {
        ASSERT_FALSE(ended) << "the observation ended while its callback was still running";
        std::this_thread::yield();
    }
    release = true;
    ender.join();
    writer.join();
    EXPECT_TRUE(finished);
    defaults.set("k", 2);
    EXPECT_EQ(selfEndingCalls, 1);
}

// 8 threads write 100 keys each, 800 in all, and read each back at once.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey) {
    constexpr int threads = 8;
    constexpr int keysEach = 100;
    UserDefaults defaults(file_);
    std::atomic<int> notifications = 0;
    auto observation = defaults.onChange([&](const std::string&) { ++notifications; });

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int k = 0; k < keysEach; ++k) {
                const auto key = "t" + std::to_string(t) + ".k" + std::to_string(k);
                defaults.set(key, k);
                EXPECT_EQ(defaults.integerValue(key), k);
            }
        });
    }
    for (auto& writer : writers) writer.join();

    // One notification per write, none lost or merged.
    EXPECT_EQ(notifications, threads * keysEach);
    defaults.flush();
    // After flush a new instance finds all 800 keys, and no temporary file is left.
    UserDefaults reopened(file_);
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < keysEach; ++k) {
            const auto key = "t" + std::to_string(t) + ".k" + std::to_string(k);
            ASSERT_EQ(reopened.value(key), Json(k)) << key;
        }
    }
    EXPECT_EQ(folderEntries(), std::set<std::string>{"settings.json"});
}

TEST(UserDefaultsPath, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    struct Case {
        const char* configHome;
        const char* expected;
    };
    // XDG_CONFIG_HOME is used only when set, non-empty and absolute; otherwise the path falls back
    // to HOME/.config.
    const Case cases[] = {
        {"/srv/config", "/srv/config/velko/settings.json"},
        {nullptr, "/home/tester/.config/velko/settings.json"},
        {"", "/home/tester/.config/velko/settings.json"},
        {"relative/config", "/home/tester/.config/velko/settings.json"},
    };
    // Both variables are restored when the test ends.
    const ScopedEnv home("HOME", "/home/tester");
    const ScopedEnv configHome("XDG_CONFIG_HOME", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
        configHome.assign(c.configHome);
        EXPECT_EQ(UserDefaults::standardPath(), fs::path(c.expected));
    }
}

// A store that announces its changes posts every write on the bus, and stops when told to.
TEST_F(UserDefaultsTest, AnnouncesWritesOnTheBusWhileAsked) {
    ManualMainLoop loop;
    NotificationCenter center;
    UserDefaults defaults(file_);
    std::vector<std::string> keys;
    auto token =
        center.observe(UserDefaults::didChangeNotification, loop,
                       [&](const UserDefaultsChange& change) { keys.push_back(change.key); });
    // While the returned handle lives, every set and remove posts the change notification with its
    // key.
    auto announcing = defaults.announceChanges(center);
    defaults.set("ChromaDB_URL", "http://localhost:8000");
    defaults.remove("ChromaDB_URL");
    // After reset, the third write is not posted; observers run only once the loop turns.
    announcing.reset();
    defaults.set("ShowWelcomeMessage", false);
    loop.runUntilIdle();
    EXPECT_EQ(keys, (std::vector<std::string>{"ChromaDB_URL", "ChromaDB_URL"}));
}

}  // namespace
}  // namespace velko
