#pragma once

#include <string>
#include <string_view>

namespace velko {

// Addresses of the services Velko talks to, in one place. The maker's web site and hosted vector
// store have no public address in this build: they come from the environment, and default to
// addresses that can never resolve, so nothing is sent anywhere by accident.
struct Endpoints {
    static constexpr std::string_view localChromaUrl = "http://localhost:8000";

    // VELKO_CHROMA_HOSTED_URL, else the built-in hosted vector-store address.
    static std::string chromaHostedUrl();
    // VELKO_WEB_ORIGIN, else the built-in web site origin (sign-in page, web API, update file).
    static std::string webOrigin();
};

} // namespace velko
