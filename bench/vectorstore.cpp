// The conversation memory on a real ChromaDB server (VELKO_CHROMA_URL), as one table:
// - one whole analysis tick (the store's weighted read from the server, the weighting, the
//   analysis engines as the application wires them and the summary prompt, no model call) over
//   a call of distinct sentences, as the call grows;
// - the client's store and session read beside a raw add and get of the same payload (the floor)
//   as the collection grows;
// - the relevance query.
// The client's own waits (verification, indexing) run on a virtual clock and cost nothing here,
// so the figures are the server and the client's work alone. Each read reaches the server: the
// caches are let expire between iterations, on the monotonic clock only, so the call's wall time
// stands still.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "QuietLog.h"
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
        : stageEngines({loop, pool, notifications, store, recent}),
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
        defaults_.set(ChromaDBManager::urlDefaultsKey, std::string(serverUrl()));
        users_.set(SignedInUser{"bench-user", "bench@example.com"});
        location_.collectionName = "bench_" + std::to_string(::getpid()) + "_" + Uuid::random();
        manager_ = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop_, pool_, HttpClient::shared(), defaults_,
                                         notifications_, users_, store_},
            location_);
        loop_.runUntilIdle();
        session_ = store_.startNewConversationSession();
        app_ = std::make_unique<AppEngines>(
            loop_, pool_, notifications_, defaults_, users_, caches_, *manager_,
            [this] { return store_.getTemporallyWeightedSegments(); });
        seed(count);
        loop_.advance(count * utteranceGap);
        wall_ = loop_.clock().wallNow();
        loop_.runUntilIdle();
    }
    // Drops its collection: what one benchmark stored must not slow the next one's server.
    ~Call() {
        app_.reset();
        store_.cleanup();
        loop_.runUntilIdle();
        HttpRequest request;
        request.method = "DELETE";
        request.url = manager_->collectionsEndpoint() + "/" + location_.collectionName;
        HttpClient::shared().send(request);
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
    std::string collectionEndpoint() {
        return manager_->collectionsEndpoint() + "/" + collectionId();
    }

    // The record the client would add for `text`, with the same tags.
    Json addBody(const std::string& text) {
        const WallTime at = now();
        return {{"ids", {Uuid::random()}},
                {"documents", {text}},
                {"metadatas",
                 {{{"user_id", "bench-user"},
                   {"user_email", "bench@example.com"},
                   {"session_id", session_.id},
                   {"speaker", "You"},
                   {"timestamp", Dates::iso8601(at)},
                   {"text_length", std::to_string(Text::characterCount(text))},
                   {"timestamp_ms", timestampMsOf(at)}}}},
                {"embeddings", {SegmentEmbedding::of(text)}}};
    }

private:
    void seed(int count) {
        const std::string url = collectionEndpoint() + "/add";
        for (int first = 0; first < count; first += 500) {
            Json body = {{"ids", Json::array()},
                         {"documents", Json::array()},
                         {"metadatas", Json::array()},
                         {"embeddings", Json::array()}};
            for (int i = first; i < std::min(count, first + 500); ++i) {
                const std::string text = sentence(i);
                const WallTime at = session_.startTime + i * utteranceGap;
                body["ids"].push_back(Uuid::random());
                body["documents"].push_back(text);
                body["metadatas"].push_back({{"user_id", "bench-user"},
                                             {"session_id", session_.id},
                                             {"speaker", i % 2 ? "Dana" : "You"},
                                             {"timestamp", Dates::iso8601(at)},
                                             {"timestamp_ms", timestampMsOf(at)}});
                body["embeddings"].push_back(SegmentEmbedding::of(text));
            }
            post(url, body);
        }
    }

    std::string collectionId() {
        HttpRequest request;
        request.url = manager_->collectionsEndpoint();
        const HttpResult result = HttpClient::shared().send(request);
        for (const auto& collection : Json::parse(std::get<HttpResponse>(result).body)) {
            if (collection.at("name") == location_.collectionName) return collection.at("id");
        }
        throw std::runtime_error("bench collection missing");
    }

    QuietLog quiet_;
    ManualMainLoop loop_;
    TaskPool pool_{8};
    UserDefaults defaults_;
    NotificationCenter notifications_;
    SettableCurrentUser users_;
    CollectionLocation location_;
    ParticipantManager participants_{defaults_, loop_.clock()};
    ContextCacheManager caches_{loop_, notifications_};
    RequestDeduplicationCache deduplication_{loop_};
    // The memory's own cycle does not run here: the tick runs the app's engines itself.
    AnalysisEngines& engines_ = AnalysisEngines::neutral();
    std::unique_ptr<ChromaDBManager> manager_;
    ChromaSegmentStorage storage_{[this]() -> ChromaDBManager& { return *manager_; }};
    ConversationContextStore store_{ConversationContextStore::Dependencies{
        loop_, pool_, users_, storage_, participants_, engines_, caches_, deduplication_,
        notifications_, [](ConversationContextStore&) {
            return [](const ConversationContextStore::Segments&) { return std::string(); };
        }}};
    std::unique_ptr<AppEngines> app_;
    ConversationSession session_;
    WallTime wall_;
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

// Goal: the client's store within 1.5x of the raw add of the same record.
void BM_StoreSegment(benchmark::State& state) {
    int n = 0;
    onCall(
        state,
        [&](Call& call) {
            call.expireCaches();
            return "stored segment number " + std::to_string(n++);
        },
        [](Call& call, const std::string& text) {
            return call.onWorker(
                [&] { return call.manager().storeSegment(text, "You", call.now(), {}); });
        });
}
BENCHMARK(BM_StoreSegment)->Apply(collectionSizes);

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
