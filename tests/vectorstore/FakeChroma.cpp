/*
 * Sets up FakeChroma's default routes on its fake HTTP server and builds the JSON text of get
 * answers. The collections list names one collection with the fixed id and the given name.
 * Collection creation, the heartbeat and delete answer "{}", add answers 201, and get answers
 * empty arrays. Tests then replace the routes they need.
 */
#include "FakeChroma.h"

#include "VectorStoreFixture.h"

namespace velko::test {

// The list text is put together by string concatenation, with the name inserted as given.
FakeChroma::FakeChroma(const std::string& collectionName) {
    const std::string list =
        R"([{"id":")" + std::string(collectionId) + R"(","name":")" + collectionName + R"("}])";
    const std::string collections = collectionsPath();
    server.on("GET", collections, [list](const auto&) { return CannedResponse::json(list); });
    server.on("POST", collections, [](const auto&) { return CannedResponse::json("{}"); });
    server.on("GET", "/api/v2/heartbeat", [](const auto&) { return CannedResponse::json("{}"); });
    server.on("POST", collectionPath("/add"),
              [](const auto&) { return CannedResponse::json("{}", 201); });
    server.on("POST", collectionPath("/get"),
              [](const auto&) { return CannedResponse::json(getAnswer("[]", "[]", "[]")); });
    server.on("POST", collectionPath("/delete"),
              [](const auto&) { return CannedResponse::json("{}"); });
}

// Builds collectionsPath()/id plus the suffix; an empty suffix gives the collection itself.
std::string FakeChroma::collectionPath(const std::string& suffix) {
    return collectionsPath() + "/" + collectionId + suffix;
}

// Inserts each argument as raw JSON text, with embeddings null.
std::string FakeChroma::getAnswer(const std::string& ids, const std::string& documents,
                                  const std::string& metadatas) {
    return R"({"ids":)" + ids + R"(,"documents":)" + documents + R"(,"metadatas":)" + metadatas +
           R"(,"embeddings":null,"include":["documents","metadatas"]})";
}

// Each row's id is "ID-" plus its text, so rows with equal text share an id. session_id is written
// only when the row has one.
std::string FakeChroma::getAnswer(const std::vector<Row>& rows) {
    nlohmann::json ids = nlohmann::json::array();
    nlohmann::json documents = nlohmann::json::array();
    nlohmann::json metadatas = nlohmann::json::array();
    for (const auto& row : rows) {
        ids.push_back("ID-" + row.text);
        documents.push_back(row.text);
        nlohmann::json tags = {{"user_id", row.user}, {"timestamp", row.timestamp}};
        if (!row.session.empty()) tags["session_id"] = row.session;
        metadatas.push_back(tags);
    }
    return getAnswer(ids.dump(), documents.dump(), metadatas.dump());
}

}  // namespace velko::test
