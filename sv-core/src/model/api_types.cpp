#include "model/api_types.hpp"

#include <fmt/format.h>

namespace api {

bool token_matches(std::string_view presented, std::string_view expected) {
    // Walk the whole presented text whatever the lengths; the length difference is folded into
    // the result instead of returning early.
    unsigned char diff = presented.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < presented.size(); ++i) {
        const unsigned char want =
            expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(presented[i]) ^ want);
    }
    return diff == 0 && !expected.empty();
}

std::optional<ApiResponse> check_token(std::optional<std::string_view> presented,
                                       std::string_view expected) {
    if (expected.empty()) return std::nullopt;
    if (presented && token_matches(*presented, expected)) return std::nullopt;
    return ApiResponse{401, R"({"error":"bad or missing X-Overlay-Token"})"};
}

std::optional<ApiResponse> check_body_size(std::size_t body_bytes) {
    if (body_bytes <= max_body_bytes) return std::nullopt;
    return ApiResponse{413, fmt::format(R"({{"error":"body over {} bytes"}})", max_body_bytes)};
}

} // namespace api
