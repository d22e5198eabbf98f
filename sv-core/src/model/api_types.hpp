#pragma once
// The one record a REST handler under "/api/v1" receives, its answer, and the gateway checks that
// run before any handler (access token, body size). Shared by the local web API server and the
// handlers in the core (overlay layers), so it stays free of any HTTP library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ApiMethod : std::uint8_t { Get = 0, Put = 1, Post = 2, Delete = 3, Other = 4 };

struct ApiRequest {
    ApiMethod method = ApiMethod::Get;
    std::string path; // after "/api/v1", query removed
    std::string body; // UTF-8, empty when the request had none
};

// Status code and JSON body text of one answer.
struct ApiResponse {
    std::uint16_t status = 200;
    std::string body;
    bool operator==(const ApiResponse&) const = default;
};

namespace api {

// Header that carries the optional shared access token.
inline constexpr std::string_view token_header = "X-Overlay-Token";

// Largest request body a handler is given (1 MiB); larger bodies are refused with 413.
inline constexpr std::size_t max_body_bytes = 1'048'576;

// Compares a presented token with the configured one without an early exit, so the time taken
// does not reveal how many leading bytes matched. Never log either argument.
bool token_matches(std::string_view presented, std::string_view expected);

// Tokens shorter than this many characters are called short: the station says so where the
// token is set. The server refuses an address after a few wrong tokens for a while, but a short
// token still falls to a patient guesser, or to one with many addresses.
inline constexpr std::size_t short_token_chars = 12;
// Whether `token` is set (not empty) and shorter than short_token_chars characters (UTF-8).
bool token_is_short(std::string_view token);

// 401 answer when a token is configured (non-empty) and the presented one (absent when the
// request had no such header) does not match; nothing when the request may go on.
std::optional<ApiResponse> check_token(std::optional<std::string_view> presented,
                                       std::string_view expected);

// 413 answer for a body longer than max_body_bytes; nothing when it fits.
std::optional<ApiResponse> check_body_size(std::size_t body_bytes);

} // namespace api
