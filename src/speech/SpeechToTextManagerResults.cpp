#include "speech/SpeechToTextManager.h"

#include <algorithm>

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
    const HeardSpan span = spanOf(*result);
    if (passed) {
        // Published through the loop even from the main thread, after this handler is done.
        onMain([this, text] { currentTranscript_.set(text); });
        if (result->isFinal) utteranceHeard(text, confidence, span);
    }
    logSpeechDebug("🗣️", std::string("Transcript (") +
                                  (result->isFinal ? "FINAL" : "partial") + "): '" + text +
                                  "' (confidence: " + NumberText::fixed(confidence, 2) + ") " +
                                  (passed ? "✅" : "❌"));
    const size_t length = Text::characterCount(text);
    if (passed && length >= kMinimumAcceptedLength) {
        acceptText(text, result->isFinal, span);
    } else if (!text.empty()) {
        logSpeechDebug("🔍", "Short transcript ignored: '" + text +
                                "' (length: " + std::to_string(length) + ")");
    }
}

SpeechToTextManager::HeardSpan SpeechToTextManager::spanOf(const RecognitionResult& result) const {
    auto frame = [this](double seconds) {
        return taskOrigin_ + static_cast<uint64_t>(std::max(0.0, seconds) * kSpeechSampleRate);
    };
    return {frame(result.audioStart), frame(result.audioEnd)};
}

// Credited to the side that carried speech while it was said, not to whoever spoke last: the
// recogniser's answer comes half a second or more after the words.
void SpeechToTextManager::utteranceHeard(const std::string& text, float confidence,
                                         HeardSpan span) {
    SpeechActivity::Attribution side = feed_->activity().attribute(span.from, span.to);
    std::optional<PcmBuffer> remoteAudio;
    if (side.side == AudioStreamKind::remote) remoteAudio = side.remoteAudio.value_or(PcmBuffer{});
    speakers_.addSpeech(text, confidence, remoteAudio);
}

// A final result ends its utterance: what the silence timer would rescue is already heard, and a
// text batched before (a partial that ended a sentence) is not batched again.
void SpeechToTextManager::acceptText(const std::string& text, bool isFinal, HeardSpan span) {
    isPauseCoachingTriggered_ = false;
    restartPauseDetection();
    if (isFinal) {
        lastGoodPartial_.clear();
        sendTranscriptToConsolidation(text);
    } else {
        lastGoodPartial_ = text;
        lastGoodSpan_ = span;
    }
    silenceDetectionTimer_ =
        loop_.scheduleOnce(kSilenceTime, lifetime_.guard([this] { handleSilenceDetected(); }));
    if (!isFinal && !endsSentence(text)) return;

    const bool alreadyBatched = text == batchedText_;
    batchedText_ = isFinal ? "" : text;
    if (alreadyBatched) {
        logSpeechDebug("🔁", "Already batched: '" + text + "'");
    } else {
        logSpeechDebug("🚀", "Processing final transcript: '" + text + "'");
        processingQueue_.async(jobs_.track([this, text] { appendToTranscriptBuffer(text); }));
    }
    if (isContinuousMode_.get()) {
        logSpeechDebug("🔄", "Continuous mode: keeping recognition active");
    } else if (!isCoachingModeEnabled()) {
        delayed_.after(kSingleShotStopDelay, lifetime_.guard([this] { stopRecognition(); }));
    }
}

// The utterance itself reaches the conversation memory once, through the speaker-aware
// transcript and under the side that spoke it; here it goes on to coaching and topics.
void SpeechToTextManager::sendTranscriptToConsolidation(const std::string& text) {
    if (!isCoachingModeEnabled() || text.empty()) return;
    Log::line(
        "🔧", "SPEECH FIX",
        "Sending individual transcript to consolidation: '" + Text::prefix(text, 100) + "...'");
    if (const auto segment = prepareSegment(text); segment && isTopicExtractionEnabled()) {
        coaching_.scheduleTopicExtraction(segment->first, segment->second);
    }
    coachingQueue_.async(jobs_.track([this, text] { appendToCoachingBuffer(text); }));
}

std::optional<std::pair<std::string, std::optional<std::string>>>
SpeechToTextManager::prepareSegment(const std::string& text) {
    const std::string trimmed = Text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    std::string normalized = normalizeTranscript(trimmed);
    std::optional<std::string> speaker = speakers_.extractSpeakerName(normalized);
    return std::make_pair(std::move(normalized), std::move(speaker));
}

}  // namespace velko
