#include "platform/speech/PocketSphinxModelCheck.h"

#include <fstream>
#include <system_error>

#include "platform/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/speech/PocketSphinxTrialLoad.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

std::string damaged(const PocketSphinxModel& model, const std::string& what) {
    return "The speech model in " + model.directory.string() + " is damaged: " + what;
}

// The dictionary's first word, or what is wrong with the file. Every line holds a word and its
// sounds; a file without one gives the recogniser nothing to say and no error either.
std::optional<std::string> dictionaryProblem(const PocketSphinxModel& model,
                                             std::string& firstWord) {
    const std::string name = model.dictionary().filename().string();
    std::ifstream in(model.dictionary(), std::ios::binary);
    if (!in) return damaged(model, name + " cannot be read");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto notAnEntry = [&] {
            return damaged(model, name + ", line " + std::to_string(number) +
                                      ", is not a word and its sounds");
        };
        if (!Text::isValidUtf8(line)) return notAnEntry();
        const auto words = Text::words(line);
        if (words.empty()) continue;
        if (words.size() < 2) return notAnEntry();
        if (firstWord.empty()) firstWord = words.front();
    }
    if (firstWord.empty()) return damaged(model, name + " holds no words");
    return std::nullopt;
}

std::optional<std::string> loadProblem(const PocketSphinxModel& model, const std::string& word,
                                       const std::filesystem::path& checker,
                                       std::chrono::milliseconds limit) {
    std::optional<int> status;
    try {
        status = runWithTimeLimit(checker.string(), {model.directory.string(), word}, limit);
    } catch (const std::system_error& error) {
        // Without the checker the model cannot be tried safely, but it is not known to be
        // damaged either: the load itself will tell.
        Log::line("⚠️", "SPEECH",
                  "The speech model in " + model.directory.string() +
                      " could not be checked before loading: " + error.what());
        return std::nullopt;
    }
    if (status == trial_load::kLoaded) {
        Log::line("✅", "SPEECH", "The speech model in " + model.directory.string() + " loads");
        return std::nullopt;
    }
    if (status == trial_load::kWordUnknown) {
        return damaged(model, "its dictionary does not fit its acoustic model");
    }
    if (!status) return damaged(model, "it did not load within a minute");
    return damaged(model, "its files cannot be loaded");
}

}  // namespace

std::optional<std::string> missingModelParts(const PocketSphinxModel& model) {
    std::error_code error;
    if (!std::filesystem::is_directory(model.directory, error)) {
        return "The speech model folder " + model.directory.string() + " is missing";
    }
    for (const auto& part : {model.acousticModel(), model.languageModel(), model.dictionary()}) {
        if (!std::filesystem::exists(part, error)) {
            return "The speech model in " + model.directory.string() +
                   " is incomplete: " + part.filename().string() + " is missing";
        }
    }
    return std::nullopt;
}

std::optional<std::string> findModelProblem(const PocketSphinxModel& model,
                                            const std::filesystem::path& checker,
                                            std::chrono::milliseconds limit) {
    if (auto missing = missingModelParts(model)) return missing;
    std::string firstWord;
    if (auto problem = dictionaryProblem(model, firstWord)) return problem;
    return loadProblem(model, firstWord, checker, limit);
}

}  // namespace velko
