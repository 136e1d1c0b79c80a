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
// Goal: under 40 ms of CPU a cycle, flat as the call grows.
//   bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_cycle
//   [MINUTES [SILENT_SECONDS]]'   (6 minutes of call after 40 s of silence unless given)
// VELKO_BENCH_VELKO names another velko, to compare two builds on one loaded machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LiveVelko.h"
#include "SalesCall.h"
#include "SoundClients.h"
#include "support/ChatCompletionsReplies.h"
#include "support/FakeHttpServer.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using bench::SteadyClock;

constexpr double kCycle = 8.0;

// CPU of velko (all of it, and the threads that hear the call) and of the floor over a stretch
// of wall clock, in milliseconds per 8 s cycle. The floor's figure also holds the two players,
// which play in the silent call and the spoken one alike.
class Stretch {
public:
    explicit Stretch(pid_t pid)
        : pid_(pid),
          start_(SteadyClock::now()),
          at_{bench::cpuSeconds(pid), bench::hearingCpuSeconds(pid), bench::peerCpuSeconds()} {}

    struct PerCycle {
        double velko, hearing, floor;
        // What velko does with what it heard: the cycle and all the rest.
        double own() const { return velko - hearing; }
    };
    PerCycle perCycle() const {
        const double scale = 1000.0 * kCycle / bench::secondsBetween(start_, SteadyClock::now());
        return {(bench::cpuSeconds(pid_) - at_.velko) * scale,
                (bench::hearingCpuSeconds(pid_) - at_.hearing) * scale,
                (bench::peerCpuSeconds() - at_.floor) * scale};
    }

private:
    pid_t pid_;
    SteadyClock::time_point start_;
    PerCycle at_;
};

// What velko's console said of its cycles from line `from` on: analyses that ran to the panel,
// and the most segments one of them read.
struct Cycles {
    int updates = 0;
    int mostSegments = 0;
};

Cycles cyclesSince(const bench::Console& console, std::size_t from) {
    Cycles cycles;
    for (std::size_t i = from; i < console.size(); ++i) {
        const std::string& line = console.line(i);
        if (line.find("8-second update") != std::string::npos) ++cycles.updates;
        const auto using_ = line.find("Using ");
        if (using_ != std::string::npos &&
            line.find("temporally weighted segments") != std::string::npos) {
            cycles.mostSegments =
                std::max(cycles.mostSegments, std::atoi(line.c_str() + using_ + 6));
        }
    }
    return cycles;
}

int run(int minutes, int silentSeconds) {
    test::PulseServer pulse;
    test::FakeHttpServer model;
    model.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
        return test::ChatCompletionsReplies::completion(
            "• Buyer says the price is too expensive for this quarter's budget");
    });
    const char* executable =
        std::getenv("VELKO_BENCH_VELKO") ? std::getenv("VELKO_BENCH_VELKO") : VELKO_EXECUTABLE;
    bench::SignedInVelko velko(
        executable, {"OPENAI_BASE_URL=" + model.url("/v1"),
                     "OPENAI_API_KEY=sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY", "OMP_THREAD_LIMIT=1"});
    bench::Console console(velko.process());
    if (!bench::launchedAndListening(console)) return 1;
    bench::PlaybackTrack microphone{"velko-bench-room", "micfeed", 0.0003F};
    bench::PlaybackTrack meeting{"zoom", "", 0.0F};
    // The floor's decoders load their model with the first audio they hear, and velko finds the
    // meeting application's stream: neither belongs to the silent call's figures.
    PocketSphinxRecognizer ownVoice{VELKO_SPEECH_CHECK}, call{VELKO_SPEECH_CHECK};
    bench::BareDecoder ownVoiceFloor(ownVoice, "virtualmic");
    bench::BareDecoder callFloor(call, "speakers.monitor");
    console.readFor(15s, 100ms);

    const pid_t pid = velko.pid();
    Stretch silent(pid);
    console.readFor(std::chrono::seconds(silentSeconds), 100ms);
    const auto quiet = silent.perCycle();
    std::printf(
        "silent call, per 8 s: velko %.1f ms (hearing %.1f, its own work %.1f), floor "
        "%.1f ms (load %s)\n",
        quiet.velko, quiet.hearing, quiet.own(), quiet.floor, bench::loadAverage().c_str());

    const auto sentences = bench::salesCall();
    const auto samples = bench::samplesOf(sentences);
    std::printf(
        "minute  velko ms/8s  hearing  floor  own work over silence ms/cycle  cycles  "
        "segments  (load)\n");
    const Stretch whole(pid);
    const std::size_t callStart = console.size();
    std::vector<double> own;
    int said = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        const Stretch block(pid);
        const std::size_t blockStart = console.size();
        const auto end = SteadyClock::now() + 60s;
        while (SteadyClock::now() < end) {
            const std::size_t i = static_cast<std::size_t>(said++) % sentences.size();
            auto& side = sentences[i].buyer ? meeting : microphone;
            side.say(samples[i]);
            while (!side.saidAll()) console.readFor(100ms, 100ms);
            console.readFor(1500ms, 100ms);  // the other side answers after a pause
        }
        const auto used = block.perCycle();
        own.push_back(used.own() - quiet.own());
        const Cycles cycles = cyclesSince(console, blockStart);
        std::printf("%6d  %11.1f  %7.1f  %5.1f  %31.1f  %6d  %8d  (%s)\n", minute, used.velko,
                    used.hearing, used.floor, own.back(), cycles.updates, cycles.mostSegments,
                    bench::loadAverage().c_str());
    }
    const auto used = whole.perCycle();
    const double velkoAdds = used.velko - quiet.velko, floorAdds = used.floor - quiet.floor;
    const Cycles cycles = cyclesSince(console, callStart);
    std::printf(
        "the call adds per 8 s: velko %.1f ms (hearing %.1f), floor (bare decoders) %.1f "
        "ms, ratio %.2f (%d sentences, %d analyses)\n",
        velkoAdds, used.hearing - quiet.hearing, floorAdds,
        floorAdds > 0 ? velkoAdds / floorAdds : 0.0, said, cycles.updates);
    std::printf("velko's own work per cycle: %.1f ms (first minute %.1f, last %.1f; load %s)\n",
                used.own() - quiet.own(), own.front(), own.back(), bench::loadAverage().c_str());
    return 0;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    return velko::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 6,
                      argc > 2 ? std::max(8, std::atoi(argv[2])) : 40);
}
