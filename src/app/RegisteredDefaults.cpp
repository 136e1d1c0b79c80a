#include "app/RegisteredDefaults.h"

#include <cstdlib>

#include "platform/Json.h"

#include "platform/Log.h"

namespace velko {

UserDefaults::Json RegisteredDefaults::values() {
    return {
        {"TipsVisible", true},
        {"PermissionSetupAttemptedAtLeastOnce", false},
        {"AudioEnabled", true},
        {"ScreenCaptureEnabled", true},
        {"UseEyeTracking", false},
        {"TipOpacity", 0.8},
        {"TipSize", 1},
        {"TipPosition", 1},
        {"UseGPT4", false},
        // API keys live in the key store; these stay registered so old readers find "".
        {"OpenAI_API_Key", ""},
        {"ANTHROPIC_API_KEY", ""},
        {"UserRole", "Sales Representative"},
        {"Product", "Software Solution"},
        {"MeetingType", "Demo"},
        {"MeetingGoals", UserDefaults::Json::array({"Close deal", "Identify pain points"})},
        {"RealTimeCoachingEnabled", true},
        {"CoachingSensitivity", "Medium"},
        {"ConversationWindowMinutes", 20.0},
        {"CoachingResponseSpeed", "Normal"},
        {"CurrentAIMode", "enterpriseMode"},
        {"ShowWelcomeMessage", true},
        {"AIMode", "fast"},
    };
}

void RegisteredDefaults::registerDefaultSettings(UserDefaults& defaults) {
    defaults.registerDefaults(values());
}

std::optional<std::string> RegisteredDefaults::seedOpenAIKeyInKeychain(KeychainManager& keychain) {
    if (keychain.hasAPIKey(APIKeyProvider::openAI)) {
        Log::print("✅ [SECURITY] OpenAI API key already exists in keychain");
        return std::nullopt;
    }
    const char* configured = std::getenv("OPENAI_API_KEY");
    if (!configured || !*configured) return std::nullopt;
    try {
        keychain.storeAPIKey(configured, APIKeyProvider::openAI);
        Log::print("🔒 [KEYCHAIN] OpenAI API key stored securely");
        Log::print("✅ [SECURITY] OpenAI API key stored securely in keychain on first launch");
    } catch (const KeychainError& error) {
        Log::print(std::string("❌ [SECURITY] Failed to store OpenAI API key in keychain: ") +
                   error.what());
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
