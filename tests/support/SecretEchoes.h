#pragma once

#include <string>
#include <vector>

#include "support/FakeHttpServer.h"

namespace velko::test {

// One error answer of a server that repeats what it was sent, the secret among it.
struct SecretEcho {
    std::string kind;
    CannedResponse response;
};

// The ways a server echoes a request's secret header (`name`: `value`) in an error: inside the
// message of the client's own JSON error shape (`json`, which already holds the value), as plain
// text listing the headers, and in an HTML error page.
inline std::vector<SecretEcho> secretEchoes(const std::string& name, const std::string& value,
                                            const std::string& json) {
    const std::string line = name + ": " + value;
    const auto answer = [](int status, const char* type, std::string body) {
        CannedResponse response;
        response.status = status;
        response.headers = {{"Content-Type", type}};
        response.body = std::move(body);
        return response;
    };
    return {
        {"JSON message", CannedResponse::json(json, 401)},
        {"plain text", answer(500, "text/plain",
                              "upstream rejected the request\nhost: 127.0.0.1\n" + line + "\n")},
        {"HTML",
         answer(502, "text/html",
                "<html><body><h1>502 Bad Gateway</h1><pre>" + line + "</pre></body></html>")},
    };
}

}  // namespace velko::test
