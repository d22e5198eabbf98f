#pragma once
// The map's view of HTTP: a callback-based GET for tiles the painter and the elevation lookup need
// now, and a blocking client for the offline download workers. The native build serves both with
// libcurl (tiles/fetch_curl.hpp); the browser client brings its own Fetcher. Nothing here starts a
// thread.
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tiles {

using namespace std::chrono_literals;

struct HttpResponse {
    long status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
};

// A response (any status), or the transport error's text.
using FetchResult = Result<HttpResponse>;
using FetchDone = std::function<void(FetchResult)>;

inline constexpr auto map_request_timeout = 15s;
// Tiles are tens of kilobytes; anything far larger is not a tile and is cut off.
inline constexpr std::size_t max_tile_body_bytes = std::size_t{8} << 20;

struct HttpOptions {
    std::string user_agent{}; // empty: no User-Agent header (the program names itself)
    std::chrono::milliseconds timeout = map_request_timeout; // the whole request
    std::size_t max_body_bytes = max_tile_body_bytes;
};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Starts a GET of `url`. `done` runs exactly once, possibly on another thread, also when the
    // request cannot be started.
    virtual void get(std::string url, FetchDone done) = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // A blocking GET. Once `abort` (when given) turns true, a request under way gives up soon
    // (within about a second) with an error.
    virtual FetchResult get(const std::string& url, const std::atomic<bool>* abort) = 0;
    FetchResult get(const std::string& url) { return get(url, nullptr); }
};

using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>()>;

} // namespace tiles
