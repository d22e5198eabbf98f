/*
 * Turns a message payload into readable text, either as a list of fields or as one line. Both
 * entry points look the message up by id, widen the payload to full length, and then pass each
 * field in table order to the same field writer, so a value reads the same in both forms. The
 * writers append to a string given by the caller and pick the format from the field's type, array
 * length and enumeration. An unknown id is the only error they report themselves.
 */
#include "mavlink/text.hpp"

#include "mavlink/counts.hpp"
#include "mavlink/tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <iterator>

namespace mavlink {

namespace {

// Copies the bytes out because a field may sit at an address not aligned for T. The bytes are
// taken in the machine's own order, which equals MAVLink's little-endian order on a little-endian
// host.
template <class T>
T read_at(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Shortest round-trip text that always reads as a float: "1.0", "1e20", "2.5e-7".
template <class Float>
void append_float(std::string& out, Float value) {
    // NaN and the infinities leave early; further down they would be taken for whole numbers and
    // gain a ".0".
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[48];
    // format_to_n does not terminate the text, so its length comes from the returned end pointer.
    const auto end = fmt::format_to_n(buffer, sizeof buffer, "{}", value).out;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        // A whole number such as 3 comes out of fmt as "3" and becomes "3.0", which keeps it
        // distinct from an integer field.
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // fmt writes "1e+20" / "1e-07"; keep the exponent plain: "1e20" / "1e-7".
    out += text.substr(0, e + 1);
    std::size_t i = e + 1;
    if (text[i] == '+') {
        ++i;
    } else if (text[i] == '-') {
        out += '-';
        ++i;
    }
    // Stops before the last character so that an exponent keeps at least one digit: "1e-07" skips
    // one zero and ends as "1e-7".
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    out += text.substr(i);
}

void append_integer(std::string& out, std::int64_t value, const EnumInfo* enumeration) {
    if (enumeration != nullptr) {
        // A value without an entry falls through to the decimal form below.
        if (const auto name = enum_entry_name(*enumeration, value)) {
            out += *name;
            return;
        }
    }
    fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_element(std::string& out, FieldType type, const std::uint8_t* p,
                    const EnumInfo* enumeration) {
    switch (type) {
    case FieldType::U8:
        append_integer(out, read_at<std::uint8_t>(p), enumeration);
        return;
    case FieldType::I8:
        append_integer(out, read_at<std::int8_t>(p), enumeration);
        return;
    case FieldType::U16:
        append_integer(out, read_at<std::uint16_t>(p), enumeration);
        return;
    case FieldType::I16:
        append_integer(out, read_at<std::int16_t>(p), enumeration);
        return;
    case FieldType::U32:
        append_integer(out, read_at<std::uint32_t>(p), enumeration);
        return;
    case FieldType::I32:
        append_integer(out, read_at<std::int32_t>(p), enumeration);
        return;
    case FieldType::U64: {
        const auto value = read_at<std::uint64_t>(p);
        // Enumeration values are signed 64-bit. A larger number would turn negative in the cast,
        // 18446744073709551615 into -1, so it is printed unsigned without a name lookup.
        if (enumeration != nullptr && value <= static_cast<std::uint64_t>(INT64_MAX)) {
            append_integer(out, static_cast<std::int64_t>(value), enumeration);
        } else {
            fmt::format_to(std::back_inserter(out), "{}", value);
        }
        return;
    }
    case FieldType::I64:
        append_integer(out, read_at<std::int64_t>(p), enumeration);
        return;
    case FieldType::F32:
        append_float(out, read_at<float>(p));
        return;
    case FieldType::F64:
        append_float(out, read_at<double>(p));
        return;
    case FieldType::Char:
        // A single char is shown as its byte number, 'A' as 65; only char arrays are written as
        // quoted strings.
        append_integer(out, static_cast<unsigned char>(*p), nullptr);
        return;
    }
}

void append_string(std::string& out, const std::uint8_t* p, std::size_t length) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // The length bound matters as much as the zero byte: a string that fills its array, such as 16
    // characters in a char[16], has no terminator.
    for (std::size_t i = 0; i < length && p[i] != 0; ++i) {
        const std::uint8_t c = p[i];
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\' || c < 0x20 || c > 0x7E) {
            out += "\\x";
            // High half first, then low: a line feed, 0x0A, becomes \x0a, and a backslash becomes
            // \x5c.
            out += hex[c >> 4];
            out += hex[c & 0xFU];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void append_field(std::string& out, const FieldInfo& field, const std::uint8_t* payload) {
    const std::uint8_t* p = payload + field.offset;
    if (field.array_length == 0) {
        append_element(out, field.type, p, field.enumeration());
        return;
    }
    if (field.type == FieldType::Char) {
        append_string(out, p, field.array_length);
        return;
    }
    const std::size_t step = type_size(field.type);
    out += '[';
    for (std::size_t i = 0; i < field.array_length; ++i) {
        if (i > 0) out += ", ";
        // Elements get no enumeration, so arrays show plain numbers even when the field is tied to
        // one.
        append_element(out, field.type, p + i * step, nullptr);
    }
    out += ']';
}

// The payload zero-extended (or cut) to the message's full length.
std::array<std::uint8_t, max_payload_size> full_payload(const MessageInfo& info,
                                                        std::span<const std::uint8_t> payload) {
    // Starts as zeros because MAVLink 2 drops trailing zero bytes and MAVLink 1 carries no
    // extensions. The field writers read at fixed offsets without checking the payload's length,
    // so they must be given this buffer and not the received bytes.
    std::array<std::uint8_t, max_payload_size> out{};
    const std::size_t n = std::min<std::size_t>(payload.size(), info.max_length);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out.data(), payload.data(), n);
    return out;
}

} // namespace

Result<std::vector<FieldValue>> decode_fields(std::uint32_t msgid,
                                              std::span<const std::uint8_t> payload) {
    const MessageInfo* info = find_message(msgid);
    if (info == nullptr) return fail("unknown MAVLink message id {}", msgid);
    // Counted after the lookup, so a call with an unknown id does not count as a render.
    ++codec_counts().renders;
    const auto full = full_payload(*info, payload);
    std::vector<FieldValue> out;
    out.reserve(info->field_count);
    for (const FieldInfo& field : info->fields()) {
        // Name, type and units are views into the constant tables and the value is its own string,
        // so the result can outlive the payload.
        FieldValue value{field.name, {}, field.type_text, field.units};
        append_field(value.value, field, full.data());
        out.push_back(std::move(value));
    }
    return out;
}

Result<std::string> render_text(std::uint32_t msgid, std::span<const std::uint8_t> payload) {
    const MessageInfo* info = find_message(msgid);
    if (info == nullptr) return fail("unknown MAVLink message id {}", msgid);
    ++codec_counts().renders;
    const auto full = full_payload(*info, payload);
    std::string out = info->name;
    out += " { ";
    bool first = true;
    for (const FieldInfo& field : info->fields()) {
        if (!first) out += ", ";
        first = false;
        out += field.name;
        out += ": ";
        append_field(out, field, full.data());
    }
    out += " }";
    return out;
}

} // namespace mavlink
