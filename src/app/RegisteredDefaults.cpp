/*
 * Builds the registered defaults from the settings' declared keys and defaults. On launch, it
 * copies an OpenAI key from the environment into the keychain when none is stored there. values()
 * feeds registerDefaultSettings. seedOpenAIKeyInKeychain hands back a reason only when the key's
 * format is refused, and refusedKeyText turns that reason into the message for the user.
 */
#include "app/RegisteredDefaults.h"

#include <cstdlib>

#include "platform/Json.h"

#include "model/SettingKeys.h"
#include "platform/Log.h"

namespace velko {

namespace {

// The settings' keys with their declared defaults.
template <class... T>
UserDefaults::Json defaultsOf(const Setting<T>&... each) {
    // The fold expression writes each setting's key with its default in argument order; a key
    // passed twice keeps the later default.
    UserDefaults::Json json = UserDefaults::Json::object();
    ((json[each.key] = each.defaultValue), ...);
    return json;
}

}  // namespace

// A setting left out of this list gets no registered default, so readers of it see only what is
// stored.
UserDefaults::Json RegisteredDefaults::values() {
    using namespace settings;
    // The API keys live in the key store; theirs stay registered so that old readers find "".
    return defaultsOf(tipsVisible, permissionSetupAttemptedAtLeastOnce, audioEnabled,
                      screenCaptureEnabled, useEyeTracking, tipOpacity, tipSize, tipPosition,
                      useGPT4, openAIAPIKey, anthropicAPIKey, userRole, product, meetingType,
                      meetingGoals, realTimeCoachingEnabled, coachingSensitivity,
                      conversationWindowMinutes, coachingResponseSpeed, currentAIMode,
                      showWelcomeMessage, aiMode);
}

void RegisteredDefaults::registerDefaultSettings(UserDefaults& defaults) {
    defaults.registerDefaults(values());
}

std::optional<std::string> RegisteredDefaults::seedOpenAIKeyInKeychain(KeychainManager& keychain) {
    // An existing keychain key always wins: the environment is not read at all.
    if (keychain.hasAPIKey(APIKeyProvider::openAI)) {
        Log::print("✅ [SECURITY] OpenAI API key already exists in keychain");
        return std::nullopt;
    }
    const char* configured = std::getenv("OPENAI_API_KEY");
    // An unset or empty OPENAI_API_KEY stores nothing and reports nothing.
    if (!configured || !*configured) return std::nullopt;
    try {
        keychain.storeAPIKey(configured, APIKeyProvider::openAI);
        Log::print("🔒 [KEYCHAIN] OpenAI API key stored securely");
        Log::print("✅ [SECURITY] OpenAI API key stored securely in keychain on first launch");
    } catch (const KeychainError& error) {
        Log::print(std::string("❌ [SECURITY] Failed to store OpenAI API key in keychain: ") +
                   error.what());
        // Only a refused format is reported back. Other keychain failures are logged, and the
        // launch goes on without a stored key.
        const auto kind = error.kind();
        if (kind == KeychainError::Kind::invalidKeyFormat ||
            kind == KeychainError::Kind::suspiciousKey) {
            return error.what();
        }
    }
    return std::nullopt;
}

std::string RegisteredDefaults::refusedKeyText(const std::string& reason) {
    return "The OpenAI key in OPENAI_API_KEY was not used (" + reason +
           "). AI answers need a valid key: set OPENAI_API_KEY to it and start Velko again.";
}

}  // namespace velko
