// Resident memory of the real velko through a one-hour call, on the wall clock: signed in on the
// test desktop, Listen clicked, a recorded sales call looped into it on a sound server of the
// benchmark's own (the buyer as the meeting application's one stream, the seller into the
// microphone over a quiet room's hiss, a sentence every few seconds), the 8 s analysis cycle with
// its model calls (a local chat-completions server), and a question about the screen every 5
// minutes (Super+Return, typed into the ask panel). Prints a line every 5 minutes (resident
// memory, sentences played, questions answered, and velko's CPU per 8 s since the last line
// beside what its threads other than the hearing ones used of it: how its own work grows as the
// conversation does, a screen question in every stretch), then the peak, the growth from minute
// 10 to the end, and what a malloc_trim forced into the process (through gdb) gives back: the
// allocator's keep told apart from data held. Its floor is the resident memory at minute 1 of
// the call.
//
// Goals: under 250 MB, growing less than 10 MB after the first ten minutes.
//   bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_memory_hour
//   [MINUTES [EVERY [ASK]]]'   (60 minutes, a line every 5, a question every 5 unless given)
// VELKO_BENCH_VELKO names another velko; VELKO_BENCH_ENV adds one variable to its environment
// (NAME=value), to compare allocator settings.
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
#include "support/PrivateDesktop.h"
#include "support/PulseServer.h"
#include "support/TemporaryFolder.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using bench::SteadyClock;

double megabytes(pid_t pid) {
    const std::string text = bench::residentMemory(pid);  // "123456 kB"
    return std::atof(text.c_str()) / 1024.0;
}

// The ask panel's search bar: the visible velko window 720 pixels wide.
std::optional<bench::Point> askBar() {
    for (const auto& id :
         Text::words(bench::shell("xdotool search --onlyvisible --name '^Velko$'"))) {
        const auto geometry = bench::shell("xdotool getwindowgeometry --shell " + id);
        if (bench::shellValue(geometry, "WIDTH") == 720) {
            return bench::Point{bench::shellValue(geometry, "X"), bench::shellValue(geometry, "Y")};
        }
    }
    return std::nullopt;
}

// Super+Return (unless the ask panel is still open from the last question), the question typed
// into the ask panel, Return. Answers whether the panel was there.
bool askAboutTheScreen(bench::Console& console) {
    std::optional<bench::Point> bar = askBar();
    if (!bar) bench::shell("xdotool key super+Return");
    for (int i = 0; i < 50 && !bar; ++i) {
        console.readFor(100ms);
        bar = askBar();
    }
    if (!bar) return false;
    bench::shell("xdotool mousemove " + std::to_string(bar->x + 150) + " " +
                 std::to_string(bar->y + 25) + " click 1");
    console.readFor(200ms);
    bench::shell("xdotool type --delay 20 'what is on the screen'");
    bench::shell("xdotool key Return");
    bench::shell("xdotool mousemove 0 1000");
    return true;
}

void run(int minutes, int every, int questionEvery) {
    test::PulseServer pulse;
    test::TemporaryFolder folder;
    test::FakeHttpServer model;
    model.on("POST", "/v1/chat/completions", [](const test::RecordedRequest& request) {
        if (request.body.find("image_url") != std::string::npos)
            return test::ChatCompletionsReplies::completion("The screen shows a pricing sheet.");
        return test::ChatCompletionsReplies::completion(
            "• Buyer says the price is too expensive for this quarter's budget");
    });
    // Another program's window with text of its own, for the screen questions to read.
    test::TextWindow sheet(folder, "sheet", "QUARTERLY PRICING SHEET", 120, 700);
    std::vector<std::string> environment{"OPENAI_BASE_URL=" + model.url("/v1"),
                                         "OPENAI_API_KEY=sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                         "OMP_THREAD_LIMIT=1"};
    if (const char* extra = std::getenv("VELKO_BENCH_ENV")) environment.emplace_back(extra);
    bench::SignedInVelko velko(bench::velkoExecutable(), environment);
    bench::Console console(velko.process());
    bench::launchedAndListening(console);
    bench::PlaybackTrack microphone{"velko-bench-room", "micfeed", 0.0003F};
    bench::PlaybackTrack meeting{"zoom", "", 0.0F};
    const auto call = bench::salesCall();
    const auto samples = bench::samplesOf(call);

    const pid_t pid = velko.pid();
    const auto start = SteadyClock::now();
    auto minute = [&] { return bench::secondsBetween(start, SteadyClock::now()) / 60.0; };
    double floor = 0, peak = 0, atTen = 0, last = 0;
    int said = 0, asked = 0, nextLine = 1, nextQuestion = questionEvery;
    // Velko's CPU, all of it and its hearing threads', at the last line.
    auto lineStart = start;
    double cpuAtLine = bench::cpuSeconds(pid), hearingAtLine = bench::hearingCpuSeconds(pid);
    std::printf(
        "minute  resident  sentences  questions  velko ms/8s  its own work ms/8s  (load)\n");
    while (minute() < minutes) {
        const std::size_t i = static_cast<std::size_t>(said) % call.size();
        auto& side = call[i].buyer ? meeting : microphone;
        side.say(samples[i]);
        ++said;
        while (!side.saidAll()) console.readFor(100ms, 100ms);
        console.readFor(1500ms, 100ms);  // the other side answers after a pause
        last = megabytes(pid);
        peak = std::max(peak, last);
        if (minute() >= nextQuestion) {
            asked += askAboutTheScreen(console) ? 1 : 0;
            nextQuestion += questionEvery;
        }
        if (minute() >= 1 && floor == 0) floor = last;
        if (minute() >= 10 && atTen == 0) atTen = last;
        if (minute() >= nextLine) {
            if (nextLine == 1 || nextLine % every == 0) {
                const auto now = SteadyClock::now();
                const double cpu = bench::cpuSeconds(pid), hearing = bench::hearingCpuSeconds(pid);
                const double perCycle = 8000.0 / bench::secondsBetween(lineStart, now);
                std::printf("%6d  %6.1f MB  %9d  %9d  %11.1f  %18.1f  (%s)\n", nextLine, last, said,
                            asked, (cpu - cpuAtLine) * perCycle,
                            (cpu - cpuAtLine - (hearing - hearingAtLine)) * perCycle,
                            bench::loadAverage().c_str());
                lineStart = now;
                cpuAtLine = cpu;
                hearingAtLine = hearing;
            }
            ++nextLine;
        }
    }
    const auto questions = model.requests();
    const auto answered = std::count_if(questions.begin(), questions.end(), [](const auto& r) {
        return r.body.find("image_url") != std::string::npos;
    });
    std::printf("screen questions asked %d, sent to the model with a screenshot %ld\n", asked,
                static_cast<long>(answered));
    for (std::size_t i = 0; i < console.size(); ++i) {
        if (console.line(i).find("[SPOTLIGHT]") != std::string::npos ||
            console.line(i).find("[ASK AI]") != std::string::npos)
            std::printf("  %s\n", Text::prefix(console.line(i), 160).c_str());
    }
    std::printf("peak resident: %.1f MB (floor, minute 1: %.1f MB; ratio %.2f)\n", peak, floor,
                floor > 0 ? peak / floor : 0.0);
    std::printf("growth after minute 10: %.1f MB\n", atTen > 0 ? last - atTen : 0.0);
    console.readFor(30s, 100ms);  // the last question and cycle finish
    const double settled = megabytes(pid);
    bench::shell("gdb -p " + std::to_string(pid) +
                 " -batch -ex 'call (int) malloc_trim(0)' >/dev/null");
    console.readFor(1s, 100ms);
    std::printf(
        "30 s after the call: %.1f MB; after a malloc_trim forced into it: %.1f MB (the "
        "allocator kept %.1f MB)\n",
        settled, megabytes(pid), settled - megabytes(pid));
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    if (!velko::bench::servicesReady()) return 1;
    return velko::bench::figuresOf("the hour",
                                   [&] {
                                       velko::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 60,
                                                  argc > 2 ? std::max(1, std::atoi(argv[2])) : 5,
                                                  argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
                                   })
               ? 0
               : 1;
}
