#pragma once

#include <curl/curl.h>

namespace velko::detail {

// The calling thread's easy and multi handle, made on first use and kept until the thread ends,
// so that one thread's requests reuse its kept-alive connections. Every easy handle shares the
// process's DNS and TLS session caches. The connection cache stays per thread: libcurl does not
// support one connection cache used by concurrent threads.
struct CurlHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

CurlHandles& curlHandlesOfThisThread();

}  // namespace velko::detail
