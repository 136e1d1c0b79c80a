#pragma once

#include <any>
#include <map>
#include <string>

#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/MainLoop.h"

namespace velko {

// Keeps the answer to a request, identified by its hash, for one second, so that an identical
// request in that window could be answered from memory. Nothing stores answers yet; what runs is
// the housekeeping: the conversation memory's clean-up calls and a clean-up every 60 seconds.
class RequestDeduplicationCache {
public:
    enum class RequestType {
        coaching,
        topicAnalysis,
        stageDetection,
        personalization,
        multiModal,
        contextAnalysis,
    };

    struct CachedRequest {
        std::string requestHash;
        std::any response;
        TimePoint timestamp;
        RequestType requestType;
    };

    static constexpr Duration deduplicationWindow = seconds(1.0);
    static constexpr Duration cleanupInterval = std::chrono::seconds(60);

    // Starts the clean-up timer on `loop`.
    explicit RequestDeduplicationCache(MainLoop& loop);
    RequestDeduplicationCache(const RequestDeduplicationCache&) = delete;
    RequestDeduplicationCache& operator=(const RequestDeduplicationCache&) = delete;

    void store(std::string requestHash, std::any response, RequestType requestType);
    size_t entryCount() const;

    // Drops the entries older than the window. Safe from any thread.
    void cleanupExpiredEntries();

private:
    Clock& clock_;
    Guarded<std::map<std::string, CachedRequest>> requestCache_;
    TimerHandle cleanupTimer_;
};

}  // namespace velko
