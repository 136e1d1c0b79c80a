#include "speech/SpeechToTextManager.h"

#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "speech/RecognitionConfidence.h"
#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

constexpr size_t kMinimumAcceptedLength = 3;
constexpr Duration kSilenceTime = seconds(2.0);
constexpr Duration kSingleShotStopDelay = seconds(0.5);

bool endsSentence(const std::string& text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

}  // namespace

void SpeechToTextManager::handleRecognitionResult(const std::optional<RecognitionResult>& result,
                                                  const std::optional<RecognitionError>& error) {
    if (error) {
        logSpeechDebug("❌", "Recognition error: " + error->description +
                                " (code: " + std::to_string(error->code) + ")");
        handleRecognitionError(*error);
        return;
    }
    if (!result) {
        logSpeechDebug("⚠️", "No result received");
        return;
    }
    const std::string& text = result->formattedString;
    const float confidence = recognitionConfidence(*result);
    const bool passed = qualityGate_.passes(text, result->isFinal, confidence);
    if (passed) {
        // Published through the loop even from the main thread, after this handler is done.
        onMain([this, text] { currentTranscript_.set(text); });
        if (result->isFinal) speakers_.addSpeech(text, confidence, recentRemoteAudio_->buffer());
    }
    logSpeechDebug("🗣️", std::string("Transcript (") +
                                  (result->isFinal ? "FINAL" : "partial") + "): '" + text +
                                  "' (confidence: " + NumberText::fixed(confidence, 2) + ") " +
                                  (passed ? "✅" : "❌"));
    const size_t length = Text::characterCount(text);
    if (passed && length >= kMinimumAcceptedLength) {
        acceptText(text, result->isFinal);
    } else if (!text.empty()) {
        logSpeechDebug("🔍", "Short transcript ignored: '" + text +
                                "' (length: " + std::to_string(length) + ")");
    }
}

void SpeechToTextManager::acceptText(const std::string& text, bool isFinal) {
    lastGoodPartial_ = text;
    isPauseCoachingTriggered_ = false;
    restartPauseDetection();
    if (isCoachingModeEnabled()) sendTranscriptToConsolidation(text);
    silenceDetectionTimer_ =
        loop_.scheduleOnce(kSilenceTime, lifetime_.guard([this] { handleSilenceDetected(); }));
    if (!isFinal && !endsSentence(text)) return;

    logSpeechDebug("🚀", "Processing final transcript: '" + text + "'");
    processingQueue_.async(pending_.track([this, text] { appendToTranscriptBuffer(text); }));
    if (isContinuousMode_.get()) {
        logSpeechDebug("🔄", "Continuous mode: keeping recognition active");
    } else if (!isCoachingModeEnabled()) {
        delayed_.after(kSingleShotStopDelay, lifetime_.guard([this] { stopRecognition(); }));
    }
}

void SpeechToTextManager::sendTranscriptToConsolidation(const std::string& text) {
    if (!isCoachingModeEnabled() || text.empty()) return;
    Log::line(
        "🔧", "SPEECH FIX",
        "Sending individual transcript to consolidation: '" + Text::prefix(text, 100) + "...'");
    storeTranscriptSegment(text);
    coachingQueue_.async(pending_.track([this, text] { appendToCoachingBuffer(text); }));
}

void SpeechToTextManager::storeTranscriptSegment(const std::string& text) {
    const std::string trimmed = Text::trimmed(text);
    if (trimmed.empty()) return;
    const std::string normalized = normalizeTranscript(trimmed);
    const std::optional<std::string> speaker = speakers_.extractSpeakerName(normalized);
    logSpeechDebug("🎯", "Storing conversation segment: '" + Text::prefix(normalized, 50) +
                            "...' (speaker: " + speaker.value_or("unknown") + ")");
    memory_.storeConversationSegment(normalized, speaker, clock_.wallNow());
    logSpeechDebug("✅", "Conversation segment stored successfully");
    if (isTopicExtractionEnabled()) coaching_.scheduleTopicExtraction(normalized, speaker);
}

}  // namespace velko
