#pragma once
// The sign-in request: POST {server}/api/v1/auth with the e-mail and password; the server signs
// an existing account in, or creates the account for a new e-mail.
#include "cloud/records.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

#include <string>
#include <string_view>

namespace cloud::auth {

// The answer of a sign-in.
struct AuthRes {
    std::string access_token;
    std::string user_id;
    bool created = false;
};

// The request body: {"email":…,"password":…}, compact.
std::string request_body(std::string_view email, std::string_view password);

// The answer's JSON object: `access_token`, `user_id` (strings) and `created` (boolean) are
// required, other keys ignored, a key given twice refused.
Result<AuthRes> parse_response(std::string_view body);

// Signs in at `server_url` (trailing slashes dropped) with the e-mail and password exactly as
// given, through a client from `http`. Blocking (up to 15 s); runs on the sign-in thread.
// Failures: "http client: {}", "network: {}", the server's refusal body verbatim, "server returned
// HTTP {}" and "parse response: {}".
Result<SignedIn> authenticate(std::string_view server_url, const std::string& email,
                              const std::string& password,
                              const http_client::ClientFactory& http = http_client::make_client);

} // namespace cloud::auth
