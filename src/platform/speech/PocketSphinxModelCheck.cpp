#include "platform/speech/PocketSphinxModelCheck.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr int kLoadFailed = 3;
constexpr int kWordUnknown = 4;
constexpr int kLibraryExited = 5;
// A load takes about half a second; far longer means the loader is stuck on the files.
constexpr std::chrono::seconds kLoadLimit{60};
constexpr std::chrono::milliseconds kWaitStep{10};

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

// The child's whole life: load, look the word up, report by exit status. Handlers registered
// last run first: if the library calls exit(), this one leaves before any of the parent's
// handlers (or static destructors) can run in the child.
[[noreturn]] void loadInChild(const PocketSphinxModel& model, const std::string& word) {
    std::atexit([] { ::_exit(kLibraryExited); });
    int status = kLoadFailed;
    try {
        PocketSphinxDecoder decoder(model);
        status = decoder.knowsWord(word) ? 0 : kWordUnknown;
    } catch (...) {
        status = kLoadFailed;
    }
    ::_exit(status);
}

// The child's exit status; nothing when it had to be killed.
std::optional<int> waitForChild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kLoadLimit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
}

std::optional<std::string> loadProblem(const PocketSphinxModel& model, const std::string& word) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;  // no child to try it in: the load itself will tell
    if (pid == 0) loadInChild(model, word);
    const auto status = waitForChild(pid);
    if (status == 0) return std::nullopt;
    if (status == kWordUnknown) {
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

std::optional<std::string> findModelProblem(const PocketSphinxModel& model) {
    if (auto missing = missingModelParts(model)) return missing;
    std::string firstWord;
    if (auto problem = dictionaryProblem(model, firstWord)) return problem;
    return loadProblem(model, firstWord);
}

}  // namespace velko
