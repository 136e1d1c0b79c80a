#pragma once

#include <optional>
#include <string>

#include "accounts/KeychainManager.h"
#include "platform/UserDefaults.h"

namespace velko {

// The launch's two settings steps: the defaults every reader can count on, and the OpenAI key
// placed in the key store on first launch.
struct RegisteredDefaults {
    // The 22 registered defaults (never saved; stored values win).
    static UserDefaults::Json values();
    static void registerDefaultSettings(UserDefaults& defaults);

    // Stores the key given in the OPENAI_API_KEY environment setting when the key store has no
    // OpenAI key. No key is built in: without the setting, nothing is stored. Answers why the
    // setting's key was refused, when its form was (the user must hear of that: the language
    // model then has no key).
    static std::optional<std::string> seedOpenAIKeyInKeychain(KeychainManager& keychain);
    // What the user is told of a refused OPENAI_API_KEY.
    static std::string refusedKeyText(const std::string& reason);
};

}  // namespace velko
