// Round trips of the vector-store client against a real ChromaDB server (VELKO_CHROMA_URL):
// storing a segment, reading the session, and the relevance query as a long call's session
// grows. The client's own waits (verification, indexing) run on a virtual clock and cost
// nothing here, so the figures are the server and the client's work alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "model/CurrentUserProvider.h"
#include "platform/Log.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/net/Http.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "vectorstore/ChromaDBManager.h"
#include "vectorstore/SegmentEmbedding.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const char* serverUrl() {
    return std::getenv("VELKO_CHROMA_URL");
}

// One client on its own collection, signed in, in one session.
class Bench {
public:
    explicit Bench(const std::string& url)
        : defaults_(
              std::filesystem::temp_directory_path() / ("velko-bench-" + Uuid::random() + ".json"),
              loop_.clock()) {
        Log::setSink([](std::string_view) {});
        defaults_.set(ChromaDBManager::urlDefaultsKey, url);
        users_.set(SignedInUser{"bench-user", "bench@example.com"});
        location_.collectionName = "bench_" + std::to_string(::getpid()) + "_" + Uuid::random();
        manager_ = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop_, pool_, HttpClient::shared(), defaults_,
                                         notifications_, users_, sessions_},
            location_);
        loop_.runUntilIdle();
        sessionId_ = sessions_.currentOrNewSession()->session.id;
    }
    ~Bench() {
        manager_.reset();
        std::filesystem::remove(defaults_.path());
        Log::setSink({});
    }

    template <class Work>
    auto onWorker(Work work) {
        auto future = pool_.run(std::move(work));
        // Reads finish without virtual time moving (so cache entries stay fresh); a store's
        // verification wait is passed by moving time to it.
        loop_.runUntilIdle();
        while (!future.isReady()) loop_.advance(1s);
        return future.get();
    }

    // Puts `count` segments of the session on the server, in batches of one request each.
    void seed(int count) {
        const std::string url = manager_->collectionsEndpoint() + "/" + collectionId() + "/add";
        for (int first = 0; first < count; first += 500) {
            Json body = {{"ids", Json::array()},
                         {"documents", Json::array()},
                         {"metadatas", Json::array()},
                         {"embeddings", Json::array()}};
            for (int i = first; i < std::min(count, first + 500); ++i) {
                const std::string text = "segment " + std::to_string(i) +
                                         " about pricing, timing and the quarterly budget";
                body["ids"].push_back(Uuid::random());
                body["documents"].push_back(text);
                body["metadatas"].push_back(
                    {{"user_id", "bench-user"},
                     {"session_id", sessionId_},
                     {"speaker", "You"},
                     {"timestamp", Dates::iso8601(loop_.clock().wallNow())}});
                body["embeddings"].push_back(SegmentEmbedding::of(text));
            }
            post(url, body);
        }
    }

    // Moves past the result cache's life so the next read goes to the server.
    void expireCaches() { loop_.advance(31s); }

    ChromaDBManager& manager() { return *manager_; }
    WallTime now() { return loop_.clock().wallNow(); }

private:
    std::string collectionId() {
        HttpRequest request;
        request.url = manager_->collectionsEndpoint();
        const HttpResult result = HttpClient::shared().send(request);
        for (const auto& collection : Json::parse(std::get<HttpResponse>(result).body)) {
            if (collection.at("name") == location_.collectionName) return collection.at("id");
        }
        throw std::runtime_error("bench collection missing");
    }
    static void post(const std::string& url, const Json& body) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
        HttpClient::shared().send(request);
    }

    ManualMainLoop loop_;
    TaskPool pool_{8};
    UserDefaults defaults_;
    NotificationCenter notifications_;
    SettableCurrentUser users_;
    BasicConversationSessionSource sessions_{loop_.clock()};
    CollectionLocation location_;
    std::unique_ptr<ChromaDBManager> manager_;
    std::string sessionId_;
};

bool needsServer(benchmark::State& state) {
    if (serverUrl()) return true;
    state.SkipWithError("set VELKO_CHROMA_URL to a running ChromaDB server");
    return false;
}

void BM_StoreSegment(benchmark::State& state) {
    if (!needsServer(state)) return;
    Bench bench(serverUrl());
    int n = 0;
    for (auto _ : state) {
        const std::string text = "stored segment number " + std::to_string(n++);
        benchmark::DoNotOptimize(bench.onWorker(
            [&] { return bench.manager().storeSegment(text, "You", bench.now(), {}); }));
    }
}
BENCHMARK(BM_StoreSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionRead(benchmark::State& state) {
    if (!needsServer(state)) return;
    Bench bench(serverUrl());
    bench.seed(50);
    for (auto _ : state) {
        state.PauseTiming();
        bench.expireCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.onWorker(
            [&] { return bench.manager().getSessionSegments("bench-user", bench.now(), 50); }));
    }
}
BENCHMARK(BM_SessionRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelevanceQuery(benchmark::State& state) {
    if (!needsServer(state)) return;
    Bench bench(serverUrl());
    bench.seed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        bench.expireCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.onWorker(
            [&] { return bench.manager().queryRelevantSegments("quarterly budget", 5); }));
    }
}
BENCHMARK(BM_RelevanceQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelevanceQueryCached(benchmark::State& state) {
    if (!needsServer(state)) return;
    Bench bench(serverUrl());
    bench.seed(1000);
    bench.onWorker([&] { return bench.manager().queryRelevantSegmentsCached("budget", 5); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.onWorker(
            [&] { return bench.manager().queryRelevantSegmentsCached("budget", 5); }));
    }
}
BENCHMARK(BM_RelevanceQueryCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velko
