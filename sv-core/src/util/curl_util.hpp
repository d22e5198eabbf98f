#pragma once
// What every libcurl client of the program shares: the one process-wide initialisation, a
// response body with a size cap, and the outcome of a transfer as its HTTP status or one line of
// error text. Callers configure their own easy handles (this header does not need <curl/curl.h>).
#include "util/result.hpp"

#include <cstddef>
#include <string>

namespace curl_util {

// Initialises libcurl once for the process; any thread may call it any number of times.
void global_init();

// A response body received through `append_body`; a body growing past `max_bytes` fails the
// transfer and is marked `too_large`.
struct Body {
    std::string text{};
    std::size_t max_bytes = 0;
    bool too_large = false;
};

// A CURLOPT_WRITEFUNCTION for a `Body` given as CURLOPT_WRITEDATA.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body);

// Runs the transfer configured on `handle` (a CURL*) whose write target is `body`. Its HTTP status
// (any), or "response body exceeds {max_bytes} bytes" (the cap or CURLOPT_MAXFILESIZE), or
// libcurl's text for the failure.
Result<long> perform(void* handle, const Body& body);

} // namespace curl_util
