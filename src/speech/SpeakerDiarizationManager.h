#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "speech/PcmBuffer.h"

namespace velko {

// Tells apart the voices on the remote side of the call. For each buffer it takes a few features
// of the time-domain signal at 16 kHz (a 13-value energy fingerprint, an autocorrelation pitch and
// a centroid of the magnitudes), matches them against at most eight voice profiles and answers a
// participant id with a confidence: the best match, a new "participant_<n>", or "remote" when no
// profile fits and there is no room for another.
//
// Threads: none of its own and no lock; one caller at a time.
class SpeakerDiarizationManager {
public:
    struct Identification {
        std::optional<std::string> participantId;
        float confidence = 0;
    };

    explicit SpeakerDiarizationManager(const Clock& clock = Clock::system());

    Identification processAudio(const PcmBuffer& buffer);
    // Matches the features against the profiles, updating or adding one.
    std::pair<std::string, float> identifySpeaker(const std::vector<float>& fingerprint,
                                                  float pitch, float centroid);
    void recordProcessingTime(double seconds);
    // Forgets every voice heard: the next voice is "participant_1" again.
    void reset();

    static std::optional<std::vector<float>> extractAudioSamples(const PcmBuffer& buffer);
    static float assessAudioQuality(const std::vector<float>& samples);
    // 13 values, or none for fewer than 1024 samples.
    static std::vector<float> extractMFCCFingerprint(const std::vector<float>& samples);
    static float estimatePitch(const std::vector<float>& samples);
    static float calculateSpectralCentroid(const std::vector<float>& samples);

    size_t profileCount() const { return voiceProfiles_.size(); }
    const std::vector<double>& processingTimes() const { return processingTimes_; }
    float lastAudioQuality() const { return lastAudioQuality_; }

    static constexpr int maxParticipants = 8;
    static constexpr float confidenceThreshold = 0.6F;
    static constexpr size_t maxProcessingTimes = 100;

    std::function<void(const std::string& participantId)> onNewParticipantDetected;
    std::function<void(const std::string& participantId, float confidence)> onParticipantIdentified;
    std::function<void(const std::string& text)> onDebugInfo;
    std::function<void(const std::string& code, const std::string& message)> onQualityWarning;

private:
    struct VoiceProfile {
        std::string id;
        std::vector<float> mfccFingerprint;
        float fundamentalFrequency = 0;
        float spectralCentroid = 0;
        float confidence = 0;
        WallTime lastSeenTime;
        int sampleCount = 0;
    };

    void updateVoiceProfile(VoiceProfile& profile, const std::vector<float>& fingerprint,
                            float pitch, float centroid, float confidence);
    void warn(const std::string& code, const std::string& message) const;

    const Clock& clock_;
    // Ordered by id: ties go to the lower id.
    std::map<std::string, VoiceProfile> voiceProfiles_;
    std::vector<double> processingTimes_;
    float lastAudioQuality_ = 1.0F;
};

}  // namespace velko
