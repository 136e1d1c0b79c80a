// The conversation memory on a real ChromaDB server (VELKO_CHROMA_URL), as one table:
// - one whole analysis tick (the store's weighted read from the server, the weighting, the
//   analysis engines as the application wires them and the summary prompt, no model call) over
//   a call of distinct sentences, as the call grows;
// - the client's store beside a raw add of the same record, on the real clock (the verification's
//   second and the indexing wait are wall time), with the CPU of every thread of the process, as
//   the collection grows; a burst of 20 stores;
// - the client's session read beside a raw get (the floor) as the collection grows;
// - the relevance query.
// Apart from the stores, the client's own waits run on a virtual clock and cost nothing, so those
// figures are the server and the client's work alone. Each read reaches the server: the caches
// are let expire between iterations, on the monotonic clock only, so the call's wall time stands
// still.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/Json.h"

#include "QuietLog.h"
#include "RealTimeLoop.h"
#include "analysis/stages/StageEngines.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "analysis/topics/TopicEvolutionTracker.h"
#include "analysis/topics/TopicQueryInterface.h"
#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "insight/AnalysisEngines.h"
#include "llm/RequestDeduplicationCache.h"
#include "memory/ChromaSegmentStorage.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/EnhancedSummaryContext.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "memory/analysis/SummaryPrompt.h"
#include "model/CurrentUserProvider.h"
#include "model/SettingKeys.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/language/WordNetTagger.h"
#include "platform/net/Http.h"
#include "platform/screen/TesseractRecognizer.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "screen/MultiModalContextIntegrator.h"
#include "speech/ParticipantManager.h"
#include "vectorstore/ChromaDBManager.h"
#include "vectorstore/ConversationSessionSource.h"
#include "vectorstore/SegmentEmbedding.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto utteranceGap = 3s;

// The call's `i`th sentence: no two of a call's first 2,664 are the same, as in a real call,
// where the engines meet new words at every tick.
std::string sentence(int i) {
    static const char* const frames[] = {"What does the %s cost for %d teams?",
                                         "Our %s usually takes %d weeks on our side",
                                         "Could you show the %s with our CRM for %d users",
                                         "We need to decide on the %s by day %d",
                                         "The %s came up again with %d people from finance",
                                         "Can the %s start in %d days if legal agrees?"};
    static const char* const subjects[] = {
        "rollout",    "security review", "integration", "budget",    "contract",     "pilot",
        "onboarding", "pricing",         "renewal",     "migration", "support plan", "license"};
    char text[160];
    std::snprintf(text, sizeof text, frames[i % 6], subjects[(i / 6) % 12], 2 + i % 37);
    return text;
}

using Steady = std::chrono::steady_clock;

// Milliseconds between two moments of the real clock.
double msBetween(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of every thread of the process so far, in milliseconds.
double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

const char* serverUrl() {
    return std::getenv("VELKO_CHROMA_URL");
}

Json post(const std::string& url, const Json& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    const HttpResult result = HttpClient::shared().send(request);
    return Json::parse(std::get<HttpResponse>(result).body, nullptr, false);
}

// The analysis engines as the composition root wires them (ConversationServices), over the
// call's store and memory; no capture is made during the call, as in the app while listening.
struct AppEngines {
    using Recent = std::function<std::vector<ConversationSegment>()>;

    AppEngines(MainLoop& loop, TaskPool& pool, NotificationCenter& notifications,
               UserDefaults& defaults, CurrentUserProvider& users, ContextCacheManager& cache,
               ChromaDBManager& store, const Recent& recent)
        : recognizer(loop),
          stageEngines({loop, pool, notifications, store, recent}),
          topicExtractor(wordTagger(), loop.clock()),
          topicEvolution(loop.clock(), notifications),
          topicQueries({loop.clock(), notifications, topicExtractor, queryOf(store)}),
          topicCoaching({loop.clock(), notifications, topicExtractor, topicEvolution, topicQueries,
                         queryOf(store), recent}),
          personalization({loop, pool, defaults, notifications, users}),
          multiModal({loop, pool, recognizer, cache, PipelineTiming::none(), recent}),
          gatherer({stageEngines.objectionEngine, topicExtractor, stageEngines.stageDetector,
                    personalization, multiModal},
                   loop.clock()),
          actions(gatherer, topicCoaching, stageEngines.objectionIntegration),
          engines{topicExtractor,
                  topicEvolution,
                  topicCoaching,
                  stageEngines.stageDetector,
                  stageEngines.objectionEngine,
                  multiModal,
                  actions,
                  personalization},
          orchestrator(engines, cache, PipelineTiming::none(), notifications, loop.clock()) {}

    // WordNet is read once a run, as in the app.
    static WordNetTagger& wordTagger() {
        static auto* tagger = new WordNetTagger();
        return *tagger;
    }
    static topics::SegmentQuery queryOf(ChromaDBManager& store) {
        return
            [&store](const std::string& query, int limit, const std::optional<TimeRange>& range) {
                return store.queryRelevantSegments(query, limit, range);
            };
    }

    TesseractRecognizer recognizer;
    stages::StageEngines stageEngines;
    topics::TopicEntityExtractor topicExtractor;
    topics::TopicEvolutionTracker topicEvolution;
    topics::TopicQueryInterface topicQueries;
    topics::TopicAwareCoachingEngine topicCoaching;
    coaching::CoachingPersonalizationEngine personalization;
    screen::MultiModalContextIntegrator multiModal;
    coaching::EnhancedContextGatherer gatherer;
    coaching::IntegratedActionGenerator actions;
    AnalysisEngines engines;
    IntelligenceOrchestrator orchestrator;
};

// A collection of the benchmark's own on the server, seeded with a call of `bench-user`, and
// dropped at the end: what one benchmark stored must not slow the next one's server.
class BenchCollection {
public:
    BenchCollection() {
        location.collectionName = "bench_" + std::to_string(::getpid()) + "_" + Uuid::random();
    }
    ~BenchCollection() {
        HttpRequest request;
        request.method = "DELETE";
        request.url = collectionsUrl() + "/" + location.collectionName;
        HttpClient::shared().send(request);
    }
    BenchCollection(const BenchCollection&) = delete;
    BenchCollection& operator=(const BenchCollection&) = delete;

    std::string collectionsUrl() const {
        return std::string(serverUrl()) + "/api/v2/tenants/" + location.tenant + "/databases/" +
               location.database + "/collections";
    }
    std::string endpoint() const { return collectionsUrl() + "/" + id(); }

    // `count` utterances of the session 3 s apart from `first`, of both speakers, in the order
    // they were said.
    void seed(int count, const std::string& sessionId, WallTime first) {
        post(collectionsUrl(), {{"name", location.collectionName}, {"get_or_create", true}});
        const std::string url = endpoint() + "/add";
        for (int from = 0; from < count; from += 500) {
            Json body = {{"ids", Json::array()},
                         {"documents", Json::array()},
                         {"metadatas", Json::array()},
                         {"embeddings", Json::array()}};
            for (int i = from; i < std::min(count, from + 500); ++i) {
                const std::string text = sentence(i);
                const WallTime at = first + i * utteranceGap;
                body["ids"].push_back(Uuid::random());
                body["documents"].push_back(text);
                body["metadatas"].push_back({{"user_id", "bench-user"},
                                             {"session_id", sessionId},
                                             {"speaker", i % 2 ? "Participant" : "You"},
                                             {"timestamp", Dates::iso8601(at)},
                                             {"timestamp_ms", timestampMsOf(at)}});
                body["embeddings"].push_back(SegmentEmbedding::of(text));
            }
            post(url, body);
        }
    }

    // The record the client would add for `text` at `at`, with the same tags.
    static Json addBody(const std::string& text, const std::string& sessionId, WallTime at) {
        return {{"ids", {Uuid::random()}},
                {"documents", {text}},
                {"metadatas",
                 {{{"user_id", "bench-user"},
                   {"user_email", "bench@example.com"},
                   {"session_id", sessionId},
                   {"speaker", "You"},
                   {"timestamp", Dates::iso8601(at)},
                   {"text_length", std::to_string(Text::characterCount(text))},
                   {"timestamp_ms", timestampMsOf(at)}}}},
                {"embeddings", {SegmentEmbedding::of(text)}}};
    }

    CollectionLocation location;

private:
    std::string id() const {
        HttpRequest request;
        request.url = collectionsUrl();
        const HttpResult result = HttpClient::shared().send(request);
        for (const auto& collection : Json::parse(std::get<HttpResponse>(result).body)) {
            if (collection.at("name") == location.collectionName) return collection.at("id");
        }
        throw std::runtime_error("bench collection missing");
    }
};

// A call of `count` utterances 3 s apart, signed in, on a collection of its own, with the
// conversation memory over the real client; the call's clock stands at its last utterance.
class Call {
public:
    explicit Call(int count)
        : loop_(std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now() -
                                                                 count * utteranceGap)),
          defaults_(
              std::filesystem::temp_directory_path() / ("velko-bench-" + Uuid::random() + ".json"),
              loop_.clock()) {
        defaults_.set(settings::chromaDBUrl, std::string(serverUrl()));
        users_.set(SignedInUser{"bench-user", "bench@example.com"});
        manager_ = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop_, pool_, HttpClient::shared(), defaults_,
                                         notifications_, users_, store_},
            collection_.location);
        loop_.runUntilIdle();
        session_ = store_.startNewConversationSession();
        app_ = std::make_unique<AppEngines>(
            loop_, pool_, notifications_, defaults_, users_, caches_, *manager_,
            [this] { return store_.getTemporallyWeightedSegments(); });
        collection_.seed(count, session_.id, session_.startTime);
        loop_.advance(count * utteranceGap);
        wall_ = loop_.clock().wallNow();
        loop_.runUntilIdle();
    }
    ~Call() {
        app_.reset();
        store_.cleanup();
        loop_.runUntilIdle();
        manager_.reset();
        std::filesystem::remove(defaults_.path());
    }

    // Lets every cache expire (the 5 s window, the client's 30 s results) while the call's wall
    // time stays where it is, so every iteration reads the same call afresh.
    void expireCaches() {
        loop_.advance(31s);
        loop_.virtualClock().setWallTime(wall_);
    }

    template <class Work>
    auto onWorker(Work work) {
        auto future = pool_.run(std::move(work));
        // Reads finish without virtual time moving; a store's waits pass by moving time to them.
        loop_.runUntilIdle();
        while (!future.isReady()) loop_.advance(1s);
        return future.get();
    }

    // One tick without the model: the weighted read, the engines and the summary prompt.
    std::string tick() {
        const auto segments = store_.getTemporallyWeightedSegments();
        std::vector<std::string> texts;
        for (const auto& segment : segments) texts.push_back(segment.text);
        const auto result =
            app_->orchestrator.orchestrateIntelligence(Text::joined(texts, " "), segments);
        benchmark::DoNotOptimize(app_->engines.actions.generateIntegratedActions(segments));
        EnhancedSummaryContext context{
            result.topics, result.entities, result.objections, result.stage, {}, std::nullopt, {}};
        return buildEnhancedSummaryPrompt(segments, context, loop_.clock().wallNow());
    }

    ChromaDBManager& manager() { return *manager_; }
    const ConversationSession& session() const { return session_; }
    WallTime now() { return loop_.clock().wallNow(); }
    std::string collectionEndpoint() const { return collection_.endpoint(); }
    Json addBody(const std::string& text) {
        return BenchCollection::addBody(text, session_.id, now());
    }

private:
    QuietLog quiet_;
    ManualMainLoop loop_;
    TaskPool pool_{8};
    UserDefaults defaults_;
    NotificationCenter notifications_;
    SettableCurrentUser users_;
    InputValidator validator_;
    BenchCollection collection_;
    ParticipantManager participants_{defaults_, loop_.clock()};
    ContextCacheManager caches_{loop_, notifications_};
    RequestDeduplicationCache deduplication_{loop_};
    // The memory's own cycle does not run here: the tick runs the app's engines itself.
    AnalysisEngines& engines_ = AnalysisEngines::neutral();
    std::unique_ptr<ChromaDBManager> manager_;
    ChromaSegmentStorage storage_{[this]() -> ChromaDBManager& { return *manager_; }};
    ConversationContextStore store_{ConversationContextStore::Dependencies{
        loop_, pool_, users_, validator_, storage_, participants_, engines_, caches_,
        deduplication_, notifications_, [](ConversationContextStore&) {
            return [](const ConversationContextStore::Segments&, std::uint64_t) {
                return std::string();
            };
        }}};
    std::unique_ptr<AppEngines> app_;
    ConversationSession session_;
    WallTime wall_;
};

// The client alone on the real clock, signed in, over a collection of its own that holds a call of
// `count` utterances of the current session: a store costs the wall time and CPU it costs in the
// app, the verification's second included.
class LiveStore {
public:
    explicit LiveStore(int count)
        : defaults_(
              std::filesystem::temp_directory_path() / ("velko-bench-" + Uuid::random() + ".json"),
              loop_.clock()) {
        defaults_.set(settings::chromaDBUrl, std::string(serverUrl()));
        users_.set(SignedInUser{"bench-user", "bench@example.com"});
        session_ = sessions_.startNewSession();
        collection_.seed(count, session_.id, now() - count * utteranceGap);
        manager_ = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop_, pool_, HttpClient::shared(), defaults_,
                                         notifications_, users_, sessions_},
            collection_.location);
    }
    ~LiveStore() {
        manager_.reset();
        std::filesystem::remove(defaults_.path());
    }

    // Runs `work` on a worker, as the conversation memory does, and waits for it.
    template <class Work>
    auto onWorker(Work work) {
        return pool_.run(std::move(work)).get();
    }

    ChromaDBManager& manager() { return *manager_; }
    WallTime now() { return loop_.clock().wallNow(); }
    std::string addUrl() const { return collection_.endpoint() + "/add"; }
    Json addBody(const std::string& text) {
        return BenchCollection::addBody(text, session_.id, now());
    }

private:
    QuietLog quiet_;
    RealTimeLoop loop_;
    TaskPool pool_{8};
    UserDefaults defaults_;
    NotificationCenter notifications_;
    SettableCurrentUser users_;
    BasicConversationSessionSource sessions_{loop_.clock()};
    ConversationSession session_;
    BenchCollection collection_;
    std::unique_ptr<ChromaDBManager> manager_;
};

bool needsServer(benchmark::State& state) {
    if (serverUrl()) return true;
    state.SkipWithError("set VELKO_CHROMA_URL to a running ChromaDB server");
    return false;
}

// The frame of every benchmark here: a call of range(0) utterances; per iteration `prepare`
// untimed, then `measured` with what it prepared.
template <class Prepare, class Measured>
void onCall(benchmark::State& state, Prepare prepare, Measured measured) {
    if (!needsServer(state)) return;
    Call call(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto input = prepare(call);
        state.ResumeTiming();
        benchmark::DoNotOptimize(measured(call, input));
    }
}

// Each read reaches the server.
bool afresh(Call& call) {
    call.expireCaches();
    return true;
}

struct Request {
    std::string url;
    Json body;
};

// The CPU column counts every thread of the process: the engines hand work to the pool.
void callLengths(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(100)
        ->Arg(1500)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

// Stores run on the real clock, each for a second or more: two sizes, a fixed number of times.
void storeSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void collectionSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Client CPU is the CPU column (every thread of this process; the server is another process).
// Goal: under 40 ms a tick (one every 8 s) and flat with the call's length.
// The first tick reads WordNet and warms the engines: it is left out, as the app's first is.
void BM_AnalysisTick(benchmark::State& state) {
    bool warm = false;
    onCall(
        state,
        [&warm](Call& call) {
            if (!std::exchange(warm, true)) call.tick();
            return afresh(call);
        },
        [](Call& call, bool) { return call.tick(); });
}
BENCHMARK(BM_AnalysisTick)->Apply(callLengths);

// What one store costs beside a raw add of the same record, in one run: the caller's wait (the
// duplicate check and the add; goal within 1.5x the raw add at 10,000 records), the time until
// its verification is done (a second later), and the CPU of every thread of the process.
void BM_StoreSegment(benchmark::State& state) {
    if (!needsServer(state)) return;
    LiveStore store(static_cast<int>(state.range(0)));
    double rawMs = 0, storeMs = 0, verifiedMs = 0, cpuMs = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "stored segment number " + std::to_string(n++);
        const Json raw = store.addBody("raw " + text);
        const Steady::time_point start = Steady::now();
        post(store.addUrl(), raw);
        const Steady::time_point added = Steady::now();
        const double cpuBefore = processCpuMs();
        Steady::time_point stored;
        store.onWorker([&] {
            store.manager().storeSegment(text, n % 2 ? "Participant" : "You", store.now(), {});
            stored = Steady::now();
            store.manager().waitForVerifications();
            return 0;
        });
        cpuMs += processCpuMs() - cpuBefore;
        rawMs += msBetween(start, added);
        storeMs += msBetween(added, stored);
        verifiedMs += msBetween(added, Steady::now());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["raw_add_ms"] = rawMs / iterations;
    state.counters["store_ms"] = storeMs / iterations;
    state.counters["store_per_raw_add"] = storeMs / rawMs;
    state.counters["verified_ms"] = verifiedMs / iterations;
    state.counters["store_cpu_ms"] = cpuMs / iterations;
}
BENCHMARK(BM_StoreSegment)->Apply(storeSizes)->Iterations(15);

// Twenty segments of both speakers handed on one after another, as the conversation memory does
// after a burst of speech: how long the stores take, and how long after the last one they are all
// verified (goal: within 2 s), with the CPU of every thread of the process.
void BM_StoreBurst20(benchmark::State& state) {
    if (!needsServer(state)) return;
    LiveStore store(static_cast<int>(state.range(0)));
    double burstMs = 0, afterLastMs = 0, cpuMs = 0;
    int n = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        const Steady::time_point start = Steady::now();
        Steady::time_point lastStored;
        store.onWorker([&] {
            for (int i = 0; i < 20; ++i, ++n) {
                store.manager().storeSegment("burst sentence number " + std::to_string(n),
                                             i % 2 ? "Participant" : "You", store.now(), {});
            }
            lastStored = Steady::now();
            store.manager().waitForVerifications();
            return 0;
        });
        afterLastMs += msBetween(lastStored, Steady::now());
        burstMs += msBetween(start, lastStored);
        cpuMs += processCpuMs() - cpuBefore;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["stores_ms"] = burstMs / iterations;
    state.counters["verified_after_last_ms"] = afterLastMs / iterations;
    state.counters["burst_cpu_ms"] = cpuMs / iterations;
}
BENCHMARK(BM_StoreBurst20)->Apply(storeSizes)->Iterations(3);

void BM_RawAdd(benchmark::State& state) {
    int n = 0;
    onCall(
        state,
        [&](Call& call) {
            return Request{call.collectionEndpoint() + "/add",
                           call.addBody("stored segment number " + std::to_string(n++))};
        },
        [](Call&, const Request& request) { return post(request.url, request.body); });
}
BENCHMARK(BM_RawAdd)->Apply(collectionSizes);

void BM_SessionRead(benchmark::State& state) {
    onCall(state, afresh, [](Call& call, bool) {
        return call.manager().getSessionSegments("bench-user", call.session().startTime, 50);
    });
}
BENCHMARK(BM_SessionRead)->Apply(collectionSizes);

// The floor of a session read: one get of 50 of the session's records, in no useful order.
void BM_RawGet(benchmark::State& state) {
    onCall(
        state,
        [](Call& call) {
            return Request{call.collectionEndpoint() + "/get",
                           {{"limit", 50},
                            {"include", {"documents", "metadatas"}},
                            {"where",
                             {{"$and",
                               {{{"user_id", {{"$eq", "bench-user"}}}},
                                {{"session_id", {{"$eq", call.session().id}}}}}}}}}};
        },
        [](Call&, const Request& request) { return post(request.url, request.body); });
}
BENCHMARK(BM_RawGet)->Apply(collectionSizes);

void BM_RelevanceQuery(benchmark::State& state) {
    onCall(state, afresh, [](Call& call, bool) {
        return call.manager().queryRelevantSegments("quarterly budget", 5);
    });
}
BENCHMARK(BM_RelevanceQuery)->Apply(collectionSizes);

}  // namespace
}  // namespace velko
