#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/FunctionRef.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxModelCheck.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/speech/PocketSphinxTrialLoad.h"
#include "platform/text/Text.h"
#include "support/ChildSanitizerReports.h"
#include "support/LogCapture.h"
#include "support/RealTimeLimit.h"
#include "support/TemporaryFolder.h"

namespace velko {
namespace {

// What a task reported, collected from the decoder thread.
class Reports {
public:
    RecognitionTask::ResultHandler handler() {
        return [this](const std::optional<RecognitionResult>& result,
                      const std::optional<RecognitionError>& error) {
            std::lock_guard lock(mutex_);
            if (result) (result->isFinal ? finals_ : partials_).push_back(*result);
            if (error) errors_.push_back(*error);
            changed_.notify_all();
        };
    }

    // Waits in real time for the decoder thread: it decodes real audio, and its model is checked
    // by a child first, both slower in an instrumented build.
    bool waitFor(FunctionRef<bool()> done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::realTimeLimit(std::chrono::seconds(60)), done);
    }

    size_t finalCount() const { return finals_.size(); }
    size_t errorCount() const { return errors_.size(); }
    std::vector<RecognitionResult> partials() const { return locked(partials_); }
    std::vector<RecognitionResult> finals() const { return locked(finals_); }
    std::vector<RecognitionError> errors() const { return locked(errors_); }
    size_t total() const {
        std::lock_guard lock(mutex_);
        return partials_.size() + finals_.size() + errors_.size();
    }

private:
    template <class T>
    T locked(const T& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecognitionResult> partials_;
    std::vector<RecognitionResult> finals_;
    std::vector<RecognitionError> errors_;
};

const std::vector<int16_t>& salesCall() {
    static const auto samples = WavFile::read(VELKO_SPEECH_FIXTURES "/sales-call.wav").samples;
    return samples;
}

void feed(RecognitionTask& task, const std::vector<int16_t>& samples) {
    constexpr size_t kChunk = 1024;
    for (size_t offset = 0; offset < samples.size(); offset += kChunk) {
        task.append(std::span(samples).subspan(offset, std::min(kChunk, samples.size() - offset)));
    }
}

TEST(PocketSphinxRecognizer, RecognisesARecordingWithPartialAndFinalResults) {
    const WavFile wav = WavFile::read(VELKO_SPEECH_FIXTURES "/sales-call.wav");
    ASSERT_EQ(wav.sampleRate, kSpeechSampleRate);
    ASSERT_EQ(wav.channels, 1);

    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    ASSERT_TRUE(recognizer.isAvailable());
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    feed(*task, wav.samples);
    task->endAudio();
    ASSERT_TRUE(reports.waitFor([&] { return reports.finalCount() >= 2; }));

    const auto finals = reports.finals();
    const std::string heard =
        Text::lowercased(finals[0].formattedString + " " + finals[1].formattedString);
    for (const char* word : {"price", "budget", "approval", "director"}) {
        EXPECT_TRUE(Text::contains(heard, word)) << word << " not in: " << heard;
    }
    for (const auto& final : finals) {
        ASSERT_FALSE(final.segments.empty());
        float sum = 0;
        for (const auto& segment : final.segments) {
            EXPECT_GT(segment.confidence, 0.0f) << segment.substring;
            EXPECT_LE(segment.confidence, 1.0f) << segment.substring;
            EXPECT_FALSE(segment.substring.starts_with("<")) << segment.substring;
            sum += segment.confidence;
        }
        EXPECT_GT(sum / static_cast<float>(final.segments.size()), 0.5f);
    }
    // Partials grow with the speech and carry no confidence yet.
    const auto partials = reports.partials();
    ASSERT_GE(partials.size(), 5u);
    for (const auto& partial : partials) {
        EXPECT_FALSE(partial.formattedString.empty());
        for (const auto& segment : partial.segments) EXPECT_EQ(segment.confidence, 0.0f);
    }
    EXPECT_TRUE(reports.errors().empty());
}

// Audio that arrives while the model loads waits, and is decoded behind the speaker; the task says
// once, when it has first caught up, that from then on it decodes the audio as it comes. Each
// task says it for itself, the one after a loaded model too.
TEST(PocketSphinxRecognizer, EachTaskSaysOnceWhenItHasCaughtUpWithItsAudio) {
    test::LogCapture log;
    const std::string ready = "✅ [SPEECH DEBUG] Speech recognizer ready";
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    for (int n = 1; n <= 2; ++n) {
        Reports reports;
        auto task = recognizer.startTask(reports.handler());
        feed(*task, salesCall());
        task->endAudio();
        ASSERT_TRUE(reports.waitFor([&] { return reports.finalCount() >= 2; }));
        // The line may follow the last result: the decoder thread says it as it finishes.
        for (int i = 0; i < 6000 && log.count(ready) < static_cast<size_t>(n); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(log.count(ready), static_cast<size_t>(n));
    }
}

// A room so quiet that the sound card delivers little but zeros, with a stray least significant
// bit now and then, as a resampled silent stream does.
std::vector<int16_t> nearSilence(double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kSpeechSampleRate));
    uint32_t state = 1;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        const uint32_t pick = state >> 29;  // 0..7
        sample = pick == 0 ? 1 : (pick == 1 ? -1 : 0);
    }
    return samples;
}

std::vector<RecognitionResult> recognise(SpeechRecognizer& recognizer,
                                         const std::vector<int16_t>& samples, size_t expected) {
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    feed(*task, samples);
    task->endAudio();
    EXPECT_TRUE(reports.waitFor([&] { return reports.finalCount() >= expected; }));
    return reports.finals();
}

// The recording holds two sentences, each its own utterance.
TEST(PocketSphinxRecognizer, SentencesAfterANearSilentRoomReadAsTheyDoAlone) {
    const auto sentences = WavFile::read(VELKO_SPEECH_FIXTURES "/thanks-price.wav").samples;
    PocketSphinxRecognizer alone{VELKO_SPEECH_CHECK};
    const auto reference = recognise(alone, sentences, 2);
    ASSERT_EQ(reference.size(), 2u);

    std::vector<int16_t> afterSilence = nearSilence(3.0);
    afterSilence.insert(afterSilence.end(), sentences.begin(), sentences.end());
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    const auto finals = recognise(recognizer, afterSilence, 2);
    ASSERT_EQ(finals.size(), 2u);
    for (size_t i = 0; i < finals.size(); ++i)
        EXPECT_EQ(finals[i].formattedString, reference[i].formattedString);
}

// Results sit on their task's clock, and word times count from the utterance's first sound,
// also for the second task of one decoder.
TEST(PocketSphinxRecognizer, ResultsArePlacedOnTheirTasksAudio) {
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    recognise(recognizer, salesCall(), 2);
    std::vector<int16_t> audio = nearSilence(2.0);
    audio.insert(audio.end(), salesCall().begin(), salesCall().end());
    const auto finals = recognise(recognizer, audio, 2);
    ASSERT_EQ(finals.size(), 2u);

    // The call's first line starts 0.3 s into the recording, its second about 4.3 s.
    EXPECT_NEAR(finals[0].audioStart, 2.3, 0.35);
    EXPECT_NEAR(finals[1].audioStart, 6.3, 0.6);
    for (const auto& final : finals) {
        EXPECT_GT(final.audioEnd, final.audioStart + 2.0);
        EXPECT_LT(final.audioEnd, static_cast<double>(audio.size()) / kSpeechSampleRate + 0.1);
        ASSERT_FALSE(final.segments.empty());
        EXPECT_LT(final.segments.front().timestamp, 0.5);
        EXPECT_LT(final.segments.back().timestamp + final.segments.back().duration,
                  final.audioEnd - final.audioStart + 0.01);
    }
}

// The other side answers before the decoder hears an end of speech (the two lines follow each
// other with only the recordings' own short silences): the utterance ends where the task is told,
// the seller's line is its own final result, placed after the buyer's two sentences.
TEST(PocketSphinxRecognizer, AnUtteranceEndsWhereTheTaskIsTold) {
    const auto buyer = WavFile::read(VELKO_SPEECH_FIXTURES "/thanks-price.wav").samples;
    const auto seller = WavFile::read(VELKO_SPEECH_FIXTURES "/competitor-discount.wav").samples;
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    feed(*task, nearSilence(1.0));
    feed(*task, buyer);
    task->endUtterance();
    task->endUtterance();  // nothing heard since: no empty result
    feed(*task, seller);
    feed(*task, nearSilence(1.5));
    ASSERT_TRUE(reports.waitFor([&] { return reports.finalCount() >= 3; }));
    task->cancel();

    const auto finals = reports.finals();
    ASSERT_EQ(finals.size(), 3u);
    const RecognitionResult& buyersLast = finals[1];
    const RecognitionResult& sellers = finals[2];
    EXPECT_TRUE(Text::contains(buyersLast.formattedString, "budget")) << buyersLast.formattedString;
    EXPECT_FALSE(Text::contains(buyersLast.formattedString, "discount"));
    EXPECT_TRUE(Text::contains(sellers.formattedString, "discount")) << sellers.formattedString;
    EXPECT_FALSE(Text::contains(sellers.formattedString, "budget"));
    const double buyerEnd = 1.0 + static_cast<double>(buyer.size()) / kSpeechSampleRate;
    EXPECT_LE(buyersLast.audioEnd, buyerEnd + 0.05);
    EXPECT_GE(sellers.audioStart, buyerEnd - 0.05);
}

TEST(PocketSphinxRecognizer, ACancelledTaskReportsNothingMoreAndTheNextOneIsServed) {
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    Reports cancelled;
    auto first = recognizer.startTask(cancelled.handler());
    feed(*first, salesCall());
    first->cancel();
    const size_t atCancel = cancelled.total();

    Reports next;
    auto second = recognizer.startTask(next.handler());
    feed(*second, salesCall());
    second->endAudio();
    ASSERT_TRUE(next.waitFor([&] { return next.finalCount() >= 2; }));
    EXPECT_EQ(cancelled.total(), atCancel);
    first->append(salesCall());  // ignored after cancel
    EXPECT_EQ(cancelled.total(), atCancel);
}

TEST(PocketSphinxRecognizer, AMissingModelIsUnavailableAndFailsTasksWithCode1) {
    PocketSphinxModel missing{"/nonexistent/pocketsphinx/model"};
    PocketSphinxRecognizerProvider provider(VELKO_SPEECH_CHECK, missing);
    EXPECT_EQ(provider.authorizationStatus(), SpeechAuthorizationStatus::restricted);
    auto recognizer = provider.recognizer("en-US");
    ASSERT_NE(recognizer, nullptr);
    EXPECT_FALSE(recognizer->isAvailable());

    Reports reports;
    auto task = recognizer->startTask(reports.handler());
    task->append(std::vector<int16_t>(1600, 0));
    ASSERT_TRUE(reports.waitFor([&] { return reports.errorCount() >= 1; }));
    EXPECT_EQ(reports.errors()[0].code, 1);
    EXPECT_TRUE(Text::contains(reports.errors()[0].description, "speech model"));
}

// A copy of the installed model (links to its files) in `subfolder` of a folder of its own, with
// one part (unless none is named) replaced by `bytes`.
class DamagedModel {
public:
    DamagedModel(const std::filesystem::path& part, const std::string& bytes,
                 const std::filesystem::path& subfolder = {})
        : model{folder.path() / subfolder} {
        namespace fs = std::filesystem;
        const PocketSphinxModel installed = PocketSphinxModel::debianUsEnglish();
        fs::create_directories(model.acousticModel());
        for (const auto& entry : fs::directory_iterator(installed.acousticModel())) {
            fs::create_symlink(entry.path(), model.acousticModel() / entry.path().filename());
        }
        fs::create_symlink(installed.languageModel(), model.languageModel());
        fs::create_symlink(installed.dictionary(), model.dictionary());
        if (part.empty()) return;
        const fs::path replaced = model.directory / part;
        fs::remove(replaced);
        std::ofstream(replaced, std::ios::binary) << bytes;
    }

    test::TemporaryFolder folder;
    PocketSphinxModel model;
};

// The first `size` bytes of the installed model's `part`: a file cut short.
std::string cutShort(const std::string& part, size_t size) {
    std::ifstream in(PocketSphinxModel::debianUsEnglish().directory / part, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

size_t sizeOf(const std::string& part) {
    return std::filesystem::file_size(PocketSphinxModel::debianUsEnglish().directory / part);
}

// Damaged model files that made the library end the whole process (a garbage model definition),
// crash it (a table cut short: where memory lies past the file, it decodes garbage instead), or
// recognise garbage or nothing without a word of warning (a table or a dictionary cut short, an
// empty dictionary) are found before the recogniser loads them: each is a reason naming the folder,
// a task fails with it as error 1, and this process lives on.
TEST(PocketSphinxRecognizer, ADamagedModelIsFoundWithoutLoadingItHereAndNamesItsFolder) {
    // Crashing on damaged files in place of the app is the checker's work.
    test::child_sanitizer_reports::expectFrom("velko-speech-check");
    struct Case {
        std::string part;
        std::string bytes;
        std::string says;
    };
    const std::string dictionary = "cmudict-en-us.dict";
    const std::vector<Case> cases{
        {"en-us/sendump", cutShort("en-us/sendump", 100'000),
         "en-us/sendump is cut short (100000 of 1969024 bytes)"},
        {"en-us/sendump", cutShort("en-us/sendump", 1'000'000),
         "en-us/sendump is cut short (1000000 of 1969024 bytes)"},
        {"en-us/sendump", cutShort("en-us/sendump", 200), "en-us/sendump is not a table"},
        {"en-us/mdef", cutShort("en-us/mdef", 100'000),
         "en-us/mdef is cut short (100000 of 2959172 bytes)"},
        {"en-us/mdef", cutShort("en-us/mdef", 2'000'000),
         "en-us/mdef is cut short (2000000 of 2959172 bytes)"},
        {"en-us/means", cutShort("en-us/means", 100'000), "its files cannot be loaded"},
        {"en-us/means", cutShort("en-us/means", 800'000), "its files cannot be loaded"},
        {dictionary, cutShort(dictionary, sizeOf(dictionary) / 2),
         "it does not recognise a recording of known words"},
        {"en-us/mdef", std::string(4096, '\x5a') + "\nnot a model definition\n",
         "its files cannot be loaded"},
        {"en-us/means", "short", "its files cannot be loaded"},
        {"cmudict-en-us.dict", "", "cmudict-en-us.dict holds no words"},
        {"cmudict-en-us.dict", "hello HH AH L OW\nbroken\n",
         "line 2, is not a word and its sounds"},
        {"cmudict-en-us.dict", "hello HH AH L OW\n\xff\xfe\x00\x01 X\n",
         "line 2, is not a word and its sounds"},
        {"cmudict-en-us.dict", "hello NOSUCHPHONE\n",
         "its dictionary does not fit its acoustic model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part + ": " + c.says);
        DamagedModel damaged(c.part, c.bytes);
        const std::string folder = damaged.model.directory.string();
        const std::string problem =
            findModelProblem(damaged.model, VELKO_SPEECH_CHECK).value_or("(none)");
        EXPECT_TRUE(problem.starts_with("The speech model in " + folder + " is damaged: "))
            << problem;
        EXPECT_TRUE(Text::contains(problem, c.says)) << problem;

        PocketSphinxRecognizer recognizer(VELKO_SPEECH_CHECK, damaged.model);
        EXPECT_TRUE(recognizer.isAvailable());  // nothing has been tried yet
        Reports reports;
        auto task = recognizer.startTask(reports.handler());
        task->append(std::vector<int16_t>(1600, 0));
        ASSERT_TRUE(reports.waitFor([&] { return reports.errorCount() >= 1; }));
        EXPECT_EQ(reports.errors()[0].code, 1);
        EXPECT_TRUE(Text::contains(reports.errors()[0].description, folder));
        EXPECT_FALSE(recognizer.isAvailable());
        EXPECT_EQ(recognizer.unavailableReason(), reports.errors()[0].description);
    }
}

TEST(PocketSphinxRecognizer, TheInstalledModelPassesAndAMissingOneIsNamed) {
    test::LogCapture log;
    const PocketSphinxModel installedModel = PocketSphinxModel::debianUsEnglish();
    EXPECT_EQ(findModelProblem(installedModel, VELKO_SPEECH_CHECK), std::nullopt);
    EXPECT_EQ(log.count("The speech model in " + installedModel.directory.string() +
                        " loads and recognises its trial recording"),
              1u);
    PocketSphinxRecognizer installed{VELKO_SPEECH_CHECK};
    EXPECT_EQ(installed.unavailableReason(), "");

    test::TemporaryFolder folder;
    const PocketSphinxModel gone{folder.path() / "nothing-here"};
    EXPECT_EQ(findModelProblem(gone, VELKO_SPEECH_CHECK),
              "The speech model folder " + gone.directory.string() + " is missing");
    EXPECT_EQ(PocketSphinxRecognizer(VELKO_SPEECH_CHECK, gone).unavailableReason(),
              "The speech model folder " + gone.directory.string() + " is missing");
    const DamagedModel noLanguageModel("en-us.lm.bin", "");
    std::filesystem::remove(noLanguageModel.model.languageModel());
    EXPECT_EQ(missingModelParts(noLanguageModel.model),
              "The speech model in " + noLanguageModel.model.directory.string() +
                  " is incomplete: en-us.lm.bin is missing");
}

// Without its checker the model cannot be tried safely, but it is not damaged either: one line
// says why it was not checked, and the recogniser loads it and transcribes as before.
TEST(PocketSphinxRecognizer, AModelThatCannotBeCheckedIsLoggedAndStillLoads) {
    test::TemporaryFolder folder;
    const std::filesystem::path notExecutable = folder.path() / "velko-speech-check";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 3\n";
    const PocketSphinxModel installed = PocketSphinxModel::debianUsEnglish();
    for (const auto& checker : {folder.path() / "missing", notExecutable}) {
        SCOPED_TRACE(checker.string());
        test::LogCapture log;
        EXPECT_EQ(findModelProblem(installed, checker), std::nullopt);
        EXPECT_EQ(
            log.count("The speech model in " + installed.directory.string() +
                      " could not be checked before loading: cannot start " + checker.string()),
            1u);
    }

    test::LogCapture log;
    PocketSphinxRecognizer recognizer(folder.path() / "missing");
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    feed(*task, salesCall());
    task->endAudio();
    ASSERT_TRUE(reports.waitFor([&] { return reports.finalCount() >= 1; }));
    EXPECT_TRUE(reports.errors().empty());
    EXPECT_TRUE(recognizer.isAvailable());
    EXPECT_EQ(log.count("could not be checked before loading"), 1u);
}

// A trial load that never ends is stopped at the limit, its program killed and reaped, and the
// model reported as not loading.
TEST(PocketSphinxRecognizer, ACheckerThatHangsIsKilledAtTheLimit) {
    test::TemporaryFolder folder;
    const std::filesystem::path checker = folder.path() / "velko-speech-check";
    const std::filesystem::path pidFile = folder.path() / "pid";
    std::ofstream(checker) << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec sleep 600\n";
    std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
    const PocketSphinxModel installed = PocketSphinxModel::debianUsEnglish();

    EXPECT_EQ(findModelProblem(installed, checker, std::chrono::seconds(1)),
              "The speech model in " + installed.directory.string() +
                  " is damaged: its trial did not end within a minute");
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A checker that dies of a signal, as the library makes it on some damaged files, says the model
// crashes the recogniser: the app is what it stood in for.
TEST(PocketSphinxRecognizer, ACheckerThatCrashesReportsAModelThatCrashes) {
    test::TemporaryFolder folder;
    const std::filesystem::path checker = folder.path() / "velko-speech-check";
    std::ofstream(checker) << "#!/bin/sh\nkill -SEGV $$\n";
    std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
    const PocketSphinxModel installed = PocketSphinxModel::debianUsEnglish();

    EXPECT_EQ(findModelProblem(installed, checker),
              "The speech model in " + installed.directory.string() +
                  " is damaged: the recogniser crashes on it");
}

// A model that passed is remembered by its files: the next check (the next Listen, the next
// launch) loads it only in the recogniser, until one of its files changes. A model that failed is
// tried again every time.
TEST(PocketSphinxRecognizer, AModelThatPassedIsNotTriedAgainUntilItsFilesChange) {
    test::TemporaryFolder folder;
    const std::filesystem::path checker = folder.path() / "velko-speech-check";
    const std::filesystem::path runs = folder.path() / "runs";
    const auto trialWith = [&](int status) {
        std::ofstream(checker) << "#!/bin/sh\necho run >> '" << runs.string() << "'\nexit "
                               << status << "\n";
        std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
    };
    const auto runCount = [&] {
        std::ifstream in(runs);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                          '\n');
    };
    const std::filesystem::path memory = folder.path() / "cache" / "speech-model-check.json";
    // A copy of the installed model with a file of its own, to change.
    DamagedModel copy("en-us/feat.params", cutShort("en-us/feat.params", 4096));
    const std::filesystem::path changed = copy.model.directory / "en-us/feat.params";
    const auto check = [&] {
        return findModelProblem(copy.model, checker, kModelLoadLimit, memory);
    };

    trialWith(trial_load::kMisheard);
    EXPECT_NE(check(), std::nullopt);
    EXPECT_NE(check(), std::nullopt);
    EXPECT_EQ(runCount(), 2);  // a failure is not remembered

    trialWith(trial_load::kLoaded);
    test::LogCapture log;
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(runCount(), 3);
    EXPECT_EQ(log.count("The speech model in " + copy.model.directory.string() +
                        " passed its check before and has not changed"),
              1u);

    std::filesystem::last_write_time(
        changed, std::filesystem::last_write_time(changed) + std::chrono::seconds(1));
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(runCount(), 4);
    const auto time = std::filesystem::last_write_time(changed);
    std::ofstream(changed, std::ios::app) << "\n";
    std::filesystem::last_write_time(changed, time);  // the same time, another size
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(runCount(), 5);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(runCount(), 5);

    // The recogniser asks with its memory: the checker runs once for two recognisers.
    PocketSphinxRecognizer first(checker, copy.model, memory);
    PocketSphinxRecognizer second(checker, copy.model, memory);
    for (auto* recognizer : {&first, &second}) {
        Reports reports;
        auto task = recognizer->startTask(reports.handler());
        feed(*task, salesCall());
        task->endAudio();
        ASSERT_TRUE(reports.waitFor([&] { return reports.finalCount() >= 1; }));
        EXPECT_TRUE(reports.errors().empty());
    }
    EXPECT_EQ(runCount(), 5);
}

// Lets this thread meet file permissions as any user does: the tests run as root, whom they do not
// stop. Capabilities are the calling thread's own.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() { set(false); }
    ~WithoutPermissionOverride() { set(true); }

private:
    static void set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective =
            on ? (data[0].effective | (bits & data[0].permitted)) : (data[0].effective & ~bits);
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
};

// A folder the user may not read is said to be so, not missing: reinstalling would not help.
TEST(PocketSphinxRecognizer, AnUnreadableModelFolderIsReportedAsUnreadable) {
    namespace fs = std::filesystem;
    const DamagedModel copy("", "", "share/model");
    const fs::path folder = copy.model.directory;
    const std::string unreadable =
        "The speech model folder " + folder.string() + " cannot be read (Permission denied)";
    for (const auto& locked : {folder, folder.parent_path()}) {
        SCOPED_TRACE(locked.string());
        const auto mode = fs::status(locked).permissions();
        fs::permissions(locked, fs::perms::none);
        std::optional<std::string> problem, reason;
        bool available = true;
        {
            WithoutPermissionOverride asAUser;
            problem = findModelProblem(copy.model, VELKO_SPEECH_CHECK);
            PocketSphinxRecognizer recognizer(VELKO_SPEECH_CHECK, copy.model);
            available = recognizer.isAvailable();
            reason = recognizer.unavailableReason();
        }
        fs::permissions(locked, mode);
        EXPECT_EQ(problem, unreadable);
        EXPECT_FALSE(available);
        EXPECT_EQ(reason, unreadable);
    }
}

TEST(PocketSphinxRecognizerProvider, OffersUsEnglishOnlyAndAnswersPermissionAtOnce) {
    PocketSphinxRecognizerProvider provider{VELKO_SPEECH_CHECK};
    EXPECT_EQ(provider.recognizer("en_US"), provider.recognizer("en-US"));
    EXPECT_NE(provider.recognizer("en-US"), nullptr);
    EXPECT_EQ(provider.recognizer("de-DE"), nullptr);
    EXPECT_EQ(provider.recognizer("en-GB"), nullptr);
    EXPECT_EQ(provider.authorizationStatus(), SpeechAuthorizationStatus::authorized);
    std::optional<SpeechAuthorizationStatus> answer;
    provider.requestAuthorization([&](SpeechAuthorizationStatus status) { answer = status; });
    EXPECT_EQ(answer, SpeechAuthorizationStatus::authorized);
}

}  // namespace
}  // namespace velko
