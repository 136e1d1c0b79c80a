#pragma once

#include <string>
#include "platform/Json.h"

#include "accounts/WebAPIClient.h"
#include "llm/WebAPIUsageReporter.h"
#include "support/FakeHttpServer.h"

namespace velko::test {

// The maker's web API as a local fake, and the real client and reporter pointed at it, signed in.
// Its pool answers before the test's main loop goes (declare the loop first).
class FakeWebAPI {
public:
    static constexpr const char* trackPath = "/api/usage/track-call";
    static constexpr const char* token = "web-session-token-6f1c2a9e";

    FakeWebAPI() {
        client.setAuthToken(token);
        server.on("POST", trackPath, [](const RecordedRequest&) {
            return CannedResponse::json(R"({"tracked":true})");
        });
    }

    // The bodies of the usage reports received, in order.
    std::vector<nlohmann::json> reports() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : server.requests()) {
            if (request.path == trackPath) bodies.push_back(nlohmann::json::parse(request.body));
        }
        return bodies;
    }

    FakeHttpServer server;
    TaskPool pool;
    WebAPIClient client{HttpClient::shared(), pool, server.baseUrl()};
    WebAPIUsageReporter reporter{client};
};

}  // namespace velko::test
