#include "cloud/http.hpp"

#include "link/p2p/rendezvous.hpp"
#include "util/curl_util.hpp"
#include "util/text_parse.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>

namespace cloud::http {
namespace {

std::unexpected<Failure> failure(Failure::Stage stage, std::string text) {
    return std::unexpected(Failure{stage, std::move(text)});
}

// Password and token may go over plain http only to this computer (a local development server).
Result<void> check_url(std::string_view url) {
    if (p2p::check_base_url(url)) return {};
    return fail("server URL \"{}\" must use https:// (plain http only on this computer)", url);
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    ~Easy() {
        if (handle != nullptr) curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
        curl_mime_free(mime);
    }
};

Result<void> add_header(Easy& easy, const std::string& line) {
    curl_slist* next = curl_slist_append(easy.headers, line.c_str());
    if (next == nullptr) return fail("out of memory");
    easy.headers = next;
    return {};
}

Result<void> build_form(Easy& easy, const std::vector<FormPart>& parts) {
    easy.mime = curl_mime_init(easy.handle);
    if (easy.mime == nullptr) return fail("out of memory");
    for (const auto& p : parts) {
        curl_mimepart* part = curl_mime_addpart(easy.mime);
        if (part == nullptr) return fail("out of memory");
        CURLcode rc = curl_mime_name(part, p.name.c_str());
        if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
        if (rc == CURLE_OK && p.file_name) rc = curl_mime_filename(part, p.file_name->c_str());
        if (rc == CURLE_OK && p.content_type) rc = curl_mime_type(part, p.content_type->c_str());
        if (rc != CURLE_OK) return fail("{}", curl_easy_strerror(rc));
    }
    return {};
}

} // namespace

std::expected<Answer, Failure> exchange(const Request& request) {
    if (auto ok = check_url(request.url); !ok) return failure(Failure::Stage::Client, ok.error());
    curl_util::global_init();
    Easy easy;
    if (easy.handle == nullptr)
        return failure(Failure::Stage::Client, "cannot create a transfer handle");
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    if (request.bearer) {
        if (auto ok = add_header(easy, "Authorization: Bearer " + *request.bearer); !ok)
            return failure(Failure::Stage::Client, ok.error());
    }
    if (request.json_body) {
        if (auto ok = add_header(easy, "Content-Type: application/json"); !ok)
            return failure(Failure::Stage::Client, ok.error());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
    } else if (!request.form.empty()) {
        if (auto ok = build_form(easy, request.form); !ok)
            return failure(Failure::Stage::Mime, ok.error());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, easy.mime);
    } else if (request.post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (!request.post) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (easy.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_util::Body body{.max_bytes = max_answer_bytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curl_util::append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    auto status = curl_util::perform(h, body);
    if (!status) return failure(Failure::Stage::Network, status.error());
    return Answer{*status, std::move(body.text)};
}

std::string describe(const Failure& failure) {
    switch (failure.stage) {
    case Failure::Stage::Client:
        return fmt::format("http client: {}", failure.text);
    case Failure::Stage::Mime:
        return fmt::format("mime: {}", failure.text);
    case Failure::Stage::Network:
        break;
    }
    return fmt::format("network: {}", failure.text);
}

std::string endpoint(std::string_view base, std::string_view path) {
    return p2p::strip_trailing_slashes(base) + std::string(path);
}

std::string status_text(long status) {
    return p2p::status_text(status);
}

bool success(long status) {
    return status >= 200 && status <= 299;
}

std::string sign_in_refusal(const Answer& answer) {
    if (answer.body.empty()) return "server returned HTTP " + status_text(answer.status);
    return text_parse::lossy_utf8(answer.body);
}

std::string request_refusal(const Answer& answer) {
    if (answer.body.empty()) return "server returned HTTP " + status_text(answer.status);
    return fmt::format("HTTP {}: {}", status_text(answer.status),
                       text_parse::lossy_utf8(answer.body));
}

} // namespace cloud::http
