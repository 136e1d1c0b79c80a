/*
 * Reduces each remote-side buffer to three time-domain features and matches them against stored
 * voice profiles. processAudio runs the steps in order: extract and decimate the samples, score
 * and store the quality, give up below 1024 samples, identify the speaker, then time the work and
 * report through the warning, debug and identification callbacks. identifySpeaker either refines
 * the best-matching profile, adds a new one while fewer than eight exist, or falls back to an
 * existing id or "remote".
 */
#include "speech/SpeakerDiarizationManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

namespace {

constexpr float kAnalysisRate = 16000.0F;
// Only the first window of each buffer is analysed; the hop size bounds how far the fingerprint's
// sums reach.
constexpr size_t kWindowSize = 1024;
constexpr size_t kHopSize = 512;
constexpr int kCoefficients = 13;
// Stands in for energies at or below 0.001, whose log would otherwise run toward minus infinity.
constexpr float kLogFloor = -6.9077554F;  // ln 0.001

std::vector<float> applyHannWindow(const std::vector<float>& samples) {
    std::vector<float> windowed(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The 1023 denominator matches the 1024-sample window its only caller passes, tapering
        // both ends to zero.
        const double weight =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / 1023.0);
        windowed[i] = samples[i] * static_cast<float>(weight);
    }
    return windowed;
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    // Empty, mismatched or zero-length vectors score 0, so a profile with an empty fingerprint
    // gets no credit from this term.
    if (a.empty() || a.size() != b.size()) return 0;
    float dot = 0, normA = 0, normB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const float norms = std::sqrt(normA) * std::sqrt(normB);
    return norms > 0 ? dot / norms : 0;
}

double mean(std::vector<double>::const_iterator begin, std::vector<double>::const_iterator end) {
    // Both callers pass at least ten values.
    return std::accumulate(begin, end, 0.0) / static_cast<double>(end - begin);
}

}  // namespace

SpeakerDiarizationManager::SpeakerDiarizationManager(const Clock& clock) : clock_(clock) {}

void SpeakerDiarizationManager::reset() {
    voiceProfiles_.clear();
    processingTimes_.clear();
    lastAudioQuality_ = 1.0F;
}

std::optional<std::vector<float>> SpeakerDiarizationManager::extractAudioSamples(
    const PcmBuffer& buffer) {
    if (!buffer.floatChannelData) return std::nullopt;
    const std::vector<float>& channel = *buffer.floatChannelData;
    // At or below 16 kHz the channel is returned as is; above, every factor-th sample is kept with
    // the factor truncated: 48 kHz keeps every third sample, 44.1 kHz every second.
    if (buffer.sampleRate <= kAnalysisRate) return channel;
    const auto factor = static_cast<size_t>(buffer.sampleRate / kAnalysisRate);
    std::vector<float> decimated;
    decimated.reserve(channel.size() / factor + 1);
    for (size_t i = 0; i < channel.size(); i += factor) decimated.push_back(channel[i]);
    return decimated;
}

float SpeakerDiarizationManager::assessAudioQuality(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    float squares = 0;
    std::vector<float> magnitudes;
    magnitudes.reserve(samples.size());
    for (const float x : samples) {
        squares += x * x;
        magnitudes.push_back(std::fabs(x));
    }
    const float rms = std::sqrt(squares / static_cast<float>(samples.size()));
    std::sort(magnitudes.begin(), magnitudes.end());
    // Index floor(size × share), always below size for a non-empty vector: with 15 samples, 0.1
    // reads index 1 and 0.9 reads index 13.
    const auto at = [&](double share) {
        return magnitudes[static_cast<size_t>(static_cast<double>(magnitudes.size()) * share)];
    };
    const float p10 = at(0.1);
    const float p90 = at(0.9);
    float ratio = 0;
    // A p10 at or below 0.001 is replaced by 0.001 and the ratio is capped at 10; when p90 is 0
    // the ratio stays 0.
    if (p90 > 0) ratio = std::min(10.0F, p10 <= 0.001F ? p90 / 0.001F : p90 / p10);
    // Example: rms 0.05 and ratio 10 give (0.5 + 1.0) × 0.5 = 0.75; loud input saturates at 1.
    return std::min(1.0F, (rms * 10 + ratio * 0.1F) * 0.5F);
}

std::vector<float> SpeakerDiarizationManager::extractMFCCFingerprint(
    const std::vector<float>& samples) {
    if (samples.size() < kWindowSize) return {};
    const std::vector<float> windowed =
        applyHannWindow(std::vector<float>(samples.begin(), samples.begin() + kWindowSize));
    std::vector<float> fingerprint;
    for (int k = 0; k < kCoefficients; ++k) {
        // Coefficient k is the root energy of the first n windowed samples: k = 0 sums one sample,
        // k = 12 sums 473, so later values never fall below earlier ones.
        const auto n = static_cast<size_t>(static_cast<double>(k) / kCoefficients * kHopSize) + 1;
        float sum = 0;
        for (size_t i = 0; i < n; ++i) sum += windowed[i] * windowed[i];
        const float energy = std::sqrt(sum);
        fingerprint.push_back(energy > 0.001F ? std::log(energy) : kLogFloor);
    }
    return fingerprint;
}

float SpeakerDiarizationManager::estimatePitch(const std::vector<float>& samples) {
    if (samples.size() < kWindowSize) return 0;
    size_t bestLag = 20;
    float best = 0;
    // Lags 20 to 199 at 16 kHz answer 800 Hz down to about 80 Hz; the 1024-sample minimum keeps
    // every product inside the buffer. With no positive correlation the lag stays 20 and the
    // answer is 800 Hz.
    for (size_t lag = 20; lag < 200; ++lag) {
        const size_t count = std::min(samples.size() - lag, kWindowSize);
        float r = 0;
        for (size_t i = 0; i < count; ++i) r += samples[i] * samples[i + lag];
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    return kAnalysisRate / static_cast<float>(bestLag);
}

float SpeakerDiarizationManager::calculateSpectralCentroid(const std::vector<float>& samples) {
    if (samples.size() < kWindowSize) return 0;
    float total = 0, weighted = 0;
    for (size_t i = 0; i < kHopSize; ++i) {
        const float magnitude = std::fabs(samples[i]);
        total += magnitude;
        // Weights the magnitude of each of the first 512 samples by its index times 15.625 (16000
        // / 1024), so the result lies between 0 and about 7984.
        weighted += magnitude * (static_cast<float>(i) * kAnalysisRate / kWindowSize);
    }
    return total > 0 ? weighted / total : 0;
}

std::pair<std::string, float> SpeakerDiarizationManager::identifySpeaker(
    const std::vector<float>& fingerprint, float pitch, float centroid) {
    std::string bestId;
    float bestScore = 0;
    for (const auto& [id, profile] : voiceProfiles_) {
        // Pitch similarity falls linearly to 0 at 200 apart and centroid similarity at 2000; e.g.
        // cosine 0.9, pitches 40 apart (0.8) and centroids 500 apart (0.75) score 0.45 + 0.24 +
        // 0.15 = 0.84.
        const float pitchSimilarity =
            std::max(0.0F, 1 - std::fabs(pitch - profile.fundamentalFrequency) / 200);
        const float centroidSimilarity =
            std::max(0.0F, 1 - std::fabs(centroid - profile.spectralCentroid) / 2000);
        const float score = 0.5F * cosine(fingerprint, profile.mfccFingerprint) +
                            0.3F * pitchSimilarity + 0.2F * centroidSimilarity;
        // Strictly greater, so an equal score keeps the profile met earlier in id order.
        if (score > bestScore) {
            bestScore = score;
            bestId = id;
        }
    }
    // Only a match above 0.6 adapts a profile; with no profiles the best score is 0 and the first
    // voice becomes participant_1.
    if (bestScore > confidenceThreshold) {
        updateVoiceProfile(voiceProfiles_.at(bestId), fingerprint, pitch, centroid, bestScore);
        return {bestId, bestScore};
    }
    if (voiceProfiles_.size() < static_cast<size_t>(maxParticipants)) {
        // Ids follow the profile count, which only grows until reset, so each new id is not yet in
        // the map.
        const std::string id = "participant_" + std::to_string(voiceProfiles_.size() + 1);
        voiceProfiles_[id] =
            VoiceProfile{id, fingerprint, pitch, centroid, 1.0F, clock_.wallNow(), 1};
        Log::line("🆕", "DIARIZATION", "New participant detected: " + id);
        if (onNewParticipantDetected) onNewParticipantDetected(id);
        return {id, 1.0F};
    }
    // With all eight slots taken, weak matches go to the remote side at a fixed 0.3; scores above
    // 0.3 up to 0.6 keep their best id without updating that profile.
    if (bestScore <= 0.3F) return {"remote", 0.3F};
    return {bestId, bestScore};
}

void SpeakerDiarizationManager::updateVoiceProfile(VoiceProfile& profile,
                                                   const std::vector<float>& fingerprint,
                                                   float pitch, float centroid, float confidence) {
    // Each feature moves 30 % toward the new value; only the shorter fingerprint's length is
    // blended, so a profile stored with an empty fingerprint stays empty.
    const size_t count = std::min(profile.mfccFingerprint.size(), fingerprint.size());
    for (size_t i = 0; i < count; ++i) {
        profile.mfccFingerprint[i] = 0.7F * profile.mfccFingerprint[i] + 0.3F * fingerprint[i];
    }
    profile.fundamentalFrequency = 0.7F * profile.fundamentalFrequency + 0.3F * pitch;
    profile.spectralCentroid = 0.7F * profile.spectralCentroid + 0.3F * centroid;
    // Confidence follows the match scores slowly and never drops below 0.1.
    profile.confidence = std::max(0.1F, 0.95F * profile.confidence + 0.05F * confidence);
    profile.lastSeenTime = clock_.wallNow();
    ++profile.sampleCount;
}

void SpeakerDiarizationManager::recordProcessingTime(double seconds) {
    // Keeps the latest 100 times, oldest first.
    if (processingTimes_.size() >= maxProcessingTimes)
        processingTimes_.erase(processingTimes_.begin());
    processingTimes_.push_back(seconds);
    if (seconds > 0.1)
        warn("SLOW_PROCESSING", "Processing took " + NumberText::fixed(seconds * 1000, 1) + "ms");
    if (processingTimes_.size() < 10) return;
    // Once ten times exist, the last ten are compared with all kept ones: overall 20 ms and recent
    // 40 ms exceed the 1.5 factor and report 100 %.
    const double recent = mean(processingTimes_.end() - 10, processingTimes_.end());
    const double overall = mean(processingTimes_.begin(), processingTimes_.end());
    if (overall * 1.5 < recent) {
        warn("PERFORMANCE_DEGRADATION", "Processing time increased " +
                                            NumberText::fixed((recent / overall - 1) * 100, 0) +
                                            "%");
    }
}

SpeakerDiarizationManager::Identification SpeakerDiarizationManager::processAudio(
    const PcmBuffer& buffer) {
    const TimePoint start = clock_.now();
    const auto samples = extractAudioSamples(buffer);
    if (!samples) {
        warn("AUDIO_EXTRACTION_FAILED", "Could not extract audio data from buffer");
        return {};
    }
    const float quality = assessAudioQuality(*samples);
    // Stored before the length check, so lastAudioQuality reflects even buffers too short to
    // identify.
    lastAudioQuality_ = quality;
    if (quality < 0.3F)
        warn("POOR_AUDIO_QUALITY", "Audio quality: " + NumberText::fixed(quality, 2));
    // Too-short buffers return before identification and before their time is recorded.
    if (samples->size() < kWindowSize) {
        warn("FEATURE_EXTRACTION_FAILED", "Could not extract voice features");
        return {};
    }
    const auto [id, confidence] =
        identifySpeaker(extractMFCCFingerprint(*samples), estimatePitch(*samples),
                        calculateSpectralCentroid(*samples));
    const double duration = toSeconds(clock_.now() - start);
    recordProcessingTime(duration);
    if (!id.empty() && onDebugInfo) {
        onDebugInfo("Identified: " + id + " (conf: " + NumberText::fixed(confidence, 2) +
                    ", quality: " + NumberText::fixed(quality, 2) +
                    ", time: " + NumberText::fixed(duration * 1000, 1) + "ms)");
    }
    // Strictly between 0.5 and 0.6; a newly added participant answers 1.0 and so also reaches
    // onParticipantIdentified.
    if (confidence > 0.5F && confidence < confidenceThreshold) {
        warn("BORDERLINE_CONFIDENCE",
             "Speaker: " + id + ", confidence: " + NumberText::fixed(confidence, 2));
    }
    if (confidence > confidenceThreshold && !id.empty() && onParticipantIdentified) {
        onParticipantIdentified(id, confidence);
    }
    if (id.empty()) return {std::nullopt, confidence};
    return {id, confidence};
}

// Warnings with no handler installed are dropped.
void SpeakerDiarizationManager::warn(const std::string& code, const std::string& message) const {
    if (onQualityWarning) onQualityWarning(code, message);
}

}  // namespace velko
