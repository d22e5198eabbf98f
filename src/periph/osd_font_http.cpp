// The fonts' one HTTP request, kept apart so that another HTTP client can take its place.
#include "periph/osd_font_sources.hpp"
#include "util/curl_util.hpp"

#include <curl/curl.h>

namespace osd_font {
namespace {

constexpr long max_redirects = 10;

} // namespace

Result<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout,
                             std::size_t max_bytes) {
    curl_util::global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("cannot start an HTTP client");
    curl_util::Body body{.max_bytes = max_bytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // whatever the library can decode
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_util::append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const auto status = curl_util::perform(curl, body);
    curl_easy_cleanup(curl);
    if (!status) return fail_text(status.error());
    if (*status < 200 || *status > 299) return fail("HTTP status {}", *status);
    return std::move(body.text);
}

} // namespace osd_font
