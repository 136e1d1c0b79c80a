#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "support/ChromaRecords.h"
#include "vectorstore/SegmentFilters.h"

// The records a longer call would have left in velko's conversation session, written straight
// into its ChromaDB server through the server's HTTP API: copies of the session's own records as
// velko stored them (text, embedding and every tag: user, e-mail, session, speaker, segment type,
// topics and entities, consolidation marks, tracking events when there are any) under new ids and
// new times, so that velko's own reads of the session meet a store of that size.
namespace velko::bench {

class SessionCopies {
public:
    using Json = nlohmann::json;

    SessionCopies(std::string url, std::string userId, std::string sessionId)
        : url_(std::move(url)), userId_(std::move(userId)), sessionId_(std::move(sessionId)) {}

    const std::string& sessionId() const { return sessionId_; }

    // The records of the session on the server now: velko's and the copies.
    std::size_t count() const {
        return get({{"where", where()}, {"include", Json::array()}}).at("ids").size();
    }
    // Velko's own records of the session: all but the copies.
    std::size_t velkosCount() const { return count() - copies_.size(); }

    // Adds a copy for each of `times`: the records velko stored, in turn, each with a new id (as
    // velko makes them) and its time tags moved to the copy's time.
    void add(const std::vector<WallTime>& times) {
        const Json own = velkosOwn();
        if (own.empty()) throw std::runtime_error("velko's session holds no record to copy");
        Json batch = emptyBatch();
        for (std::size_t i = 0; i < times.size(); ++i) {
            const auto& record = own[i % own.size()];
            const auto at = std::chrono::time_point_cast<std::chrono::milliseconds>(times[i]);
            Json tags = record.at("metadata");
            tags["timestamp"] = Dates::iso8601(at);
            tags["timestamp_ms"] = timestampMsOf(at);
            const std::string id = Uuid::random();
            copies_.insert(id);
            batch["ids"].push_back(id);
            batch["documents"].push_back(record.at("document"));
            batch["metadatas"].push_back(std::move(tags));
            batch["embeddings"].push_back(record.at("embedding"));
            if (batch["ids"].size() == kPerRequest || i + 1 == times.size()) {
                send(batch);
                batch = emptyBatch();
            }
        }
    }

private:
    static constexpr std::size_t kPerRequest = 250;

    static Json emptyBatch() {
        return {{"ids", Json::array()},
                {"documents", Json::array()},
                {"metadatas", Json::array()},
                {"embeddings", Json::array()}};
    }

    Json where() const {
        return {{"$and", Json::array({Json{{"user_id", Json{{"$eq", userId_}}}},
                                      Json{{"session_id", Json{{"$eq", sessionId_}}}}})}};
    }

    Json get(const Json& body) const {
        Json answer = test::serverGet(url_, {}, body);
        if (!answer.is_object() || !answer.contains("ids")) {
            throw std::runtime_error("the server's get failed: " + answer.dump());
        }
        return answer;
    }

    // Velko's own records of the session, each as {document, metadata, embedding}.
    Json velkosOwn() const {
        const Json answer =
            get({{"where", where()},
                 {"include", Json::array({"documents", "metadatas", "embeddings"})}});
        Json own = Json::array();
        for (std::size_t i = 0; i < answer.at("ids").size(); ++i) {
            if (copies_.contains(answer["ids"][i].get<std::string>())) continue;
            own.push_back({{"document", answer["documents"][i]},
                           {"metadata", answer["metadatas"][i]},
                           {"embedding", answer["embeddings"][i]}});
        }
        return own;
    }

    void send(const Json& batch) const {
        const Json answer = test::chromaRequest(url_, "POST", collectionPath() + "/add", batch);
        if (answer.is_object() && (answer.contains("error") || answer.contains("message"))) {
            throw std::runtime_error("the server's add failed: " + answer.dump());
        }
    }

    std::string collectionPath() const {
        const std::string collections = test::collectionsPath();
        for (const auto& collection : test::chromaRequest(url_, "GET", collections)) {
            if (collection.at("name") == CollectionLocation{}.collectionName) {
                return collections + "/" + collection.at("id").get<std::string>();
            }
        }
        throw std::runtime_error("velko's collection is not on the server");
    }

    std::string url_, userId_, sessionId_;
    std::set<std::string> copies_;
};

}  // namespace velko::bench
