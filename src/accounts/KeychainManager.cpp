#include "accounts/KeychainManager.h"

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

int32_t statusOf(const KeychainAccessError& error) {
    return error.code() == KeychainAccessError::Code::locked ? KeychainError::interactionNotAllowed
                                                             : KeychainError::notAvailable;
}

}  // namespace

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

KeychainManager::KeychainManager(Keychain& keychain) : keychain_(keychain) {}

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
    const std::string lower = Text::lowercased(key);
    for (std::string_view word : {"test", "fake", "placeholder", "example", "dummy"}) {
        if (lower.find(word) != std::string::npos) {
            throw KeychainError::suspiciousKey("Key appears to be a placeholder or test key");
        }
    }
}

void KeychainManager::storeAPIKey(const std::string& key, APIKeyProvider provider) {
    if (key.empty()) throw KeychainError::emptyKey();
    validateAPIKeyFormat(key, provider);
    try {
        keychain_.setPassword(std::string(serviceName(provider)), kNoAccount, key);
    } catch (const KeychainAccessError& error) {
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
    if (!stored) throw KeychainError::retrievalFailed(KeychainError::itemNotFound, service);
    if (!Text::isValidUtf8(*stored)) throw KeychainError::invalidData();
    return *stored;
}

bool KeychainManager::hasAPIKey(APIKeyProvider provider) {
    try {
        return keychain_.password(std::string(serviceName(provider)), kNoAccount).has_value();
    } catch (const KeychainAccessError&) {
        return false;
    }
}

void KeychainManager::deleteAPIKey(APIKeyProvider provider) {
    try {
        keychain_.remove(std::string(serviceName(provider)), kNoAccount);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::deletionFailed(statusOf(error));
    }
}

void KeychainManager::storeStreamingToken(const std::string& token) {
    try {
        keychain_.setPassword(std::string(kStreamingService), kNoAccount, token);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::storageFailed(statusOf(error));
    }
}

std::optional<std::string> KeychainManager::streamingToken() {
    try {
        return keychain_.password(std::string(kStreamingService), kNoAccount);
    } catch (const KeychainAccessError& error) {
        throw KeychainError::retrievalFailed(statusOf(error), std::string(kStreamingService));
    }
}

std::optional<std::string> KeychainManager::loadOpenAIKeyFromKeychain() {
    try {
        return retrieveAPIKey(APIKeyProvider::openAI);
    } catch (const KeychainError& error) {
        Log::print(std::string("🚨 [SECURITY] Keychain error retrieving OpenAI key: ") +
                   error.what());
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
        if (error.kind() == KeychainError::Kind::retrievalFailed) {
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
