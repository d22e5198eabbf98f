// The rendezvous HTTP client on libcurl.
#include "link/p2p/rendezvous.hpp"
#include "util/curl_util.hpp"

#include <curl/curl.h>

namespace p2p {
namespace {

// Owns the easy handle and its header list. The handle is reused from post to post, which lets
// libcurl keep the connection open, and so it must not be used by two threads at once.
class CurlPoster final : public HttpPoster {
public:
    CurlPoster(CURL* handle, curl_slist* headers) : handle_(handle), headers_(headers) {}
    ~CurlPoster() override {
        // The handle goes first: libcurl does not copy the header list, so the list has to outlive
        // the handle that points to it.
        curl_easy_cleanup(handle_);
        curl_slist_free_all(headers_);
    }
    CurlPoster(const CurlPoster&) = delete;
    CurlPoster& operator=(const CurlPoster&) = delete;

    Result<HttpResponse> post_json(const std::string& url, const std::string& body) override {
        curl_util::Body response{.max_bytes = max_response_bytes};
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        // libcurl keeps only the pointer to the body, which therefore must stay valid until
        // perform returns; setting it also makes the request a POST.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response);
        auto status = curl_util::perform(handle_, response);
        // Drops the pointer to the caller's body, which may be gone once this method returns.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
        if (!status) return Unexpected(std::move(status.error()));
        return HttpResponse{*status, std::move(response.text)};
    }

private:
    CURL* handle_;
    curl_slist* headers_;
};

} // namespace

Result<std::unique_ptr<HttpPoster>> make_http_poster(std::chrono::milliseconds timeout) {
    curl_util::global_init();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return fail("cannot create a transfer handle");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers == nullptr) {
        curl_easy_cleanup(handle);
        return fail("out of memory");
    }
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Limits the whole transfer, connecting included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would carry the pair code to wherever the server points; none is followed.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Refuses a response whose announced length is above the cap; the `max_bytes` of the Body in
    // post_json carries the same figure.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(max_response_bytes));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, curl_util::append_body);
    return std::unique_ptr<HttpPoster>(std::make_unique<CurlPoster>(handle, headers));
}

} // namespace p2p
