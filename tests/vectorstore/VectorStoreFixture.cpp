/*
 * Builds the shared fixture. Each test gets its own temp folder and settings file and a collection
 * name unique to it. start() makes a ChromaDBManager against a chosen url, and store() wraps one
 * store together with its verifications. RefusingPort supplies a loopback url on which connections
 * are refused.
 */
#include "VectorStoreFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "platform/net/Http.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "support/ChromaServer.h"
#include "vectorstore/SegmentEmbedding.h"

namespace velko::test {

VectorStoreTest::VectorStoreTest()
    : folder(std::filesystem::temp_directory_path() / ("velko-vectorstore-" + Uuid::random())) {
    std::filesystem::create_directories(folder);
    // Settings live in the test's own folder and run on the loop's virtual clock.
    defaults = std::make_unique<UserDefaults>(folder / "settings.json", loop.clock());
    location.collectionName = ChromaServer::uniqueName("segments");
}

VectorStoreTest::~VectorStoreTest() {
    // The manager is destroyed before the settings are flushed and the folder removed.
    manager.reset();
    defaults->flush();  // its writer thread may still be saving into the folder
    std::filesystem::remove_all(folder);
}

ChromaDBManager& VectorStoreTest::start(const std::string& url,
                                        ConversationSessionSource* sessionSource) {
    defaults->set(settings::chromaDBUrl.key, url);
    manager = std::make_unique<ChromaDBManager>(
        ChromaDBManager::Environment{loop, pool, HttpClient::shared(), *defaults, notifications,
                                     users, sessionSource ? *sessionSource : sessions},
        location, journal);
    // Draining the loop lets the manager's start-up work, such as setting up the collection,
    // finish before the test continues.
    loop.runUntilIdle();
    return *manager;
}

void VectorStoreTest::signIn(const std::string& id, const std::string& email) {
    users.set(SignedInUser{id, email});
}

void VectorStoreTest::changeUrl(const std::string& url) {
    defaults->set(settings::chromaDBUrl.key, url);
    // Posting the change notification and draining the loop lets the manager take up the new url
    // before this returns.
    notifications.post(UserDefaults::didChangeNotification, {settings::chromaDBUrl.key});
    loop.runUntilIdle();
}

std::string VectorStoreTest::store(const std::string& text,
                                   const std::optional<std::string>& speaker,
                                   std::optional<WallTime> at) {
    // The timestamp is fixed before the worker runs, so the worker's own timing cannot change it.
    const WallTime timestamp = at.value_or(now());
    return onWorker([&] {
        std::string id = manager->storeSegment(text, speaker, timestamp, {});
        manager->waitForVerifications();
        return id;
    });
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so sin_port is 0 and bind picks a free port, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // The socket is bound but never listens, so connections to its port are refused while the port
    // stays taken.
    if (fd_ < 0 || ::bind(fd_, generic, length) != 0 || ::getsockname(fd_, generic, &length) != 0) {
        throw std::runtime_error("no loopback port to refuse on");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
    // Closing the socket releases the port.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velko::test
