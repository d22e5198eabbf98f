/*
 * Sends each request through a client made for it alone, and words the outcome. exchange derives
 * the options, gets a client from the given factory and sends on it; a failure to make the client
 * or to send comes back in the returned value. success separates accepted answers from refused
 * ones, which the refusal functions then put into text.
 */
#include "cloud/http.hpp"

#include "net/http_url.hpp"
#include "util/text_parse.hpp"

#include <fmt/format.h>

namespace cloud::http {

http_client::Options client_options(std::chrono::milliseconds timeout) {
    http_client::Options options;
    options.timeout = timeout;
    options.max_answer_bytes = max_answer_bytes;
    // Password and token go over plain http only to this computer (a local development server).
    options.plain_http = http_client::PlainHttp::ThisComputer;
    return options;
}

http_client::Answer exchange(const Request& request, const http_client::ClientFactory& make) {
    auto client = make(client_options(request.timeout.value_or(request_timeout)));
    // Nothing has been sent yet; stage Client keeps this failure apart from one in the exchange
    // itself.
    if (!client)
        return std::unexpected(
            http_client::Failure{http_client::Failure::Stage::Client, client.error()});
    return (*client)->send(request);
}

std::string endpoint(std::string_view base, std::string_view path) {
    return http_url::strip_trailing_slashes(base) + std::string(path);
}

std::string status_text(long status) {
    return http_url::status_text(status);
}

// Both ends count: 200 and 299 pass, 300 does not, so a redirect reads as a refusal.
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
