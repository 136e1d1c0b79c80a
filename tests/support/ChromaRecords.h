#pragma once

#include <string>
#include <vector>

#include "platform/Json.h"

#include "model/ConversationSegment.h"
#include "vectorstore/ChromaConnection.h"

namespace velko::test {

// Straight requests to a real ChromaDB server, for seeding and checking on what a client stored
// without going through the client under test.

// The answer's body as JSON (discarded when it is not JSON).
nlohmann::json chromaRequest(const std::string& baseUrl, const std::string& method,
                             const std::string& path, const nlohmann::json& body = nullptr);
std::string collectionsPath(const CollectionLocation& location = {});
// The "/get" answer of the server at `url` for `body`, on the collection at `location`.
nlohmann::json serverGet(const std::string& url, const CollectionLocation& location,
                         const nlohmann::json& body);

// How seeded records are tagged: as the client tags them now, or as it did before the numeric
// time tag.
enum class TimeTag { numeric, textOnly };
// Adds records straight to the server, in one request per 500 (for seeding many at once).
void serverAdd(const std::string& url, const CollectionLocation& location,
               const std::vector<ConversationSegment>& segments, TimeTag tag = TimeTag::numeric);

}  // namespace velko::test
