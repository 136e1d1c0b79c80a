/*
 * Defines the single process-wide mutex that orders queued cross-thread calls.
 */
#include "platform/qt/QueuedCall.h"

namespace velko {

std::mutex& queuedCallOrder() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace velko
