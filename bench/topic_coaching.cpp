// One topic-aware generation against a real ChromaDB server (VELKO_CHROMA_URL) holding a call of
// 1,500 segments with their topic metadata: extraction on WordNet's tagger, up to 13 history and
// related-topic queries in a row, the evolution reads. It runs inside the action building of the
// 8 s cycle. Goal: under 1 s wall time. Every iteration reaches the server: the query cache is
// emptied before each, outside the timing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Json.h"

#include "QuietLog.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "model/CurrentUserProvider.h"
#include "model/SettingKeys.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/language/WordNetTagger.h"
#include "platform/net/Http.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "vectorstore/ChromaDBManager.h"
#include "vectorstore/SegmentEmbedding.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Sample utterances paired by index with topicsOf: segment i takes said[i % 4] and topicsOf[i %
// 4], so the 1,500 segments repeat four texts and four comma-separated topic lists.
const char* const said[] = {"Could you walk me through the pricing for two teams?",
                            "Acme needs the integration with our CRM before the rollout",
                            "The budget for the security review is fixed this quarter",
                            "Dana asked whether the timeline still holds for March"};
const char* const topicsOf[] = {"pricing,teams", "integration,rollout", "budget,security,review",
                                "timeline"};

// Sends one JSON request synchronously through the shared client and parses the reply without
// exceptions; a null body sends none, as for GET and DELETE, and std::get throws if the result
// holds no response.
Json send(const std::string& method, const std::string& url, const Json& body = nullptr) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    if (!body.is_null()) request.body = body.dump();
    const HttpResult result = HttpClient::shared().send(request);
    return Json::parse(std::get<HttpResponse>(result).body, nullptr, false);
}

// A signed-in call of `count` segments 3 s apart on a collection of its own, and the topic
// engines over the real client.
class Call {
public:
    // A randomly named settings file and a collection named by process id keep concurrent runs
    // apart; the URL and signed-in user are set before the manager is built.
    explicit Call(int count)
        : defaults_(
              std::filesystem::temp_directory_path() / ("velko-bench-" + Uuid::random() + ".json"),
              loop_.clock()) {
        defaults_.set(settings::chromaDBUrl, std::string(std::getenv("VELKO_CHROMA_URL")));
        users_.set(SignedInUser{"bench-user", "bench@example.com"});
        location_.collectionName = "bench_topics_" + std::to_string(::getpid());
        manager_ = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop_, pool_, HttpClient::shared(), defaults_,
                                         notifications_, users_, sessions_},
            location_);
        // Drains the loop before the session is read and seed looks the collection up by name.
        loop_.runUntilIdle();
        session_ = *sessions_.currentOrNewSession();
        seed(count);
        // The scope needs the session id; each of the three caches starts its session with it,
        // which lets forgetQueries later reset only the query cache.
        scope_ = {"bench-user", session_.session.id};
        for (SessionScopedCache* cache :
             std::initializer_list<SessionScopedCache*>{&tracker_, &queries_, &coaching_}) {
            cache->sessionDidStart(scope_);
        }
    }
    // The collection is deleted first because its URL comes from manager_, which is then released
    // before the settings file is removed.
    ~Call() {
        send("DELETE", manager_->collectionsEndpoint() + "/" + location_.collectionName);
        manager_.reset();
        std::filesystem::remove(defaults_.path());
    }

    // Raised by onServer_ once per server query and by the number of segments returned; the
    // benchmark zeroes them after the warm-up and divides them by the iterations.
    std::atomic<int> serverQueries{0};
    std::atomic<std::size_t> segmentsRead{0};

    // Forgets the cached histories, as a new session does.
    void forgetQueries() { queries_.sessionDidStart(scope_); }
    std::size_t generate() {
        return coaching_
            .generateTopicAwareSuggestions(
                "Acme wants the pricing and the budget for the integration settled", "Dana")
            .size();
    }

private:
    // Finds this run's collection id by listing collections, then adds segments in batches of at
    // most 500, so 1,500 makes three posts. Segment i is stamped start + i * 3 s: with 1,500, the
    // first lies 4,500 s before now and the last 3 s before; odd i speak as Dana, even as You.
    void seed(int count) {
        std::string id;
        for (const auto& collection : send("GET", manager_->collectionsEndpoint())) {
            if (collection.at("name") == location_.collectionName) id = collection.at("id");
        }
        const std::string url = manager_->collectionsEndpoint() + "/" + id + "/add";
        const WallTime start = loop_.clock().wallNow() - count * 3s;
        for (int first = 0; first < count; first += 500) {
            Json body = {{"ids", Json::array()},
                         {"documents", Json::array()},
                         {"metadatas", Json::array()},
                         {"embeddings", Json::array()}};
            // std::min trims the last batch: 1,200 segments post 500, 500 and 200.
            for (int i = first; i < std::min(count, first + 500); ++i) {
                const WallTime at = start + i * 3s;
                body["ids"].push_back(Uuid::random());
                body["documents"].push_back(said[i % 4]);
                body["metadatas"].push_back({{"user_id", "bench-user"},
                                             {"session_id", session_.session.id},
                                             {"speaker", i % 2 ? "Dana" : "You"},
                                             {"timestamp", Dates::iso8601(at)},
                                             {"timestamp_ms", timestampMsOf(at)},
                                             {"has_topics", "true"},
                                             {"topics", topicsOf[i % 4]}});
                body["embeddings"].push_back(SegmentEmbedding::of(said[i % 4]));
            }
            send("POST", url, body);
        }
    }

    // Members are built in declaration order and destroyed in reverse: loop_ precedes defaults_,
    // whose initializer uses its clock, and extractor_, tracker_ and queries_ precede coaching_,
    // which is built over them.
    QuietLog quiet_;
    ManualMainLoop loop_;
    TaskPool pool_{4};
    UserDefaults defaults_;
    NotificationCenter notifications_;
    SettableCurrentUser users_;
    ConversationSessionRelay sessions_{loop_.clock()};
    CollectionLocation location_;
    std::unique_ptr<ChromaDBManager> manager_;
    ConversationSessionSource::Lookup session_;
    CacheScope scope_;
    topics::SegmentQuery onServer_ = [this](const std::string& query, int limit,
                                            const std::optional<TimeRange>& range) {
        auto segments = manager_->queryRelevantSegments(query, limit, range);
        ++serverQueries;
        segmentsRead += segments.size();
        return segments;
    };
    // Runs on Clock::system(), not on the loop's clock like the other engines.
    topics::TopicEntityExtractor extractor_{tagger(), Clock::system()};
    topics::TopicEvolutionTracker tracker_{loop_.clock(), notifications_};
    topics::TopicQueryInterface queries_{{loop_.clock(), notifications_, extractor_, onServer_}};
    // The last callable queries the manager directly for "the" with a limit of 15, bypassing
    // onServer_, so those reads stay out of the counters.
    topics::TopicAwareCoachingEngine coaching_{
        {loop_.clock(), notifications_, extractor_, tracker_, queries_, onServer_,
         [this] { return manager_->queryRelevantSegments("the", 15); }}};

    // A function-local static: built once on first use and shared by every Call in the process.
    static const WordNetTagger& tagger() {
        static const WordNetTagger wordNet;
        return wordNet;
    }
};

void BM_TopicAwareGeneration(benchmark::State& state) {
    // The check must come before Call, whose constructor builds a std::string from this variable.
    if (!std::getenv("VELKO_CHROMA_URL")) {
        state.SkipWithError("set VELKO_CHROMA_URL to a running ChromaDB server");
        return;
    }
    Call call(static_cast<int>(state.range(0)));
    call.generate();  // WordNet's table loads once, outside the timing
    // Zeroed after the untimed warm-up call so the counters cover only timed runs.
    call.serverQueries = 0;
    call.segmentsRead = 0;
    std::size_t suggestions = 0;
    for (auto _ : state) {
        // The query cache is emptied outside the timing so every timed generate reaches the
        // server.
        state.PauseTiming();
        call.forgetQueries();
        state.ResumeTiming();
        suggestions += call.generate();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["suggestions"] = static_cast<double>(suggestions) / runs;
    state.counters["queries"] = call.serverQueries / runs;
    state.counters["segments"] = static_cast<double>(call.segmentsRead) / runs;
}
// 1,500 segments; wall time is reported to match the 1 s goal, since much of a run waits on the
// server.
BENCHMARK(BM_TopicAwareGeneration)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velko
