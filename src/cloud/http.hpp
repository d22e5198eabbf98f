#pragma once
// The one HTTP exchange of every cloud request (sign-in, flight list, upload), and the way their
// failures read. Each request has a client of its own (net/http_client.hpp) with only a total
// time-out; redirects are not followed (a bearer token or a password must not travel to another
// host), and credentials go to plain http only on this computer.
#include "net/http_client.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace cloud::http {

inline constexpr std::chrono::milliseconds request_timeout{15'000};
inline constexpr std::chrono::milliseconds upload_timeout{120'000};
// Answers larger than this fail as a network error (a flight list is a few hundred bytes a flight).
inline constexpr std::size_t max_answer_bytes = std::size_t{64} << 20;

using Request = http_client::Request;
using Answer = http_client::Response;

// The options of the client of a request with this time-out.
http_client::Options client_options(std::chrono::milliseconds timeout);

// Sends `request` with a client of its own from `make`.
http_client::Answer exchange(const Request& request,
                             const http_client::ClientFactory& make = http_client::make_client);

// "http client: {}", "mime: {}" or "network: {}".
using http_client::describe;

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
