/*
 * Talks to a Chroma server's v2 HTTP API for one collection: checks that it exists, creates it,
 * looks up its id, and calls the heartbeat. The base URL and the cached collection id live
 * together in state_, so a URL change and the id it invalidates update in one write.
 * getCollectionId fills the cache on demand and discards its answer if the URL changed meanwhile.
 * send builds every request with a per-call timeout, the maxAnswerBytes cap and the shared
 * cancellation token, and raises transport failures as HttpTransportError.
 */
#include "vectorstore/ChromaConnection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Text.h"
#include "vectorstore/ChromaDBError.h"

namespace velko {
namespace {

using Json = nlohmann::json;
// Lookup and creation allow 10 s; the existence check and the heartbeat allow 5 s.
constexpr auto lookupTimeout = std::chrono::seconds(10);
constexpr auto checkTimeout = std::chrono::seconds(5);
constexpr auto createTimeout = std::chrono::seconds(10);
constexpr auto heartbeatTimeout = std::chrono::seconds(5);

// The collection list, when the body is a JSON array of objects.
std::optional<Json> collectionList(const std::string& body) {
    // Parsing does not throw (allow_exceptions is false), so invalid JSON gives a discarded value
    // that fails is_array. An empty array counts as a valid list.
    Json list = Json::parse(body, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    const bool allObjects =
        std::all_of(list.begin(), list.end(), [](const Json& item) { return item.is_object(); });
    return allObjects ? std::optional<Json>(std::move(list)) : std::nullopt;
}

// Requires a string "name" field equal to name; a missing or non-string field fails the match.
bool hasStringName(const Json& collection, const std::string& name) {
    const auto it = collection.find("name");
    return it != collection.end() && it->is_string() && it->get<std::string>() == name;
}

// A 500 with body "oops" gives "500 - oops".
std::string statusLine(const HttpResponse& response) {
    return std::to_string(response.status) + " - " + ChromaConnection::bodyText(response);
}

}  // namespace

// Starts with no cached collection id, so the first getCollectionId queries the server.
ChromaConnection::ChromaConnection(HttpClient& http, std::string baseUrl,
                                   CollectionLocation location, CancellationToken token)
    : http_(http),
      location_(std::move(location)),
      token_(std::move(token)),
      state_(State{std::move(baseUrl), std::nullopt}) {}

std::string ChromaConnection::baseUrl() const {
    return state_.read([](const State& state) { return state.baseUrl; });
}

// Compare and swap happen inside one write, so concurrent changes to the same URL log once. The
// cached id is cleared because it belonged to the old address. Returns false without logging when
// the URL is unchanged.
bool ChromaConnection::changeBaseUrl(const std::string& url) {
    std::string old;
    const bool changed = state_.write([&](State& state) {
        if (state.baseUrl == url) return false;
        old = std::exchange(state.baseUrl, url);
        state.collectionId.reset();
        return true;
    });
    if (changed) Log::line("🔗", "ChromaDB", "URL changed from " + old + " to " + url);
    return changed;
}

void ChromaConnection::forgetCollectionId() {
    state_.write([](State& state) { state.collectionId.reset(); });
}

bool ChromaConnection::hasCollectionId() const {
    return state_.read([](const State& state) { return state.collectionId.has_value(); });
}

std::string ChromaConnection::collectionsEndpoint(const std::string& baseUrl,
                                                  const CollectionLocation& location) {
    return baseUrl + "/api/v2/tenants/" + location.tenant + "/databases/" + location.database +
           "/collections";
}

std::string ChromaConnection::collectionsEndpoint() const {
    return collectionsEndpoint(baseUrl(), location_);
}

std::string ChromaConnection::heartbeatEndpoint() const {
    return baseUrl() + "/api/v2/heartbeat";
}

std::string ChromaConnection::getCollectionId() {
    // One snapshot supplies both the request URL and the value compared when caching, so the check
    // sees exactly the address the id came from.
    const State state = state_.get();
    if (state.collectionId) return *state.collectionId;
    const std::string url = collectionsEndpoint(state.baseUrl, location_);
    Log::line("🔍", "ChromaDB", "Getting collection ID from: " + url);
    const HttpResponse response = send("GET", url, std::nullopt, lookupTimeout);
    // A non-200 status throws connectionError, a body without a matching collection throws
    // collectionCreationFailed, and transport failures propagate from send as HttpTransportError.
    if (response.status != 200) throw ChromaDBError::connectionError("Failed to get collections");
    const auto id = findCollectionId(response.body);
    if (!id) throw ChromaDBError::collectionCreationFailed();
    // An address change during the look-up makes this id another server's: do not keep it.
    state_.write([&](State& current) {
        if (current.baseUrl == state.baseUrl) current.collectionId = *id;
    });
    Log::line("✅", "ChromaDB", "Found collection ID: " + *id);
    return *id;
}

// Returns the id of the first object whose name matches and whose id is a string. A body that does
// not parse, is not an array, or holds any non-object gives nullopt.
std::optional<std::string> ChromaConnection::findCollectionId(const std::string& body) const {
    const auto list = collectionList(body);
    if (!list) return std::nullopt;
    for (const Json& collection : *list) {
        const auto id = collection.find("id");
        if (hasStringName(collection, location_.collectionName) && id != collection.end() &&
            id->is_string()) {
            return id->get<std::string>();
        }
    }
    return std::nullopt;
}

// May run the id lookup first, with all of its throws.
std::string ChromaConnection::getCollectionEndpoint() {
    const std::string id = getCollectionId();
    return collectionsEndpoint() + "/" + id;
}

// Transport errors and non-200 statuses both surface as connectionError, each logged once by
// networkError. A body that is not a list of objects reports false instead of throwing.
bool ChromaConnection::checkCollectionExists() {
    const std::string url = collectionsEndpoint();
    Log::line("🔍", "ChromaDB", "Checking collections at: " + url);
    const auto networkError = [](const std::string& error) {
        Log::line("❌", "ChromaDB", "Network error checking collections: " + error);
        return ChromaDBError::connectionError(error);
    };
    HttpResponse response;
    try {
        response = send("GET", url, std::nullopt, checkTimeout);
    } catch (const HttpTransportError& error) {
        throw networkError(error.what());
    }
    Log::line("🔍", "ChromaDB", "Collections endpoint status: " + std::to_string(response.status));
    if (response.status != 200) {
        Log::line("❌", "ChromaDB", "Collections check failed: " + statusLine(response));
        throw networkError(ChromaDBError::queryError().what());
    }
    const auto list = collectionList(response.body);
    if (!list) return false;
    const bool exists = std::any_of(list->begin(), list->end(), [&](const Json& collection) {
        return hasStringName(collection, location_.collectionName);
    });
    Log::line(
        "🔍", "ChromaDB",
        "Collection '" + location_.collectionName + "' exists: " + (exists ? "true" : "false"));
    return exists;
}

// Posts with get_or_create set. 200, 201 and 409 all count as ready; any other status, or any
// exception from send, is logged and thrown as collectionCreationFailed.
void ChromaConnection::createCollection() {
    const std::string url = collectionsEndpoint();
    Log::line("🔧", "ChromaDB", "Creating text-only collection at: " + url);
    const auto failed = [](const std::string& error) {
        Log::line("❌", "ChromaDB", "Error creating collection: " + error);
        return ChromaDBError::collectionCreationFailed();
    };
    const Json body = {{"name", location_.collectionName},
                       {"metadata", {{"description", "Velko conversation storage"}}},
                       {"get_or_create", true}};
    HttpResponse response;
    try {
        response = send("POST", url, body, createTimeout);
    } catch (const std::exception& error) {
        throw failed(error.what());
    }
    Log::line("✅", "ChromaDB", "Collection creation status: " + std::to_string(response.status));
    if (response.status == 200 || response.status == 201 || response.status == 409) {
        Log::line("✅", "ChromaDB", "Collection ready for text storage");
        return;
    }
    Log::line("❌", "ChromaDB", "Collection creation failed: " + statusLine(response));
    throw failed(ChromaDBError::collectionCreationFailed().what());
}

// Never throws: errors from the check or the creation are logged and swallowed, so this call does
// not tell its caller whether the collection exists.
void ChromaConnection::initializeCollection() {
    try {
        if (checkCollectionExists()) {
            Log::line("✅", "ChromaDB", "Collection already exists");
            return;
        }
        createCollection();
        Log::line("✅", "ChromaDB", "Created conversation collection");
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Failed to initialize collection: ") + error.what());
    }
}

// Returns false for a non-200 heartbeat, but throws connectionError when the request itself fails.
bool ChromaConnection::testConnection() {
    const std::string url = heartbeatEndpoint();
    Log::line("🔍", "ChromaDB", "Testing connection to: " + url);
    HttpResponse response;
    try {
        response = send("GET", url, std::nullopt, heartbeatTimeout);
    } catch (const HttpTransportError& error) {
        Log::line("❌", "ChromaDB", std::string("Connection error: ") + error.what());
        throw ChromaDBError::connectionError(error.what());
    }
    Log::line("🔍", "ChromaDB", "Heartbeat status: " + std::to_string(response.status));
    return response.status == 200;
}

// A body, when given, is serialised and marked application/json. The timeout is truncated to whole
// milliseconds, so 5 s becomes 5000 ms.
HttpResponse ChromaConnection::send(std::string method, std::string url,
                                    const std::optional<Json>& body, Duration timeout) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.totalTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    request.maxResponseBytes = maxAnswerBytes;
    if (body) {
        request.body = body->dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    auto result = http_.send(request, token_);
    if (auto* failure = std::get_if<HttpFailure>(&result)) {
        throw HttpTransportError(std::move(*failure));
    }
    return std::get<HttpResponse>(std::move(result));
}

// A body that is not valid UTF-8 is replaced by "Unknown error" so log lines stay text.
std::string ChromaConnection::bodyText(const HttpResponse& response) {
    return Text::isValidUtf8(response.body) ? response.body : "Unknown error";
}

}  // namespace velko
