#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/net/Http.h"

namespace velko {

// Where the segments live on the server.
struct CollectionLocation {
    std::string tenant = "default_tenant";
    std::string database = "default_database";
    std::string collectionName = "conversation_segments";
};

// The server address, the collection and the requests to the ChromaDB HTTP API (version 2).
// Paths are appended to the address as plain text. Safe from any thread.
class ChromaConnection {
public:
    ChromaConnection(HttpClient& http, std::string baseUrl, CollectionLocation location,
                     CancellationToken token);

    std::string baseUrl() const;
    // Switches to `url` when it differs, forgetting the collection id; answers whether it did.
    bool changeBaseUrl(const std::string& url);
    void forgetCollectionId();
    // Whether the collection's id is known: the collection existed when it was learnt.
    bool hasCollectionId() const;
    const CollectionLocation& location() const { return location_; }

    std::string collectionsEndpoint() const;
    std::string heartbeatEndpoint() const;

    // The cached id, else looked up in the collection list (never creates the collection).
    std::string getCollectionId();
    std::string getCollectionEndpoint();
    bool checkCollectionExists();
    // Get-or-create by name; the id is learnt by the next look-up.
    void createCollection();
    // Makes sure the collection exists, logging what fails instead of throwing.
    void initializeCollection();
    // Whether the heartbeat answers 200; throws only when no answer came.
    bool testConnection();

    // The largest answer read: the widest read (2000 segments of the longest text, with their
    // tags) with room to spare. A larger one fails as too large.
    static constexpr size_t maxAnswerBytes = 16 * 1024 * 1024;

    // One exchange, with a JSON body when given. Throws HttpTransportError when no answer came,
    // and the JSON library's error when the body cannot be encoded (nothing is sent then).
    HttpResponse send(std::string method, std::string url,
                      const std::optional<nlohmann::json>& body, Duration timeout) const;

    // A body for log lines: as is when it is UTF-8, else "Unknown error".
    static std::string bodyText(const HttpResponse& response);

private:
    struct State {
        std::string baseUrl;
        std::optional<std::string> collectionId;
    };

    static std::string collectionsEndpoint(const std::string& baseUrl,
                                           const CollectionLocation& location);
    std::optional<std::string> findCollectionId(const std::string& body) const;

    HttpClient& http_;
    const CollectionLocation location_;
    const CancellationToken token_;
    Guarded<State> state_;
};

}  // namespace velko
