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

namespace {

// What the JSON library cannot be trusted with: a NUL byte (its lexer takes one for the end of the
// text, so whatever follows would go unread) and nesting deeper than `max_depth`. Brackets inside
// strings do not count; text the library would refuse anyway may pass.
Result<void> check_shape(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail("invalid JSON: NUL byte at offset {}", nul);
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth)
                return fail("invalid JSON: nested deeper than {} levels at offset {}", max_depth,
                            i);
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return {};
}

} // namespace

Result<Json> parse(std::string_view text, const ParseCallback& callback) {
    if (auto shape = check_shape(text); !shape) return fail_text(shape.error());
    Json out = Json::parse(text.begin(), text.end(), callback, false);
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
