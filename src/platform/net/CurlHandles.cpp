/*
 * Gives each thread its own libcurl easy and multi handle, joined to one process-wide share object
 * that holds the DNS and TLS session caches. The first call from any thread builds the share,
 * which runs libcurl's global init. Each thread's handles then live in thread_local storage until
 * the thread ends, when they are cleaned up.
 */
#include "platform/net/CurlHandles.h"

#include <array>
#include <mutex>
#include <stdexcept>

namespace velko::detail {
namespace {

// Initialises libcurl once (its global init is not thread-safe) and owns the caches every easy
// handle shares. Never destroyed: threads may still end, and clean up handles that use it, while
// the process exits.
class CurlShare {
public:
    static CurlShare& instance() {
        // A function-local static is initialised once even when threads race for it. Allocating it
        // with new and never deleting it keeps it alive past static destruction. If the
        // constructor throws, the next call tries again.
        static CurlShare* share = new CurlShare();
        return *share;
    }

    CURLSH* handle() const { return share_; }

private:
    CurlShare() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl failed to initialise");
        }
        share_ = curl_share_init();
        // libcurl calls lock and unlock around each shared cache and passes this object back as
        // userdata. Each kind of lock data gets its own mutex in mutexes_.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CurlShare*>(self)->mutexes_.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CurlShare*>(self)->mutexes_.at(data).unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct ThreadHandles {
    CurlHandles handles;

    ThreadHandles() {
        CURLSH* share = CurlShare::instance().handle();
        handles.easy = curl_easy_init();
        handles.multi = curl_multi_init();
        // A throw here reaches the caller of curlHandlesOfThisThread, and that thread's next call
        // tries to build its handles again.
        if (!handles.easy || !handles.multi)
            throw std::runtime_error("libcurl handles unavailable");
        curl_easy_setopt(handles.easy, CURLOPT_SHARE, share);
    }
    ~ThreadHandles() {
        curl_easy_cleanup(handles.easy);
        curl_multi_cleanup(handles.multi);
    }
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;
};

}  // namespace

CurlHandles& curlHandlesOfThisThread() {
    // Built on the thread's first call and destroyed when the thread exits.
    thread_local ThreadHandles handles;
    return handles.handles;
}

}  // namespace velko::detail
