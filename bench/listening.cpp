// What listening costs when nobody speaks: the real velko on the test desktop, signed in, its
// toolbar's Listen clicked through XTest as a user would, on a sound server of the benchmark's
// own. Prints the CPU share of the whole process (every thread) signed in and idle, then
// listening to digital silence, then to a quiet room (white noise at -75 dBFS in the microphone
// and from the meeting application), each with its busiest threads and the load average. Beside
// each listening figure, in the same seconds, its peer: two recording clients of the same sources
// in the app's fragments, each feeding a bare decoder with the app's recogniser and settings (in
// this process), and the ratio of the two.
//
// bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_listening [S
// [V]]' (S: seconds of each listening figure, 60 unless given, the idle figure taking a third of
// that; V: another velko executable to measure, for comparing two builds on one loaded machine)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "LiveVelko.h"
#include "SoundClients.h"
#include "support/PulseServer.h"
#include "support/TemporaryFolder.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The process's share of one core over `seconds`, with its busiest threads, reading its console
// meanwhile; with `peer`, the share of this process's decoders in the same seconds too. Returns
// velko's share.
double measure(const char* what, bench::SignedInVelko& velko, bench::Console& console, int seconds,
               bool peer) {
    const pid_t pid = velko.pid();
    const auto threadsBefore = bench::ThreadTimes::of(pid);
    const double before = bench::cpuSeconds(pid);
    const double peerBefore = bench::peerCpuSeconds();
    console.readFor(std::chrono::seconds(seconds), 100ms);
    const double share = (bench::cpuSeconds(pid) - before) / seconds * 100.0;
    const double peerShare = (bench::peerCpuSeconds() - peerBefore) / seconds * 100.0;
    std::printf("%s: %.2f %% of one core over %d s (load average %s), resident memory %s\n", what,
                share, seconds, bench::loadAverage().c_str(), bench::residentMemory(pid).c_str());
    for (const auto& [name, id, used] :
         bench::ThreadTimes::of(pid).busiestSince(threadsBefore, 3)) {
        std::printf("    %-16s (tid %s) %.2f %%\n", name.c_str(), id.c_str(),
                    used / seconds * 100.0);
    }
    if (peer) {
        std::printf("  peer (2 recording clients, 2 bare decoders): %.2f %%, velko / peer %.2f\n",
                    peerShare, peerShare > 0 ? share / peerShare : 0.0);
    }
    std::fflush(stdout);
    return share;
}

void run(int seconds, const char* executable) {
    test::PulseServer pulse;
    test::TemporaryFolder folder;
    // White noise of amplitude 0.0003 is -75 dBFS (RMS) : a quiet room, never digital silence.
    const auto room = folder.path() / "room.wav";
    const std::string noise = "sox -q -n -r 16000 -c 1 -b 16 " + room.string() + " synth " +
                              std::to_string(seconds + 30) + " whitenoise vol 0.0003";
    if (std::system(noise.c_str()) != 0)
        throw bench::NoFigure("sox could not make the room's noise");
    bench::SignedInVelko velko(executable);
    bench::Console console(velko.process());
    console.require("Velko initialization complete", 30s);
    // The peer's decoders load their model while the start-up sweep and connection checks settle.
    PocketSphinxRecognizer microphone{VELKO_SPEECH_CHECK}, meeting{VELKO_SPEECH_CHECK};
    {
        bench::BareDecoder ownVoice(microphone, "virtualmic");
        bench::BareDecoder call(meeting, "speakers.monitor");
        console.readFor(8s, 100ms);
        const double idle =
            measure("signed in, idle", velko, console, std::max(1, seconds / 3), false);
        bench::pressListen(console);
        console.readFor(5s, 100ms);  // the capture's streams settle
        const double silent = measure("listening to silence", velko, console, seconds, true);
        std::printf("listening / idle: %.2f   (goal: listening under 2 %% of one core)\n",
                    idle > 0 ? silent / idle : 0.0);
        auto inRoom = pulse.playIntoMicrophone(room);
        auto meetingRoom = pulse.playAsApplication("zoom", room);
        console.readFor(5s, 100ms);  // velko finds the meeting application's stream
        measure("listening to a quiet room", velko, console, seconds, true);
    }
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    return velko::bench::figuresOf("listening",
                                   [&] {
                                       velko::run(
                                           argc > 1 ? std::max(1, std::atoi(argv[1])) : 60,
                                           argc > 2 ? argv[2] : velko::bench::velkoExecutable());
                                   })
               ? 0
               : 1;
}
