#pragma once

namespace velko {

// The state of the link to the maker's streaming server. Only `reconnecting` carries figures:
// which attempt this is, of how many.
struct ConnectionState {
    enum class Case { reconnecting, disconnected, connecting, connected, failed };

    Case kind = Case::disconnected;
    int attempt = 0;
    int maxAttempts = 0;

    static ConnectionState reconnecting(int attempt, int maxAttempts) {
        return {Case::reconnecting, attempt, maxAttempts};
    }

    bool operator==(const ConnectionState&) const = default;
};

}  // namespace velko
