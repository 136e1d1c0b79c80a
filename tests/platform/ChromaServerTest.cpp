/*
 * Checks the ChromaDB test server through its HTTP API: the shared server answers its heartbeat,
 * names from uniqueName are accepted as new tenants and collections, and a server owned by one
 * scope stops answering and leaves no process once destroyed. requestStatus returns the HTTP
 * status of a request, and the last test expects 0 from it once nothing answers.
 */
#include "support/ChromaServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <set>
#include <string>

namespace velko::test {
namespace {

constexpr const char* heartbeat = "/api/v2/heartbeat";
constexpr const char* collections =
    "/api/v2/tenants/default_tenant/databases/default_database/collections";

std::string nameBody(const std::string& name) {
    return R"({"name":")" + name + R"("})";
}

TEST(ChromaServer, SharedServerAnswersItsHeartbeat) {
    EXPECT_EQ(ChromaServer::requestStatus(ChromaServer::sharedUrl(), "GET", heartbeat), 200);
}

// The server refuses names that break its rules (length, characters, first and last character)
// and a tenant that exists already, so this checks both validity and uniqueness where it counts.
TEST(ChromaServer, UniqueNamesAreNewAndValidForTenantsAndCollections) {
    const std::string url = ChromaServer::sharedUrl();
    // An ordinary prefix, an empty one, one that breaks several rules at once, and one of 200
    // characters, far beyond the 63 a name may have.
    const std::string prefixes[] = {"velko", "", "-starts with a dash/and has spaces.",
                                    std::string(200, 'x')};
    std::set<std::string> names;
    for (const auto& prefix : prefixes) {
        // Two names per prefix, so the set catches a prefix that yields the same name twice.
        for (int i = 0; i < 2; ++i) {
            const std::string name = ChromaServer::uniqueName(prefix);
            SCOPED_TRACE(name);
            EXPECT_LE(name.size(), 63U);
            EXPECT_TRUE(names.insert(name).second);
            EXPECT_EQ(ChromaServer::requestStatus(url, "POST", "/api/v2/tenants", nameBody(name)),
                      200);
            EXPECT_EQ(ChromaServer::requestStatus(url, "POST", collections, nameBody(name)), 200);
        }
    }
}

TEST(ChromaServer, OwnServerAnswersUntilDestroyedAndLeavesNoProcess) {
    std::string url;
    pid_t pid = -1;
    {
        const ChromaServer server;
        url = server.url();
        pid = server.pid();
        EXPECT_EQ(ChromaServer::requestStatus(url, "GET", heartbeat), 200);
    }
    // Once the server is destroyed, a status of 0 means nothing answered at its URL.
    EXPECT_EQ(ChromaServer::requestStatus(url, "GET", heartbeat), 0);
    errno = 0;
    // Signal 0 only tests whether the PID exists; ESRCH means no such process, not even one left
    // unreaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace velko::test
