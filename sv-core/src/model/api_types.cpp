/*
 * Implements the gateway checks that run ahead of a REST handler. The token and body checks each
 * return a ready error answer, or nothing when the request may go on.
 */
#include "model/api_types.hpp"

#include "util/utf8.hpp"

#include <fmt/format.h>

namespace api {

bool token_matches(std::string_view presented, std::string_view expected) {
    // Walk the whole presented text whatever the lengths; the length difference is folded into
    // the result instead of returning early.
    unsigned char diff = presented.size() == expected.size() ? 0 : 1;
    // The expected token is repeated cyclically: "abab" against "ab" gives no differing byte, and
    // only the length flag set above refuses it.
    for (std::size_t i = 0; i < presented.size(); ++i) {
        const unsigned char want =
            expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(presented[i]) ^ want);
    }
    // Two empty texts leave diff at 0, so an empty expected token is refused here.
    return diff == 0 && !expected.empty();
}

bool token_is_short(std::string_view token) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < token.size(); ++chars) {
        const std::size_t len = utf8::sequence_length(token, i);
        // A length of 0 still advances one byte, counted as one character, so the loop always
        // ends.
        i += len == 0 ? 1 : len;
    }
    return chars > 0 && chars < short_token_chars;
}

std::optional<ApiResponse> check_token(std::optional<std::string_view> presented,
                                       std::string_view expected) {
    // Must come first: token_matches refuses every token when none is configured.
    if (expected.empty()) return std::nullopt;
    if (presented && token_matches(*presented, expected)) return std::nullopt;
    return ApiResponse{401, R"({"error":"bad or missing X-Overlay-Token"})"};
}

std::optional<ApiResponse> check_body_size(std::size_t body_bytes) {
    if (body_bytes <= max_body_bytes) return std::nullopt;
    return ApiResponse{413, fmt::format(R"({{"error":"body over {} bytes"}})", max_body_bytes)};
}

} // namespace api
