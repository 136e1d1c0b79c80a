/*
 * Attributes utterances to speakers and guesses names from what is said. addSpeech labels speech
 * that has remote audio through the transcript's diarization, labels everything else as the local
 * user, and adds it to the transcript. forgetCall clears the transcript, the participants
 * registered since the call began and the name state. extractSpeakerName keeps the current speaker
 * and the last greeted person under a mutex, and currentSpeaker and addressedPerson read them
 * back.
 */
#include "speech/SpeakerAttribution.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// These phrases only decide whether an utterance introduces someone. The trailing spaces require a
// word after "i'm" and "i am".
const std::array<const char*, 4> kTriggerPhrases{"my name is", "this is", "i'm ", "i am "};
const std::array<const char*, 11> kKnownNames{"john", "sarah", "mike", "david", "lisa", "chris",
                                              "emma", "james", "anna", "mark",  "laura"};

// Compiled once; the patterns are fixed, so none fails to compile.
const std::vector<Regex>& introductions() {
    // The patterns are tried in this order and the first match wins. Each captures one run of
    // lowercase letters, so the text must be lowercased first.
    static const std::vector<Regex> patterns{Regex("my name is ([a-z]+)"), Regex("i'm ([a-z]+)"),
                                             Regex("this is ([a-z]+)"), Regex("i am ([a-z]+)"),
                                             Regex("name's ([a-z]+)")};
    return patterns;
}

const std::vector<Regex>& greetings() {
    static const std::vector<Regex> patterns{Regex("hi ([a-z]+)"), Regex("hello ([a-z]+)"),
                                             Regex("hey ([a-z]+)")};
    return patterns;
}

std::optional<std::string> firstCapture(const Regex& pattern, const std::string& text) {
    const auto match = pattern.firstMatch(text);
    // Empty unless group 1 took part in the match.
    if (!match || match->captures.size() < 2 || !match->captures[1].matched) return std::nullopt;
    return match->captures[1].text;
}

std::string capitalized(std::string name) {
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

bool mentions(const std::string& text, const std::string& name) {
    // The name counts when a space stands on either side of it or when it sits at either end of
    // the text, so "thanks mike" mentions mike.
    return Text::contains(text, name + " ") || Text::contains(text, " " + name) ||
           text.starts_with(name) || text.ends_with(name);
}

}  // namespace

SpeakerAttribution::SpeakerAttribution(ParticipantManager& participants, const Clock& clock)
    : transcript_(participants, clock) {}

void SpeakerAttribution::addSpeech(const std::string& text, float confidence,
                                   const std::optional<PcmBuffer>& remoteAudio) {
    if (Text::trimmed(text).empty()) return;
    // Only the presence of remote audio decides; local speech never goes through diarization.
    const Speaker speaker = remoteAudio ? remoteSpeaker(*remoteAudio) : Speaker::local();
    transcript_.addTranscript(text, speaker, confidence);
}

void SpeakerAttribution::forgetCall(WallTime callStart) {
    transcript_.clear();
    transcript_.participantManager().forgetParticipantsRegisteredSince(callStart);
    std::lock_guard lock(mutex_);
    currentSpeaker_.reset();
    addressedPerson_.reset();
}

Speaker SpeakerAttribution::remoteSpeaker(const PcmBuffer& audio) {
    const auto identified = transcript_.speakerDiarization().processAudio(audio);
    // The confidence must exceed participantConfidence. A confidence that is equal or lower, or a
    // missing id, gives the generic remote speaker.
    if (!identified.participantId || identified.confidence <= participantConfidence) {
        return Speaker::remote();
    }
    ParticipantManager& participants = transcript_.participantManager();
    // The participant is registered without a name before its Speaker is looked up.
    participants.registerParticipant(*identified.participantId, std::nullopt);
    return participants.speakerForParticipant(*identified.participantId);
}

std::optional<std::string> SpeakerAttribution::extractSpeakerName(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    std::lock_guard lock(mutex_);
    const bool introduces =
        std::any_of(kTriggerPhrases.begin(), kTriggerPhrases.end(),
                    [&](const char* phrase) { return Text::contains(lower, phrase); });
    // A known speaker sticks until an utterance contains an introduction phrase.
    if (currentSpeaker_ && !introduces) return currentSpeaker_;

    for (const auto& pattern : introductions()) {
        if (const auto name = firstCapture(pattern, lower)) {
            currentSpeaker_ = capitalized(*name);
            return currentSpeaker_;
        }
    }
    std::optional<std::string> addressed;
    // There is no break: every greeting pattern is tried, and a later match overwrites an earlier
    // one both in addressed and in addressedPerson_.
    for (const auto& pattern : greetings()) {
        if (const auto name = firstCapture(pattern, lower)) {
            addressed = capitalized(*name);
            addressedPerson_ = addressed;
        }
    }
    for (const char* known : kKnownNames) {
        if (!mentions(lower, known)) continue;
        const std::string name = capitalized(known);
        // Skips the greeted name, and a name found here is returned without becoming the current
        // speaker. For example, "hi sarah, john here" greets Sarah and returns John.
        if (name != addressed) return name;
    }
    // When nothing matched, "Speaker" fills an empty current speaker, and an existing one is kept.
    if (!currentSpeaker_) currentSpeaker_ = "Speaker";
    return currentSpeaker_;
}

std::optional<std::string> SpeakerAttribution::currentSpeaker() const {
    std::lock_guard lock(mutex_);
    return currentSpeaker_;
}

std::optional<std::string> SpeakerAttribution::addressedPerson() const {
    std::lock_guard lock(mutex_);
    return addressedPerson_;
}

}  // namespace velko
