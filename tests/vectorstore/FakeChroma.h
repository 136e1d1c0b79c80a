#pragma once

#include <string>
#include <vector>

#include "support/FakeHttpServer.h"

namespace velko::test {

// A scripted stand-in for what the real server will not do on demand (a 500 on add, a record
// that never verifies, a body that is not JSON). By default it lists one collection, accepts
// every add and delete, and finds nothing; tests replace the routes they need.
class FakeChroma {
public:
    static constexpr const char* collectionId = "0f0e0d0c-0b0a-4909-8807-060504030201";

    explicit FakeChroma(const std::string& collectionName);

    std::string url() const { return server.baseUrl(); }
    // The collection's path, e.g. collectionPath("/add").
    static std::string collectionPath(const std::string& suffix = "");
    // A get answer with these ids, documents and metadatas (JSON text).
    static std::string getAnswer(const std::string& ids, const std::string& documents,
                                 const std::string& metadatas);

    // One stored segment as a get answer lists it ("ID-<text>"; no session tag when empty).
    struct Row {
        std::string text;
        std::string user;
        std::string session;
        std::string timestamp;
    };
    static std::string getAnswer(const std::vector<Row>& rows);

    FakeHttpServer server;
};

}  // namespace velko::test
