/*
 * Keeps API keys for two providers and a streaming token in a Keychain, with one item per service
 * name and an empty account. Stores check the format first, and failures of the key store come
 * back as KeychainError with a status taken from statusOf. The readers handle failure differently:
 * retrieveAPIKey and streamingToken throw, hasAPIKey answers false, storedAPIKey logs and
 * rethrows, and the load functions log and return nullopt. moveOutOfSettings moves plain-text
 * values from UserDefaults into the key store, and it removes them from the settings unless the
 * key store refused them.
 */
#include "accounts/KeychainManager.h"

#include "model/SettingKeys.h"
#include "platform/Log.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Items carry no account: one item per provider, found by its service alone.
const std::string kNoAccount;

constexpr std::string_view kOpenAIPrefix = "sk-";
constexpr std::string_view kAnthropicPrefix = KeychainManager::anthropicKeyPrefix;
constexpr std::string_view kStreamingService = "com.tavrin.streaming.token";

// A locked key store gets interactionNotAllowed; the unavailable and other codes both get
// notAvailable.
int32_t statusOf(const KeychainAccessError& error) {
    return error.code() == KeychainAccessError::Code::locked ? KeychainError::interactionNotAllowed
                                                             : KeychainError::notAvailable;
}

// What the user can do about it: a stalled keyring answers again, a locked one wants unlocking.
std::string unavailableText(const KeychainAccessError& error) {
    // other breaks out of the switch to the generic text below.
    switch (error.code()) {
        case KeychainAccessError::Code::unavailable:
            return "The key store did not answer - please try again";
        case KeychainAccessError::Code::locked:
            return "The key store is locked - please unlock it and try again";
        case KeychainAccessError::Code::other: break;
    }
    return "The key store could not be read - please try again";
}

// Only a lookup that the key store answered with "no such item" says the key is missing.
bool isMissing(const KeychainError& error) {
    // Access failures carry the status codes of statusOf, never itemNotFound, so only
    // retrieveAPIKey's explicit not-found lookup counts as missing.
    return error.kind() == KeychainError::Kind::retrievalFailed &&
           error.status() == KeychainError::itemNotFound;
}

}  // namespace

// Any provider other than openAI maps to the Anthropic service.
std::string_view serviceName(APIKeyProvider provider) {
    return provider == APIKeyProvider::openAI ? "com.tavrin.openai.key"
                                              : "com.tavrin.anthropic.key";
}

KeychainError::KeychainError(Kind kind, std::optional<int32_t> status,
                             const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status) {}

KeychainError KeychainError::storageFailed(int32_t status) {
    return {Kind::storageFailed, status,
            "Failed to store API key in keychain (status: " + std::to_string(status) + ")"};
}
KeychainError KeychainError::retrievalFailed(int32_t status, std::string service) {
    return {Kind::retrievalFailed, status,
            "Failed to retrieve API key for " + service +
                " from keychain (status: " + std::to_string(status) + ")"};
}
KeychainError KeychainError::deletionFailed(int32_t status) {
    return {Kind::deletionFailed, status,
            "Failed to delete API key from keychain (status: " + std::to_string(status) + ")"};
}
KeychainError KeychainError::invalidKeyFormat(std::string message) {
    return {Kind::invalidKeyFormat, std::nullopt, "Invalid API key format: " + message};
}
KeychainError KeychainError::suspiciousKey(std::string message) {
    return {Kind::suspiciousKey, std::nullopt, "Suspicious API key detected: " + message};
}
KeychainError KeychainError::emptyKey() {
    return {Kind::emptyKey, std::nullopt, "API key cannot be empty"};
}
KeychainError KeychainError::invalidData() {
    return {Kind::invalidData, std::nullopt, "Invalid keychain data format"};
}
// The description is the user-facing text, not the status line the other factories build.
KeychainError KeychainError::keyStoreUnavailable(const KeychainAccessError& cause) {
    return {Kind::keyStoreUnavailable, statusOf(cause), unavailableText(cause)};
}

KeychainManager::KeychainManager(Keychain& keychain) : keychain_(keychain) {}

// Length counts characters through Text::characterCount, while the prefix test compares bytes; for
// example, "sk-" followed by 16 characters is 19 characters long and is refused, while 17 more
// characters give 20, which passes.
void KeychainManager::validateAPIKeyFormat(std::string_view key, APIKeyProvider provider) {
    const size_t length = Text::characterCount(key);
    if (provider == APIKeyProvider::anthropic &&
        (!key.starts_with(kAnthropicPrefix) || length < 30)) {
        throw KeychainError::invalidKeyFormat("Anthropic keys must start with '" +
                                              std::string(kAnthropicPrefix) +
                                              "' and be at least 30 characters");
    }
    if (provider == APIKeyProvider::openAI && (!key.starts_with(kOpenAIPrefix) || length < 20)) {
        throw KeychainError::invalidKeyFormat("OpenAI keys must start with '" +
                                              std::string(kOpenAIPrefix) +
                                              "' and be at least 20 characters");
    }
    // Case-insensitive and applied to both providers after the prefix and length checks, so a key
    // containing "Test" anywhere is refused as suspicious.
    const std::string lower = Text::lowercased(key);
    for (std::string_view word : {"test", "fake", "placeholder", "example", "dummy"}) {
        if (lower.find(word) != std::string::npos) {
            throw KeychainError::suspiciousKey("Key appears to be a placeholder or test key");
        }
    }
}

void KeychainManager::storeAPIKey(const std::string& key, APIKeyProvider provider) {
    // Tested before the format, so an empty key gets emptyKey rather than invalidKeyFormat.
    if (key.empty()) throw KeychainError::emptyKey();
    validateAPIKeyFormat(key, provider);
    try {
        keychain_.setPassword(std::string(serviceName(provider)), kNoAccount, key);
    } catch (const KeychainAccessError& error) {
        // Every access failure, a locked key store included, becomes storageFailed;
        // moveOutOfSettings relies on that kind.
        throw KeychainError::storageFailed(statusOf(error));
    }
}

std::string KeychainManager::retrieveAPIKey(APIKeyProvider provider) {
    const std::string service(serviceName(provider));
    std::optional<std::string> stored;
    try {
        stored = keychain_.password(service, kNoAccount);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::retrievalFailed(statusOf(error), service);
    }
    // An absent item is given the itemNotFound status, which isMissing recognises.
    if (!stored) throw KeychainError::retrievalFailed(KeychainError::itemNotFound, service);
    // Stored bytes that are not valid UTF-8 are refused as invalidData rather than returned.
    if (!Text::isValidUtf8(*stored)) throw KeychainError::invalidData();
    return *stored;
}

bool KeychainManager::hasAPIKey(APIKeyProvider provider) {
    try {
        // An unreadable key store and an absent key both answer false.
        return keychain_.password(std::string(serviceName(provider)), kNoAccount).has_value();
    } catch (const KeychainAccessError&) {
        return false;
    }
}

std::optional<std::string> KeychainManager::storedAPIKey(APIKeyProvider provider) {
    std::optional<std::string> stored;
    try {
        // The inner catch turns an access failure into keyStoreUnavailable, so that the outer
        // catch logs it and invalidData alike before rethrowing the same error.
        try {
            stored = keychain_.password(std::string(serviceName(provider)), kNoAccount);
        } catch (const KeychainAccessError& error) {
            throw KeychainError::keyStoreUnavailable(error);
        }
        if (stored && !Text::isValidUtf8(*stored)) throw KeychainError::invalidData();
    } catch (const KeychainError& error) {
        Log::line("🚨", "SECURITY",
                  std::string("Could not read the ") +
                      (provider == APIKeyProvider::openAI ? "OpenAI" : "Anthropic") +
                      " API key: " + error.what());
        throw;
    }
    // A stored empty string counts as no key.
    if (!stored || stored->empty()) return std::nullopt;
    return stored;
}

void KeychainManager::deleteAPIKey(APIKeyProvider provider) {
    try {
        keychain_.remove(std::string(serviceName(provider)), kNoAccount);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::deletionFailed(statusOf(error));
    }
}

// No emptiness or format check here, unlike storeAPIKey.
void KeychainManager::storeStreamingToken(const std::string& token) {
    try {
        keychain_.setPassword(std::string(kStreamingService), kNoAccount, token);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::storageFailed(statusOf(error));
    }
}

std::optional<std::string> KeychainManager::streamingToken() {
    try {
        // An absent token comes back as nullopt; only access failures throw.
        return keychain_.password(std::string(kStreamingService), kNoAccount);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::retrievalFailed(statusOf(error), std::string(kStreamingService));
    }
}

std::string_view KeychainManager::settingsKey(PlainTextSetting setting) {
    switch (setting) {
        case PlainTextSetting::openAIKey: return settings::openAIAPIKey.key;
        case PlainTextSetting::anthropicKey: return settings::anthropicAPIKey.key;
        case PlainTextSetting::streamingToken: return settings::streamingToken.key;
    }
    // Reached only for a value outside the enumerators.
    return settings::streamingToken.key;
}

namespace {

std::string settingName(KeychainManager::PlainTextSetting setting) {
    switch (setting) {
        case KeychainManager::PlainTextSetting::openAIKey: return "OpenAI API key";
        case KeychainManager::PlainTextSetting::anthropicKey: return "Anthropic API key";
        case KeychainManager::PlainTextSetting::streamingToken: return "Streaming token";
    }
    return "Key";
}

std::string_view serviceOf(KeychainManager::PlainTextSetting setting) {
    switch (setting) {
        case KeychainManager::PlainTextSetting::openAIKey:
            return serviceName(APIKeyProvider::openAI);
        case KeychainManager::PlainTextSetting::anthropicKey:
            return serviceName(APIKeyProvider::anthropic);
        case KeychainManager::PlainTextSetting::streamingToken: return kStreamingService;
    }
    return kStreamingService;
}

}  // namespace

bool KeychainManager::holds(PlainTextSetting setting) {
    try {
        return keychain_.password(std::string(serviceOf(setting)), kNoAccount).has_value();
    } catch (const KeychainAccessError& error) {
        // Thrown as storageFailed so that moveOutOfSettings keeps the value in the settings when
        // the key store cannot be read.
        throw KeychainError::storageFailed(statusOf(error));
    }
}

// Format and emptiness errors from storeAPIKey propagate to the caller.
void KeychainManager::store(PlainTextSetting setting, const std::string& value) {
    switch (setting) {
        case PlainTextSetting::openAIKey: return storeAPIKey(value, APIKeyProvider::openAI);
        case PlainTextSetting::anthropicKey: return storeAPIKey(value, APIKeyProvider::anthropic);
        case PlainTextSetting::streamingToken: return storeStreamingToken(value);
    }
}

void KeychainManager::moveOutOfSettings(UserDefaults& defaults, PlainTextSetting setting) {
    const std::string key(settingsKey(setting));
    // A setting that was never stored is left alone and nothing is logged.
    if (!defaults.hasStoredValue(key)) return;
    const std::string value = defaults.stringValue(key).value_or("");
    const std::string name = settingName(setting);
    std::string outcome = " moved from the settings to the key store";
    try {
        if (value.empty()) {
            outcome = " left empty in the settings; removed it";
        } else if (holds(setting)) {
            outcome = " in the settings was an old copy of the one in the key store; removed it";
        } else {
            store(setting, value);
        }
    } catch (const KeychainError& error) {
        // Both holds and store report an unusable key store as storageFailed; returning here skips
        // the removal, so the value survives for a later attempt.
        if (error.kind() == KeychainError::Kind::storageFailed) {
            Log::line("❌", "SECURITY",
                      name + " stays in the settings: the key store did not take it (" +
                          error.what() + ")");
            return;
        }
        // The remaining kinds come from validation, so the value is dropped; for example, an
        // OpenAI key of "abc" fails the prefix check and is removed from the settings.
        outcome = " in the settings was no valid key; removed it";
    }
    defaults.remove(key);
    Log::line("🔐", "SECURITY", name + outcome);
}

void KeychainManager::moveAllOutOfSettings(UserDefaults& defaults) {
    // Each setting is handled independently, so a failure on one does not stop the others.
    for (const auto setting : {PlainTextSetting::openAIKey, PlainTextSetting::anthropicKey,
                               PlainTextSetting::streamingToken}) {
        moveOutOfSettings(defaults, setting);
    }
}

std::optional<std::string> KeychainManager::loadOpenAIKeyFromKeychain() {
    try {
        return retrieveAPIKey(APIKeyProvider::openAI);
    } catch (const KeychainError& error) {
        Log::print(std::string("🚨 [SECURITY] Keychain error retrieving OpenAI key: ") +
                   error.what());
        // Every failure gives nullopt; a missing key only adds the lines below to the log.
        if (!isMissing(error)) return std::nullopt;
        Log::print("🔧 [DEBUG] Checking UserDefaults fallback...");
        Log::print("🔧 [DEBUG] App is in RELEASE mode - UserDefaults fallback disabled");
        Log::print(
            "🚨 [SECURITY] No OpenAI API key found in keychain or UserDefaults - user needs to configure");
        return std::nullopt;
    }
}

std::optional<std::string> KeychainManager::loadAnthropicKeyFromKeychain() {
    try {
        return retrieveAPIKey(APIKeyProvider::anthropic);
    } catch (const KeychainError& error) {
        // Both branches return nullopt and differ only in what is logged.
        if (isMissing(error)) {
            Log::print(
                "🚨 [SECURITY] No Anthropic API key found in keychain - user needs to configure");
        } else {
            Log::print(std::string("🚨 [SECURITY] Keychain error retrieving Anthropic key: ") +
                       error.what());
        }
        return std::nullopt;
    }
}

}  // namespace velko
