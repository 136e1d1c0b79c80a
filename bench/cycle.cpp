// What the 8 s cycle of a call costs the real velko: signed in on the test desktop, Listen
// clicked, a sound server of the benchmark's own, the analysis with its model calls (a local
// chat-completions server). First the call is silent (a quiet room's hiss in the microphone, the
// meeting application's stream open and silent), then the recorded sales call is looped into it
// (the buyer as the meeting application, the seller into the microphone, a sentence every few
// seconds), in blocks of a minute.
//
// Velko's CPU is read from /proc per 8 s and split by thread: what hears the call (its
// recogniser and its sound-server clients) and what it does with what it heard (storing, the
// analysis, the summary's model call, topics, actions, the panel: the cycle). The figure is the
// second one's growth over the silent call, per cycle. Beside velko, in the same seconds, the
// floor: two recording clients of the same sources in the app's fragments, each feeding a bare
// decoder with the app's recogniser and settings (in this process); what the call adds to it is
// set against what the call adds to the whole of velko. Each block prints both with the cycles
// velko ran, the most segments one of them analysed and the load; the end prints the whole call's
// figures, the ratio and the first and last block (flat or rising).
//
// Then the same call at the lengths of a long one: the session is brought to 100, 500, 1,000 and
// 1,500 segments and the call goes on for a block at each (2 minutes unless given). A real call
// holds 1,500 segments after some two and a half hours; the benchmark reaches it by writing into
// velko's own ChromaDB server what a longer call would have left there: copies of the records
// velko stored in this session, read back with their tags and embeddings and added under new ids
// and times (bench/SessionCopies.h). The copies come at the call's own pace (velko's own records
// over the time since Listen), the first 20 s before the first copying (outside the store's 10 s
// repetition check) among velko's own records, each further one a step earlier, back past the
// session's start as far as the level needs: the store a long call leaves, its newest records at
// the call's density. Velko's reads of the session (the weighted retrieval's newest 50, the
// relevance searches, the repetition check) are its own requests to the server: windows sized by
// the pace they find, so they bring back about what they would in a long call, and the older
// records cost the server's filtering. Its console's "- ids.count: N" lines say how many records
// one read brought back: the most is printed per level. VELKO_BENCH_COPIES=inside spreads the
// copies evenly between Listen and 20 s before the copying instead: 1,500 records in some twelve
// minutes, far denser than a call's, so that each read's window widens into the dense past and
// brings back hundreds of records, up to the server's 1,000-record cap. Not copied: what velko
// keeps in memory grows only with what it heard (topic histories, participants, summary, its
// caches of recent answers).
// Each level prints the session's records at its start and end, velko's own work over the silent
// call per 8 s with its noise, split by thread group (its main thread; its worker threads, the
// task pool's and velko's other nameless threads; the console's writer; the rest, Qt's, GLib's,
// D-Bus's and the link's named threads), the ChromaDB server's CPU per 8 s, and the load; then
// the last level against the first, with the noise of the two (twice the standard error of their
// difference, from their per-8 s figures).
//
// Then each analysis cycle alone (bench/CycleWindows.h), in every minute of the call and at every
// level. Velko's CPU is read every 20 ms in a thread of this benchmark (the process's CPU clock,
// the hearing threads' and the main thread's run times), its console's lines as they come (2 ms
// at a time). A cycle's window opens 10 ms before the line of the timer's tick ("8-second timer
// fired") and closes 100 ms after the last line of its results reaching the panel: the update's
// line ("8-second update: ") on the main loop, then the panel's taking the actions ("Successfully
// integrated actions into unified panel") and the summary in the loop's next turns; the 100 ms
// hold the layout and repaint that follow (the main thread is back to its rate within 60 ms of
// that line: the call prints its work per 20 ms after it). Counted: velko's CPU but its hearing
// threads' in the window (the read of the session, the topics, the summary's model call and its
// client work, the actions, the panel's update and repaint, the console lines they write), less
// the rate of that same CPU through the same stretch (a minute, or a level's block) outside every
// window times the window's length: what goes on all through the call (a sentence stored, the
// bars repainted, the transcript) is not the cycle's, wherever it falls. The same for the
// ChromaDB server's CPU, beside. Not counted: the hearing threads; a tick that analyses nothing
// (no new sentence, the last analysis still under way, a wait after failures), counted apart as
// "not shown"; a window cut by the stretch's start or end. Per stretch it prints the cycles, the
// median and the max of their CPU, the main thread's median, the window's median length, the
// server's median, the cycles' sum as a share of velko's own work in the stretch and its rate
// outside them per 8 s; for the levels one line more, whose last level against the first has for
// noise twice the standard error of the two medians' difference (each from the median absolute
// deviation: 1.2533 * 1.4826 MAD / sqrt(cycles)).
//
// Goal: under 40 ms of CPU a cycle, flat as the call grows.
//   bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_cycle
//   [MINUTES [SILENT_SECONDS [LEVEL_MINUTES]]]'   (6 minutes of call after 40 s of silence,
//   then 2 minutes at each level, unless given; LEVEL_MINUTES 0 leaves the levels out)
// VELKO_BENCH_VELKO names another velko, to compare two builds on one loaded machine;
// VELKO_BENCH_CONSOLE a file to keep velko's console in, each line with its time and the analysis
// cycles' windows marked.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CycleWindows.h"
#include "LiveVelko.h"
#include "SalesCall.h"
#include "SessionCopies.h"
#include "SoundClients.h"
#include "support/ChatCompletionsReplies.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using bench::SteadyClock;

constexpr double kCycle = 8.0;
constexpr std::size_t kLevels[] = {100, 500, 1000, 1500};

// The ChromaDB server of the services: the process that serves the port of its address.
pid_t storeProcess() {
    const std::string& url = test::ChromaServer::sharedUrl();
    const std::string port = "--port " + url.substr(url.rfind(':') + 1);
    DIR* processes = opendir("/proc");
    pid_t found = -1;
    while (const dirent* entry = processes ? readdir(processes) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        std::string command;
        for (std::string argument; std::getline(file, argument, '\0');) command += argument + " ";
        if (command.find("chroma") != std::string::npos &&
            command.find(port + " ") != std::string::npos) {
            found = std::atoi(entry->d_name);
        }
    }
    if (processes) closedir(processes);
    std::printf("the ChromaDB server at %s: process %d\n", url.c_str(), found);
    return found;
}

// CPU seconds so far of velko's parts, of the floor and of the ChromaDB server.
struct Reading {
    double velko = 0, hearing = 0, main = 0, console = 0, rest = 0, floor = 0, store = 0;

    // What velko does with what it heard: the cycle and all the rest.
    double own() const { return velko - hearing; }
    // Velko's workers: its task pool and its own nameless threads (and any that ended).
    double workers() const { return own() - main - console - rest; }

    Reading minus(const Reading& other, double scale) const {
        return {(velko - other.velko) * scale, (hearing - other.hearing) * scale,
                (main - other.main) * scale,   (console - other.console) * scale,
                (rest - other.rest) * scale,   (floor - other.floor) * scale,
                (store - other.store) * scale};
    }
};

// Velko's threads by their names: its main thread; its workers, the task pool's ("worker") and
// its own that carry no name of their own (the program's); its console's writer ("console"); the
// rest, Qt's, GLib's, D-Bus's and the link's named threads.
class Meter {
public:
    // `sampler`, a thread of this process, is not the floor's.
    Meter(pid_t velko, pid_t store, const bench::CpuSampler& sampler)
        : velko_(velko), store_(store), sampler_(sampler) {}

    Reading now() const {
        Reading reading;
        reading.velko = bench::cpuSeconds(velko_);
        const auto threads = bench::ThreadTimes::of(velko_).byId;
        const std::string main = std::to_string(velko_);
        const auto self = threads.find(main);
        const std::string program = self == threads.end() ? "" : self->second.first;
        for (const auto& [id, thread] : threads) {
            const auto& [name, seconds] = thread;
            if (bench::hearsTheCall(name)) {
                reading.hearing += seconds;
            } else if (id == main) {
                reading.main += seconds;
            } else if (name == "console") {
                reading.console += seconds;
            } else if (name != "worker" && name != program) {
                reading.rest += seconds;
            }
        }
        reading.floor = bench::peerCpuSeconds() - sampler_.selfSeconds();
        reading.store = store_ > 0 ? bench::cpuSeconds(store_) : 0;
        return reading;
    }

private:
    pid_t velko_;
    pid_t store_;
    const bench::CpuSampler& sampler_;
};

// The CPU used over a stretch of wall clock, in milliseconds per 8 s cycle. The floor's figure
// also holds the two players, which play in the silent call and the spoken one alike.
class Stretch {
public:
    explicit Stretch(const Meter& meter)
        : meter_(meter), start_(SteadyClock::now()), at_(meter.now()) {}

    Reading perCycle() const {
        const double scale = 1000.0 * kCycle / bench::secondsBetween(start_, SteadyClock::now());
        return meter_.now().minus(at_, scale);
    }
    double seconds() const { return bench::secondsBetween(start_, SteadyClock::now()); }

private:
    const Meter& meter_;
    SteadyClock::time_point start_;
    Reading at_;
};

// What velko's console said of its cycles from line `from` on: analyses that ran to the panel,
// the most segments one of them read, and the most records one read of the server brought back.
struct Cycles {
    int updates = 0;
    int mostSegments = 0;
    int mostRead = 0;
};

int numberAfter(const std::string& line, const std::string& text) {
    const auto at = line.find(text);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + text.size());
}

Cycles cyclesSince(const bench::Console& console, std::size_t from) {
    Cycles cycles;
    for (std::size_t i = from; i < console.size(); ++i) {
        const std::string& line = console.line(i);
        if (line.find("8-second update") != std::string::npos) ++cycles.updates;
        if (line.find("temporally weighted segments") != std::string::npos) {
            cycles.mostSegments = std::max(cycles.mostSegments, numberAfter(line, "Using "));
        }
        cycles.mostRead = std::max(cycles.mostRead, numberAfter(line, "- ids.count: "));
    }
    return cycles;
}

// The last session velko tagged a stored segment with.
std::string sessionOfSegments(const bench::Console& console) {
    const std::string tagged = "Adding session_id to segment: ";
    for (std::size_t i = console.size(); i-- > 0;) {
        const std::string& line = console.line(i);
        if (const auto at = line.find(tagged); at != std::string::npos) {
            return Text::trimmed(line.substr(at + tagged.size()));
        }
    }
    return "";
}

// The recorded call looped into velko, a side at a time, its console read meanwhile.
class Call {
public:
    explicit Call(bench::Console& console)
        : console_(console),
          sentences_(bench::salesCall()),
          samples_(bench::samplesOf(sentences_)) {}

    // Plays on for `duration`, calling `step` every 100 ms or so.
    void playFor(std::chrono::seconds duration, const std::function<void()>& step = {}) {
        const auto end = SteadyClock::now() + duration;
        const auto listen = [&](std::chrono::milliseconds time) {
            for (const auto until = SteadyClock::now() + time; SteadyClock::now() < until;) {
                // 2 ms at a time: the analysis cycles' windows are its lines' times.
                console_.readFor(100ms);
                if (step) step();
            }
        };
        while (SteadyClock::now() < end) {
            const std::size_t i = static_cast<std::size_t>(said_++) % sentences_.size();
            auto& side = sentences_[i].buyer ? meeting_ : microphone_;
            side.say(samples_[i]);
            while (!side.saidAll()) listen(100ms);
            listen(1500ms);  // the other side answers after a pause
        }
    }
    int said() const { return said_; }

private:
    bench::Console& console_;
    std::vector<bench::Said> sentences_;
    std::vector<std::vector<int16_t>> samples_;
    bench::PlaybackTrack microphone_{"velko-bench-room", "micfeed", 0.0003F};
    bench::PlaybackTrack meeting_{"zoom", "", 0.0F};
    int said_ = 0;
};

// Mean and standard error of per-8 s figures.
struct Spread {
    double mean = 0, error = 0;

    static Spread of(const std::vector<double>& values) {
        Spread spread;
        if (values.empty()) return spread;
        for (double value : values) spread.mean += value;
        spread.mean /= static_cast<double>(values.size());
        if (values.size() < 2) return spread;
        double squares = 0;
        for (double value : values) squares += (value - spread.mean) * (value - spread.mean);
        spread.error = std::sqrt(squares / static_cast<double>(values.size() - 1) /
                                 static_cast<double>(values.size()));
        return spread;
    }
};

struct Level {
    std::size_t segmentsAtStart = 0, segmentsAtEnd = 0;
    Reading used;
    Spread own;
    bench::CycleFigures cycles;
};

// The analysis cycles of the stretch from `from` to now, against its CPU outside them: the
// windows found in the whole console, so that a cycle begun before the stretch is no part of its
// CPU outside the cycles.
bench::CycleFigures analysisCycles(const bench::Console& console, SteadyClock::time_point from,
                                   const bench::CpuSampler& cpu) {
    // The sampler's last reading may be 20 ms old.
    return bench::measureCycles(bench::cycleWindows(console, 0, console.size()), from,
                                SteadyClock::now() - 40ms, cpu, kCycle);
}

// When the copies of each level are timed. At the call's own pace (velko's own records over the
// time since Listen): the first 20 s before the first copying, among velko's own records, each
// further one a step earlier, and each level's going on back from where the last one's ended, past
// the session's start as a long call's records would reach. Or evenly inside the session, between
// Listen and 20 s before the copying (VELKO_BENCH_COPIES=inside).
class CopyTimes {
public:
    CopyTimes(WallTime listened, bool inside) : listened_(listened), inside_(inside) {}

    std::vector<WallTime> next(std::size_t count, std::size_t velkosOwn) {
        const WallTime newest = std::chrono::system_clock::now() - 20s;
        std::vector<WallTime> times;
        if (inside_) {
            const auto span = newest - listened_;
            for (std::size_t i = 0; i < count; ++i) {
                const double share = (static_cast<double>(i) + 0.5) / static_cast<double>(count);
                times.push_back(listened_ + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                span * share));
            }
            return times;
        }
        if (!next_) {
            step_ = (newest - listened_) / static_cast<double>(std::max<std::size_t>(1, velkosOwn));
            next_ = newest;
        }
        for (std::size_t i = 0; i < count; ++i) {
            times.push_back(*next_);
            *next_ -= std::chrono::duration_cast<std::chrono::milliseconds>(step_);
        }
        return times;
    }
    // Seconds between two copies at the call's pace, none inside the session.
    double step() const { return inside_ ? 0 : std::chrono::duration<double>(step_).count(); }

private:
    WallTime listened_;
    bool inside_;
    std::optional<WallTime> next_;
    std::chrono::duration<double> step_{0};
};

// Brings the session to `segments` records (copying while the console is read), then plays a
// block of `minutes` and measures it, with a figure of velko's own work for each 8 s of it.
Level playAtLevel(std::size_t segments, int minutes, bench::SessionCopies& copies, CopyTimes& times,
                  Call& call, bench::Console& console, const Meter& meter,
                  const bench::CpuSampler& cpu, const Reading& quiet) {
    auto copying = std::async(std::launch::async, [&] {
        const std::size_t held = copies.count();
        if (held >= segments) return std::vector<WallTime>{};
        auto timed = times.next(segments - held, copies.velkosCount());
        copies.add(timed);
        return timed;
    });
    while (copying.wait_for(0s) != std::future_status::ready) console.readFor(100ms, 100ms);
    const auto copied = copying.get();
    Level level;
    level.segmentsAtStart = copies.count();
    if (!copied.empty()) {
        const auto ago =
            std::chrono::system_clock::now() - *std::min_element(copied.begin(), copied.end());
        char pace[64] = "spread evenly since Listen";
        if (times.step() > 0) {
            std::snprintf(pace, sizeof pace, "a record every %.1f s", times.step());
        }
        std::printf("  (%zu copies, %s, the oldest %.1f min ago)\n", copied.size(), pace,
                    std::chrono::duration<double>(ago).count() / 60.0);
    }
    const Stretch block(meter);
    const auto from = SteadyClock::now();
    std::vector<double> perCycle;
    auto cycle = std::make_unique<Stretch>(meter);
    call.playFor(std::chrono::minutes(minutes), [&] {
        if (cycle->seconds() < kCycle) return;
        perCycle.push_back(cycle->perCycle().own() - quiet.own());
        cycle = std::make_unique<Stretch>(meter);
    });
    level.used = block.perCycle();
    level.cycles = analysisCycles(console, from, cpu);
    level.own = Spread::of(perCycle);
    level.segmentsAtEnd = copies.count();
    return level;
}

// The analysis cycle at each level in one line: the median and the max of each, the ChromaDB
// server's median beside, the windows' median length, and the last level's median against the
// first's with their noise (twice the standard error of the difference of the two medians).
void printAnalysisCycles(const std::vector<Level>& levels, const std::string& counts) {
    std::string medians, maxima, stores, windows;
    const auto joined = [](std::string& list, double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        list += (list.empty() ? "" : " / ") + std::string(text);
    };
    for (const Level& level : levels) {
        const auto own = bench::Median::of(level.cycles.own);
        joined(medians, own.median);
        joined(maxima, own.max);
        joined(stores, bench::Median::of(level.cycles.store).median);
        joined(windows, bench::Median::of(level.cycles.lengths).median);
    }
    const auto first = bench::Median::of(levels.front().cycles.own),
               last = bench::Median::of(levels.back().cycles.own);
    const double rise = last.median - first.median;
    const double noise = 2 * std::hypot(first.error, last.error);
    std::printf(
        "analysis cycle at %s segments: median %s ms, max %s ms per cycle; ChromaDB server "
        "median %s ms per cycle; windows median %s ms; last against first %+.1f ms (noise %.1f "
        "ms): %s (load %s)\n",
        counts.c_str(), medians.c_str(), maxima.c_str(), stores.c_str(), windows.c_str(), rise,
        noise, rise <= noise ? "flat" : "rising", bench::loadAverage().c_str());
}

// Each level's row, then the levels in one line and the last against the first.
void runLevels(int minutes, WallTime listened, Call& call, bench::Console& console,
               const Meter& meter, const bench::CpuSampler& cpu, const Reading& quiet) {
    const std::string session = sessionOfSegments(console);
    if (session.empty()) {
        std::printf("velko stored no segment in its session: no levels\n");
        return;
    }
    bench::SessionCopies copies(test::ChromaServer::sharedUrl(), bench::SignedInVelko::userId,
                                session);
    const char* spread = std::getenv("VELKO_BENCH_COPIES");
    CopyTimes times(listened, spread && std::string(spread) == "inside");
    std::printf(
        "level  segments    own work over silence ms/8s  main  workers  console  rest  "
        "store ms/8s  most records a read  (load)\n");
    std::vector<Level> levels;
    std::string figures, stores, counts;
    for (const std::size_t segments : kLevels) {
        const std::size_t blockStart = console.size();
        const Level level =
            playAtLevel(segments, minutes, copies, times, call, console, meter, cpu, quiet);
        const Reading& used = level.used;
        const double own = used.own() - quiet.own();
        const Cycles cycles = cyclesSince(console, blockStart);
        std::printf(
            "%5zu  %4zu-%-4zu  %21.1f (±%4.1f)  %4.1f  %7.1f  %7.1f  %4.1f  %11.1f  %19d  (%s)\n",
            segments, level.segmentsAtStart, level.segmentsAtEnd, own, 2 * level.own.error,
            used.main - quiet.main, used.workers() - quiet.workers(), used.console - quiet.console,
            used.rest - quiet.rest, used.store, cycles.mostRead, bench::loadAverage().c_str());
        std::printf("        analysis cycles: %s\n", level.cycles.describe().c_str());
        const auto joined = [](std::string& list, const std::string& item) {
            list += (list.empty() ? "" : " / ") + item;
        };
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", own);
        joined(figures, text);
        std::snprintf(text, sizeof text, "%.1f", used.store);
        joined(stores, text);
        joined(counts, std::to_string(level.segmentsAtEnd));
        levels.push_back(level);
    }
    const Level &first = levels.front(), &last = levels.back();
    const double rise = last.own.mean - first.own.mean;
    const double noise = 2 * std::hypot(first.own.error, last.own.error);
    std::printf(
        "cycle at %s segments: %s ms per 8 s; store %s ms per 8 s; last against first %+.1f ms "
        "(noise %.1f ms): %s (load %s)\n",
        counts.c_str(), figures.c_str(), stores.c_str(), rise, noise,
        rise <= noise ? "flat" : "rising", bench::loadAverage().c_str());
    printAnalysisCycles(levels, counts);
}

// Velko's console, each line with the seconds since its first came, and the analysis cycles'
// windows marked where they open and close, with the CPU used in each (before what the call
// spends outside the cycles is taken off).
void keepConsole(const char* file, const bench::Console& console, const bench::CpuSampler& cpu) {
    std::ofstream kept(file);
    if (console.size() == 0) return;
    const auto zero = console.timeOf(0);
    const auto stamp = [&](SteadyClock::time_point at) {
        char text[32];
        std::snprintf(text, sizeof text, "%10.3f  ", bench::secondsBetween(zero, at));
        return std::string(text);
    };
    const auto windows = bench::cycleWindows(console, 0, console.size());
    std::size_t opening = 0, closing = 0;
    const auto marksUntil = [&](SteadyClock::time_point until) {
        for (; opening < windows.size() && windows[opening].start <= until; ++opening) {
            kept << stamp(windows[opening].start) << "── [BENCH] cycle window opens\n";
        }
        for (; closing < opening && windows[closing].end <= until; ++closing) {
            const auto& window = windows[closing];
            const auto a = cpu.at(window.start), b = cpu.at(window.end);
            char text[200];
            std::snprintf(text, sizeof text,
                          "── [BENCH] cycle window closes (%s, %.0f ms): velko beyond hearing "
                          "%.1f ms, its main thread %.1f, the ChromaDB server %.1f\n",
                          window.shown ? "shown" : "not shown",
                          1000 * bench::secondsBetween(window.start, window.end),
                          1000 * (b.own - a.own), 1000 * (b.main - a.main),
                          1000 * (b.store - a.store));
            kept << stamp(window.end) << text;
        }
    };
    for (std::size_t i = 0; i < console.size(); ++i) {
        marksUntil(console.timeOf(i));
        kept << stamp(console.timeOf(i)) << console.line(i) << '\n';
    }
    marksUntil(console.timeOf(console.size() - 1) + 1s);
}

void run(int minutes, int silentSeconds, int levelMinutes) {
    test::PulseServer pulse;
    test::FakeHttpServer model;
    model.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
        return test::ChatCompletionsReplies::completion(
            "• Buyer says the price is too expensive for this quarter's budget");
    });
    bench::SignedInVelko velko(
        bench::velkoExecutable(),
        {"OPENAI_BASE_URL=" + model.url("/v1"), "OPENAI_API_KEY=sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
         "OMP_THREAD_LIMIT=1"});
    bench::Console console(velko.process());
    bench::launchedAndListening(console);
    // Listening has started, and with it the conversation session.
    const WallTime listened = std::chrono::system_clock::now();
    Call call(console);
    // The floor's decoders load their model with the first audio they hear, and velko finds the
    // meeting application's stream: neither belongs to the silent call's figures.
    PocketSphinxRecognizer ownVoice{VELKO_SPEECH_CHECK}, callVoice{VELKO_SPEECH_CHECK};
    bench::BareDecoder ownVoiceFloor(ownVoice, "virtualmic");
    bench::BareDecoder callFloor(callVoice, "speakers.monitor");
    console.readFor(15s, 100ms);

    const pid_t pid = velko.pid();
    const pid_t store = storeProcess();
    const bench::CpuSampler cpu(pid, store);
    const Meter meter(pid, store, cpu);
    const Stretch silent(meter);
    console.readFor(std::chrono::seconds(silentSeconds), 100ms);
    const Reading quiet = silent.perCycle();
    std::printf(
        "silent call, per 8 s: velko %.1f ms (hearing %.1f, its own work %.1f: main %.1f, "
        "workers %.1f, console %.1f, rest %.1f), floor %.1f ms, store %.1f ms (load %s)\n",
        quiet.velko, quiet.hearing, quiet.own(), quiet.main, quiet.workers(), quiet.console,
        quiet.rest, quiet.floor, quiet.store, bench::loadAverage().c_str());

    std::printf(
        "minute  velko ms/8s  hearing  floor  own work over silence ms/cycle  cycles  "
        "segments  (load)\n");
    const Stretch whole(meter);
    const std::size_t callStart = console.size();
    std::vector<double> own;
    bench::CycleFigures callCycles;
    for (int minute = 1; minute <= minutes; ++minute) {
        const Stretch block(meter);
        const auto from = SteadyClock::now();
        const std::size_t blockStart = console.size();
        call.playFor(60s);
        const bench::CycleFigures analysed = analysisCycles(console, from, cpu);
        callCycles.add(analysed);
        const auto used = block.perCycle();
        own.push_back(used.own() - quiet.own());
        const Cycles cycles = cyclesSince(console, blockStart);
        std::printf("%6d  %11.1f  %7.1f  %5.1f  %31.1f  %6d  %8d  (%s)\n", minute, used.velko,
                    used.hearing, used.floor, own.back(), cycles.updates, cycles.mostSegments,
                    bench::loadAverage().c_str());
        std::printf("        analysis cycles: %s\n", analysed.describe().c_str());
    }
    const auto used = whole.perCycle();
    const double velkoAdds = used.velko - quiet.velko, floorAdds = used.floor - quiet.floor;
    const Cycles cycles = cyclesSince(console, callStart);
    std::printf(
        "the call adds per 8 s: velko %.1f ms (hearing %.1f), floor (bare decoders) %.1f "
        "ms, ratio %.2f (%d sentences, %d analyses)\n",
        velkoAdds, used.hearing - quiet.hearing, floorAdds,
        floorAdds > 0 ? velkoAdds / floorAdds : 0.0, call.said(), cycles.updates);
    std::printf("velko's own work per cycle: %.1f ms (first minute %.1f, last %.1f; load %s)\n",
                used.own() - quiet.own(), own.front(), own.back(), bench::loadAverage().c_str());
    std::printf("the analysis cycle through the call: %s (load %s)\n",
                callCycles.describe().c_str(), bench::loadAverage().c_str());
    const auto steps = [](const std::vector<double>& tail) {
        std::string text;
        for (const double step : tail) {
            char number[16];
            std::snprintf(number, sizeof number, " %.2f", step);
            text += number;
        }
        return text;
    };
    std::printf(
        "after the panel's last line of a cycle, beyond their rates outside the cycles, ms per "
        "20 ms: velko beyond hearing%s; its main thread%s\n",
        steps(callCycles.tailOwn).c_str(), steps(callCycles.tailMain).c_str());
    if (levelMinutes > 0) runLevels(levelMinutes, listened, call, console, meter, cpu, quiet);
    if (const char* file = std::getenv("VELKO_BENCH_CONSOLE")) keepConsole(file, console, cpu);
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    return velko::bench::figuresOf("the cycle",
                                   [&] {
                                       velko::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 6,
                                                  argc > 2 ? std::max(8, std::atoi(argv[2])) : 40,
                                                  argc > 3 ? std::max(0, std::atoi(argv[3])) : 2);
                                   })
               ? 0
               : 1;
}
