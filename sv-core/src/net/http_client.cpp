/*
 * Runs blocking HTTP exchanges over libcurl, with one easy handle per client. `make_client` puts
 * the settings that hold for a client's whole life on the handle: protocols, redirects,
 * certificate checks and callbacks. `send` adds what a single request needs, performs the transfer
 * and takes its own pointers off again, so the handle and its open connection can serve the next
 * request. While the transfer runs, libcurl calls back into `append_body` with the answer's bytes
 * and into `on_progress` to learn whether to give up. Both work on data that `send` registers just
 * before the transfer, which is why a client can run only one exchange at a time.
 */
#include "net/http_client.hpp"

#include "net/http_url.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <fmt/format.h>
#include <mutex>

namespace http_client {
namespace {

std::unexpected<Failure> failure(Failure::Stage stage, std::string text) {
    return std::unexpected(Failure{stage, std::move(text)});
}

// Run before the first handle is made. The once flag matters because clients may be created on
// several threads, and libcurl's global setup is not thread-safe in every build.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An answer's body; one growing past `max_bytes` fails the transfer and is marked `too_large`.
// With a sink, a 2xx body goes there instead and `stopped` tells that the sink ended it.
struct Body {
    std::string text{};
    std::size_t max_bytes = 0;
    bool too_large = false;
    // Lets the write callback ask for the status and the declared length while the transfer is
    // still running.
    CURL* handle = nullptr;
    const Request* request = nullptr;
    // Counted apart from `text`, which stays empty when a sink takes the body, so the cap holds
    // either way.
    std::size_t received = 0;
    bool stopped = false;
};

// libcurl's write callback: returning anything but the number of bytes offered ends the transfer
// with a write error. The flags in `Body` let `send` tell afterwards which of the two refusals it
// was.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<Body*>(target);
    const std::size_t n = size * count;
    // Tested before anything is stored, so a chunk that crosses the cap is dropped whole: with a
    // cap of 1000 and 900 received, a chunk of 200 fails, while one of 100 still fits.
    if (body->received + n > body->max_bytes) {
        body->too_large = true;
        return 0; // makes libcurl fail the transfer
    }
    body->received += n;
    if (body->request->sink) {
        // The headers have arrived by the time body bytes do, so the status is known here. An
        // answer outside 2xx falls through to `text`, so the caller can still read an error body
        // although it gave a sink.
        long status = 0;
        curl_easy_getinfo(body->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            // libcurl reports -1 when the answer declares no length, which becomes an absent
            // value. With `decompress` on, this is the encoded size, while the chunks are already
            // decoded and may add up to more.
            curl_off_t length = -1;
            curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            const auto declared =
                length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt;
            if (!body->request->sink(std::string_view(data, n), declared)) {
                body->stopped = true;
                return 0;
            }
            return n;
        }
    }
    body->text.append(data, n);
    return n;
}

// The progress callback's view of a transfer: whether to give up.
int on_progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer; without a flag it runs on until it ends
    // or times out.
    const auto* flag = static_cast<const std::atomic<bool>*>(abort);
    return flag != nullptr && flag->load() ? 1 : 0;
}

// What one request sets on the handle besides its options, released after the exchange.
struct Parts {
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        // Both calls accept null, so a request without headers or form needs no special case.
        curl_slist_free_all(headers);
        curl_mime_free(mime); // also unbinds it from the handle
    }

    Result<void> add_header(const std::string& line) {
        // On failure libcurl returns null and leaves the old list as it was. Going through `next`
        // keeps `headers` valid for the destructor.
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next == nullptr) return fail("out of memory");
        headers = next;
        return {};
    }

    Result<void> build_form(CURL* handle, const std::vector<FormPart>& form) {
        // Stored in the member at once, so a form that fails halfway is still freed by the
        // destructor.
        mime = curl_mime_init(handle);
        if (mime == nullptr) return fail("out of memory");
        for (const auto& p : form) {
            curl_mimepart* part = curl_mime_addpart(mime);
            if (part == nullptr) return fail("out of memory");
            // The first error is kept in `rc` and skips the remaining steps of this part.
            CURLcode rc = curl_mime_name(part, p.name.c_str());
            if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
            if (rc == CURLE_OK && p.file_name) rc = curl_mime_filename(part, p.file_name->c_str());
            if (rc == CURLE_OK && p.content_type)
                rc = curl_mime_type(part, p.content_type->c_str());
            if (rc != CURLE_OK) return fail("{}", curl_easy_strerror(rc));
        }
        return {};
    }
};

// Owns the handle passed to it and releases it on destruction; a copy would release it twice.
class CurlClient final : public Client {
public:
    CurlClient(CURL* handle, Options options) : handle_(handle), options_(std::move(options)) {}
    ~CurlClient() override { curl_easy_cleanup(handle_); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    Answer send(const Request& request, const std::atomic<bool>* abort) override {
        // Refused before the handle is touched, so nothing is sent to the address. With `Anywhere`
        // no check is made here.
        if (options_.plain_http == PlainHttp::ThisComputer &&
            !http_url::check_base_url(request.url, "server"))
            return failure(Failure::Stage::Client, plain_http_refusal(request.url));
        Parts parts;
        if (request.bearer) {
            if (auto ok = parts.add_header("Authorization: Bearer " + *request.bearer); !ok)
                return failure(Failure::Stage::Client, ok.error());
        }
        CURL* h = handle_;
        if (request.json_body) {
            if (auto ok = parts.add_header("Content-Type: application/json"); !ok)
                return failure(Failure::Stage::Client, ok.error());
            // libcurl keeps this pointer instead of copying the text, so the request must stay
            // unchanged until the transfer ends. The explicit size lets the body contain zero
            // bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.json_body->size()));
        } else if (!request.form.empty()) {
            if (auto ok = parts.build_form(h, request.form); !ok)
                return failure(Failure::Stage::Mime, ok.error());
            curl_easy_setopt(h, CURLOPT_MIMEPOST, parts.mime);
        } else if (request.post) {
            // A POST without a body still needs an explicit size of zero; otherwise libcurl would
            // try to read the data from its read callback.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        }
        // Comes after the body choices so that it has the last word on the method, and it also
        // undoes a POST left on the handle by an earlier request.
        if (!request.post) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, parts.headers);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        const auto timeout = request.timeout.value_or(options_.timeout);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        // Connecting never gets longer than the whole exchange: a connect limit of 5 s with a
        // request time-out of 2 s gives 2000 ms for both.
        const auto connect = options_.connect_timeout
                                 ? std::min(*options_.connect_timeout, timeout)
                                 : std::chrono::milliseconds(0); // libcurl's own
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
        Body body{.max_bytes = options_.max_answer_bytes, .handle = h, .request = &request};
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort);

        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        // The handle outlives this call, but the error buffer, `body` and the header list do not.
        // Each pointer to them has to be cleared below, before the locals go away.
        const CURLcode rc = curl_easy_perform(h);
        // Nothing of this request stays on the handle.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
        if (request.json_body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

        // Checked before the general error because a refusal by `append_body` shows up in `rc`
        // only as a write error, which would hide the cause. The second condition covers an answer
        // whose declared length is already over the cap.
        if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return failure(Failure::Stage::Network,
                           fmt::format("response body exceeds {} bytes", body.max_bytes));
        if (body.stopped) return failure(Failure::Stage::Network, "stopped by the receiver");
        if (rc != CURLE_OK)
            return failure(Failure::Stage::Network,
                           error[0] != '\0' ? error : curl_easy_strerror(rc));
        // A status such as 404 is an answer, not a failure; callers look at `Response::ok`. After
        // a 2xx answer with a sink the body is empty.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return Response{status, std::move(body.text)};
    }

private:
    CURL* handle_;
    Options options_;
};

} // namespace

std::string describe(const Failure& failure) {
    switch (failure.stage) {
    case Failure::Stage::Client:
        return fmt::format("http client: {}", failure.text);
    case Failure::Stage::Mime:
        return fmt::format("mime: {}", failure.text);
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    case Failure::Stage::Network:
        break;
    }
    return fmt::format("network: {}", failure.text);
}

// Same wording as the last failure of `http_url::check_base_url` with the label "server"; change
// both together.
std::string plain_http_refusal(std::string_view url) {
    return fmt::format("server URL \"{}\" must use https:// (plain http only on this computer)",
                       url);
}

Result<std::unique_ptr<Client>> make_client(const Options& options) {
    global_init();
    CURL* h = curl_easy_init();
    if (h == nullptr) return fail("cannot create a transfer handle");
    // Keeps libcurl from using signals for time-outs, which does not work reliably in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!options.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    // libcurl may be built with further schemes, such as file and ftp; this limits it to the two
    // named.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
        // A redirect cannot lead plain http to where a request could not go.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         options.plain_http == PlainHttp::ThisComputer ? "https" : "http,https");
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name; the line above only checks its
    // chain of trust.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Stops an answer with too large a declared length early. `append_body` still has to count,
    // since the length may be missing or the decoded body larger.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.max_answer_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl calls the progress function only when this is 0; without it `abort` would never be
    // looked at.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    return std::unique_ptr<Client>(std::make_unique<CurlClient>(h, options));
}

} // namespace http_client
