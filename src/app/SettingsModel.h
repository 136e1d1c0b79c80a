#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accounts/KeychainManager.h"
#include "model/StubServer.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko {

// The settings as views see them: eleven observable properties over UserDefaults (and the key
// store, for the API key). Creating a model loads and normalises every key and writes it back;
// each set writes back at once. UserDefaults stays the single truth: models do not know of each
// other, and services read their settings straight from UserDefaults. Main thread only; the key
// store is read and written on `pool`'s workers, never on the main loop (a keyring that does not
// answer would hold the window for seconds).
class SettingsModel {
public:
    enum class TipSize { small = 0, medium = 1, large = 2 };
    enum class TipPosition {
        topLeft = 0,
        topCenter = 1,
        topRight = 2,
        center = 3,
        bottomCenter = 4
    };

    static const std::vector<TipSize>& allTipSizes();
    static const std::vector<TipPosition>& allTipPositions();
    static std::optional<TipSize> tipSizeFromRaw(int64_t raw);
    static std::optional<TipPosition> tipPositionFromRaw(int64_t raw);

    // Help texts of the hot keys, as shown to users.
    static const std::vector<std::string>& keyboardShortcuts();

    // `stubServer` is null while no server link runs.
    SettingsModel(UserDefaults& defaults, KeychainManager& keychain, StubServer* stubServer,
                  MainLoop& loop, TaskPool& pool);

    const Published<double>& tipOpacity() const { return tipOpacity_; }
    const Published<TipSize>& tipSize() const { return tipSize_; }
    const Published<TipPosition>& tipPosition() const { return tipPosition_; }
    const Published<bool>& useEyeTracking() const { return useEyeTracking_; }
    const Published<bool>& useSpeechDetection() const { return useSpeechDetection_; }
    const Published<bool>& debugMode() const { return debugMode_; }
    const Published<bool>& useGPT4() const { return useGPT4_; }
    const Published<bool>& useStubServer() const { return useStubServer_; }
    const Published<std::string>& openAIApiKey() const { return openAIApiKey_; }
    const Published<std::string>& chromaDBUrl() const { return chromaDBUrl_; }
    const Published<bool>& useCloudChromaDB() const { return useCloudChromaDB_; }

    void setTipOpacity(double value);
    void setTipSize(TipSize value);
    void setTipPosition(TipPosition value);
    void setUseEyeTracking(bool value);
    void setUseSpeechDetection(bool value);
    void setDebugMode(bool value);
    void setUseGPT4(bool value);
    void setUseStubServer(bool value);
    // Kept in the key store, never in the settings file; an empty key removes the stored one.
    void setOpenAIApiKey(std::string value);
    void setChromaDBUrl(std::string value);
    void setUseCloudChromaDB(bool value);

    // Told before each change of any property.
    const Signal& objectWillChange() const { return objectWillChange_; }

private:
    void load();
    void normaliseCoachingKeys();
    void replaceWithDefault(const char* key, UserDefaults::Json value);
    template <class Enum>
    void loadEnum(const char* key, Published<Enum>& property,
                  std::optional<Enum> (*fromRaw)(int64_t), void (SettingsModel::*setter)(Enum));
    static std::string storedOpenAIKey(KeychainManager& keys);
    // Runs `work` with the key store on a worker, then `done` with its result on the main loop
    // unless this model has gone.
    template <class Work, class Done>
    void withKeyStore(Work work, Done done) {
        pool_.post([&keys = keychain_, &loop = loop_, work = std::move(work),
                    done = lifetime_.guard(std::move(done))]() mutable {
            auto result = work(keys);
            loop.post([done, result = std::move(result)]() mutable { done(std::move(result)); });
        });
    }
    void storeUseStubServer(bool value);
    void switchStubServer(bool on);

    template <class T>
    void change(Published<T>& property, T value) {
        objectWillChange_.send();
        property.set(std::move(value));
    }

    UserDefaults& defaults_;
    KeychainManager& keychain_;
    StubServer* stubServer_;
    MainLoop& loop_;
    TaskPool& pool_;
    Signal objectWillChange_;

    Published<double> tipOpacity_;
    Published<TipSize> tipSize_;
    Published<TipPosition> tipPosition_;
    Published<bool> useEyeTracking_;
    Published<bool> useSpeechDetection_;
    Published<bool> debugMode_;
    Published<bool> useGPT4_;
    Published<bool> useStubServer_;
    Published<std::string> openAIApiKey_;
    Published<std::string> chromaDBUrl_;
    Published<bool> useCloudChromaDB_;
    Lifetime lifetime_;
};

}  // namespace velko
