#pragma once

#include <string>
#include <string_view>

namespace velko {

// Addresses of the services Velko talks to, in one place. The maker's web site, streaming server
// and hosted vector store have no public address in this build: they come from the environment. The
// web site defaults to an address that can never resolve, so nothing is sent anywhere by accident;
// the vector store to the local server.
struct Endpoints {
    static constexpr std::string_view localChromaUrl = "http://localhost:8000";
    // The web site's origin when VELKO_WEB_ORIGIN is not set: it never resolves.
    static constexpr std::string_view unsetWebOrigin = "https://velko.invalid";
    // The streaming server when VELKO_STREAMING_URL is not set: it never resolves either.
    static constexpr std::string_view unsetStreamingURL = "wss://velko.invalid/stream";

    // VELKO_CHROMA_HOSTED_URL, else the local server.
    static std::string chromaHostedUrl();
    // VELKO_WEB_ORIGIN, else the built-in web site origin (sign-in page, web API, update file).
    static std::string webOrigin();
    // VELKO_STREAMING_URL, else the built-in streaming server (wss, path "/stream").
    static std::string streamingURL();
};

}  // namespace velko
