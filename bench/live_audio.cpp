// The live path on a real sound server, as the user has it: a two-sided sales call, the buyer
// played as a meeting application and the seller into the microphone over a quiet room's hiss,
// captured, mixed, and decoded by PocketSphinx. Each scenario plays the call the way a meeting
// application may deliver it: one steady stream, the same on an output of its own (a headset, not
// the default output), a new stream per sentence, a stream that starts 0.5 to 3 s after Listen,
// and a sound server killed mid-sentence and started again. Prints, per final result, the side it
// was credited to and the time from the end of its sentence as played (the player's start plus
// where the sentence's last sound lies in its file) to its final text; beside it the same from the
// last captured chunk that still held speech, and how much the decoder took (from the moment the
// utterance's last audio reached the recogniser); then whether every sentence came out as its own
// result, on its side, and at the end the median and the worst over every run. Also the
// pipeline's CPU share while the call is silent. The player's own start (connecting, opening its
// stream: tens of milliseconds) counts in the time from playback.
//
// Runs a PulseAudio server of its own.
//   build/bench/velko_bench_live_audio [runs] [scenario...]
// Scenarios: steady, own-device, per-sentence, late-0.5, late-1, late-2, late-3, restart
// (default: all).
// VELKO_BENCH_LOG=1 keeps the capture's log lines on the console.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuietLog.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "speech/AudioLevelMeter.h"
#include "speech/AudioMixer.h"
#include "speech/RecognitionFeed.h"
#include "support/PulseServer.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::PulseServer;
constexpr auto kLocal = AudioStreamKind::local;
constexpr auto kRemote = AudioStreamKind::remote;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

const char* sideName(AudioStreamKind side) {
    return side == kLocal ? "seller" : "buyer";
}

// One line of the call: who says it, the silence before it, and a word that only it holds.
struct Line {
    AudioStreamKind side;
    const char* file;
    double gapBefore;
    const char* word;
};

// The buyer opens, the seller answers 1.5 s later, the buyer again, and the seller after a
// longer pause.
const std::vector<Line>& call() {
    static const std::vector<Line> lines{{kRemote, "thanks-price.wav", 1.0, "budget"},
                                         {kLocal, "competitor-discount.wav", 1.5, "discount"},
                                         {kRemote, "approval-director.wav", 1.5, "month"},
                                         {kLocal, "proposal-price.wav", 3.8, "proposal"}};
    return lines;
}

std::vector<int16_t> samplesOf(const char* file) {
    return WavFile::read(fs::path(VELKO_SPEECH_FIXTURES) / file).samples;
}

// Seconds into `samples` where the last 10 ms louder than the room ends.
double lastSound(const std::vector<int16_t>& samples) {
    constexpr size_t kWindow = kSpeechSampleRate / 100;
    for (size_t end = samples.size(); end >= kWindow; end -= kWindow) {
        if (AudioLevelMeter::level(std::span(samples).subspan(end - kWindow, kWindow)) >= 0.01F)
            return static_cast<double>(end) / kSpeechSampleRate;
    }
    return 0;
}

void writeWav(const fs::path& path, const std::vector<int16_t>& samples) {
    const auto bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    std::ofstream out(path, std::ios::binary);
    auto put = [&out](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    out << "RIFF";
    put(36 + bytes, 4);
    out << "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(kSpeechSampleRate, 4);
    put(kSpeechSampleRate * 2, 4);
    put(2, 2);
    put(16, 2);
    out << "data";
    put(bytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// The call laid out: each line's start in seconds, and each side's whole track (silence where
// the other side speaks), written as WAV files.
struct CallFiles {
    std::vector<double> starts;
    // Where each line's last sound lies in its own file.
    std::vector<double> lastSounds;
    std::vector<fs::path> lines;
    fs::path remoteTrack;
    fs::path localTrack;
    fs::path room;
};

CallFiles makeCall(const fs::path& folder) {
    CallFiles files;
    std::vector<int16_t> remote;
    std::vector<int16_t> local;
    for (size_t i = 0; i < call().size(); ++i) {
        const Line& line = call()[i];
        const auto gap = static_cast<size_t>(line.gapBefore * kSpeechSampleRate);
        const std::vector<int16_t> words = samplesOf(line.file);
        remote.resize(remote.size() + gap, 0);
        local.resize(local.size() + gap, 0);
        files.starts.push_back(static_cast<double>(remote.size()) / kSpeechSampleRate);
        files.lastSounds.push_back(lastSound(words));
        auto& speaking = line.side == kRemote ? remote : local;
        auto& silent = line.side == kRemote ? local : remote;
        speaking.insert(speaking.end(), words.begin(), words.end());
        silent.resize(speaking.size(), 0);
        files.lines.push_back(folder / ("line" + std::to_string(i) + ".wav"));
        writeWav(files.lines.back(), words);
    }
    files.remoteTrack = folder / "remote.wav";
    files.localTrack = folder / "local.wav";
    writeWav(files.remoteTrack, remote);
    writeWav(files.localTrack, local);
    // About -70 dBFS of hiss: a quiet room, never digital silence.
    files.room = folder / "room.wav";
    std::system(("sox -q -n -r 16000 -c 1 -b 16 " + files.room.string() +
                 " synth 600 whitenoise vol 0.0003")
                    .c_str());
    return files;
}

// What reached the end of the pipeline, and when each side last spoke.
class Observed {
public:
    struct Final {
        std::string text;
        AudioStreamKind side;
        Clock::time_point at;
        double afterSpeech;
        // How long before the final the end of its utterance reached the recogniser: the part of
        // the time spent decoding rather than capturing and mixing.
        double decoding;
    };

    void chunk(AudioStreamKind side, float level) {
        if (level < kSpeechLevel) return;
        std::lock_guard lock(mutex_);
        lastSpeech_[side == kLocal ? 0 : 1] = Clock::now();
    }
    void final(const std::string& text, AudioStreamKind side, Clock::time_point fed) {
        std::lock_guard lock(mutex_);
        finals_.push_back({text, side, Clock::now(),
                           secondsSince(lastSpeech_[side == kLocal ? 0 : 1]), secondsSince(fed)});
        changed_.notify_all();
    }
    std::vector<Final> waitFor(size_t count, double limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(limit),
                          [&] { return finals_.size() >= count; });
        return finals_;
    }

private:
    static constexpr float kSpeechLevel = 0.01F;  // -40 dBFS: a voice, not the room
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point lastSpeech_[2] = {Clock::now(), Clock::now()};
    std::vector<Final> finals_;
};

// One Listen: the recognition task and the capture feeding it, recaptured after a loss as the
// speech manager does, with the same steps on the loss (the cut sentence ends there).
class Listening {
public:
    Listening(PocketSphinxRecognizer& recognizer, Observed& observed) : observed_(observed) {
        task_ = recognizer.startTask([this](const std::optional<RecognitionResult>& result,
                                            const std::optional<RecognitionError>&) {
            if (result && result->isFinal) finalHeard(*result);
        });
        origin_ = feed_->set(task_);
    }
    ~Listening() {
        if (capture_) capture_->stop();
        task_->cancel();
    }

    bool capture() {
        auto source = sources_.makeMeetingCapture();
        auto mixer =
            std::make_shared<AudioMixer>(source->streams(), [this](const MixedAudio& mixed) {
                feed_->append(mixed);
                std::lock_guard lock(fedMutex_);
                fedFrames_ += mixed.samples.size();
                fed_.emplace_back(fedFrames_, Clock::now());
            });
        try {
            source->start(
                [this, mixer](const AudioChunk& chunk) {
                    meter_.measure(chunk.samples);
                    observed_.chunk(chunk.stream, AudioLevelMeter::level(chunk.samples));
                    mixer->push(chunk);
                },
                [this, mixer](const std::string&) {
                    mixer->flush();
                    feed_->endUtterance();
                    lost_ = true;
                });
        } catch (const AudioCaptureError&) {
            return false;
        }
        capture_ = std::move(source);
        lost_ = false;
        return true;
    }
    bool isLost() const { return lost_; }
    void dropCapture() {
        if (capture_) capture_->stop();
        capture_.reset();
    }

private:
    void finalHeard(const RecognitionResult& result) {
        auto frame = [this](double seconds) {
            return origin_ + static_cast<uint64_t>(seconds * kSpeechSampleRate);
        };
        const auto side =
            feed_->activity().attribute(frame(result.audioStart), frame(result.audioEnd)).side;
        observed_.final(result.formattedString, side, fedAt(frame(result.audioEnd)));
    }

    // When the feed's clock passed `frame`.
    Clock::time_point fedAt(uint64_t frame) {
        std::lock_guard lock(fedMutex_);
        for (const auto& [position, time] : fed_) {
            if (position >= frame) return time;
        }
        return Clock::now();
    }

    Observed& observed_;
    std::mutex fedMutex_;
    uint64_t fedFrames_ = 0;
    std::vector<std::pair<uint64_t, Clock::time_point>> fed_;
    PulseAudioSourceFactory sources_;
    std::shared_ptr<RecognitionFeed> feed_ = std::make_shared<RecognitionFeed>();
    std::shared_ptr<RecognitionTask> task_;
    uint64_t origin_ = 0;
    std::unique_ptr<AudioSource> capture_;
    std::atomic<bool> lost_{false};
    AudioLevelMeter meter_{velko::Clock::system(), [] { return true; }, [] {}};
};

enum class Delivery { steady, perSentence, restart };

struct Scenario {
    std::string name;
    Delivery delivery;
    double startAfterListen;
    // The output the meeting application plays on; empty for the default one.
    std::string device = {};
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all{{"steady", Delivery::steady, 3.0},
                                           {"own-device", Delivery::steady, 3.0, "meeting"},
                                           {"per-sentence", Delivery::perSentence, 3.0},
                                           {"late-0.5", Delivery::steady, 0.5},
                                           {"late-1", Delivery::steady, 1.0},
                                           {"late-2", Delivery::steady, 2.0},
                                           {"late-3", Delivery::steady, 3.0},
                                           {"restart", Delivery::restart, 3.0}};
    return all;
}

// Plays the call; in the restart scenario the server dies 2 s into the buyer's second line and
// comes back 1 s later, and the seller's last line plays on the new server. Answers when each
// line's last sound was played (for the cut line: when the server died).
std::vector<Clock::time_point> play(const Scenario& scenario, const CallFiles& files,
                                    PulseServer& server, std::unique_ptr<ChildProcess>& room,
                                    Listening& listening) {
    const auto start = Clock::now();
    auto at = [&](double seconds) { sleepSeconds(seconds - secondsSince(start)); };
    auto after = [&files](Clock::time_point played, size_t line, double offset) {
        return played + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(offset + files.lastSounds[line]));
    };
    std::vector<Clock::time_point> ends(call().size());
    std::vector<std::unique_ptr<ChildProcess>> players;
    players.push_back(server.playIntoMicrophone(files.localTrack));
    const auto localPlayed = Clock::now();
    std::optional<Clock::time_point> remotePlayed;
    if (scenario.delivery != Delivery::perSentence) {
        players.push_back(server.playAsApplication("zoom", files.remoteTrack, scenario.device));
        remotePlayed = Clock::now();
    }
    for (size_t i = 0; i < call().size(); ++i) {
        if (call()[i].side == kLocal) {
            ends[i] = after(localPlayed, i, files.starts[i]);
        } else if (remotePlayed) {
            ends[i] = after(*remotePlayed, i, files.starts[i]);
        } else {
            at(files.starts[i] - 0.2);
            players.push_back(server.playAsApplication("zoom", files.lines[i], scenario.device));
            ends[i] = after(Clock::now(), i, 0);
        }
    }
    const double end = files.starts.back() + 5.0;
    if (scenario.delivery != Delivery::restart) {
        at(end);
        return ends;
    }
    at(files.starts[2] + 2.0);
    players.clear();
    room.reset();
    server.kill();
    ends[2] = std::min(ends[2], Clock::now());
    sleepSeconds(1.0);
    server.restart();
    room = server.playIntoMicrophone(files.room);
    listening.dropCapture();
    while (!listening.capture()) sleepSeconds(0.25);
    at(files.starts[3]);
    players.push_back(server.playIntoMicrophone(files.lines[3]));
    ends[3] = after(Clock::now(), 3, 0);
    at(end);
    return ends;
}

// Whether `text` holds the word of line `line` and of no other line.
bool isLine(const std::string& text, size_t line) {
    for (size_t i = 0; i < call().size(); ++i) {
        if ((text.find(call()[i].word) != std::string::npos) != (i == line)) return false;
    }
    return true;
}

// The index of each line's last final result, when every line came out apart: its sentences as
// results of their own, credited to its side, in order, none merged with another line (the sides
// take turns, so a line is a run of results on one side); the cut line of the restart included
// (its word may be lost with the cut). Empty otherwise.
std::vector<size_t> lineEnds(const std::vector<Observed::Final>& finals) {
    std::vector<size_t> ends;
    std::string text;
    for (size_t i = 0; i < finals.size(); ++i) {
        text += finals[i].text + " ";
        if (i + 1 < finals.size() && finals[i + 1].side == finals[i].side) continue;
        const size_t line = ends.size();
        if (line == call().size() || finals[i].side != call()[line].side) return {};
        if (!isLine(text, line) && !isLine(text + call()[line].word, line)) return {};
        ends.push_back(i);
        text.clear();
    }
    if (ends.size() != call().size()) return {};
    return ends;
}

// Prints each final; when every line came out apart, adds the times from playback of each line
// to its last result to `times`.
void report(const std::vector<Observed::Final>& finals, const std::vector<Clock::time_point>& ends,
            const std::vector<size_t>& lastOfLine, std::vector<double>& times) {
    size_t line = 0;
    for (size_t i = 0; i < finals.size(); ++i) {
        const Observed::Final& final = finals[i];
        const bool lineDone = !lastOfLine.empty() && lastOfLine[line] == i;
        if (lineDone) {
            times.push_back(std::chrono::duration<double>(final.at - ends[line++]).count());
            std::printf("  %-6s %5.2f s", sideName(final.side), times.back());
        } else {
            std::printf("  %-6s     - s", sideName(final.side));
        }
        std::printf(" (capture %4.2f s, decoding %4.2f s)  %s\n", final.afterSpeech, final.decoding,
                    final.text.c_str());
    }
}

bool runScenario(const Scenario& scenario, const CallFiles& files,
                 PocketSphinxRecognizer& recognizer, int run, std::vector<double>& times) {
    PulseServer server;
    auto room = server.playIntoMicrophone(files.room);
    Observed observed;
    const double loadBefore = loadAverage();
    bool apart = false;
    {
        Listening listening(recognizer, observed);
        if (!listening.capture()) {
            std::printf("%s run %d: the capture did not start\n", scenario.name.c_str(), run);
            return false;
        }
        sleepSeconds(scenario.startAfterListen);
        const auto ends = play(scenario, files, server, room, listening);
        auto finals = observed.waitFor(call().size(), 10);
        sleepSeconds(2.0);  // a result heard twice would come now
        finals = observed.waitFor(call().size() + 4, 0);
        const auto lastOfLine = lineEnds(finals);
        apart = !lastOfLine.empty();
        std::printf("%s run %d (load %.1f), end of speech as played to final:\n",
                    scenario.name.c_str(), run, loadBefore);
        report(finals, ends, lastOfLine, times);
    }
    std::printf("  %s\n", apart ? "each line its own results, on its side"
                                : "LINES MERGED, SPLIT, LOST OR ON THE WRONG SIDE");
    std::fflush(stdout);
    return apart;
}

// What listening costs while nobody speaks, once the model has loaded.
void silentCost(PocketSphinxRecognizer& recognizer, const CallFiles& files, double seconds) {
    PulseServer server;
    auto room = server.playIntoMicrophone(files.room);
    Observed observed;
    Listening listening(recognizer, observed);
    listening.capture();
    sleepSeconds(3);
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    sleepSeconds(seconds);
    std::printf("CPU while silent: %.1f%% of one core over %.0f s (load %.1f)\n",
                100 * (processCpuSeconds() - cpuBefore) / secondsSince(start), seconds,
                loadAverage());
}

int run(int runs, const std::vector<std::string>& names) {
    std::string pattern = (fs::temp_directory_path() / "velko-bench-live-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const CallFiles files = makeCall(folder);
    std::optional<QuietLog> quiet;
    if (!std::getenv("VELKO_BENCH_LOG")) quiet.emplace();
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    silentCost(recognizer, files, 10);
    int failures = 0;
    std::vector<double> times;
    for (const Scenario& scenario : scenarios()) {
        if (!names.empty() && std::find(names.begin(), names.end(), scenario.name) == names.end())
            continue;
        for (int i = 1; i <= runs; ++i)
            failures += runScenario(scenario, files, recognizer, i, times) ? 0 : 1;
    }
    fs::remove_all(folder);
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        const auto under =
            std::count_if(times.begin(), times.end(), [](double t) { return t < 0.8; });
        std::printf(
            "end of speech as played to final: median %.2f s, worst %.2f s, %ld of %zu "
            "under 0.8 s (load %.1f)\n",
            times[times.size() / 2], times.back(), static_cast<long>(under), times.size(),
            loadAverage());
    }
    std::printf("%d scenario run(s) with lines merged, split, lost or misplaced\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
    return velko::run(runs, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
}
