// The real velko in a two-sided sales call, on a sound server of the benchmark's own: the buyer
// speaks in the meeting application ("zoom"), the seller into the microphone over a quiet room's
// hiss (-75 dBFS). For each sentence: whether velko heard it once, on the right side, whole (its
// first and last key words in one transcript line), and the time from the end of its speech to
// its line in velko's transcript. The end of speech is when the sound server handed the
// sentence's last audible sound (-40 dBFS) to a monitor stream beside the app, not when the player
// ended. Beside it, in the same run, its floor: a bare decoder with the app's recogniser and
// settings, fed by a recording client of the same source in the app's fragments; and the ratio
// of the medians.
//
//   velko_bench_live_audio [call [ROUNDS]]            (default: call 2)
//       the meeting application's one steady stream and the microphone's, sentences 1.5 s apart
//   velko_bench_live_audio replaced [MINUTES [GAP...]] (default: replaced 10 0 0.2 1 4)
//       each buyer sentence on a new stream of the meeting application (the old one ended),
//       the pauses between sentences taken in turn from GAP..., for at least MINUTES
//
// Run under scripts/services.sh (velko_services_up); VELKO_BENCH_VELKO names another velko.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LiveVelko.h"
#include "SoundClients.h"
#include "platform/audio/WavFile.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;
using bench::SteadyClock;

enum class Side { buyer, seller };

// A sentence of the call: who says it, its file, and the first and last words of its last
// sentence that the recogniser reliably hears and no other sentence of the call holds (the
// seller's competitor sentence also needs approval from the finance director).
struct Sentence {
    Side side;
    const char* file;
    const char* first;
    const char* last;
};

// The call: two buyer lines in a row (the meeting application's stream replaced between them in
// the replaced mode), then the seller.
const std::vector<Sentence>& sentences() {
    static const std::vector<Sentence> all{
        {Side::buyer, "thanks-price.wav", "price", "budget"},
        {Side::buyer, "approval-director.wav", "the end", "month"},
        {Side::seller, "competitor-discount.wav", "competitor", "discount"},
        {Side::seller, "proposal-price.wav", "send", "proposal"}};
    return all;
}

std::vector<int16_t> samplesOf(const char* file) {
    return WavFile::read(fs::path(VELKO_SPEECH_FIXTURES) / file).samples;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What happened to one sentence as played.
struct Played {
    const Sentence* sentence;
    SteadyClock::time_point start, end;  // its first and last sound, as the monitor had them
    double gapBefore = 0;
};

// A line of text with the time it came.
struct Timed {
    std::string text;
    SteadyClock::time_point at;
    std::optional<Side> side;
};

bool holds(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// velko's transcript lines: "[Participant]: ..." for the buyer, "[You]: ..." for the seller.
std::vector<Timed> transcriptOf(const bench::Console& console, std::size_t from) {
    std::vector<Timed> lines;
    for (std::size_t i = from; i < console.size(); ++i) {
        const auto& line = console.line(i);
        for (const auto& [label, side] :
             {std::pair{"[Participant]: ", Side::buyer}, std::pair{"[You]: ", Side::seller}}) {
            const auto at = line.find(label);
            if (at != std::string::npos) {
                lines.push_back(
                    {line.substr(at + std::string(label).size()), console.timeOf(i), side});
            }
        }
    }
    return lines;
}

// One sentence as a listener reported it.
struct Verdict {
    int lines = 0;  // lines holding any of its words
    bool rightSide = true;
    bool whole = false;
    std::optional<double> latency;  // end of speech to its last line
};

Verdict judge(const Played& played, const std::vector<Timed>& heard) {
    Verdict verdict;
    const Sentence& sentence = *played.sentence;
    std::optional<SteadyClock::time_point> last;
    for (const auto& line : heard) {
        if (line.at < played.start || line.at > played.end + 8s) continue;
        if (!holds(line.text, sentence.first) && !holds(line.text, sentence.last)) continue;
        ++verdict.lines;
        if (line.side && *line.side != sentence.side) verdict.rightSide = false;
        verdict.whole = holds(line.text, sentence.first) && holds(line.text, sentence.last);
        last = line.at;
    }
    verdict.whole = verdict.whole && verdict.lines == 1;
    if (last) verdict.latency = bench::secondsBetween(played.end, *last);
    return verdict;
}

class Call {
public:
    Call()
        : velko_(std::getenv("VELKO_BENCH_VELKO") ? std::getenv("VELKO_BENCH_VELKO")
                                                  : VELKO_EXECUTABLE,
                 {"OMP_THREAD_LIMIT=1"}),
          console_(velko_.process()) {}

    bool start() {
        if (!console_.waitFor("Velko initialization complete", 60s)) {
            std::printf("the launch did not finish (are the services up?)\n");
            return false;
        }
        console_.readFor(3s);
        if (!bench::pressListen(console_)) {
            std::printf("Listen could not be pressed, or the recogniser never got ready\n");
            return false;
        }
        // The meeting application is on before the first sentence, as in a call joined earlier.
        if (steadyMeeting_) meeting_ = std::make_unique<bench::PlaybackTrack>("zoom", "", 0.0F);
        console_.readFor(3s);
        from_ = console_.size();
        return true;
    }

    // Plays `sentence` after `gap` seconds of the call's pause; returns when its sound has
    // passed the monitor.
    void say(const Sentence& sentence, double gap, bool newStream) {
        console_.readFor(std::chrono::milliseconds(static_cast<int>(gap * 1000)));
        auto& monitor = sentence.side == Side::buyer ? meetingMonitor_ : microphoneMonitor_;
        monitor.reset();
        std::unique_ptr<test::ChildProcess> player;
        if (sentence.side == Side::seller) {
            microphone_.say(samplesOf(sentence.file));
            while (!microphone_.saidAll()) console_.readFor(10ms);
        } else if (newStream) {
            meeting_.reset();  // the application's last stream ends
            player =
                pulse_.playAsApplication("zoom", fs::path(VELKO_SPEECH_FIXTURES) / sentence.file);
            while (!player->hasExited()) console_.readFor(10ms);
        } else {
            meeting_->say(samplesOf(sentence.file));
            while (!meeting_->saidAll()) console_.readFor(10ms);
        }
        console_.readFor(300ms);  // the last written sound reaches the monitor
        const auto start = monitor.firstSound(), end = monitor.lastSound();
        if (!start || !end) {
            std::printf("  %s: no sound reached the monitor\n", sentence.file);
            return;
        }
        played_.push_back({&sentence, *start, *end, gap});
    }

    // Waits for the last lines, then prints a line per sentence and the summary; answers
    // whether every sentence was heard once, on its side, whole.
    bool report() {
        console_.readFor(8s);
        const auto heard = transcriptOf(console_, from_);
        std::vector<Timed> floorHeard;
        for (auto* decoder : {&meetingFloor_, &microphoneFloor_}) {
            for (const auto& final : decoder->finals())
                floorHeard.push_back({final.text, final.at, {}});
        }
        std::sort(floorHeard.begin(), floorHeard.end(),
                  [](const Timed& a, const Timed& b) { return a.at < b.at; });
        std::vector<double> latencies, floors;
        int faults = 0;
        std::printf("%-24s %-6s %5s  %-5s %-5s %-5s %8s %8s\n", "sentence", "side", "gap", "once",
                    "side", "whole", "velko", "floor");
        for (const auto& played : played_) {
            const Verdict app = judge(played, heard), bare = judge(played, floorHeard);
            const bool good = app.lines == 1 && app.rightSide && app.whole && app.latency;
            faults += good ? 0 : 1;
            if (app.latency) latencies.push_back(*app.latency);
            if (bare.latency) floors.push_back(*bare.latency);
            if (!good) printHeard(played, heard);
            std::printf("%-24s %-6s %4.1fs  %-5s %-5s %-5s %7s %7s\n", played.sentence->file,
                        played.sentence->side == Side::buyer ? "buyer" : "seller", played.gapBefore,
                        app.lines == 1 ? "yes" : std::to_string(app.lines).c_str(),
                        app.rightSide ? "yes" : "NO", app.whole ? "yes" : "NO",
                        seconds(app.latency).c_str(), seconds(bare.latency).c_str());
        }
        std::sort(latencies.begin(), latencies.end());
        std::sort(floors.begin(), floors.end());
        const auto appMedian = median(latencies), floorMedian = median(floors);
        std::printf(
            "end of speech to final text: velko median %s, worst %s; floor (bare decoder) median "
            "%s, worst %s; velko / floor %.2f; %zu sentences, %d not heard once on their side "
            "whole (load %s)\n",
            seconds(appMedian).c_str(),
            seconds(latencies.empty() ? std::nullopt : std::optional(latencies.back())).c_str(),
            seconds(floorMedian).c_str(),
            seconds(floors.empty() ? std::nullopt : std::optional(floors.back())).c_str(),
            appMedian && floorMedian && *floorMedian > 0 ? *appMedian / *floorMedian : 0.0,
            played_.size(), faults, bench::loadAverage().c_str());
        std::fflush(stdout);
        return faults == 0;
    }

    void steadyMeeting(bool steady) { steadyMeeting_ = steady; }

private:
    // The transcript lines of a sentence that was not heard once, whole, on its side.
    static void printHeard(const Played& played, const std::vector<Timed>& heard) {
        for (const auto& line : heard) {
            if (line.at < played.start || line.at > played.end + 8s) continue;
            std::printf("    %+.2f s %s: %s\n", bench::secondsBetween(played.end, line.at),
                        line.side == Side::buyer ? "buyer" : "seller", line.text.c_str());
        }
    }

    static std::string seconds(std::optional<double> value) {
        if (!value) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", *value);
        return text;
    }

    test::PulseServer pulse_;
    bench::SignedInVelko velko_;
    bench::Console console_;
    bool steadyMeeting_ = true;
    bench::PlaybackTrack microphone_{"velko-bench-room", "micfeed", 0.0003F};
    std::unique_ptr<bench::PlaybackTrack> meeting_;
    bench::SoundMonitor meetingMonitor_{"speakers.monitor"}, microphoneMonitor_{"virtualmic"};
    PocketSphinxRecognizer meetingRecognizer_{VELKO_SPEECH_CHECK},
        microphoneRecognizer_{VELKO_SPEECH_CHECK};
    bench::BareDecoder meetingFloor_{meetingRecognizer_, "speakers.monitor"},
        microphoneFloor_{microphoneRecognizer_, "virtualmic"};
    std::size_t from_ = 0;
    std::vector<Played> played_;
};

int runCall(int rounds) {
    Call call;
    if (!call.start()) return 1;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& sentence : sentences()) call.say(sentence, 1.5, false);
    }
    return call.report() ? 0 : 1;
}

int runReplaced(double minutes, const std::vector<double>& gaps) {
    Call call;
    call.steadyMeeting(false);
    if (!call.start()) return 1;
    const auto end = SteadyClock::now() + std::chrono::duration<double>(minutes * 60);
    for (std::size_t i = 0; SteadyClock::now() < end; ++i) {
        // The gaps turn against the sentences, so each sentence comes after each gap in turn.
        const std::size_t round = i / sentences().size();
        call.say(sentences()[i % sentences().size()], gaps[(i + round) % gaps.size()], true);
    }
    return call.report() ? 0 : 1;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    const std::string mode = argc > 1 ? argv[1] : "call";
    if (mode == "replaced") {
        std::vector<double> gaps;
        for (int i = 3; i < argc; ++i) gaps.push_back(std::atof(argv[i]));
        if (gaps.empty()) gaps = {0, 0.2, 1, 4};
        return velko::runReplaced(argc > 2 ? std::atof(argv[2]) : 10, gaps);
    }
    return velko::runCall(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2);
}
