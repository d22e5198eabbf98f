/*
 * Turns an e-mail and password into a signed-in client by one blocking POST, whose answer is
 * checked for transport, then status, then content.
 */
#include "cloud/auth.hpp"

#include "cloud/http.hpp"

#include <fmt/format.h>

namespace cloud::auth {

Result<SignedIn> authenticate(std::string_view server_url, const std::string& email,
                              const std::string& password, const http_client::ClientFactory& http) {
    http::Request request;
    request.post = true;
    request.url = http::endpoint(server_url, "/api/v1/auth");
    request.json_body = request_body(email, password);
    request.timeout = http::request_timeout;
    auto answer = http::exchange(request, http);
    if (!answer) return fail_text(http::describe(answer.error()));
    // The status is checked before the body is parsed, so a refusal is reported in the server's
    // words and not as a parse error.
    if (!http::success(answer->status)) return fail_text(http::sign_in_refusal(*answer));
    auto res = parse_response(answer->body);
    if (!res) return fail("parse response: {}", res.error());
    SignedIn out;
    // The empty path leaves just the server's base address; later requests such as the flight list
    // append their own path to it.
    out.client.api_url = http::endpoint(server_url, "");
    out.client.user_id = std::move(res->user_id);
    out.client.email = email;
    // The token is moved out of the parsed answer; `request_flights` later sends it as its bearer.
    out.client.token = std::move(res->access_token);
    out.created = res->created;
    return out;
}

} // namespace cloud::auth
