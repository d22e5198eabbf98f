#pragma once
// The HTTP client of net/ (libcurl) behind the map's fetch interfaces (native builds only).
#include "tiles/fetch.hpp"

#include <cstddef>
#include <memory>

namespace tiles::curl_http {

// Requests of the painter and the elevation lookup at once; more wait in a queue.
inline constexpr std::size_t default_fetch_workers = 6;

// A blocking client with its own connection (reused between requests).
Result<std::unique_ptr<HttpClient>> make_client(const HttpOptions& options = {});

// A callback fetcher served by `workers` threads named "map-fetch". Completions run on those
// threads. Destroying it aborts requests under way and completes queued ones with an error.
std::unique_ptr<Fetcher> make_fetcher(const HttpOptions& options = {},
                                      std::size_t workers = default_fetch_workers);

} // namespace tiles::curl_http
