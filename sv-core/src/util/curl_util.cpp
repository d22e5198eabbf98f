/*
 * Guards libcurl's global set-up with a once flag and runs one blocking transfer to a status or an
 * error line. During the transfer append_body fills a Body and marks it when the cap is passed.
 * That mark lets perform name the cap instead of libcurl's general write error.
 */
#include "util/curl_util.hpp"

#include <curl/curl.h>
#include <mutex>

namespace curl_util {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    auto* b = static_cast<Body*>(body);
    const std::size_t n = size * count;
    if (b->text.size() + n > b->max_bytes) {
        b->too_large = true;
        return 0; // makes libcurl fail the transfer
    }
    b->text.append(data, n);
    return n;
}

Result<long> perform(void* handle, const Body& body) {
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(handle);
    // The buffer lives in this stack frame, so the handle must drop it before the return.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return fail("response body exceeds {} bytes", body.max_bytes);
    if (rc != CURLE_OK) return fail("{}", error[0] != '\0' ? error : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace curl_util
