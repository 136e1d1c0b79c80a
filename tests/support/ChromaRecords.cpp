/*
 * Talks to a ChromaDB server's v2 API directly through the shared HttpClient, so tests can seed
 * records and inspect them without going through the client under test. collectionsPath builds the
 * route for a tenant and database, and chromaRequest sends one request and parses the answer.
 * serverGet and serverAdd first find the collection's id by listing the collections at that
 * location, which costs one extra request per call. They then POST to the collection's "/get" or
 * "/add" route.
 */
#include "support/ChromaRecords.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <variant>

#include "platform/net/Http.h"
#include "platform/text/Dates.h"
#include "vectorstore/SegmentEmbedding.h"
#include "vectorstore/SegmentFilters.h"

namespace velko::test {

// Names are inserted as they stand, without escaping: tenant "t1" and database "d1" give
// "/api/v2/tenants/t1/databases/d1/collections".
std::string collectionsPath(const CollectionLocation& location) {
    return "/api/v2/tenants/" + location.tenant + "/databases/" + location.database +
           "/collections";
}

nlohmann::json chromaRequest(const std::string& baseUrl, const std::string& method,
                             const std::string& path, const nlohmann::json& body) {
    HttpRequest request;
    request.method = method;
    request.url = baseUrl + path;
    request.totalTimeout = std::chrono::seconds(10);
    // A null body, which is the default, sends neither a body nor a Content-Type header.
    if (!body.is_null()) {
        request.body = body.dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    const auto result = HttpClient::shared().send(request);
    // If the send did not produce an HttpResponse, std::get throws std::bad_variant_access. The
    // status code is not looked at, so an error answer is returned as whatever its body parses to.
    const auto& response = std::get<HttpResponse>(result);
    // With exceptions turned off, text that is not JSON becomes a discarded value instead of
    // throwing.
    return nlohmann::json::parse(response.body, nullptr, false);
}

namespace {

// The first collection whose name matches wins; if none matches, std::runtime_error is thrown.
std::string collectionIdOn(const std::string& url, const CollectionLocation& location) {
    for (const auto& collection : chromaRequest(url, "GET", collectionsPath(location))) {
        if (collection.at("name") == location.collectionName) return collection.at("id");
    }
    throw std::runtime_error("no collection " + location.collectionName);
}

}  // namespace

nlohmann::json serverGet(const std::string& url, const CollectionLocation& location,
                         const nlohmann::json& body) {
    const std::string path =
        collectionsPath(location) + "/" + collectionIdOn(url, location) + "/get";
    return chromaRequest(url, "POST", path, body);
}

void serverAdd(const std::string& url, const CollectionLocation& location,
               const std::vector<ConversationSegment>& segments, TimeTag tag) {
    // Segments are sent in chunks of 500: 1203 segments make requests of 500, 500 and 203.
    constexpr size_t perRequest = 500;
    const std::string path =
        collectionsPath(location) + "/" + collectionIdOn(url, location) + "/add";
    for (size_t first = 0; first < segments.size(); first += perRequest) {
        nlohmann::json body = {{"ids", nlohmann::json::array()},
                               {"documents", nlohmann::json::array()},
                               {"metadatas", nlohmann::json::array()},
                               {"embeddings", nlohmann::json::array()}};
        for (size_t i = first; i < std::min(segments.size(), first + perRequest); ++i) {
            const auto& segment = segments[i];
            // The segment's own metadata is copied first, so its "timestamp" and "speaker" keys
            // are overwritten by the values set below. "speaker" is set only when the segment has
            // one, and "timestamp_ms" only for TimeTag::numeric.
            nlohmann::json tags = segment.metadata;
            tags["timestamp"] = Dates::iso8601(segment.timestamp);
            if (segment.speaker) tags["speaker"] = *segment.speaker;
            if (tag == TimeTag::numeric) tags["timestamp_ms"] = timestampMsOf(segment.timestamp);
            body["ids"].push_back(segment.id);
            body["documents"].push_back(segment.text);
            body["metadatas"].push_back(tags);
            body["embeddings"].push_back(SegmentEmbedding::of(segment.text));
        }
        // The server's answer is discarded.
        chromaRequest(url, "POST", path, body);
    }
}

}  // namespace velko::test
