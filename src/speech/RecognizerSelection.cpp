/*
 * Picks the recogniser for the process in a fixed order of preference and logs each step.
 * selectBestRecognizer first asks testDictationServiceAvailability whether any recogniser can be
 * created at all. It then tries US English, the other English variants and the system locale. As a
 * last resort it keeps an English recogniser that is not yet available and sets awaitsEnglish, so
 * the host polls for it. Each candidate is created anew from the provider, and only a non-null one
 * that reports itself available wins outright.
 */
#include "speech/RecognizerSelection.h"

#include <string>

#include "speech/SpeechLog.h"

namespace velko {

namespace {

std::shared_ptr<SpeechRecognizer> otherEnglish(SpeechRecognizerProvider& provider) {
    // The first available variant in this order wins. One that exists but is unavailable is logged
    // and skipped, not kept as a fallback.
    for (const char* identifier : {"en-GB", "en-AU", "en-CA"}) {
        auto recognizer = provider.recognizer(identifier);
        if (!recognizer) continue;
        if (recognizer->isAvailable()) {
            logSpeech("✅", std::string("Using English (") + identifier + ") speech recognition");
            return recognizer;
        }
        logSpeechDebug("⚠️", std::string(identifier) +
                                     " recognizer created but not immediately available");
    }
    return nullptr;
}

RecognizerChoice englishFallback(std::shared_ptr<SpeechRecognizer> english) {
    logSpeech("📥", "Using English recognizer despite initial unavailability");
    logSpeech("💡", "This may trigger background download and should become available");
    // Setting awaitsEnglish here is what makes the host start its repeating check for US English.
    return {std::move(english), true};
}

RecognizerChoice systemLocaleOrFallback(SpeechRecognizerProvider& provider,
                                        std::shared_ptr<SpeechRecognizer> english) {
    // The order of precedence is: an available system-locale recogniser, then the unavailable US
    // English one, then the unavailable system one, then an empty choice.
    const std::string identifier = provider.currentLocaleIdentifier();
    auto system = provider.recognizer(identifier);
    if (system && system->isAvailable()) {
        logSpeech("✅", "Using system locale: " + identifier);
        return {std::move(system)};
    }
    if (system)
        logSpeechDebug("⚠️", "System locale recognizer created but not immediately available");
    if (english) return englishFallback(std::move(english));
    if (system) {
        logSpeech("🔄",
                  "Using system locale recognizer despite initial unavailability: " + identifier);
        return {std::move(system)};
    }
    logSpeech("❌", "No speech recognizers could be created");
    return {};
}

}  // namespace

bool testDictationServiceAvailability(SpeechRecognizerProvider& provider) {
    logSpeechDebug("🔍", "Testing dictation service availability...");
    // Counts recognisers created, available or not. The current locale may repeat one of the three
    // fixed identifiers, and it is then tried twice.
    int created = 0;
    for (const std::string& identifier :
         {std::string("en-US"), std::string("de-DE"), std::string("fr-FR"),
          provider.currentLocaleIdentifier()}) {
        auto recognizer = provider.recognizer(identifier);
        if (!recognizer) {
            logSpeechDebug("❌", "Failed to create recognizer for " + identifier);
            continue;
        }
        ++created;
        const bool available = recognizer->isAvailable();
        logSpeechDebug("🔍", "Created recognizer for " + identifier +
                                ": available=" + (available ? "true" : "false"));
        if (available) {
            logSpeech("✅", "Dictation service is enabled (found: " + identifier + ")");
            return true;
        }
    }
    logSpeechDebug("🔍",
                   "Summary: " + std::to_string(created) + " recognizers created, 0 available");
    // The first available recogniser returns true at once, and none created returns false.
    // Recognisers created but none available still return true: for example, only en-US created
    // and unavailable gives created = 1 and true.
    if (created == 0) {
        logSpeech("❌", "No speech recognizers available - dictation service disabled");
        return false;
    }
    logSpeech(
        "⚠️",
        "Dictation is enabled but recognizers show as unavailable - this is common on startup");
    logSpeech("💡", "Will attempt to use English recognizer anyway (may trigger auto-download)");
    return true;
}

RecognizerChoice selectBestRecognizer(SpeechRecognizerProvider& provider) {
    // An empty choice here means no recogniser could be created at all, and the host then installs
    // none.
    if (!testDictationServiceAvailability(provider)) {
        logSpeech("❌", "macOS dictation service is completely disabled");
        logSpeech("💡", "User needs to enable dictation in System Settings > Keyboard > Dictation");
        return {};
    }
    logSpeechDebug("🔍", "Attempting to create best available recognizer...");
    // US English is created again here instead of reused from the test. It is kept even when
    // unavailable, so systemLocaleOrFallback can fall back to it.
    auto english = provider.recognizer("en-US");
    if (english && english->isAvailable()) {
        logSpeech("✅", "Using English (US) speech recognition");
        return {std::move(english)};
    }
    if (english)
        logSpeechDebug("⚠️", "English recognizer created but not immediately available");
    if (auto other = otherEnglish(provider)) return {std::move(other)};
    return systemLocaleOrFallback(provider, std::move(english));
}

}  // namespace velko
