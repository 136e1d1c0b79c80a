// Resident memory through a one-hour call, in the application's own graph (the composition root
// with its Qt panels, signed in, listening's memory and engines, the real ChromaDB server of the
// services), on a virtual clock: an utterance every 4 s, each side in turn, for 60 minutes of
// call, every 8 s analysis cycle run with its model call (a local chat-completions server). The
// utterances go straight into the conversation memory, as fast as it takes them; audio capture and
// the recogniser are the live-audio benchmark's. Prints the resident memory at each minute, the
// peak, and the growth from minute 10 to the end.
//
// Goals: under 250 MB, growing less than 10 MB after the first ten minutes.
//   bash -c 'source scripts/services.sh; velko_services_up; build/bench/velko_bench_memory_hour'
// (an argument, such as 12, shortens the call to that many minutes).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QEvent>

#include "platform/Json.h"

#include "QuietLog.h"
#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/User.h"
#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/views/DesktopShell.h"
#include "memory/ConversationContextStore.h"
#include "overlay/views/QtOverlayPanels.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "support/ChatCompletionsReplies.h"
#include "support/FakeHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/qt/DesktopParts.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

const char* const lines[] = {
    "Thanks for taking the time today, I can send you the proposal and a new price",
    "Honestly the price seems too expensive for our budget this quarter",
    "What would a discount need to look like for your team",
    "Our competitor offers a discount and we need approval from our finance director",
    "Could you show the integration with our CRM before Friday",
    "Security reviews usually take a month on our side"};

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The application's graph, signed in with a stored session; its console kept quiet.
struct SignedInApplication {
    SignedInApplication() {
        model.on("POST", "/v1/chat/completions", [](const test::RecordedRequest&) {
            return test::ChatCompletionsReplies::completion(
                "• Buyer weighs the price against this quarter's budget");
        });
        web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
            return test::CannedResponse::json(R"({"status":"active"})");
        });
        web.setDefaultResponse(test::CannedResponse::json(R"({"success":true})"));
        const User user{"u-bench-hour", "hour@example.com", std::nullopt, User::AuthProvider::email,
                        std::chrono::system_clock::from_time_t(1'800'000'000)};
        defaults.set(AuthenticationStateManager::userDefaultsKey, *user.toJson());
        if (const char* url = std::getenv("VELKO_CHROMA_URL")) defaults.set("ChromaDB_URL", url);
        keychain.setPassword(AuthTokenStore::service, "", "tok-bench-hour");
        KeychainManager(keychain).storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY",
                                              APIKeyProvider::openAI);
        addresses.webOrigin = web.baseUrl();
        addresses.openAIBaseURL = model.url("/v1");
        addresses.vectorStoreCollection.collectionName = "bench_hour_" + std::to_string(::getpid());
        addresses.home = folder.path();
        test::ensureQtApplication();
        parts.panels = std::make_unique<QtOverlayPanels>();
        app = std::make_unique<Application>(
            parts.platform(loop, pool, notifications, defaults, keychain, parts.recorded),
            addresses);
        shell = std::make_unique<DesktopShell>(*app, *parts.panels);
        shell->launch({});
        loop.runUntil([&] { return app->conversation() != nullptr; }, 30s);
    }

    // Virtual time moves by `step`; then the memory's work on the pool comes back (as fast as the
    // app takes it, no faster), and Qt deletes the panel rows each cycle replaced, as its event
    // loop does in the app.
    void pass(std::chrono::milliseconds step) {
        loop.advance(step);
        auto& memory = app->conversation()->memory;
        loop.runUntil([&] { return memory.activeTaskCount() == 0; }, 2s);
        loop.runUntil([] { return false; }, 5ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QuietLog quiet;
    test::TemporaryFolder folder;
    ManualMainLoop loop;
    UserDefaults defaults{folder.path() / "settings.json", loop.clock()};
    NotificationCenter notifications;
    TaskPool pool;
    MemoryKeychain keychain;
    test::FakeHttpServer web;
    test::FakeHttpServer model;
    test::DesktopParts parts{loop};
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
};

// The process's memory now; with `trim`, also once freed memory is returned to the system, and
// how much of that the heap has in use: the allocator's keep told apart from data held.
struct Footprint {
    double resident = 0;
    double returned = 0;
    double inUse = 0;
};

Footprint footprint(bool trim) {
    Footprint now{residentMegabytes()};
    if (!trim) return now;
    ::malloc_trim(0);
    const auto heap = ::mallinfo2();
    now.returned = residentMegabytes();
    now.inUse = static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0;
    return now;
}

void printGrowth(const Footprint& atTen, const Footprint& last, bool trim) {
    std::printf("growth after minute 10: %.1f MB\n", last.resident - atTen.resident);
    if (!trim) return;
    std::printf("growth after minute 10 once freed memory is returned: %.1f MB (in use: %.1f MB)\n",
                last.returned - atTen.returned, last.inUse - atTen.inUse);
}

int run(int minutes) {
    SignedInApplication graph;
    auto* services = graph.app->conversation();
    if (!services) {
        std::printf("the signed-in launch did not finish (is the keyring up?)\n");
        return 1;
    }
    auto& memory = services->memory;
    memory.startNewConversationSession();
    memory.startContextualAnalysis();
    // VELKO_BENCH_TRIM=1 returns freed memory each minute (it changes the resident figures).
    const bool trim = std::getenv("VELKO_BENCH_TRIM") != nullptr;
    Footprint atTen, last;
    double peak = 0;
    int utterance = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        for (int i = 0; i < 15; ++i, ++utterance) {
            memory.storeConversationSegment(lines[utterance % 6],
                                            utterance % 2 ? "Participant" : "You",
                                            graph.loop.clock().wallNow());
            graph.pass(4s);
        }
        last = footprint(trim);
        peak = std::max(peak, last.resident);
        if (minute == 10) atTen = last;
        std::fprintf(stderr, "minute %2d: %.1f MB resident (%d utterances)\n", minute,
                     last.resident, utterance);
        if (trim) {
            std::fprintf(stderr,
                         "           %.1f MB once freed memory is returned, %.1f MB in use\n",
                         last.returned, last.inUse);
        }
    }
    // The bench's own share: the local servers keep every request they were sent.
    double kept = 0;
    for (const auto* server : {&graph.model, &graph.web}) {
        for (const auto& request : server->requests())
            kept += static_cast<double>(request.body.size());
    }
    std::printf("requests kept by the bench's local servers: %.1f MB\n", kept / 1048576.0);
    std::printf("peak resident: %.1f MB\n", peak);
    printGrowth(atTen, last, trim);
    std::printf("(goals: under 250 MB, under 10 MB of growth)\n");
    // Without the server the store keeps every segment in memory: not a call's figures.
    if (services->vectorStore.isUsingInMemoryFallback()) {
        std::printf("the vector store fell back to memory: is the ChromaDB server up?\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace velko

// An optional argument shortens the call to that many minutes (while hunting a leak).
int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    return velko::run(minutes > 0 ? minutes : 60);
}
