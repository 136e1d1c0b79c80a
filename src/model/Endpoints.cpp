#include "model/Endpoints.h"

#include <cstdlib>

namespace velko {
namespace {

std::string fromEnvironment(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

// This build knows no hosted server: without one configured, the local server is the store, not
// an address that never answers (which would leave the memory in RAM only).
std::string Endpoints::chromaHostedUrl() {
    return fromEnvironment("VELKO_CHROMA_HOSTED_URL", localChromaUrl);
}

std::string Endpoints::webOrigin() {
    return fromEnvironment("VELKO_WEB_ORIGIN", unsetWebOrigin);
}

std::string Endpoints::streamingURL() {
    return fromEnvironment("VELKO_STREAMING_URL", unsetStreamingURL);
}

}  // namespace velko
