// The rendezvous HTTP client on libcurl.
#include "link/p2p/rendezvous.hpp"

#include <curl/curl.h>
#include <mutex>

namespace p2p {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->body.size() + n > max_response_bytes) {
        t->too_large = true;
        return 0; // fails the transfer
    }
    t->body.append(data, n);
    return n;
}

class CurlPoster final : public HttpPoster {
public:
    CurlPoster(CURL* handle, curl_slist* headers) : handle_(handle), headers_(headers) {}
    ~CurlPoster() override {
        curl_easy_cleanup(handle_);
        curl_slist_free_all(headers_);
    }
    CurlPoster(const CurlPoster&) = delete;
    CurlPoster& operator=(const CurlPoster&) = delete;

    Result<HttpResponse> post_json(const std::string& url, const std::string& body) override {
        Transfer t;
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error);
        const CURLcode rc = curl_easy_perform(handle_);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return fail("response body exceeds {} bytes", max_response_bytes);
        if (rc != CURLE_OK) return fail("{}", error[0] != '\0' ? error : curl_easy_strerror(rc));
        HttpResponse response;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(t.body);
        return response;
    }

private:
    CURL* handle_;
    curl_slist* headers_;
};

} // namespace

Result<std::unique_ptr<HttpPoster>> make_http_poster(std::chrono::milliseconds timeout) {
    global_init();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return fail("cannot create a transfer handle");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers == nullptr) {
        curl_easy_cleanup(handle);
        return fail("out of memory");
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would carry the pair code to wherever the server points; none is followed.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(max_response_bytes));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    return std::unique_ptr<HttpPoster>(std::make_unique<CurlPoster>(handle, headers));
}

} // namespace p2p
