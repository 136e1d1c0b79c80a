#include "VectorStoreFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/Http.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "support/ChromaServer.h"
#include "vectorstore/SegmentEmbedding.h"

namespace velko::test {

VectorStoreTest::VectorStoreTest()
    : folder(std::filesystem::temp_directory_path() / ("velko-vectorstore-" + Uuid::random())) {
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<UserDefaults>(folder / "settings.json", loop.clock());
    location.collectionName = ChromaServer::uniqueName("segments");
}

VectorStoreTest::~VectorStoreTest() {
    manager.reset();
    std::filesystem::remove_all(folder);
}

ChromaDBManager& VectorStoreTest::start(const std::string& url,
                                        ConversationSessionSource* sessionSource) {
    defaults->set(ChromaDBManager::urlDefaultsKey, url);
    manager = std::make_unique<ChromaDBManager>(
        ChromaDBManager::Environment{loop, pool, HttpClient::shared(), *defaults, notifications,
                                     users, sessionSource ? *sessionSource : sessions},
        location);
    loop.runUntilIdle();
    return *manager;
}

void VectorStoreTest::signIn(const std::string& id, const std::string& email) {
    users.set(SignedInUser{id, email});
}

void VectorStoreTest::changeUrl(const std::string& url) {
    defaults->set(ChromaDBManager::urlDefaultsKey, url);
    notifications.post(UserDefaults::didChangeNotification);
    loop.runUntilIdle();
}

std::string VectorStoreTest::store(const std::string& text,
                                   const std::optional<std::string>& speaker,
                                   std::optional<WallTime> at) {
    const WallTime timestamp = at.value_or(now());
    return onWorker([&] { return manager->storeSegment(text, speaker, timestamp, {}); });
}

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
    if (!body.is_null()) {
        request.body = body.dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    const auto result = HttpClient::shared().send(request);
    const auto& response = std::get<HttpResponse>(result);
    return nlohmann::json::parse(response.body, nullptr, false);
}

}  // namespace velko::test

namespace velko::test {
namespace {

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
               const std::vector<ConversationSegment>& segments) {
    nlohmann::json body = {{"ids", nlohmann::json::array()},
                           {"documents", nlohmann::json::array()},
                           {"metadatas", nlohmann::json::array()},
                           {"embeddings", nlohmann::json::array()}};
    for (const auto& segment : segments) {
        auto tags = segment.metadata;
        tags["timestamp"] = Dates::iso8601(segment.timestamp);
        body["ids"].push_back(segment.id);
        body["documents"].push_back(segment.text);
        body["metadatas"].push_back(tags);
        body["embeddings"].push_back(SegmentEmbedding::of(segment.text));
    }
    const std::string path =
        collectionsPath(location) + "/" + collectionIdOn(url, location) + "/add";
    chromaRequest(url, "POST", path, body);
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, generic, length) != 0 || ::getsockname(fd_, generic, &length) != 0) {
        throw std::runtime_error("no loopback port to refuse on");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velko::test
