/*
 * Holds the participant registry in a shared State (mutex, map, Published) and keeps it in the
 * settings as the JSON that encodeParticipants produces. Every change takes the mutex, edits the
 * map, releases the mutex and then calls publish(), which copies the map for observers on the main
 * thread. Only new registrations, forgetting and saveParticipants() write the settings. Speaking
 * time and renames of known participants stay in memory until one of those writes runs.
 */
#include "speech/ParticipantManager.h"

#include <array>
#include <functional>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace velko {

namespace {

constexpr std::array<const char*, 8> defaultNames{"Alex",  "Jordan", "Taylor", "Morgan",
                                                  "Casey", "Riley",  "Avery",  "Quinn"};

}  // namespace

ParticipantManager::ParticipantManager(UserDefaults& defaults, const Clock& clock)
    : defaults_(defaults), clock_(clock) {
    // Nobody observes the registry yet, so there is nothing to publish.
    load();
}

ParticipantMap ParticipantManager::participants() const {
    std::lock_guard lock(state_->mutex);
    return state_->participants;
}

std::optional<Participant> ParticipantManager::participant(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->participants.find(id);
    if (found == state_->participants.end()) return std::nullopt;
    return found->second;
}

Participant ParticipantManager::registerParticipant(const std::string& id,
                                                    const std::optional<std::string>& name) {
    Participant result;
    {
        std::lock_guard lock(state_->mutex);
        auto& registry = state_->participants;
        const auto found = registry.find(id);
        if (found == registry.end()) {
            const WallTime now = clock_.wallNow();
            // A new participant starts with confidence 1, no voice, no history and no speaking
            // time, and createdAt and lastSeenAt get the same time.
            result = Participant{id, name, std::nullopt, {}, 1.0F, 0, now, now};
            registry[id] = result;
            Log::print("👋 [PARTICIPANTS] Registered new participant: " + id + " (" +
                       name.value_or(defaultParticipantName(id)) + ")");
            // The save runs while the lock is held, so the stored copy matches the map at this
            // point. The whole map is written, so earlier unsaved changes are stored with it.
            saveLocked(registry);
        } else {
            Participant& known = found->second;
            // A nullopt name never clears a known name, and an unchanged name is not logged again.
            if (name && known.name != name) {
                known.name = name;
                Log::print("📝 [PARTICIPANTS] Updated participant name: " + id + " -> " + *name);
            }
            known.lastSeenAt = clock_.wallNow();
            result = known;
        }
    }
    // Publishing waits until the lock is released, because the delivery on the main thread takes
    // the same mutex to copy the map.
    publish();
    return result;
}

void ParticipantManager::updateSpeechTime(const std::string& participantId, double seconds) {
    {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->participants.find(participantId);
        if (found == state_->participants.end()) return;
        found->second.totalSpeechTime += seconds;
        found->second.lastSeenAt = clock_.wallNow();
    }
    publish();
}

void ParticipantManager::forgetParticipantsRegisteredSince(WallTime since) {
    {
        std::lock_guard lock(state_->mutex);
        // No stored value and a damaged one both give an empty map here, so the registry can end
        // up empty.
        ParticipantMap stored = readStored().value_or(ParticipantMap{});
        const auto removed = std::erase_if(
            stored, [&](const auto& entry) { return entry.second.createdAt >= since; });
        if (removed > 0) {
            Log::print("🧹 [PARTICIPANTS] Forgot " + std::to_string(removed) +
                       " participants of the call that ended");
            saveLocked(stored);
        }
        state_->participants = std::move(stored);
    }
    publish();
}

Speaker ParticipantManager::speakerForParticipant(const std::string& participantId) const {
    const auto known = participant(participantId);
    if (!known) return Speaker::remote();
    return Speaker::participant(participantId, known->name);
}

void ParticipantManager::loadParticipants() {
    if (load()) publish();
}

bool ParticipantManager::load() {
    auto stored = readStored();
    if (!stored) return false;
    std::lock_guard lock(state_->mutex);
    state_->participants = std::move(*stored);
    return true;
}

std::optional<ParticipantMap> ParticipantManager::readStored() const {
    const auto stored = defaults_.value(participantsKey);
    if (!stored) return std::nullopt;
    try {
        ParticipantMap participants = decodeParticipants(*stored);
        Log::print("📥 [PARTICIPANTS] Loaded " + std::to_string(participants.size()) +
                   " participants from storage");
        return participants;
    } catch (const nlohmann::json::exception& error) {
        Log::print(std::string("❌ [PARTICIPANTS] Failed to load participants: ") + error.what());
        // A damaged value is reported as an empty registry rather than as no value, so load()
        // still replaces the map it holds.
        return ParticipantMap{};
    }
}

void ParticipantManager::saveParticipants() {
    std::lock_guard lock(state_->mutex);
    saveLocked(state_->participants);
}

void ParticipantManager::saveLocked(const ParticipantMap& participants) {
    // Encoding finishes before anything is written, so a failure leaves the stored value
    // untouched.
    nlohmann::json encoded;
    try {
        encoded = encodeParticipants(participants);
    } catch (const nlohmann::json::exception& error) {
        Log::print(std::string("❌ [PARTICIPANTS] Failed to save participants: ") + error.what());
        return;
    }
    defaults_.set(participantsKey, std::move(encoded));
    Log::print("💾 [PARTICIPANTS] Saved " + std::to_string(participants.size()) +
               " participants to storage");
}

void ParticipantManager::publish() {
    MainLoop& loop = MainLoop::main();
    // The task holds only a weak pointer to State, so a delivery queued after the manager is gone
    // does nothing. The map is copied when the task runs, so several queued deliveries all hand
    // over the newest state.
    auto deliver = [weak = std::weak_ptr<State>(state_)] {
        const auto state = weak.lock();
        if (!state) return;
        ParticipantMap snapshot;
        {
            std::lock_guard lock(state->mutex);
            snapshot = state->participants;
        }
        state->published.set(std::move(snapshot));
    };
    if (loop.isMainThread()) {
        // On the main thread the delivery runs at once, so observers see the change before
        // publish() returns.
        deliver();
    } else {
        loop.post(std::move(deliver));
    }
}

std::string ParticipantManager::defaultParticipantName(const std::string& id) const {
    // The index is the id's std::hash modulo the eight names, so two ids can get the same name.
    return defaultNames[std::hash<std::string>{}(id) % defaultNames.size()];
}

}  // namespace velko
