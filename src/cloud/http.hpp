#pragma once
// The one HTTP exchange of every cloud request (sign-in, flight list, upload), and the way their
// failures read. Each request builds a client of its own with only a total time-out; redirects
// are not followed (a bearer token or a password must not travel to another host), only http and
// https are spoken, and credentials go to plain http only on this computer.
#include "util/result.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud::http {

inline constexpr std::chrono::milliseconds request_timeout{15'000};
inline constexpr std::chrono::milliseconds upload_timeout{120'000};
// Answers larger than this fail as a network error (a flight list is a few hundred bytes a flight).
inline constexpr std::size_t max_answer_bytes = std::size_t{64} << 20;

// One part of a multipart form.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name{};
    std::optional<std::string> content_type{};
};

struct Request {
    bool post = false;
    std::string url;
    std::optional<std::string> bearer{};    // Authorization: Bearer
    std::optional<std::string> json_body{}; // sent as application/json
    std::vector<FormPart> form{};           // sent as multipart/form-data when not empty
    std::chrono::milliseconds timeout = request_timeout;
};

struct Answer {
    long status = 0;
    std::string body;
};

// Why no answer came: the client could not be built, the form could not be set up, or the
// exchange failed (connection, TLS, time-out).
struct Failure {
    enum class Stage { Client, Mime, Network };
    Stage stage = Stage::Network;
    std::string text;
};

std::expected<Answer, Failure> exchange(const Request& request);

// "http client: {}", "mime: {}" or "network: {}".
std::string describe(const Failure& failure);

// The server base URL with every trailing "/" removed, followed by `path`.
std::string endpoint(std::string_view base, std::string_view path);

// "401 Unauthorized": the status and its standard reason phrase.
std::string status_text(long status);

bool success(long status);

// The failure text of an answer outside 200..299: for the sign-in the body itself, for the
// other requests "HTTP {status}: {body}"; "server returned HTTP {status}" when the body is empty.
std::string sign_in_refusal(const Answer& answer);
std::string request_refusal(const Answer& answer);

} // namespace cloud::http
