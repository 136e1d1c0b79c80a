#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "accounts/KeychainManager.h"
#include "platform/MemoryKeychain.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

namespace velko {
namespace {

// Well-formed keys of the right lengths; made up, like every key in this file.
const std::string kOpenAIKey = "sk-" + std::string(17, 'q');         // 20 characters
const std::string kAnthropicKey = "sk-ant-" + std::string(23, 'r');  // 30 characters

std::string describe(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(KeychainManager, ValidatesKeysByProviderBeforeStoringAnything) {
    MemoryKeychain keychain;
    KeychainManager manager(keychain);
    struct Case {
        std::string key;
        APIKeyProvider provider;
        std::string outcome;
    };
    const std::string openAIRule =
        "Invalid API key format: OpenAI keys must start with 'sk-' and be at least 20 characters";
    const std::string anthropicRule =
        "Invalid API key format: Anthropic keys must start with 'sk-ant-' and be at least 30 characters";
    const std::string suspicious =
        "Suspicious API key detected: Key appears to be a placeholder or test key";
    const std::vector<Case> cases{
        {"", APIKeyProvider::openAI, "API key cannot be empty"},
        {kOpenAIKey, APIKeyProvider::openAI, "(no error)"},
        {kOpenAIKey.substr(0, 19), APIKeyProvider::openAI, openAIRule},
        {"SK-" + std::string(20, 'q'), APIKeyProvider::openAI,
         openAIRule},  // the prefix is case-sensitive
        {kAnthropicKey, APIKeyProvider::anthropic, "(no error)"},
        {kAnthropicKey.substr(0, 29), APIKeyProvider::anthropic, anthropicRule},
        {"sk-" + std::string(40, 'q'), APIKeyProvider::anthropic, anthropicRule},
        {"sk-" + std::string(40, 'q'), APIKeyProvider::openAI, "(no error)"},
        {"sk-qqqqqqqqqqqqqqqqqqExAmPle", APIKeyProvider::openAI, suspicious},
        {"sk-ant-qqqqqqqqqqqqqqqqqqqqqqqqqqqDummy", APIKeyProvider::anthropic, suspicious},
        // Characters, not bytes: 17 two-byte letters are too short for 20.
        {"sk-" +
             [] {
                 std::string s;
                 for (int i = 0; i < 16; ++i) s += "é";
                 return s;
             }(),
         APIKeyProvider::openAI, openAIRule},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe([&] { manager.storeAPIKey(c.key, c.provider); }), c.outcome) << c.key;
    }
    // Rejected keys were never written.
    EXPECT_EQ(keychain.password("com.tavrin.openai.key", ""), "sk-" + std::string(40, 'q'));
    EXPECT_EQ(keychain.password("com.tavrin.anthropic.key", ""), kAnthropicKey);
}

TEST(KeychainManager, ReadsTheProvidersOwnItemAndReportsMissingOrBadData) {
    MemoryKeychain keychain;
    KeychainManager manager(keychain);
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_EQ(
        describe([&] { manager.retrieveAPIKey(APIKeyProvider::openAI); }),
        "Failed to retrieve API key for com.tavrin.openai.key from keychain (status: -25300)");

    manager.storeAPIKey(kAnthropicKey, APIKeyProvider::anthropic);
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));  // the items are independent
    EXPECT_EQ(manager.retrieveAPIKey(APIKeyProvider::anthropic), kAnthropicKey);

    keychain.setPassword("com.tavrin.openai.key", "", "\xff\xfe not text");
    EXPECT_TRUE(manager.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_EQ(describe([&] { manager.retrieveAPIKey(APIKeyProvider::openAI); }),
              "Invalid keychain data format");

    manager.deleteAPIKey(APIKeyProvider::openAI);
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_TRUE(manager.hasAPIKey(APIKeyProvider::anthropic));
}

TEST(KeychainManager, AnUnreachableOrLockedKeyringIsAnErrorNeverACrash) {
    MemoryKeychain keychain;
    KeychainManager manager(keychain);
    keychain.failWith(KeychainAccessError(KeychainAccessError::Code::locked, "locked"));
    EXPECT_EQ(describe([&] { manager.storeAPIKey(kOpenAIKey, APIKeyProvider::openAI); }),
              "Failed to store API key in keychain (status: -25308)");
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));
    keychain.failWith(KeychainAccessError(KeychainAccessError::Code::unavailable, "no bus"));
    EXPECT_EQ(
        describe([&] { manager.retrieveAPIKey(APIKeyProvider::anthropic); }),
        "Failed to retrieve API key for com.tavrin.anthropic.key from keychain (status: -25291)");
}

// Keys that older versions left in plain text in the settings move to the key store and leave
// the settings; the store's own copy wins, a malformed key is dropped, and a store that cannot
// take one leaves it for a later launch. No value reaches the log.
TEST(KeychainManager, KeysLeftInTheSettingsMoveToTheKeyStoreAndLeaveTheSettings) {
    using Setting = KeychainManager::PlainTextSetting;
    const std::string heldAnthropic = "sk-ant-" + std::string(23, 'h');
    struct Case {
        std::string name;
        Setting setting;
        std::string stored;  // in the settings
        std::string held;    // already in the key store ("" for none)
        bool storeFails;
        std::string inStore;  // afterwards ("" for none)
        bool leftInSettings;
        std::string said;
    };
    const std::vector<Case> cases{
        {"an OpenAI key", Setting::openAIKey, kOpenAIKey, "", false, kOpenAIKey, false,
         "🔐 [SECURITY] OpenAI API key moved from the settings to the key store"},
        {"an old copy", Setting::anthropicKey, kAnthropicKey, heldAnthropic, false, heldAnthropic,
         false,
         "🔐 [SECURITY] Anthropic API key in the settings was an old copy of the one in the key "
         "store; removed it"},
        {"the streaming token", Setting::streamingToken, "tok-old-7Q9Zr2", "", false,
         "tok-old-7Q9Zr2", false,
         "🔐 [SECURITY] Streaming token moved from the settings to the key store"},
        {"a malformed key", Setting::openAIKey, "not-a-key-at-all", "", false, "", false,
         "🔐 [SECURITY] OpenAI API key in the settings was no valid key; removed it"},
        {"an empty key", Setting::anthropicKey, "", "", false, "", false,
         "🔐 [SECURITY] Anthropic API key left empty in the settings; removed it"},
        {"a locked store", Setting::openAIKey, kOpenAIKey, "", true, "", true,
         "❌ [SECURITY] OpenAI API key stays in the settings: the key store did not take it "
         "(Failed to store API key in keychain (status: -25308))"},
    };
    const auto service = [](Setting setting) {
        return setting == Setting::openAIKey ? std::string(serviceName(APIKeyProvider::openAI))
               : setting == Setting::anthropicKey
                   ? std::string(serviceName(APIKeyProvider::anthropic))
                   : std::string("com.tavrin.streaming.token");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder folder;
        UserDefaults defaults(folder.path() / "settings.json");
        MemoryKeychain keychain;
        KeychainManager manager(keychain);
        test::LogCapture log;
        const std::string key(KeychainManager::settingsKey(c.setting));
        defaults.set(key, c.stored);
        if (!c.held.empty()) keychain.setPassword(service(c.setting), "", c.held);
        if (c.storeFails)
            keychain.failWith(KeychainAccessError(KeychainAccessError::Code::locked, "locked"));
        manager.moveAllOutOfSettings(defaults);
        keychain.failWith(std::nullopt);
        EXPECT_EQ(keychain.password(service(c.setting), "").value_or(""), c.inStore);
        EXPECT_EQ(defaults.hasStoredValue(key), c.leftInSettings);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.said});
        for (const auto& line : log.lines()) {
            if (!c.stored.empty()) {
                EXPECT_EQ(line.find(c.stored), std::string::npos) << line;
            }
        }
        defaults.flush();
        std::ifstream file(folder.path() / "settings.json");
        const std::string saved((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(saved.find(key) != std::string::npos, c.leftInSettings) << saved;
    }
}

TEST(KeychainManager, LookupsLogTheirReasonAndNeverTheKey) {
    MemoryKeychain keychain;
    KeychainManager manager(keychain);
    test::LogCapture log;

    EXPECT_EQ(manager.loadOpenAIKeyFromKeychain(), std::nullopt);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "🚨 [SECURITY] Keychain error retrieving OpenAI key: Failed to retrieve API key for "
            "com.tavrin.openai.key from keychain (status: -25300)",
            "🔧 [DEBUG] Checking UserDefaults fallback...",
            "🔧 [DEBUG] App is in RELEASE mode - UserDefaults fallback disabled",
            "🚨 [SECURITY] No OpenAI API key found in keychain or UserDefaults - user needs to configure"}));
    log.clear();
    EXPECT_EQ(manager.loadAnthropicKeyFromKeychain(), std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "🚨 [SECURITY] No Anthropic API key found in keychain - user needs to configure"});
    log.clear();
    keychain.setPassword("com.tavrin.anthropic.key", "", "\xff");
    EXPECT_EQ(manager.loadAnthropicKeyFromKeychain(), std::nullopt);
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "🚨 [SECURITY] Keychain error retrieving Anthropic key: Invalid keychain data format"});

    log.clear();
    manager.storeAPIKey(kOpenAIKey, APIKeyProvider::openAI);
    EXPECT_EQ(manager.loadOpenAIKeyFromKeychain(), kOpenAIKey);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kOpenAIKey), std::string::npos);
}

TEST(KeychainManager, RoundTripThroughTheSecretService) {
    if (!std::getenv("VELKO_TEST_SERVICES"))
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    SecretServiceKeychain keychain;
    KeychainManager manager(keychain);
    manager.deleteAPIKey(APIKeyProvider::openAI);
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));
    manager.storeAPIKey(kOpenAIKey, APIKeyProvider::openAI);
    EXPECT_TRUE(manager.hasAPIKey(APIKeyProvider::openAI));
    EXPECT_EQ(manager.retrieveAPIKey(APIKeyProvider::openAI), kOpenAIKey);
    manager.deleteAPIKey(APIKeyProvider::openAI);
    EXPECT_FALSE(manager.hasAPIKey(APIKeyProvider::openAI));
}

}  // namespace
}  // namespace velko
