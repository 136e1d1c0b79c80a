#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

namespace velko {

enum class APIKeyProvider { openAI, anthropic };

// The key store item of each provider: "com.tavrin.openai.key", "com.tavrin.anthropic.key".
std::string_view serviceName(APIKeyProvider provider);

// Why an API key could not be stored or read. Statuses keep the numbers the key store's callers
// know (-25300 for a missing item).
class KeychainError : public std::runtime_error {
public:
    enum class Kind {
        storageFailed,
        retrievalFailed,
        deletionFailed,
        invalidKeyFormat,
        suspiciousKey,
        emptyKey,
        invalidData,
        keyStoreUnavailable,  // the key store could not say whether a key is stored
    };

    static constexpr int32_t itemNotFound = -25300;
    static constexpr int32_t notAvailable = -25291;           // no key store to talk to
    static constexpr int32_t interactionNotAllowed = -25308;  // the keyring is locked

    static KeychainError storageFailed(int32_t status);
    static KeychainError retrievalFailed(int32_t status, std::string service);
    static KeychainError deletionFailed(int32_t status);
    static KeychainError invalidKeyFormat(std::string message);
    static KeychainError suspiciousKey(std::string message);
    static KeychainError emptyKey();
    static KeychainError invalidData();
    // Described for the user: what the key store's failure asks of them, never that a key is
    // missing.
    static KeychainError keyStoreUnavailable(const KeychainAccessError& cause);

    Kind kind() const { return kind_; }
    std::optional<int32_t> status() const { return status_; }

private:
    KeychainError(Kind kind, std::optional<int32_t> status, const std::string& description);
    Kind kind_;
    std::optional<int32_t> status_;
};

// Stores, checks and reads the OpenAI and Anthropic API keys, one key store item per provider,
// and refuses keys that do not look like real keys of that provider. Keys are never logged.
class KeychainManager {
public:
    // What every Anthropic key begins with, and what a key never filled in reads.
    static constexpr std::string_view anthropicKeyPrefix = "sk-ant-";
    static constexpr std::string_view anthropicPlaceholder = "YOUR_ANTHROPIC_API_KEY_HERE";

    explicit KeychainManager(Keychain& keychain);

    void storeAPIKey(const std::string& key, APIKeyProvider provider);
    std::string retrieveAPIKey(APIKeyProvider provider);
    bool hasAPIKey(APIKeyProvider provider);
    // The provider's key, or nothing when none is stored (an empty item counts as none). Throws
    // KeychainError (keyStoreUnavailable) when the key store cannot say: a stalled or locked
    // keyring is no missing key.
    std::optional<std::string> storedAPIKey(APIKeyProvider provider);
    // Removes the provider's item (a missing item is fine).
    void deleteAPIKey(APIKeyProvider provider);
    static void validateAPIKeyFormat(std::string_view key, APIKeyProvider provider);

    // The streaming server's token: any text, kept in an item of its own. Reading answers nothing
    // when none is stored; failures of the key store throw KeychainError.
    void storeStreamingToken(const std::string& token);
    std::optional<std::string> streamingToken();

    // What older versions kept in plain text in the settings, and under which key there:
    // "OpenAI_API_Key", "ANTHROPIC_API_KEY", "ApiKey".
    enum class PlainTextSetting { openAIKey, anthropicKey, streamingToken };
    static std::string_view settingsKey(PlainTextSetting setting);
    // Moves the setting's value to the key store (where the store holds one already, that one
    // stays) and removes it from the settings; a value the store refuses as malformed leaves the
    // settings too. A store that cannot take it leaves the setting for a later try. Blocks on
    // the key store; never throws; never logs the value.
    void moveOutOfSettings(UserDefaults& defaults, PlainTextSetting setting);
    void moveAllOutOfSettings(UserDefaults& defaults);

    // The key, or nothing with the reason logged (a missing key, or the key store's failure).
    // Never throws.
    std::optional<std::string> loadOpenAIKeyFromKeychain();
    std::optional<std::string> loadAnthropicKeyFromKeychain();

private:
    // Whether the store holds the setting's item; throws KeychainError when it cannot say.
    bool holds(PlainTextSetting setting);
    void store(PlainTextSetting setting, const std::string& value);

    Keychain& keychain_;
};

}  // namespace velko
