/*
 * Loads the user's settings from UserDefaults into published properties and writes each change
 * back. The constructor calls load, which first repairs the coaching keys. Load then replaces
 * stored values that are zero, absent or out of range, and passes every other value through its
 * setter, which also writes it back. The OpenAI key lives in the keychain instead: it is read and
 * written through withKeyStore, and the property changes once the keychain has answered.
 * setUseStubServer stores the flag and switches the stub's timer, while loading only stores it.
 */
#include "app/SettingsModel.h"

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "model/Endpoints.h"
#include "platform/Log.h"
#include "platform/text/KeyNames.h"

namespace velko {
namespace {

const char* text(bool value) {
    return value ? "true" : "false";
}

// Whether `value` is a number with no fractional part, and which.
std::optional<int64_t> wholeNumber(const std::optional<UserDefaults::Json>& value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Checks by round trip: 2.0 gives 2, but 2.5 truncates to 2 and is refused. An enum stored
        // as 1.0 therefore loads like 1.
        if (number == static_cast<double>(static_cast<int64_t>(number)))
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<SettingsModel::TipSize>& SettingsModel::allTipSizes() {
    static const std::vector<TipSize> sizes{TipSize::small, TipSize::medium, TipSize::large};
    return sizes;
}

const std::vector<SettingsModel::TipPosition>& SettingsModel::allTipPositions() {
    static const std::vector<TipPosition> positions{TipPosition::topLeft, TipPosition::topCenter,
                                                    TipPosition::topRight, TipPosition::center,
                                                    TipPosition::bottomCenter};
    return positions;
}

std::optional<SettingsModel::TipSize> SettingsModel::tipSizeFromRaw(int64_t raw) {
    // Accepts 0 through 2, as many values as allTipSizes lists; anything else is refused, and
    // loadEnum replaces it.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<TipSize>(raw);
}

std::optional<SettingsModel::TipPosition> SettingsModel::tipPositionFromRaw(int64_t raw) {
    // Accepts 0 through 4, one for each of the five positions in allTipPositions.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<TipPosition>(raw);
}

const std::vector<std::string>& SettingsModel::keyboardShortcuts() {
    // Built once, on the first call; each entry is passed through KeyNames::inText before it is
    // kept.
    static const std::vector<std::string> shortcuts = [] {
        std::vector<std::string> named;
        for (const char* shortcut :
             {"⌘/: Toggle Visibility", "⌘R: Dismiss All/Panel", "⌘S: Show Settings",
              "⌘↩: Ask AI (Quick Help)", "⌘⇧↩: Ask AI (Detailed Analysis)", "⌘T: Test GPT-4"}) {
            named.push_back(KeyNames::inText(shortcut));
        }
        return named;
    }();
    return shortcuts;
}

// The properties start at these values until load runs at the end of the constructor. loadEnum
// uses them to replace unusable stored sizes and positions. stubServer may be null.
SettingsModel::SettingsModel(UserDefaults& defaults, KeychainManager& keychain,
                             StubServer* stubServer, MainLoop& loop, TaskPool& pool)
    : defaults_(defaults),
      keychain_(keychain),
      stubServer_(stubServer),
      loop_(loop),
      pool_(pool),
      objectWillChange_(loop),
      tipOpacity_(0.8, loop),
      tipSize_(TipSize::medium, loop),
      tipPosition_(TipPosition::topCenter, loop),
      useEyeTracking_(false, loop),
      useSpeechDetection_(true, loop),
      debugMode_(false, loop),
      useGPT4_(false, loop),
      useStubServer_(true, loop),
      openAIApiKey_(std::string(), loop),
      chromaDBUrl_(Endpoints::chromaHostedUrl(), loop),
      useCloudChromaDB_(true, loop) {
    load();
}

void SettingsModel::load() {
    // The coaching keys are repaired before any property is read.
    normaliseCoachingKeys();

    const double opacity = defaults_.doubleValue(settings::tipOpacity.key);
    // A stored 0 counts as no usable value and is replaced by the starting 0.8; any other number
    // is kept and written back.
    if (opacity == 0) {
        replaceWithDefault(settings::tipOpacity.key, tipOpacity_.get());
    } else {
        setTipOpacity(opacity);
    }
    loadEnum(settings::tipSize.key, tipSize_, &SettingsModel::tipSizeFromRaw,
             &SettingsModel::setTipSize);
    loadEnum(settings::tipPosition.key, tipPosition_, &SettingsModel::tipPositionFromRaw,
             &SettingsModel::setTipPosition);
    setUseEyeTracking(defaults_.get(settings::useEyeTracking));
    setUseSpeechDetection(defaults_.get(settings::useSpeechDetection));
    setDebugMode(defaults_.get(settings::debugMode));
    setUseGPT4(defaults_.get(settings::useGPT4));
    // A stored "on" is shown, not acted on: only the switch starts the stub.
    storeUseStubServer(defaults_.get(settings::useStubServer));
    // The key comes from the key store, which may take seconds to answer: it shows once read,
    // and showing it needs no write back.
    withKeyStore([](KeychainManager& keys) { return storedOpenAIKey(keys); },
                 [this](std::string key) {
                     // Runs once the keychain read has finished. A keychain error arrives here as
                     // an empty string through storedOpenAIKey, so the property and the log show
                     // no key.
                     change(openAIApiKey_, std::move(key));
                     // Said once the key is known: before, HasKey would always read false.
                     Log::print(std::string("SettingsModel initialized: GPT4=") +
                                text(useGPT4_.get()) + ", Stub=" + text(useStubServer_.get()) +
                                ", HasKey=" + text(!openAIApiKey_.get().empty()));
                 });
    // The cloud flag must come first. setUseCloudChromaDB overwrites the URL with the hosted or
    // local one, and the next line then puts a stored URL back over it. With no stored URL, the
    // hosted one is used.
    setUseCloudChromaDB(defaults_.get(settings::useCloudChromaDB));
    setChromaDBUrl(
        defaults_.stringValue(settings::chromaDBUrl.key).value_or(Endpoints::chromaHostedUrl()));

    Log::print(std::string("🔗 [Settings] ChromaDB: Cloud=") + text(useCloudChromaDB_.get()) +
               ", URL=" + chromaDBUrl_.get());
}

void SettingsModel::normaliseCoachingKeys() {
    // A missing flag gets its default without a replaced-value note; a stored false counts as
    // present and is kept.
    if (!defaults_.contains(settings::realTimeCoachingEnabled.key))
        defaults_.set(settings::realTimeCoachingEnabled,
                      settings::realTimeCoachingEnabled.defaultValue);
    if (!defaults_.stringValue(settings::coachingSensitivity.key))
        replaceWithDefault(settings::coachingSensitivity.key,
                           settings::coachingSensitivity.defaultValue);
    // When doubleValue reads 0, the window becomes 30.0 minutes rather than the setting's declared
    // default.
    if (defaults_.doubleValue(settings::conversationWindowMinutes.key) == 0)
        replaceWithDefault(settings::conversationWindowMinutes.key, 30.0);
    if (!defaults_.stringValue(settings::coachingResponseSpeed.key))
        replaceWithDefault(settings::coachingResponseSpeed.key,
                           settings::coachingResponseSpeed.defaultValue);
}

// A key without a usable value gets its default; a stored value it replaces is named in the log.
void SettingsModel::replaceWithDefault(const char* key, UserDefaults::Json value) {
    // The note is made before the overwrite, while the old value is still stored.
    if (defaults_.hasStoredValue(key)) defaults_.noteReplacedValue(key);
    defaults_.set(key, std::move(value));
}

// An enumeration stored as its raw integer: a usable value is set; anything else (absent, not a
// whole number, out of range) is replaced by the current value's raw number.
template <class Enum>
void SettingsModel::loadEnum(const char* key, Published<Enum>& property,
                             std::optional<Enum> (*fromRaw)(int64_t),
                             void (SettingsModel::*setter)(Enum)) {
    // Example: a stored 1.0 reads as 1 and goes through the setter. A stored 7 for tipSize, or a
    // string, is replaced by the property's current raw number, which is medium's right after
    // construction.
    const auto raw = wholeNumber(defaults_.value(key));
    if (auto value = raw ? fromRaw(*raw) : std::nullopt) {
        (this->*setter)(*value);
    } else {
        replaceWithDefault(key, static_cast<int64_t>(property.get()));
    }
}

std::string SettingsModel::storedOpenAIKey(KeychainManager& keys) {
    try {
        // Any keychain error reads as no key, so loading goes on with an empty key.
        return keys.retrieveAPIKey(APIKeyProvider::openAI);
    } catch (const KeychainError&) {
        return {};
    }
}

void SettingsModel::setTipOpacity(double value) {
    // Each setter also writes the stored setting, so calling one during load saves again the value
    // just read.
    change(tipOpacity_, value);
    defaults_.set(settings::tipOpacity, value);
}

void SettingsModel::setTipSize(TipSize value) {
    change(tipSize_, value);
    // Enums are stored as their raw integers, the form that loadEnum reads back.
    defaults_.set(settings::tipSize, static_cast<int64_t>(value));
}

void SettingsModel::setTipPosition(TipPosition value) {
    change(tipPosition_, value);
    defaults_.set(settings::tipPosition, static_cast<int64_t>(value));
}

void SettingsModel::setUseEyeTracking(bool value) {
    change(useEyeTracking_, value);
    defaults_.set(settings::useEyeTracking, value);
}

void SettingsModel::setUseSpeechDetection(bool value) {
    change(useSpeechDetection_, value);
    defaults_.set(settings::useSpeechDetection, value);
}

void SettingsModel::setDebugMode(bool value) {
    change(debugMode_, value);
    defaults_.set(settings::debugMode, value);
}

void SettingsModel::setUseGPT4(bool value) {
    change(useGPT4_, value);
    Log::print(std::string("SettingsModel: Setting UseGPT4 to ") + text(value));
    defaults_.set(settings::useGPT4, value);
}

void SettingsModel::setUseStubServer(bool value) {
    // Only this path starts or stops the stub; load calls storeUseStubServer alone.
    storeUseStubServer(value);
    switchStubServer(value);
}

void SettingsModel::storeUseStubServer(bool value) {
    change(useStubServer_, value);
    Log::print(std::string("SettingsModel: Setting UseStubServer to ") + text(value));
    defaults_.set(settings::useStubServer, value);
}

// The property shows what the key store holds: a key it refused was never saved. The key store
// is written on a worker, and the property changes once it has taken the key.
void SettingsModel::setOpenAIApiKey(std::string value) {
    withKeyStore(
        [value](KeychainManager& keys) -> std::optional<std::string> {
            try {
                // An empty key deletes the stored one rather than storing an empty string.
                if (value.empty()) {
                    keys.deleteAPIKey(APIKeyProvider::openAI);
                } else {
                    keys.storeAPIKey(value, APIKeyProvider::openAI);
                }
            } catch (const KeychainError& error) {
                Log::print(std::string("❌ [Settings] OpenAI API key not saved: ") + error.what());
                // A refused key leaves the property at its old value.
                return std::nullopt;
            }
            return value;
        },
        [this](std::optional<std::string> saved) {
            if (saved) change(openAIApiKey_, std::move(*saved));
        });
}

void SettingsModel::setChromaDBUrl(std::string value) {
    change(chromaDBUrl_, value);
    defaults_.set(settings::chromaDBUrl, value);
    Log::print("🔗 [Settings] ChromaDB URL updated to: " + value);
}

void SettingsModel::setUseCloudChromaDB(bool value) {
    change(useCloudChromaDB_, value);
    defaults_.set(settings::useCloudChromaDB, value);
    // Switching cloud storage always replaces any custom URL with the hosted or the local
    // endpoint.
    setChromaDBUrl(value ? Endpoints::chromaHostedUrl() : std::string(Endpoints::localChromaUrl));
}

// At most one stub timer runs, however often models switch the stub on.
void SettingsModel::switchStubServer(bool on) {
    // With no stub server given, switching does nothing; otherwise the stub server is given loop_
    // to run its timer on.
    if (stubServer_) stubServer_->switchTimer(on, loop_);
}

}  // namespace velko
