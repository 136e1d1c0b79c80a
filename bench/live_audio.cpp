// The real velko in a two-sided sales call, on a sound server of the benchmark's own: the buyer
// speaks in the meeting application ("zoom"), the seller into the microphone over a quiet room's
// hiss (-75 dBFS). The call is played in the orders a meeting application really plays it in. For
// each sentence: whether velko heard it once, on the right side, whole (the first and last words
// the recogniser hears in the file alone, in one transcript line) and apart (no word of another
// sentence in its line), and the time from the end of its speech to its line in velko's
// transcript. The end of speech is when the sound server handed the sentence's last audible sound
// (-40 dBFS) to a monitor stream beside the app, not when the player ended; the other side
// answers 0.7 s after that moment. Beside it, in the same run, its floor: a bare decoder with the
// app's recogniser and settings, fed by a recording client of the same source in the app's
// fragments; and the ratio of the medians.
//
//   velko_bench_live_audio [call [ROUNDS]]             (default: call 2)
//       the meeting application's one steady stream and the microphone, each side in turn
//   velko_bench_live_audio replaced [MINUTES [GAP...]] (default: replaced 10 0 0.2 1 4)
//       each buyer sentence on a new stream of the meeting application, the second of its two
//       opened GAP seconds after the first one ended (the gaps taken in turn), for MINUTES
//   velko_bench_live_audio orders [ROUNDS [MINUTES [TEXT]]] (default: orders 2 10)
//       every order in turn (those whose name holds TEXT), each on a velko of its own, ROUNDS
//       rounds of the call each, the replaced stream for MINUTES (0: left out); then one table
//
// Run under scripts/services.sh (velko_services_up); VELKO_BENCH_VELKO names another velko.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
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
using Seconds = std::chrono::duration<double>;

SteadyClock::time_point after(SteadyClock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<SteadyClock::duration>(Seconds(seconds));
}

enum class Side { buyer, seller };

// A sentence of the call: who says it and its file; the words that tell it from every other
// sentence of the call (a transcript line holding one is its line); and its first and last words
// as the recogniser writes them when it hears the file alone, which its line must hold to be
// whole. Of the buyer's first file only its second sentence is judged.
struct Sentence {
    Side side;
    const char* file;
    std::vector<const char*> own;
    const char* first;
    const char* last;
};

const Sentence thanks{Side::buyer,
                      "thanks-price.wav",
                      {"honestly", "expensive", "budget", "quarter"},
                      "honestly",
                      "quarter"};
const Sentence approval{
    Side::buyer, "approval-director.wav", {"the end", "month"}, "need approval", "month"};
const Sentence competitor{Side::seller,
                          "competitor-discount.wav",
                          {"competitor", "offers", "discount", "signed"},
                          "competitor",
                          "we signed"};
const Sentence proposal{
    Side::seller, "proposal-price.wav", {"send", "proposal"}, "can send", "price today"};
const std::vector<const Sentence*> kCall{&thanks, &approval, &competitor, &proposal};

// A file's samples and where its sound starts.
struct Recording {
    std::vector<int16_t> samples;
    double firstSound = 0;
};

const Recording& recordingOf(const char* file) {
    static std::map<std::string, Recording> read;
    auto [found, added] = read.try_emplace(file);
    if (added) {
        Recording& recording = found->second;
        recording.samples = WavFile::read(fs::path(VELKO_SPEECH_FIXTURES) / file).samples;
        constexpr std::size_t kBlock = bench::kRate / 100;
        std::size_t block = 0;
        while ((block + 1) * kBlock <= recording.samples.size() &&
               test::levelOf(std::span(recording.samples).subspan(block * kBlock, kBlock)) <
                   test::PlayedSound::kSoundLevel)
            ++block;
        recording.firstSound = static_cast<double>(block * kBlock) / bench::kRate;
    }
    return found->second;
}

// Whether `text` holds `words` as whole words.
bool holds(const std::string& text, const std::string& words) {
    return (" " + text + " ").find(" " + words + " ") != std::string::npos;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::optional<double> worst(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    return *std::max_element(values.begin(), values.end());
}

std::string seconds(std::optional<double> value, const char* unit = " s") {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%s", *value, unit);
    return text;
}

// How the meeting application plays its side.
enum class Streams {
    one,              // one stream for the whole call
    perSentence,      // a stream for each sentence, closed when its sentence has played
    perSentenceOpen,  // a stream for each sentence, left open (silent) until the next one's
                      // sentence was heard: the next opens while the last is still open
};

struct Meeting {
    Streams streams = Streams::one;
    std::string device;  // its output; empty: the default one
    int bufferMs = 50;   // what its stream asks the server to hold; 0: the player's default
};
// When a sentence starts.
enum class Cue {
    answer,       // its voice `seconds` after the sentence before it was heard (its last sound
                  // reached the monitor); the first sentence: after the recogniser is ready
    afterListen,  // `seconds` after Listen was clicked, on the meeting application's first
                  // stream: the user pressed Listen, then joined the call
    streamEnded,  // on a new stream, `seconds` after the meeting application's last one ended
    serverBack,   // as soon as the sound server is back
};

struct Step {
    const Sentence* sentence;
    Cue cue;
    double seconds = 0;
    bool serverKilledDuringIt = false;  // 3.5 s into its sound, back 3 s later
};

struct Order {
    std::string name;
    Meeting meeting;
    std::vector<Step> round;  // its first step's cue holds for the first round only; later
                              // rounds answer the round before
};

// What happened to one sentence as played.
struct Played {
    const Sentence* sentence;
    std::string cue;  // how it started, for the table
    SteadyClock::time_point launched;
    test::ChildProcess* player = nullptr;  // its own stream; else its side's steady one
    bool cut = false;                      // the sound server was killed while it played
    std::optional<SteadyClock::time_point> start{}, end{};  // its first and last sound, as the
                                                            // monitor had them
};

// A line of text with the time it came.
struct Timed {
    std::string text;
    SteadyClock::time_point at;
    Side side;
};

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
    int lines = 0;  // lines holding any of its own words
    bool rightSide = true;
    bool whole = false;
    bool apart = true;
    std::optional<double> latency;  // end of speech to its last line

    bool good() const { return lines == 1 && rightSide && whole && apart && latency; }
};

bool inWindow(const Played& played, const Timed& line) {
    return line.at >= *played.start && line.at <= *played.end + 8s;
}

Verdict judge(const Played& played, const std::vector<Timed>& heard) {
    Verdict verdict;
    const Sentence& sentence = *played.sentence;
    const auto holdsAny = [](const std::string& text, const Sentence& of) {
        return std::any_of(of.own.begin(), of.own.end(),
                           [&](const char* word) { return holds(text, word); });
    };
    std::optional<SteadyClock::time_point> last;
    for (const auto& line : heard) {
        if (!inWindow(played, line) || !holdsAny(line.text, sentence)) continue;
        ++verdict.lines;
        if (line.side != sentence.side) verdict.rightSide = false;
        verdict.whole = holds(line.text, sentence.first) && holds(line.text, sentence.last);
        for (const Sentence* other : kCall) {
            if (other != &sentence && holdsAny(line.text, *other)) verdict.apart = false;
        }
        last = line.at;
    }
    verdict.whole = verdict.whole && verdict.lines == 1;
    if (last) verdict.latency = bench::secondsBetween(*played.end, *last);
    return verdict;
}

// An order's figures, for the table of them all.
struct Summary {
    std::string name;
    std::size_t sentences = 0;
    int faults = 0, floorFaults = 0;  // sentences not heard once, whole and apart
    std::vector<double> latencies{}, floors{};
    std::string load{};

    std::string line() const {
        const auto appMedian = median(latencies), floorMedian = median(floors);
        char text[512];
        std::snprintf(
            text, sizeof text,
            "end of speech to final text: velko median %s, worst %s; floor (bare decoder) median "
            "%s, worst %s; velko / floor %.2f; %zu sentences, %d not heard once on their side "
            "whole and apart (the floor: %d) (load %s)",
            seconds(appMedian).c_str(), seconds(worst(latencies)).c_str(),
            seconds(floorMedian).c_str(), seconds(worst(floors)).c_str(),
            appMedian && floorMedian && *floorMedian > 0 ? *appMedian / *floorMedian : 0.0,
            sentences, faults, floorFaults, load.c_str());
        return text;
    }
};

// A velko listening to a call on a sound server of its own, the benchmark's clients beside it.
class Call {
public:
    explicit Call(Meeting meeting)
        : meeting_(std::move(meeting)),
          velko_(bench::velkoExecutable(), {"OMP_THREAD_LIMIT=1"}),
          console_(velko_.process()) {}

    // Launches and clicks Listen.
    void start() {
        console_.require("Velko initialization complete", 60s);
        console_.readFor(3s);
        clicked_ = bench::clickListen(console_);
        from_ = *clicked_;
    }

    // Plays a sentence at its cue.
    void play(const Step& step) {
        auto due = SteadyClock::now();
        char cue[48] = "";
        switch (step.cue) {
            case Cue::answer:
                if (played_.empty()) {
                    bench::listeningReady(console_, *clicked_);
                    if (meeting_.streams == Streams::one) openMeetingStream();
                    due = after(SteadyClock::now(), step.seconds);
                } else if (const auto end = heardEnd(played_.back())) {
                    // Its voice, not its file's lead-in, starts `seconds` after.
                    due = after(*end, step.seconds - recordingOf(step.sentence->file).firstSound);
                }
                std::snprintf(cue, sizeof cue, "answer %.1f s", step.seconds);
                break;
            case Cue::afterListen:
                due = after(console_.timeOf(*clicked_), step.seconds);
                std::snprintf(cue, sizeof cue, "joins %.1f s", step.seconds);
                break;
            case Cue::streamEnded: {
                test::ChildProcess* last = players_.empty() ? nullptr : players_.back().get();
                readUntil([&] { return !last || last->hasExited(); }, 60s);
                due = after(SteadyClock::now(), step.seconds);
                std::snprintf(cue, sizeof cue, "new stream %.1f s", step.seconds);
                break;
            }
            case Cue::serverBack: std::snprintf(cue, sizeof cue, "server back"); break;
        }
        readUntil(due);
        launch(*step.sentence, cue);
        if (step.serverKilledDuringIt) restartServerDuring(played_.back());
    }

    // Waits for the last lines, then prints a line per sentence and the order's figures.
    Summary report(const std::string& name) {
        if (!played_.empty()) heardEnd(played_.back());
        console_.readFor(8s);
        placeSounds();
        const auto heard = transcriptOf(console_, from_);
        std::vector<Timed> floorHeard;
        for (const auto& [decoder, side] :
             {std::pair{&meetingFloor_, Side::buyer}, std::pair{&microphoneFloor_, Side::seller}}) {
            for (const auto& final : decoder->finals())
                floorHeard.push_back({final.text, final.at, side});
        }
        std::sort(floorHeard.begin(), floorHeard.end(),
                  [](const Timed& a, const Timed& b) { return a.at < b.at; });
        Summary summary{name};
        std::printf("%s%s\n", name.c_str(), readyAfterListen().c_str());
        // The pause: from the last sound of the sentence before to this one's first, as the
        // monitors had them.
        std::printf("  %-24s %-6s %-16s %7s %-4s %-4s %-5s %-5s %7s %7s %-5s\n", "sentence", "side",
                    "cue", "pause", "once", "side", "whole", "apart", "velko", "floor", "whole");
        std::optional<SteadyClock::time_point> lastEnd;
        for (const auto& played : played_) {
            std::optional<double> pause;
            if (lastEnd && played.start) pause = bench::secondsBetween(*lastEnd, *played.start);
            if (played.end) lastEnd = played.end;
            if (played.cut || !played.start || !played.end) {
                std::printf("  %-24s %-6s %-16s %s\n", played.sentence->file,
                            sideName(played.sentence->side), played.cue.c_str(),
                            played.cut ? "(the sound server was killed during it: not judged)"
                                       : "no sound reached the monitor");
                if (!played.cut) ++summary.faults;
                summary.sentences += played.cut ? 0 : 1;
                continue;
            }
            const Verdict app = judge(played, heard), bare = judge(played, floorHeard);
            ++summary.sentences;
            summary.faults += app.good() ? 0 : 1;
            summary.floorFaults += bare.good() ? 0 : 1;
            if (app.latency) summary.latencies.push_back(*app.latency);
            if (bare.latency) summary.floors.push_back(*bare.latency);
            std::printf("  %-24s %-6s %-16s %7s %-4s %-4s %-5s %-5s %7s %7s %-5s\n",
                        played.sentence->file, sideName(played.sentence->side), played.cue.c_str(),
                        seconds(pause).c_str(),
                        app.lines == 1 ? "yes" : std::to_string(app.lines).c_str(),
                        app.rightSide ? "yes" : "NO", app.whole ? "yes" : "NO",
                        app.apart ? "yes" : "NO", seconds(app.latency).c_str(),
                        seconds(bare.latency).c_str(), bare.whole ? "yes" : "NO");
            if (!app.good() || !bare.good()) {
                printHeard(played, "velko", heard);
                printHeard(played, "floor", floorHeard);
            }
        }
        summary.load = bench::loadAverage();
        std::printf("%s\n", summary.line().c_str());
        return summary;
    }

private:
    static const char* sideName(Side side) { return side == Side::buyer ? "buyer" : "seller"; }

    std::string meetingSource() const {
        return (meeting_.device.empty() ? std::string("speakers") : meeting_.device) + ".monitor";
    }

    test::PlayedSound& monitorOf(Side side) {
        return side == Side::buyer ? meetingMonitor_ : microphoneMonitor_;
    }

    // Reads velko's console until `done`, for up to `limit`; whether it came.
    template <typename Done>
    bool readUntil(Done done, std::chrono::milliseconds limit) {
        const auto end = SteadyClock::now() + limit;
        while (!done()) {
            if (SteadyClock::now() >= end) return false;
            console_.readFor(2ms);
        }
        return true;
    }
    void readUntil(SteadyClock::time_point due) {
        readUntil([due] { return SteadyClock::now() >= due; }, 10min);
    }

    // How long after Listen the recogniser was ready: a stream that starts after Listen may
    // start before it.
    std::string readyAfterListen() {
        const auto ready = console_.waitFor("Speech recognizer ready", 0ms, *clicked_);
        if (!ready) return " (the recogniser never got ready)";
        char text[96];
        std::snprintf(text, sizeof text, " (recogniser ready %.2f s after Listen)",
                      bench::secondsBetween(console_.timeOf(*clicked_), console_.timeOf(*ready)));
        return text;
    }

    void openMeetingStream() {
        meetingTrack_ = std::make_unique<bench::PlaybackTrack>("zoom", meeting_.device, 0.0F,
                                                               meeting_.bufferMs);
    }

    void launch(const Sentence& sentence, const std::string& cue) {
        Played played{&sentence, cue, SteadyClock::now()};
        const auto& samples = recordingOf(sentence.file).samples;
        if (sentence.side == Side::seller) {
            microphone_->say(samples);
        } else if (meeting_.streams == Streams::perSentence) {
            players_.push_back(
                pulse_.playAsApplication("zoom", fs::path(VELKO_SPEECH_FIXTURES) / sentence.file,
                                         meeting_.device, meeting_.bufferMs));
            played.player = players_.back().get();
        } else {
            if (meeting_.streams == Streams::perSentenceOpen) {
                lastMeetingTrack_ = std::move(meetingTrack_);
                meetingTrack_.reset();
            }
            // The application joins with its sentence, or opens its next stream for it.
            if (!meetingTrack_) openMeetingStream();
            meetingTrack_->say(samples);
        }
        played_.push_back(played);
    }

    // The first sound of a sentence at its side's monitor: none can come before its file's
    // first sound has been played from its launch.
    std::optional<SteadyClock::time_point> soundStart(const Played& played) {
        return monitorOf(played.sentence->side)
            .firstSoundFrom(
                after(played.launched, recordingOf(played.sentence->file).firstSound - 0.02));
    }

    // Waits until a sentence has passed its side's monitor whole; its last sound there.
    std::optional<SteadyClock::time_point> heardEnd(const Played& played) {
        if (played.player) {
            readUntil([&] { return played.player->hasExited(); }, 60s);
            console_.readFor(50ms);
        } else {
            const bool seller = played.sentence->side == Side::seller;
            auto& track = seller ? microphone_ : meetingTrack_;
            readUntil([&] { return !track || track->saidAll(); }, 60s);
            console_.readFor(std::chrono::milliseconds((seller ? 50 : meeting_.bufferMs) + 150));
            if (!seller) lastMeetingTrack_.reset();  // kept open until its successor was heard
        }
        const auto start = soundStart(played);
        if (!start) return std::nullopt;
        return monitorOf(played.sentence->side).lastSoundBetween(*start, SteadyClock::now());
    }

    // Each sentence's first and last sound at its side's monitor: up to the next sentence of
    // the same side, whose stream may have opened before this one ended.
    void placeSounds() {
        for (std::size_t i = 0; i < played_.size(); ++i) {
            Played& played = played_[i];
            played.start = soundStart(played);
            if (!played.start) continue;
            auto until = SteadyClock::now();
            for (std::size_t j = i + 1; j < played_.size(); ++j) {
                if (played_[j].sentence->side != played.sentence->side) continue;
                if (const auto next = soundStart(played_[j])) until = *next;
                break;
            }
            played.end = monitorOf(played.sentence->side).lastSoundBetween(*played.start, until);
        }
    }

    // Kills the sound server 3.5 s into `played`'s sound and starts it again 3 s later; the
    // benchmark's own clients, the microphone and the meeting application's stream come back
    // with it, as a meeting application reconnects.
    void restartServerDuring(Played& played) {
        readUntil([&] { return soundStart(played).has_value(); }, 20s);
        readUntil(after(soundStart(played).value_or(SteadyClock::now()), 3.5));
        pulse_.kill();
        played.cut = true;
        const auto killed = SteadyClock::now();
        meetingTrack_.reset();
        lastMeetingTrack_.reset();
        microphone_.reset();
        readUntil(after(killed, 3.0));
        pulse_.restart();
        reconnect([&] { microphone_ = roomMicrophone(); });
        reconnect([&] { meetingMonitor_.connect(); });
        reconnect([&] { microphoneMonitor_.connect(); });
        reconnect([&] { meetingFloor_.connect(); });
        reconnect([&] { microphoneFloor_.connect(); });
        if (meeting_.streams == Streams::one) reconnect([&] { openMeetingStream(); });
    }

    // Tries `connect` until the restarted server has its devices, for up to 5 s.
    template <typename Connect>
    void reconnect(Connect connect) {
        for (int attempt = 0;; ++attempt) {
            try {
                connect();
                return;
            } catch (const std::runtime_error& error) {
                if (attempt == 100) throw;
                console_.readFor(50ms);
            }
        }
    }

    static std::unique_ptr<bench::PlaybackTrack> roomMicrophone() {
        return std::make_unique<bench::PlaybackTrack>("velko-bench-room", "micfeed", 0.0003F);
    }

    // The lines a listener wrote from a sentence's start to 8 s after its end.
    static void printHeard(const Played& played, const char* who, const std::vector<Timed>& heard) {
        for (const auto& line : heard) {
            if (!inWindow(played, line)) continue;
            std::printf("      %s %+.2f s %s: %s\n", who,
                        bench::secondsBetween(*played.end, line.at), sideName(line.side),
                        line.text.c_str());
        }
    }

    const Meeting meeting_;
    test::PulseServer pulse_;
    bench::SignedInVelko velko_;
    bench::Console console_;
    std::optional<std::size_t> clicked_;
    std::unique_ptr<bench::PlaybackTrack> microphone_ = roomMicrophone(), meetingTrack_,
                                          lastMeetingTrack_;
    std::vector<std::unique_ptr<test::ChildProcess>> players_;
    test::PlayedSound meetingMonitor_{meetingSource()}, microphoneMonitor_{"virtualmic"};
    PocketSphinxRecognizer meetingRecognizer_{VELKO_SPEECH_CHECK},
        microphoneRecognizer_{VELKO_SPEECH_CHECK};
    bench::BareDecoder meetingFloor_{meetingRecognizer_, meetingSource()},
        microphoneFloor_{microphoneRecognizer_, "virtualmic"};
    std::size_t from_ = 0;
    std::vector<Played> played_;
};

// Plays `rounds` rounds of an order's call; each later round's first sentence answers the round
// before.
Summary runOrder(const Order& order, int rounds) {
    Call call(order.meeting);
    call.start();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < order.round.size(); ++i) {
            Step step = order.round[i];
            if (round > 0 && i == 0) {
                step.cue = Cue::answer;
                step.seconds = 0.7;
            }
            call.play(step);
        }
    }
    return call.report(order.name);
}

// The buyer and the seller in turn, each answering 0.7 s after the other was heard; the buyer's
// first sentence cued by `opening`.
std::vector<Step> answered(Cue opening, double at) {
    return {{&thanks, opening, at},
            {&competitor, Cue::answer, 0.7},
            {&approval, Cue::answer, 0.7},
            {&proposal, Cue::answer, 0.7}};
}

// The call's first order is the steady stream of the `call` mode; the replaced stream is added
// apart, as it runs for minutes.
std::vector<Order> orders() {
    const auto answers = answered(Cue::answer, 3.0);
    // The buyer's two sentences in a row, each 0.7 s after the one before was heard, then the
    // seller's two.
    const std::vector<Step> inARow{{&thanks, Cue::answer, 3.0},
                                   {&approval, Cue::answer, 0.7},
                                   {&competitor, Cue::answer, 0.7},
                                   {&proposal, Cue::answer, 0.7}};
    const std::vector<Step> restarted{{&thanks, Cue::answer, 3.0, true},
                                      {&approval, Cue::serverBack},
                                      {&competitor, Cue::answer, 0.7},
                                      {&proposal, Cue::answer, 0.7}};
    const Meeting steady, perSentence{Streams::perSentence, "", 0},
        stillOpen{Streams::perSentenceOpen, "", 50};
    const auto ownOutput = [](Meeting meeting) {
        meeting.device = "meeting";
        return meeting;
    };
    return {
        {"one steady stream (50 ms buffers)", steady, answers},
        {"call audio asking for 10 ms buffers", {Streams::one, "", 10}, answers},
        {"call audio asking for 40 ms buffers", {Streams::one, "", 40}, answers},
        {"call audio asking for 200 ms buffers", {Streams::one, "", 200}, answers},
        {"its stream starts 0.5 s after Listen", steady, answered(Cue::afterListen, 0.5)},
        {"its stream starts 1 s after Listen", steady, answered(Cue::afterListen, 1.0)},
        {"its stream starts 3 s after Listen", steady, answered(Cue::afterListen, 3.0)},
        {"a stream per sentence, back to back (last still open)", stillOpen, inARow},
        {"a stream per sentence, the seller between", perSentence, answers},
        {"a stream per sentence at 40 ms buffers, the seller between",
         {Streams::perSentence, "", 40},
         answers},
        {"on its own output: back to back (last still open)", ownOutput(stillOpen), inARow},
        {"on its own output: the seller between", ownOutput(perSentence), answers},
        {"the sound server restarted, the buyer speaking across", steady, restarted},
    };
}

std::string replacedName(double minutes) {
    char name[64];
    std::snprintf(name, sizeof name, "its stream replaced, %g minutes", minutes);
    return name;
}

// The buyer's two sentences on two streams, the second opened a gap after the first one ended,
// the gaps taken in turn, then the seller's two, for at least `minutes`.
Summary runReplaced(double minutes, const std::vector<double>& gaps) {
    Call call(Meeting{Streams::perSentence, "", 0});
    call.start();
    const auto end = after(SteadyClock::now(), minutes * 60);
    for (std::size_t round = 0; SteadyClock::now() < end; ++round) {
        for (const Step& step :
             {Step{&thanks, Cue::answer, round == 0 ? 3.0 : 0.7},
              Step{&approval, Cue::streamEnded, gaps[round % gaps.size()]},
              Step{&competitor, Cue::answer, 0.7}, Step{&proposal, Cue::answer, 0.7}}) {
            call.play(step);
        }
    }
    return call.report(replacedName(minutes));
}

// An order's summary; without one (velko ended, a wait ran out, a sound server failed), a line
// "NAME: no figure: why" in place of its figures.
template <typename Run>
std::optional<Summary> summaryOf(const std::string& name, Run run) {
    std::optional<Summary> summary;
    bench::figuresOf(name.c_str(), [&] { summary = run(); });
    return summary;
}

int runOrders(int rounds, double replacedMinutes, const std::string& only) {
    std::vector<Summary> summaries;
    int faults = 0;
    auto add = [&](const std::optional<Summary>& summary) {
        if (!summary) {
            ++faults;
            return;
        }
        std::printf("order %s: %s\n\n", summary->name.c_str(), summary->line().c_str());
        faults += summary->faults;
        summaries.push_back(*summary);
    };
    std::vector<Order> chosen;
    std::ranges::copy_if(orders(), std::back_inserter(chosen), [&](const Order& order) {
        return order.name.find(only) != std::string::npos;
    });
    // Named before any runs: a run that fails or is cut short still tells which orders it lacks.
    for (const Order& order : chosen) std::printf("planned order %s\n", order.name.c_str());
    if (replacedMinutes > 0)
        std::printf("planned order %s\n", replacedName(replacedMinutes).c_str());
    for (const Order& order : chosen)
        add(summaryOf(order.name, [&] { return runOrder(order, rounds); }));
    if (replacedMinutes > 0) {
        add(summaryOf(replacedName(replacedMinutes), [&] {
            return runReplaced(replacedMinutes, {0, 0.2, 1, 4});
        }));
    }
    // Right: heard once, on its side, whole and apart, by velko and by the bare decoder.
    std::printf("| %-58s | %-9s | %-5s | %-5s | %-15s | %-15s | %-5s | %-17s |\n", "order",
                "sentences", "right", "floor", "velko med/max s", "floor med/max s", "ratio",
                "load");
    std::printf("|%s|-----------|-------|-------|-----------------|-----------------|-------|%s|\n",
                std::string(60, '-').c_str(), std::string(19, '-').c_str());
    for (const Summary& summary : summaries) {
        const auto appMedian = median(summary.latencies), floorMedian = median(summary.floors);
        const auto right = [&](int wrong) {
            return summary.sentences - static_cast<std::size_t>(wrong);
        };
        std::printf("| %-58s | %9zu | %5zu | %5zu | %6s / %-6s | %6s / %-6s | %5.2f | %-17s |\n",
                    summary.name.c_str(), summary.sentences, right(summary.faults),
                    right(summary.floorFaults), seconds(appMedian, "").c_str(),
                    seconds(worst(summary.latencies), "").c_str(), seconds(floorMedian, "").c_str(),
                    seconds(worst(summary.floors), "").c_str(),
                    appMedian && floorMedian && *floorMedian > 0 ? *appMedian / *floorMedian : 0.0,
                    summary.load.c_str());
    }
    return faults == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    const std::string mode = argc > 1 ? argv[1] : "call";
    if (mode == "orders") {
        return velko::runOrders(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2,
                                argc > 3 ? std::atof(argv[3]) : 10, argc > 4 ? argv[4] : "");
    }
    if (mode == "replaced") {
        std::vector<double> gaps;
        for (int i = 3; i < argc; ++i) gaps.push_back(std::atof(argv[i]));
        if (gaps.empty()) gaps = {0, 0.2, 1, 4};
        const double minutes = argc > 2 ? std::atof(argv[2]) : 10;
        const auto summary = velko::summaryOf(velko::replacedName(minutes),
                                              [&] { return velko::runReplaced(minutes, gaps); });
        return summary && summary->faults == 0 ? 0 : 1;
    }
    // A copy: orders() returns a temporary, gone before the run that reads the order.
    const velko::Order order = velko::orders().front();
    const auto summary = velko::summaryOf(order.name, [&] {
        return velko::runOrder(order, argc > 2 ? std::max(1, std::atoi(argv[2])) : 2);
    });
    return summary && summary->faults == 0 ? 0 : 1;
}
