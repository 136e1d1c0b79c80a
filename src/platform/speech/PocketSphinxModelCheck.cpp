#include "platform/speech/PocketSphinxModelCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/Json.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/speech/PocketSphinxTrialLoad.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

using Json = nlohmann::json;

std::string damaged(const PocketSphinxModel& model, const std::string& what) {
    return "The speech model in " + model.directory.string() + " is damaged: " + what;
}

std::string unreadable(const std::filesystem::path& folder, const std::error_code& error) {
    return "The speech model folder " + folder.string() + " cannot be read (" + error.message() +
           ")";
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

// A file of `size` bytes whose own header says it holds `expected`.
std::optional<std::string> cutShortProblem(const PocketSphinxModel& model, const std::string& name,
                                           std::uintmax_t size, std::uintmax_t expected) {
    if (size >= expected) return std::nullopt;
    return damaged(model, name + " is cut short (" + std::to_string(size) + " of " +
                              std::to_string(expected) + " bytes)");
}

// What is wrong with the acoustic model's mixture weights (sendump), if it has them: a header of
// length-prefixed strings ending with an empty one, the table's rows and columns, then one byte
// for each feature, row and column. The library maps the file and reads the table without
// looking at its size: a table cut short reads whatever lies past the file's end, so decoding
// crashes or hears garbage, and not the same garbage every time.
std::optional<std::string> mixtureWeightProblem(const PocketSphinxModel& model) {
    const std::filesystem::path file = model.acousticModel() / "sendump";
    const std::string name = "en-us/sendump";
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;  // a model without the table, or the load will tell
    std::ifstream in(file, std::ios::binary);
    const auto readInt = [&](std::int64_t& value) {
        std::int32_t raw = 0;
        in.read(reinterpret_cast<char*>(&raw), sizeof raw);
        value = raw;
        return static_cast<bool>(in);
    };
    const auto notATable = damaged(model, name + " is not a table of mixture weights");
    std::int64_t features = 1;
    for (std::int64_t length = 0;;) {
        if (!readInt(length) || length < 0 || length > 999) return notATable;
        if (length == 0) break;
        std::string text(static_cast<size_t>(length), '\0');
        if (!in.read(text.data(), length)) return notATable;
        constexpr std::string_view kFeatures = "feature_count ";
        if (text.starts_with(kFeatures)) features = std::atoi(text.c_str() + kFeatures.size());
        if (features > 64) return notATable;
    }
    std::int64_t rows = 0, columns = 0;
    // Sizes far beyond any model's (rows are at most 256 codewords) are not a table either.
    if (!readInt(rows) || !readInt(columns) || features <= 0 || rows <= 0 || rows > 4096 ||
        columns <= 0) {
        return notATable;
    }
    const auto expected = static_cast<std::uintmax_t>(in.tellg()) +
                          static_cast<std::uintmax_t>(features * rows * columns);
    return cutShortProblem(model, name, size, expected);
}

// What is wrong with the acoustic model's binary definition (mdef), if it is one: "BMDF", a
// version, a described layout, ten counts, the base phones' names, padding to four bytes, then
// tables whose sizes follow from the counts. The library maps the file and reads those tables
// without looking at its size: one cut short crashes the recogniser, or, where other memory lies
// past the mapping (as under ThreadSanitizer), loads garbage and decodes it for minutes. A
// definition in text, or one whose start cannot be read as above, is left to the trial.
std::optional<std::string> modelDefinitionProblem(const PocketSphinxModel& model) {
    const std::filesystem::path file = model.acousticModel() / "mdef";
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const auto readInt = [&](std::int32_t& value) {
        in.read(reinterpret_cast<char*>(&value), sizeof value);
        return static_cast<bool>(in);
    };
    std::string magic(4, '\0');
    std::int32_t version = 0, described = 0;
    if (!in.read(magic.data(), 4) || magic != "BMDF" || !readInt(version) || !readInt(described) ||
        described < 0 || !in.seekg(described, std::ios::cur)) {
        return std::nullopt;
    }
    // Base phones, phones, emitting states a phone, base senones, senones, transition matrices,
    // senone sequences, phones of context, context tree nodes, the silence phone.
    std::array<std::int32_t, 10> counts{};
    for (auto& count : counts) {
        if (!readInt(count) || count < 0) return std::nullopt;
    }
    const auto [ciPhones, phones, emittingStates] = std::tuple(counts[0], counts[1], counts[2]);
    const auto [senoneSequences, cdTreeNodes] = std::tuple(counts[6], counts[8]);
    std::string phoneName;
    for (std::int32_t i = 0; i < ciPhones; ++i) {
        if (!std::getline(in, phoneName, '\0')) return std::nullopt;
    }
    const auto names = static_cast<std::uintmax_t>(in.tellg());
    const std::uintmax_t padded = (names + 3) / 4 * 4;
    // At least this much follows: each tree node holds two 16-bit and one 32-bit number, each
    // phone two 32-bit numbers and four bytes, and where every phone has the same number of
    // states, each senone sequence that many 16-bit senones (other models give each sequence its
    // own length, further on in the file).
    const std::uintmax_t sequenceBytes =
        std::uintmax_t(senoneSequences) * std::uintmax_t(emittingStates) * 2;
    const std::uintmax_t expected =
        padded + std::uintmax_t(cdTreeNodes) * 8 + std::uintmax_t(phones) * 12 + sequenceBytes;
    return cutShortProblem(model, "en-us/mdef", size, expected);
}

// What the checker's exit status says about the model; nothing when it passed.
std::optional<std::string> trialProblem(const PocketSphinxModel& model, std::optional<int> status) {
    if (!status) return damaged(model, "its trial did not end within a minute");
    switch (*status) {
        case trial_load::kLoaded: return std::nullopt;
        case trial_load::kWordUnknown:
            return damaged(model, "its dictionary does not fit its acoustic model");
        case trial_load::kMisheard:
            return damaged(model, "it does not recognise a recording of known words");
        case trial_load::kLoadFailed:
        case trial_load::kLibraryExited: return damaged(model, "its files cannot be loaded");
        default: return damaged(model, "the recogniser crashes on it");
    }
}

// The files the decoder reads, each with its size and time of change; nothing when one of them
// cannot be looked at (the model is then tried every time).
std::optional<Json> fingerprint(const PocketSphinxModel& model) {
    std::vector<std::filesystem::path> files{model.languageModel(), model.dictionary()};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(model.acousticModel(), error)) {
        files.push_back(entry.path());
    }
    if (error) return std::nullopt;
    std::sort(files.begin(), files.end());
    Json prints = Json::array();
    for (const auto& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return std::nullopt;
        prints.push_back({{"path", file.string()},
                          {"size", static_cast<std::int64_t>(status.st_size)},
                          {"changed_s", static_cast<std::int64_t>(status.st_mtim.tv_sec)},
                          {"changed_ns", static_cast<std::int64_t>(status.st_mtim.tv_nsec)}});
    }
    return prints;
}

// The fingerprint remembered for `model` in `memory`; null when none is.
Json remembered(const std::filesystem::path& memory, const PocketSphinxModel& model) {
    std::ifstream in(memory, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    const Json kept = Json::parse(text.str(), nullptr, false);
    if (!kept.is_object() || !kept.contains(model.directory.string())) return nullptr;
    return kept.at(model.directory.string());
}

void remember(const std::filesystem::path& memory, const PocketSphinxModel& model,
              const Json& prints) {
    try {
        // Only the model checked now: a model elsewhere that passed once is not kept for ever.
        writeFileAtomically(memory, Json{{model.directory.string(), prints}}.dump() + "\n");
    } catch (const std::exception& error) {
        Log::line("⚠️", "SPEECH",
                  "Could not remember that the speech model passed its check in " +
                      memory.string() + ": " + error.what());
    }
}

std::optional<std::string> trialProblem(const PocketSphinxModel& model, const std::string& word,
                                        const std::filesystem::path& checker,
                                        std::chrono::milliseconds limit, bool& passed) {
    const auto notChecked = [&](const std::string& why) {
        // Without the checker the model cannot be tried safely, but it is not known to be
        // damaged either: the load itself will tell.
        Log::line("⚠️", "SPEECH",
                  "The speech model in " + model.directory.string() +
                      " could not be checked before loading: " + why);
    };
    std::optional<int> status;
    try {
        status = runWithTimeLimit(checker.string(), {model.directory.string(), word}, limit);
    } catch (const std::system_error& error) {
        notChecked(error.what());
        return std::nullopt;
    }
    if (status == trial_load::kNoRecording) {
        notChecked("the trial recording " +
                   (checker.parent_path() / trial_load::kRecordingName).string() + " is missing");
        return std::nullopt;
    }
    auto problem = trialProblem(model, status);
    if (!problem) {
        Log::line("✅", "SPEECH",
                  "The speech model in " + model.directory.string() +
                      " loads and recognises its trial recording");
        passed = true;
    }
    return problem;
}

}  // namespace

std::optional<std::string> missingModelParts(const PocketSphinxModel& model) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto folder = fs::status(model.directory, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return unreadable(model.directory, error);
    }
    if (!fs::is_directory(folder)) {
        return "The speech model folder " + model.directory.string() + " is missing";
    }
    for (const auto& part : {model.acousticModel(), model.languageModel(), model.dictionary()}) {
        const auto status = fs::status(part, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return unreadable(model.directory, error);
        }
        if (!fs::exists(status)) {
            return "The speech model in " + model.directory.string() +
                   " is incomplete: " + part.filename().string() + " is missing";
        }
    }
    return std::nullopt;
}

std::optional<std::string> findModelProblem(const PocketSphinxModel& model,
                                            const std::filesystem::path& checker,
                                            std::chrono::milliseconds limit,
                                            const std::filesystem::path& memory) {
    if (auto missing = missingModelParts(model)) return missing;
    const auto prints = memory.empty() ? std::nullopt : fingerprint(model);
    if (prints && remembered(memory, model) == *prints) {
        Log::line("✅", "SPEECH",
                  "The speech model in " + model.directory.string() +
                      " passed its check before and has not changed");
        return std::nullopt;
    }
    if (auto problem = mixtureWeightProblem(model)) return problem;
    if (auto problem = modelDefinitionProblem(model)) return problem;
    std::string firstWord;
    if (auto problem = dictionaryProblem(model, firstWord)) return problem;
    bool passed = false;
    auto problem = trialProblem(model, firstWord, checker, limit, passed);
    if (passed && prints) remember(memory, model, *prints);
    return problem;
}

}  // namespace velko
