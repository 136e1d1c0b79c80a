/*
 * Checks how selectBestRecognizer picks a recognizer from a scripted provider. An available US
 * English recognizer comes first, then another available English locale, then the user's locale.
 * When nothing is available, it still returns US English with awaitsEnglish set, or failing that
 * the unavailable user-locale recognizer. Each test registers one ScriptedSpeechRecognizer per
 * locale and sets the current locale identifier where needed. It then checks the chosen recognizer
 * by pointer and the captured log lines.
 */
#include <gtest/gtest.h>

#include "platform/speech/ScriptedSpeechRecognizer.h"
#include "speech/RecognizerSelection.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

class RecognizerSelectionTest : public ::testing::Test {
protected:
    // Returns the registered recognizer, so a test can compare the choice by pointer or change its
    // availability later.
    std::shared_ptr<ScriptedSpeechRecognizer> add(const std::string& locale, bool available) {
        auto recognizer = std::make_shared<ScriptedSpeechRecognizer>(locale, available);
        provider.add(recognizer);
        return recognizer;
    }

    ScriptedSpeechRecognizerProvider provider;
    test::LogCapture log;
};

// The exact log shows the dictation availability probe runs before the choice, and that an
// available en-US ends the search.
TEST_F(RecognizerSelectionTest, AvailableUsEnglishIsTakenAtOnce) {
    auto english = add("en-US", true);
    RecognizerChoice choice = selectBestRecognizer(provider);
    EXPECT_EQ(choice.recognizer, english);
    EXPECT_FALSE(choice.awaitsEnglish);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "🔍 [SPEECH DEBUG] Testing dictation service availability...",
                               "🔍 [SPEECH DEBUG] Created recognizer for en-US: available=true",
                               "✅ [SPEECH] Dictation service is enabled (found: en-US)",
                               "🔍 [SPEECH DEBUG] Attempting to create best available recognizer...",
                               "✅ [SPEECH] Using English (US) speech recognition",
                           }));
}

// en-US and en-GB exist but are unavailable. The available en-AU is chosen ahead of the available
// de-DE recognizer for the user's locale.
TEST_F(RecognizerSelectionTest, OtherEnglishComesBeforeTheUserLocale) {
    add("en-US", false);
    add("en-GB", false);
    auto australian = add("en-AU", true);
    add("de-DE", true);
    provider.setCurrentLocaleIdentifier("de_DE");
    RecognizerChoice choice = selectBestRecognizer(provider);
    EXPECT_EQ(choice.recognizer, australian);
    EXPECT_FALSE(choice.awaitsEnglish);
    EXPECT_TRUE(log.contains(
        "⚠️ [SPEECH DEBUG] English recognizer created but not immediately available"));
    EXPECT_TRUE(log.contains(
        "⚠️ [SPEECH DEBUG] en-GB recognizer created but not immediately available"));
    EXPECT_TRUE(log.contains("✅ [SPEECH] Using English (en-AU) speech recognition"));
}

// With nothing available, US English still wins over the user's French locale. awaitsEnglish marks
// that the chosen English recognizer is not available yet.
TEST_F(RecognizerSelectionTest, UnavailableUsEnglishBeatsAnUnavailableUserLocale) {
    auto english = add("en-US", false);
    add("fr-FR", false);
    provider.setCurrentLocaleIdentifier("fr_FR");
    RecognizerChoice choice = selectBestRecognizer(provider);
    EXPECT_EQ(choice.recognizer, english);
    EXPECT_TRUE(choice.awaitsEnglish);
    EXPECT_TRUE(log.contains("🔍 [SPEECH DEBUG] Summary: 3 recognizers created, 0 available"));
    EXPECT_TRUE(
        log.contains("⚠️ [SPEECH] Dictation is enabled but recognizers show as unavailable - "
                     "this is common on startup"));
    EXPECT_TRUE(log.contains(
        "⚠️ [SPEECH DEBUG] System locale recognizer created but not immediately available"));
    EXPECT_TRUE(log.contains("📥 [SPEECH] Using English recognizer despite initial unavailability"));
    EXPECT_TRUE(log.contains(
        "💡 [SPEECH] This may trigger background download and should become available"));
}

// The provider has no en-US, which the log reports as a failed creation, so the user's German
// locale serves.
TEST_F(RecognizerSelectionTest, TheUserLocaleServesWithoutEnglish) {
    auto german = add("de-DE", true);
    provider.setCurrentLocaleIdentifier("de_DE");
    EXPECT_EQ(selectBestRecognizer(provider).recognizer, german);
    EXPECT_TRUE(log.contains("❌ [SPEECH DEBUG] Failed to create recognizer for en-US"));
    EXPECT_TRUE(log.contains("✅ [SPEECH] Dictation service is enabled (found: de-DE)"));
    EXPECT_TRUE(log.contains("✅ [SPEECH] Using system locale: de_DE"));

    // Clearing the log keeps the second selection's lines apart from the first's.
    log.clear();
    german->setAvailable(false);
    // The same German recognizer, now unavailable, is still chosen. awaitsEnglish stays false
    // because the choice is not English.
    RecognizerChoice choice = selectBestRecognizer(provider);
    EXPECT_EQ(choice.recognizer, german);
    EXPECT_FALSE(choice.awaitsEnglish);
    EXPECT_TRUE(log.contains(
        "🔄 [SPEECH] Using system locale recognizer despite initial unavailability: de_DE"));
}

// With an empty provider the choice is null. requestedLocales records every locale the selection
// asked for, in order.
TEST_F(RecognizerSelectionTest, NoRecognizerAtAllMeansDictationIsOff) {
    RecognizerChoice choice = selectBestRecognizer(provider);
    EXPECT_EQ(choice.recognizer, nullptr);
    EXPECT_EQ(provider.requestedLocales(),
              (std::vector<std::string>{"en-US", "de-DE", "fr-FR", "en_US"}));
    EXPECT_TRUE(
        log.contains("❌ [SPEECH] No speech recognizers available - dictation service disabled"));
    EXPECT_TRUE(log.contains("❌ [SPEECH] macOS dictation service is completely disabled"));
    EXPECT_TRUE(log.contains(
        "💡 [SPEECH] User needs to enable dictation in System Settings > Keyboard > Dictation"));
}

}  // namespace
}  // namespace velko
