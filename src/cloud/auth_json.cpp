// The JSON of the sign-in request and answer.
#include "cloud/auth.hpp"
#include "cloud/json_read.hpp"

namespace cloud::auth {

// Both texts go in as JSON values rather than being pasted into a string, so quotes or backslashes
// in a password are left to the serialiser to escape.
std::string request_body(std::string_view email, std::string_view password) {
    json_util::Json body = json_util::Json::object();
    body["email"] = std::string(email);
    body["password"] = std::string(password);
    return json_util::to_text(body);
}

// Stops at the first problem, so a caller gets either a complete record or one error, which
// `authenticate` prefixes with "parse response: ".
Result<AuthRes> parse_response(std::string_view body) {
    auto parsed = json_read::parse_unique(body);
    if (!parsed) return Unexpected(std::move(parsed.error()));
    if (!parsed->is_object()) return fail("the answer is not a JSON object");
    AuthRes res;
    auto token = json_read::required_text(*parsed, "access_token");
    if (!token) return Unexpected(std::move(token.error()));
    res.access_token = std::move(*token);
    auto user = json_read::required_text(*parsed, "user_id");
    if (!user) return Unexpected(std::move(user.error()));
    res.user_id = std::move(*user);
    // Absence and wrong type are told apart: without the key the error is "missing field", while
    // "created": 1 or null is "not a boolean". Both checks must come before the value is read.
    const auto created = parsed->find("created");
    if (created == parsed->end()) return fail("missing field `created`");
    if (!created->is_boolean()) return fail("`created` is not a boolean");
    res.created = created->get<bool>();
    return res;
}

} // namespace cloud::auth
