#include "util/json_util.hpp"

#include "util/text_format.hpp"

namespace json_util {

Json f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    return text::f32_as_f64(value);
}

Json f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

Result<float> read_f32(const Json& value) {
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!value.is_number()) return fail("expected a number, found {}", value.type_name());
    return static_cast<float>(value.get<double>());
}

Result<double> read_f64(const Json& value) {
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number()) return fail("expected a number, found {}", value.type_name());
    return value.get<double>();
}

std::string to_text(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse(std::string_view text) {
    Json out = Json::parse(text.begin(), text.end(), nullptr, false);
    if (out.is_discarded()) {
        // Parse again with exceptions only to recover the position and reason for the message.
        try {
            [[maybe_unused]] auto again = Json::parse(text.begin(), text.end());
        } catch (const Json::exception& e) {
            return fail("invalid JSON: {}", e.what());
        }
        return fail("invalid JSON");
    }
    return out;
}

} // namespace json_util
