/*
 * Tests cover the registered defaults, seeding the OpenAI key from the environment, and
 * SettingsModel: what it writes on load, how it replaces unusable values, the vector-store
 * address, the stub-server timer, and the API key in the key store. Each test gets a fresh
 * temporary folder holding its own settings file, a manual main loop with virtual time, an
 * in-memory keychain and a task pool of one thread. The model reads and writes the key store on
 * that pool and reports back through the loop, so every step that touches the key is followed by
 * settle(), which drains the worker and then the loop, before anything is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Json.h"

#include "app/RegisteredDefaults.h"
#include "app/SettingsModel.h"
#include "link/StubWebSocketServer.h"
#include "model/Endpoints.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/TaskPool.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;
using Json = UserDefaults::Json;

class CountingStubServer : public StubServer {
public:
    // Counts responses instead of sending them, so tests can see how often the stub's timer fired
    // without any link.
    void sendStubResponse() override { ++responses; }
    int responses = 0;
};

class SettingsTest : public ::testing::Test {
protected:
    // The model takes the hosted vector-store address from this variable; setting it makes the
    // expected ChromaDB_URL known, and the destructor unsets it again.
    SettingsTest() { ::setenv("VELKO_CHROMA_HOSTED_URL", "https://hosted.example.invalid", 1); }

    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-settings-XXXXXX").string();
        // mkdtemp replaces the six X's in place with a unique name and creates the folder, which
        // is why the pattern is a mutable string.
        return ::mkdtemp(pattern.data());
    }
    ~SettingsTest() override {
        ::unsetenv("VELKO_CHROMA_HOSTED_URL");
        // Flushing before the folder is removed keeps a pending save from landing after it is
        // gone.
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder_);
    }

    // A model whose key has been read from the key store.
    std::unique_ptr<SettingsModel> makeModel() {
        // The counting stub is passed in, so switching the stub server on in these tests touches
        // no network.
        auto model = std::make_unique<SettingsModel>(defaults, keys, &stub, loop, pool);
        settle();
        return model;
    }
    // Lets the key store's work on the one worker finish and its answer reach the main loop.
    void settle() {
        // With one worker, waiting on an empty task waits until the worker has reached it; running
        // the loop until idle then delivers whatever the earlier key-store work posted back.
        pool.run([] {}).get();
        loop.runUntilIdle();
    }
    Json stored(const std::string& key) const {
        // An unstored key gives a null Json, so a registered default never compares equal to an
        // expected written value.
        return defaults.hasStoredValue(key) ? *defaults.value(key) : Json();
    }

    // Member order matters: the folder exists before the settings file in it is opened, and the
    // loop before the store that uses its clock. The pool, declared last, is destroyed first,
    // while everything else it could touch still exists.
    fs::path folder_ = makeFolder();
    ManualMainLoop loop;
    UserDefaults defaults{folder_ / "settings.json", loop.clock()};
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    CountingStubServer stub;
    test::LogCapture log;
    TaskPool pool{1};
};

TEST_F(SettingsTest, RegisteredDefaultsReadBackWithTheirTypesAndLoseToStoredValues) {
    RegisteredDefaults::registerDefaultSettings(defaults);
    EXPECT_EQ(RegisteredDefaults::values().size(), 22u);
    EXPECT_EQ(defaults.value("TipSize"), Json(1));
    // TipSize must come back as an integer, not the double 1.0, so registration keeps each value's
    // JSON type.
    EXPECT_TRUE(defaults.value("TipSize")->is_number_integer());
    EXPECT_EQ(defaults.doubleValue("TipOpacity"), 0.8);
    EXPECT_EQ(defaults.value("MeetingGoals")->dump(), R"(["Close deal","Identify pain points"])");
    EXPECT_EQ(defaults.stringValue("AIMode"), "fast");
    EXPECT_EQ(defaults.stringValue("ANTHROPIC_API_KEY"), "");
    EXPECT_TRUE(defaults.boolValue("TipsVisible"));

    defaults.set("AIMode", "smart");
    EXPECT_EQ(defaults.stringValue("AIMode"), "smart");
    // Removing the stored value falls back to the registered one rather than to nothing.
    defaults.remove("AIMode");
    EXPECT_EQ(defaults.stringValue("AIMode"), "fast");
    EXPECT_FALSE(defaults.hasStoredValue("TipsVisible"));  // registering stores nothing
}

TEST_F(SettingsTest, SeedingTakesTheKeyFromTheEnvironmentOnlyWhenNoneIsStored) {
    const std::string key = "sk-" + std::string(40, 'k');
    ::unsetenv("OPENAI_API_KEY");
    // With no variable set nothing is stored and nothing is logged.
    RegisteredDefaults::seedOpenAIKeyInKeychain(keys);
    EXPECT_FALSE(keys.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_TRUE(log.lines().empty());  // no built-in key, nothing to say

    ::setenv("OPENAI_API_KEY", key.c_str(), 1);
    RegisteredDefaults::seedOpenAIKeyInKeychain(keys);
    EXPECT_EQ(keys.retrieveAPIKey(APIKeyProvider::openAI), key);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "🔒 [KEYCHAIN] OpenAI API key stored securely",
                  "✅ [SECURITY] OpenAI API key stored securely in keychain on first launch"}));

    log.clear();
    ::setenv("OPENAI_API_KEY", ("sk-" + std::string(40, 'z')).c_str(), 1);
    // A different key in the environment on a later launch does not replace the stored one; only
    // the "already exists" line is logged.
    RegisteredDefaults::seedOpenAIKeyInKeychain(keys);
    EXPECT_EQ(keys.retrieveAPIKey(APIKeyProvider::openAI),
              key);  // a second launch keeps the stored key
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"✅ [SECURITY] OpenAI API key already exists in keychain"});

    keys.deleteAPIKey(APIKeyProvider::openAI);
    log.clear();
    ::setenv("OPENAI_API_KEY", "not-a-key", 1);
    // The return value carries the refusal reason. The log line is checked only as a prefix, since
    // rfind at position 0 returns 0 exactly when the line starts with it.
    const auto refusal = RegisteredDefaults::seedOpenAIKeyInKeychain(keys);
    EXPECT_FALSE(keys.hasAPIKey(APIKeyProvider::openAI));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(
        log.lines()[0].rfind(
            "❌ [SECURITY] Failed to store OpenAI API key in keychain: Invalid API key format", 0),
        0u);
    // The launch tells the user why the model has no key.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind("Invalid API key format", 0), 0u) << *refusal;
    ::unsetenv("OPENAI_API_KEY");
}

// A key the validator refuses is named to the user with the setting it came from; a key that
// could not be stored for another reason (no key store) is not the setting's fault.
TEST_F(SettingsTest, ARefusedKeyIsAnsweredWithTheReasonAndNamesTheSetting) {
    ::setenv("OPENAI_API_KEY", ("sk-test" + std::string(40, 'a')).c_str(), 1);
    // A key beginning "sk-test" is refused as suspicious, and refusedKeyText names the variable
    // and the reason but not the key's characters.
    const auto refusal = RegisteredDefaults::seedOpenAIKeyInKeychain(keys);
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(keys.hasAPIKey(APIKeyProvider::openAI));
    const std::string text = RegisteredDefaults::refusedKeyText(*refusal);
    EXPECT_NE(text.find("OPENAI_API_KEY"), std::string::npos) << text;
    EXPECT_NE(text.find("Suspicious API key detected"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-test"), std::string::npos) << "the key itself is never shown";
}

TEST_F(SettingsTest, LoadingAnEmptyStoreWritesEveryKeyAndPrintsSixLines) {
    // With nothing stored and nothing registered, loading writes every listed key with its
    // default. The address comes from the environment because UseCloudChromaDB defaults to true.
    // The log is compared line for line, including the URL line printed twice, so reordering the
    // load changes this test.
    auto model = makeModel();
    const std::vector<std::pair<std::string, Json>> expected{
        {"TipOpacity", 0.8},
        {"TipSize", 1},
        {"TipPosition", 1},
        {"UseEyeTracking", false},
        {"UseSpeechDetection", true},
        {"DebugMode", false},
        {"UseGPT4", false},
        {"UseStubServer", false},
        {"UseCloudChromaDB", true},
        {"ChromaDB_URL", "https://hosted.example.invalid"},
        {"RealTimeCoachingEnabled", true},
        {"CoachingSensitivity", "Medium"},
        {"ConversationWindowMinutes", 30.0},
        {"CoachingResponseSpeed", "Normal"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(stored(key), value) << key;
    EXPECT_FALSE(defaults.hasStoredValue("OpenAI_API_Key"));  // keys live in the key store
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "SettingsModel: Setting UseGPT4 to false",
                  "SettingsModel: Setting UseStubServer to false",
                  "🔗 [Settings] ChromaDB URL updated to: https://hosted.example.invalid",
                  "🔗 [Settings] ChromaDB URL updated to: https://hosted.example.invalid",
                  "🔗 [Settings] ChromaDB: Cloud=true, URL=https://hosted.example.invalid",
                  "SettingsModel initialized: GPT4=false, Stub=false, HasKey=false"}));
    // With the stub off by default, loading leaves its timer inactive.
    EXPECT_FALSE(stub.timer.isActive());
}

TEST_F(SettingsTest, WithRegisteredDefaultsTheWindowSettingStaysUnstored) {
    RegisteredDefaults::registerDefaultSettings(defaults);
    auto model = makeModel();
    // Here the registered 20 is read and the key stays unstored, whereas without registration the
    // model writes 30; the tip keys are written either way.
    EXPECT_FALSE(defaults.hasStoredValue("ConversationWindowMinutes"));
    EXPECT_EQ(defaults.doubleValue("ConversationWindowMinutes"), 20.0);
    EXPECT_EQ(stored("TipOpacity"), Json(0.8));
    EXPECT_EQ(stored("TipSize"), Json(1));
    EXPECT_EQ(stored("TipPosition"), Json(1));
}

TEST_F(SettingsTest, UnusableValuesAreReplacedNeverRejected) {
    struct Case {
        std::string key;
        Json storedValue;
        Json written;
    };
    // TipSize keeps 2 but turns 3, -1 and "large" into 1; TipPosition keeps 4 but turns 5 into 1;
    // TipOpacity 0 becomes 0.8 while 0.3 stays; a window of 0 minutes becomes 30.0. A new model is
    // loaded for each case.
    const std::vector<Case> cases{
        {"TipSize", 2, 2},       {"TipSize", 3, 1},        {"TipSize", -1, 1},
        {"TipSize", "large", 1}, {"TipPosition", 4, 4},    {"TipPosition", 5, 1},
        {"TipOpacity", 0, 0.8},  {"TipOpacity", 0.3, 0.3}, {"ConversationWindowMinutes", 0, 30.0},
    };
    for (const auto& c : cases) {
        defaults.set(c.key, c.storedValue);
        auto model = makeModel();
        EXPECT_EQ(stored(c.key), c.written) << c.key << " = " << c.storedValue;
    }
    // Each replaced key is named once, and what it held never reaches the log.
    for (const char* key : {"TipSize", "TipPosition", "TipOpacity", "ConversationWindowMinutes"}) {
        EXPECT_EQ(log.count("⚠️ [SETTINGS] The stored value of \"" + std::string(key) +
                            "\" was unusable; replaced it by its default"),
                  1u)
            << key;
    }
    // The log names the key, never the rejected value, so the string "large" must appear in no
    // line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("large"), std::string::npos) << line;
    defaults.set("TipSize", 2);
    defaults.set("TipPosition", 4);
    // Stored 2 and 4 are read as the large size and the bottom-centre position.
    auto model = makeModel();
    EXPECT_EQ(model->tipSize().get(), SettingsModel::TipSize::large);
    EXPECT_EQ(model->tipPosition().get(), SettingsModel::TipPosition::bottomCenter);
}

TEST_F(SettingsTest, TheCloudOptionDecidesTheVectorStoreAddress) {
    defaults.set("UseCloudChromaDB", false);
    defaults.set("ChromaDB_URL", "http://elsewhere:9000");
    auto model = makeModel();
    // With the cloud option off, loading replaces the stored address with the local one.
    EXPECT_EQ(stored("ChromaDB_URL"), Json("http://localhost:8000"));

    log.clear();
    int changes = 0;
    // The subscription counts change notifications: switching the cloud option on sends one for
    // the option and one for the address, and logs the new address once.
    auto token = model->objectWillChange().subscribe([&](const auto&) { ++changes; });
    model->setUseCloudChromaDB(true);
    EXPECT_EQ(stored("UseCloudChromaDB"), Json(true));
    EXPECT_EQ(stored("ChromaDB_URL"), Json("https://hosted.example.invalid"));
    EXPECT_EQ(model->chromaDBUrl().get(), "https://hosted.example.invalid");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "🔗 [Settings] ChromaDB URL updated to: https://hosted.example.invalid"});
    EXPECT_EQ(changes, 2);  // the option, then the address
}

// A stored "on" from an earlier run is shown by every model, and starts nothing: only the switch
// does, and however often models switch it on, one timer runs.
TEST_F(SettingsTest, LoadingStartsNoStubOnlyTheSwitchDoes) {
    defaults.set("UseStubServer", true);
    auto first = makeModel();
    auto second = makeModel();
    EXPECT_TRUE(first->useStubServer().get());
    // A stored "on" is shown but starts nothing: three seconds pass with no responses and no timer
    // pending.
    loop.advance(3s);
    EXPECT_EQ(stub.responses, 0);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);

    // Two models switching on share a single timer, so three seconds give three responses, not
    // six, and loading a third model leaves it running. Switching off from either model stops it
    // and leaves no timer pending.
    first->setUseStubServer(true);
    second->setUseStubServer(true);
    auto third = makeModel();
    loop.advance(3s);
    EXPECT_EQ(stub.responses, 3);  // one timer, not two, and loading a third left it running
    second->setUseStubServer(false);
    loop.advance(3s);
    EXPECT_EQ(stub.responses, 3);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

// A machine without a network: the link never dials, and no socket is ever asked for.
class NoNetwork final : public WebSocketFactory, public NetworkReachability {
public:
    std::unique_ptr<WebSocketConnection> open(const WebSocketRequest&, WebSocketEvents) override {
        // Any attempt to dial fails the test.
        ADD_FAILURE() << "dialled without a network";
        return nullptr;
    }
    Subscription monitor(std::function<void(bool)> update) override {
        // Reports no network at once and hands back an empty subscription.
        update(false);
        return {};
    }
};

// The settings' switch drives the real stub: a stored "on" does not start it, switching on does,
// each response reaches the link 50 ms after its tick, and switching off stops them.
TEST_F(SettingsTest, TheSwitchStartsAndStopsTheStubsResponses) {
    ErrorManager errors{loop};
    struct NoTips final : SystemTips {
        void showSystemTip(const std::string&, TipModel::TipType) override {}
    } tips;
    NotificationCenter center;
    PipelinePerformanceMonitor monitor{{loop, defaults, tips, errors, center, {}}};
    StreamingCredentials credentials{keys, defaults, pool, loop};
    NoNetwork network;
    // The link gets NoNetwork as both its socket factory and its reachability, plus the unset
    // streaming address, so it never connects; responses reach it only from the stub.
    WebSocketManager link{{loop, defaults, errors, monitor, credentials, network, network,
                           std::string(Endpoints::unsetStreamingURL), "1.0", "desk"}};
    StubWebSocketServer realStub{link, loop};
    std::vector<double> arrivals;
    TimePoint start = loop.clock().now();
    // Each arrival is recorded in seconds since start, on the loop's virtual clock.
    auto responses = link.responseSubject().subscribe(
        [&](const ServerResponse&) { arrivals.push_back(toSeconds(loop.clock().now() - start)); });

    defaults.set("UseStubServer", true);
    SettingsModel model(defaults, keys, &realStub, loop, pool);
    loop.advance(2s);
    EXPECT_TRUE(arrivals.empty());
    // The clock origin is reset so that arrival times are measured from switching on.
    start = loop.clock().now();
    model.setUseStubServer(true);
    // Ticks at 1 s and 2 s each deliver a response 50 ms later, giving 1.05 and 2.05; switching
    // off at 2.5 s stops it before the tick at 3 s, so the next three seconds add nothing.
    loop.advance(2500ms);
    model.setUseStubServer(false);
    loop.advance(3s);

    ASSERT_EQ(arrivals.size(), 2U);
    EXPECT_NEAR(arrivals[0], 1.05, 1e-9);
    EXPECT_NEAR(arrivals[1], 2.05, 1e-9);
    EXPECT_FALSE(link.isConnected());
}

TEST_F(SettingsTest, TheShortcutListNamesKeysAsTheDesktopDoes) {
    // The order of the list is part of what is checked.
    EXPECT_EQ(SettingsModel::keyboardShortcuts(),
              (std::vector<std::string>{
                  "Super+/: Toggle Visibility", "Super+R: Dismiss All/Panel",
                  "Super+S: Show Settings", "Super+Enter: Ask AI (Quick Help)",
                  "Super+Shift+Enter: Ask AI (Detailed Analysis)", "Super+T: Test GPT-4"}));
}

TEST_F(SettingsTest, TheApiKeyLivesInTheKeyStore) {
    auto model = makeModel();
    const std::string key = "sk-" + std::string(30, 'a');
    // Storing happens on the worker, so settle() comes before the key store is read.
    model->setOpenAIApiKey(key);
    settle();
    EXPECT_EQ(keys.retrieveAPIKey(APIKeyProvider::openAI), key);
    EXPECT_FALSE(defaults.hasStoredValue("OpenAI_API_Key"));

    log.clear();
    // A new model reads the key back from the key store; its log says HasKey=true but never
    // contains the key.
    auto reloaded = makeModel();
    EXPECT_EQ(reloaded->openAIApiKey().get(), key);
    EXPECT_TRUE(log.contains("HasKey=true"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos);

    // An empty key removes the stored one; an invalid key is logged with its reason and not
    // stored.
    reloaded->setOpenAIApiKey("");
    settle();
    EXPECT_FALSE(keys.hasAPIKey(APIKeyProvider::openAI));
    log.clear();
    reloaded->setOpenAIApiKey("not a key");
    settle();
    EXPECT_FALSE(keys.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_TRUE(log.contains("❌ [Settings] OpenAI API key not saved: Invalid API key format"));
}

// A key the key store did not take must not show as saved: the property, and what observers
// are told, stay with the key that is stored.
TEST_F(SettingsTest, AKeyTheKeyStoreRefusesLeavesThePropertyAsItWas) {
    const std::string saved = "sk-" + std::string(30, 's');
    const std::string other = "sk-" + std::string(30, 'o');
    struct Case {
        const char* what;
        std::string key;
        bool storeFails;
        const char* logged;
    };
    // The first two keys are refused by the validator; the last two are valid requests that fail
    // because the keychain is made to fail.
    const std::vector<Case> cases{
        {"bad format", "not a key", false, "Invalid API key format"},
        {"placeholder", "sk-placeholder-0123456789abc", false, "Suspicious API key detected"},
        {"store unavailable", other, true, "Failed to store API key in keychain"},
        {"removal unavailable", "", true, "Failed to delete API key from keychain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a working keychain holding the saved key, and a model loaded with
        // it.
        keychain.failWith(std::nullopt);
        keys.storeAPIKey(saved, APIKeyProvider::openAI);
        auto model = makeModel();
        ASSERT_EQ(model->openAIApiKey().get(), saved);
        int told = 0;
        auto changes = model->objectWillChange().subscribe([&](const auto&) { ++told; });
        if (c.storeFails) {
            // The failure is injected only after loading, so only the set meets it.
            keychain.failWith(KeychainAccessError(KeychainAccessError::Code::unavailable,
                                                  "The keyring is not available"));
        }
        log.clear();
        model->setOpenAIApiKey(c.key);
        settle();
        // The property keeps the saved key, no change notification is sent, and after the failure
        // is cleared the store still holds the saved key.
        EXPECT_EQ(model->openAIApiKey().get(), saved);
        EXPECT_EQ(told, 0);
        EXPECT_TRUE(
            log.contains(std::string("❌ [Settings] OpenAI API key not saved: ") + c.logged));
        keychain.failWith(std::nullopt);
        EXPECT_EQ(keys.retrieveAPIKey(APIKeyProvider::openAI), saved);
    }
}

// The threads a key store is called on.
class CallingThreads final : public Keychain {
public:
    // Wraps another keychain, records the calling thread for every call, and forwards the call
    // unchanged.
    explicit CallingThreads(Keychain& inner) : inner_(inner) {}

    void setPassword(const std::string& service, const std::string& account,
                     const std::string& secret) override {
        note();
        inner_.setPassword(service, account, secret);
    }
    std::optional<std::string> password(const std::string& service,
                                        const std::string& account) override {
        note();
        return inner_.password(service, account);
    }
    void remove(const std::string& service, const std::string& account) override {
        note();
        inner_.remove(service, account);
    }
    bool isAvailable() override {
        note();
        return inner_.isAvailable();
    }
    std::set<std::thread::id> threads() const {
        // The set is copied under the lock, since the worker may be adding to it at the same time.
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void note() {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }

    Keychain& inner_;
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

// A keyring may take seconds to answer: the settings read and write the key store on a worker,
// never on the main loop, whose thread is this test's.
TEST_F(SettingsTest, TheKeyStoreIsNeverCalledOnTheMainLoop) {
    CallingThreads calls(keychain);
    KeychainManager recordedKeys(calls);
    SettingsModel model(defaults, recordedKeys, &stub, loop, pool);
    settle();
    model.setOpenAIApiKey("sk-" + std::string(30, 'a'));
    settle();
    EXPECT_EQ(model.openAIApiKey().get(), "sk-" + std::string(30, 'a'));
    model.setOpenAIApiKey("");
    settle();
    EXPECT_EQ(model.openAIApiKey().get(), "");
    // The non-empty check keeps the test from passing when no call was made at all.
    EXPECT_FALSE(calls.threads().empty());
    EXPECT_FALSE(calls.threads().contains(std::this_thread::get_id()));
}

TEST_F(SettingsTest, EverySetWritesBackEvenAnUnchangedValue) {
    auto model = makeModel();
    std::vector<std::string> written;
    // The observer records each key written; setDebugMode(false) writes even though it equals the
    // loaded value.
    auto observation = defaults.onChange([&](const std::string& key) { written.push_back(key); });
    model->setDebugMode(false);
    model->setTipOpacity(0.5);
    EXPECT_EQ(written, (std::vector<std::string>{"DebugMode", "TipOpacity"}));
    EXPECT_EQ(stored("TipOpacity"), Json(0.5));
}

}  // namespace
}  // namespace velko
