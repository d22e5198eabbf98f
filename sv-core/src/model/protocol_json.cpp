/*
 * Converts vehicle state records and tagged web messages to JSON text and back. On the way out,
 * overloaded write_value functions append straight to one string and call each other for nested
 * values, while ObjectWriter supplies braces, commas and member names. On the way in, text is
 * parsed to a tree and matching read_value overloads fill the record, with ObjectReader looking up
 * members by name and a shared err string carrying the failure. Both directions expand the same
 * field-list macros for FcState and FastState, so each listed field is written and read under its
 * own identifier.
 */
#include "model/protocol_json.hpp"

#include "util/json_util.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <fmt/format.h>
#include <limits>
#include <type_traits>

namespace protocol {
namespace {

using json_util::Json;

template <class T>
struct IsCow : std::false_type {};
template <class T>
struct IsCow<Cow<T>> : std::true_type {};

// Lets ObjectReader::member tell at compile time whether a missing member is acceptable.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// bool counts as integral in C++, so it is excluded here to keep it with the overloads that handle
// true and false rather than numbers.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// ---------------------------------------------------------------------------------------------
// Writer: appends compact JSON text directly (no intermediate tree: a full state with a thousand
// parameters is written many times a second).

template <Integer T>
void write_integer(std::string& out, T value) {
    // An integer of up to 64 bits needs at most 20 characters with its sign, so to_chars cannot
    // run out of room and its error code can be dropped.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

class ObjectWriter;

void write_value(std::string& out, bool value) {
    out += value ? "true" : "false";
}
// JSON number text of a float, laid out like text::json_f32 / json_f64 (shortest round-trip
// digits, always a fraction or exponent, plain decimals within a window of magnitudes) but built
// without allocating: a full state holds thousands of numbers.
template <class F>
void write_float(std::string& out, F value, int max_int_digits, int min_point) {
    // JSON has no notation for NaN or infinity. A null written for an optional number reads back
    // as absent.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char sci[48];
    // Without a precision argument, to_chars gives the fewest digits that still read back to the
    // same value, at most 17 for a double, so the digits array has room to spare.
    const auto [sci_end, ec] =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    (void)ec;
    // "-d.ddde-xx": sign, digits without the point, decimal exponent.
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int n = 0;
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    int exponent = 0;
    // from_chars rejects a leading plus, so it is stepped over: for "1.5e+03" parsing starts at
    // "03" and gives 3, while for "2.5e-01" it starts at the minus and gives -1.
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, sci_end, exponent);
    // At least one digit must remain, because the layouts below read digits[0] and the zero test
    // expects a lone '0'.
    while (n > 1 && digits[n - 1] == '0')
        --n;

    char text[64]; // at most sign, 17 digits, 16 zeros, point and ".0"
    char* t = text;
    const auto put = [&t](const char* from, int count) {
        std::copy(from, from + count, t);
        t += count;
    };
    const auto zeros = [&t](int count) {
        std::fill(t, t + count, '0');
        t += count;
    };
    // The sign goes out before any layout is chosen, so negative zero becomes "-0.0" and keeps its
    // sign.
    if (negative) *t++ = '-';
    const int point = exponent + 1; // value = 0.DIGITS * 10^point
    if (n == 1 && digits[0] == '0') {
        put("0.0", 3);
    } else if (point <= max_int_digits && point > min_point) {
        // All digits lie after the point. 0.025 has digits "25" and exponent -2, so point is -1:
        // "0.", one zero, then "25".
        if (point <= 0) {
            put("0.", 2);
            zeros(-point);
            put(digits, n);
        } else if (point >= n) {
            // All digits lie before the point. 1500 has digits "15" and point 4, so two zeros fill
            // the gap and the result is "1500.0". The ".0" keeps the number recognisable as a
            // float.
            put(digits, n);
            zeros(point - n);
            put(".0", 2);
        } else {
            // The point falls inside the digits: 12.5 has digits "125" and point 2, giving "12",
            // ".", "5".
            put(digits, point);
            *t++ = '.';
            put(digits + point, n - point);
        }
    } else {
        *t++ = digits[0];
        // Outside the window a single digit precedes the point, which is left out when no more
        // digits follow. point - 1 restores the scientific exponent, so 1e20 is written as "1e20"
        // and 1.5e-9 as "1.5e-9".
        if (n > 1) {
            *t++ = '.';
            put(digits + 1, n - 1);
        }
        *t++ = 'e';
        t = std::to_chars(t, text + sizeof text, point - 1).ptr;
    }
    out.append(text, static_cast<std::size_t>(t - text));
}

// The magnitude windows of text::json_f32 and text::json_f64.
void write_value(std::string& out, float value) {
    // With these limits 1e12 (point 13) is still written in plain decimals and 1e13 becomes
    // "1e13". At the small end 1e-6 (point -5) is "0.000001" and 1e-7 becomes "1e-7".
    write_float(out, value, 13, -6);
}
void write_value(std::string& out, double value) {
    // The double window differs at both ends: 1e15 is still plain and 1e16 is not, while 1e-5 is
    // plain and 1e-6 becomes "1e-6".
    write_float(out, value, 16, -5);
}
void write_value(std::string& out, const std::string& value) {
    text::append_json_string(out, value);
}
// The level travels as its name, which the reader turns back with feedback_level_from_name, so the
// two functions must agree on the names.
void write_value(std::string& out, FeedbackLevel level) {
    text::append_json_string(out, to_string(level));
}
// A console line is its text: the level stays on this side of the wire.
void write_value(std::string& out, const ConsoleLine& line) {
    text::append_json_string(out, line.text);
}
template <Integer T>
void write_value(std::string& out, T value) {
    write_integer(out, value);
}
// These overloads are declared before the container templates because a call inside a template to
// a function in this unnamed namespace finds only what was declared above it. A new element type
// needs its declaration here, or containers holding it will not find its writer.
void write_value(std::string& out, const Feedback& value);
void write_value(std::string& out, const Parameter& value);
void write_value(std::string& out, const MavField& value);
void write_value(std::string& out, const MavMsgEntry& value);
void write_value(std::string& out, const LinkStats& value);
void write_value(std::string& out, const ReplayStatus& value);
void write_value(std::string& out, const SysidMap& value);
void write_value(std::string& out, const BusMap& value);
template <class T>
void write_value(std::string& out, const std::optional<T>& value);
template <class T>
void write_value(std::string& out, const Cow<T>& value);
template <class T, std::size_t N>
void write_value(std::string& out, const std::array<T, N>& value);
template <class T>
void write_value(std::string& out, const std::vector<T>& value);
void write_value(std::string& out, const TextSet& value);
template <class T>
void write_value(std::string& out, const std::map<std::string, T>& value);

// Elements keep the iteration order of the range, and an empty range gives "[]". The comma is
// written before every element but the first, so none trails.
template <class Range>
void write_array(std::string& out, const Range& range) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : range) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
    }
    out.push_back(']');
}

template <class T>
void write_value(std::string& out, const std::optional<T>& value) {
    if (value)
        write_value(out, *value);
    else
        out += "null";
}
// Sharing leaves no trace in the text: a Cow is written as its bare value, and one without storage
// as a default-constructed value.
template <class T>
void write_value(std::string& out, const Cow<T>& value) {
    write_value(out, value.get());
}
template <class T, std::size_t N>
void write_value(std::string& out, const std::array<T, N>& value) {
    write_array(out, value);
}
template <class T>
void write_value(std::string& out, const std::vector<T>& value) {
    write_array(out, value);
}
void write_value(std::string& out, const TextSet& value) {
    write_array(out, value);
}

// Keys here are data, not declared names, so they go through the string escaper. Their order is
// that of std::map, which makes the text for equal maps identical.
template <class T>
void write_value(std::string& out, const std::map<std::string, T>& value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
        if (!first) out.push_back(',');
        first = false;
        text::append_json_string(out, key);
        out.push_back(':');
        write_value(out, element);
    }
    out.push_back('}');
}

// Members named by decimal text, written in the byte order of the names (not of the keys).
template <class Map, class KeyText>
void write_numeric_key_object(std::string& out, const Map& map, KeyText&& key_text) {
    // Each row owns its key text but only points at the value, so the strings are not copied. The
    // pointers stay valid because the map is not changed while rows exists.
    std::vector<std::pair<std::string, const std::string*>> rows;
    rows.reserve(map.size());
    for (const auto& [key, value] : map)
        rows.emplace_back(key_text(key), &value);
    // Text order differs from numeric order: "10" comes before "2".
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    bool first = true;
    for (const auto& [name, value] : rows) {
        if (!first) out.push_back(',');
        first = false;
        text::append_json_string(out, name);
        out.push_back(':');
        text::append_json_string(out, *value);
    }
    out.push_back('}');
}

void write_value(std::string& out, const SysidMap& value) {
    // std::to_string promotes the 8-bit key to int, so key 7 becomes "7" and not the character
    // with code 7.
    write_numeric_key_object(out, value, [](std::uint8_t key) { return std::to_string(key); });
}

void write_value(std::string& out, const BusMap& value) {
    // A key pair of 1 and 190 becomes "1:190", the form that the BusMap reader splits at the
    // colon.
    write_numeric_key_object(
        out, value, [](const BusKey& key) { return fmt::format("{}:{}", key.first, key.second); });
}

// Writes one JSON object for as long as it lives: the constructor appends the opening brace and
// the destructor the closing one. The text is therefore incomplete until the writer goes out of
// scope, and the string must outlive it.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~ObjectWriter() { out_.push_back('}'); }
    // A copy would append a second closing brace when destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    template <class T>
    void member(std::string_view name, const T& value) {
        // The separator and opening quote are appended together: the first member starts with a
        // quote, later ones with a comma and a quote.
        out_.append(first_ ? "\"" : ",\"");
        first_ = false;
        out_.append(name); // declared field names need no escaping
        out_.append("\":");
        write_value(out_, value);
    }

private:
    std::string& out_;
    bool first_ = true;
};

// Feedback is a two-element array with the message first and the level second. The reader relies
// on these positions, since the elements carry no names.
void write_value(std::string& out, const Feedback& value) {
    out.push_back('[');
    text::append_json_string(out, value.message);
    out.push_back(',');
    write_value(out, value.level);
    out.push_back(']');
}

void write_value(std::string& out, const Parameter& value) {
    ObjectWriter o(out);
    o.member("value", value.value);
    o.member("param_type", value.param_type);
    o.member("index", value.index);
    // The JSON name drops the underscore, which the field needs only because default is a C++
    // keyword.
    o.member("default", value.default_);
}

void write_value(std::string& out, const MavField& value) {
    ObjectWriter o(out);
    o.member("name", value.name);
    o.member("value", value.value);
    o.member("ty", value.ty);
    o.member("unit", value.unit);
}

void write_value(std::string& out, const MavMsgEntry& value) {
    ObjectWriter o(out);
    o.member("sysid", value.sysid);
    o.member("compid", value.compid);
    o.member("fields", value.fields);
    o.member("count", value.count);
    o.member("rate_hz", value.rate_hz);
    o.member("bps", value.bps);
}

void write_value(std::string& out, const LinkStats& value) {
    ObjectWriter o(out);
    o.member("packets_rx", value.packets_rx);
    o.member("packets_lost", value.packets_lost);
    o.member("rx_rate", value.rx_rate);
    o.member("uptime_secs", value.uptime_secs);
    o.member("last_rx_secs_ago", value.last_rx_secs_ago);
}

void write_value(std::string& out, const ReplayStatus& value) {
    ObjectWriter o(out);
    o.member("pos_us", value.pos_us);
    o.member("start_us", value.start_us);
    o.member("end_us", value.end_us);
    o.member("speed", value.speed);
    o.member("paused", value.paused);
    o.member("finished", value.finished);
}

void write_members(ObjectWriter& o, const FcState& state) {
// #name turns the field's identifier into its JSON name, so renaming a field in the list also
// changes the text format. The init argument plays no part in writing.
#define SV_PROTOCOL_WRITE(type, name, init) o.member(#name, state.name);
    SV_FC_STATE_FIELDS(SV_PROTOCOL_WRITE)
#undef SV_PROTOCOL_WRITE
}

void write_members(ObjectWriter& o, const FastState& state) {
#define SV_PROTOCOL_WRITE(type, name) o.member(#name, state.name);
    SV_FAST_STATE_FIELDS(SV_PROTOCOL_WRITE)
#undef SV_PROTOCOL_WRITE
}

// Rough size of a written state, so the buffer grows once.
std::size_t size_hint(const FcState& state) {
    // A low estimate costs only further growth of the string, never lost text. For 1000 parameters
    // and 10 message rows of 5 fields each, the hint is 6000 + 100000 + 1600 + 3600 = 111200
    // bytes.
    constexpr std::size_t base = 6000, per_param = 100, per_row = 160, per_field = 72;
    std::size_t fields = 0;
    for (const auto& [key, row] : state.msg_table)
        fields += row.fields.size();
    return base + state.params.size() * per_param + state.msg_table.size() * per_row +
           fields * per_field;
}
std::size_t size_hint(const FastState&) {
    return 1500;
}

// ---------------------------------------------------------------------------------------------
// Reader: field-by-field from a parsed tree. Errors name the path to the bad member.

std::string_view kind_name(const Json& j) {
    return j.type_name();
}

std::string expected_error(std::string_view what, const Json& j) {
    return fmt::format("invalid type: {}, expected {}", kind_name(j), what);
}

bool read_value(const Json& j, bool& out, std::string& err) {
    if (!j.is_boolean()) {
        err = expected_error("a boolean", j);
        return false;
    }
    out = j.get<bool>();
    return true;
}

// Accepts only numbers the parser stored as integers, so 3.0 is refused even though its value is
// whole. The unsigned form is tested first because is_number_integer is also true for it, and
// large unsigned values would not fit the int64_t used further down.
template <Integer T>
bool read_value(const Json& j, T& out, std::string& err) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        // The range is checked at full width before narrowing. 300 read into a std::uint8_t is
        // reported as out of range, where a plain cast would have stored 44.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            err = fmt::format("invalid value: integer `{}`, out of range", v);
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // Negative values must be refused before the cast to std::uint64_t below, which would
            // turn -1 into a huge positive number and make the message misleading.
            if (v < 0) {
                err = fmt::format("invalid value: integer `{}`, out of range", v);
                return false;
            }
            if (static_cast<std::uint64_t>(v) >
                static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                err = fmt::format("invalid value: integer `{}`, out of range", v);
                return false;
            }
        } else {
            // A signed target needs both bounds: an int8_t accepts -128 and refuses -129.
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
                err = fmt::format("invalid value: integer `{}`, out of range", v);
                return false;
            }
        }
        out = static_cast<T>(v);
        return true;
    }
    err = expected_error("an integer", j);
    return false;
}

bool read_value(const Json& j, float& out, std::string& err) {
    auto v = json_util::read_f32(j);
    if (!v) {
        err = v.error();
        return false;
    }
    out = *v;
    return true;
}

bool read_value(const Json& j, double& out, std::string& err) {
    auto v = json_util::read_f64(j);
    if (!v) {
        err = v.error();
        return false;
    }
    out = *v;
    return true;
}

bool read_value(const Json& j, std::string& out, std::string& err) {
    if (!j.is_string()) {
        err = expected_error("a string", j);
        return false;
    }
    out = j.get_ref<const std::string&>();
    return true;
}

// A console line read back is an information line.
bool read_value(const Json& j, ConsoleLine& out, std::string& err) {
    // The text form carries no level, so writing and reading back a line of another level does not
    // restore that level.
    out.level = LogLevel::Info;
    return read_value(j, out.text, err);
}

bool read_value(const Json& j, FeedbackLevel& out, std::string& err) {
    if (!j.is_string()) {
        err = expected_error("a variant name", j);
        return false;
    }
    auto level = feedback_level_from_name(j.get_ref<const std::string&>());
    if (!level) {
        err = level.error();
        return false;
    }
    out = *level;
    return true;
}

// Declared early for the same reason as the writers: the container templates below must be able to
// see the reader of their element type.
bool read_value(const Json& j, Feedback& out, std::string& err);
bool read_value(const Json& j, Parameter& out, std::string& err);
bool read_value(const Json& j, MavField& out, std::string& err);
bool read_value(const Json& j, MavMsgEntry& out, std::string& err);
bool read_value(const Json& j, LinkStats& out, std::string& err);
bool read_value(const Json& j, ReplayStatus& out, std::string& err);
bool read_value(const Json& j, SysidMap& out, std::string& err);
bool read_value(const Json& j, BusMap& out, std::string& err);
bool read_value(const Json& j, TextSet& out, std::string& err);
template <class T>
bool read_value(const Json& j, std::optional<T>& out, std::string& err);
template <class T>
bool read_value(const Json& j, Cow<T>& out, std::string& err);
template <class T, std::size_t N>
bool read_value(const Json& j, std::array<T, N>& out, std::string& err);
template <class T>
bool read_value(const Json& j, std::vector<T>& out, std::string& err);
template <class T>
bool read_value(const Json& j, std::map<std::string, T>& out, std::string& err);

// Prefixes an element's error with its place ("params: RATE_P: value: ...").
bool at(std::string_view where, bool ok, std::string& err) {
    // The failing read_value runs as an argument of this call, so err already holds the inner
    // message when the body starts. Each enclosing level then puts its own place in front, and the
    // path grows from the innermost member outwards.
    if (!ok) err = fmt::format("{}: {}", where, err);
    return ok;
}

template <class T>
bool read_value(const Json& j, std::optional<T>& out, std::string& err) {
    // Both null and, through ObjectReader, a missing member end up as an empty optional.
    if (j.is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read_value(j, value, err)) return false;
    out = std::move(value);
    return true;
}

template <class T>
bool read_value(const Json& j, Cow<T>& out, std::string& err) {
    // The value is built aside and then assigned, which gives the Cow fresh storage. Holders that
    // shared the old storage keep their value, nothing is cloned, and a failed read leaves out
    // unchanged.
    T value{};
    if (!read_value(j, value, err)) return false;
    out = std::move(value);
    return true;
}

template <class T, std::size_t N>
bool read_value(const Json& j, std::array<T, N>& out, std::string& err) {
    if (!j.is_array()) {
        err = expected_error(fmt::format("an array of length {}", N), j);
        return false;
    }
    // The length must match exactly, because neither a shorter nor a longer array has a defined
    // mapping to N elements. Checking first also keeps j[i] within bounds.
    if (j.size() != N) {
        err = fmt::format("invalid length {}, expected an array of length {}", j.size(), N);
        return false;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!at(std::to_string(i), read_value(j[i], out[i], err), err)) return false;
    return true;
}

template <class T>
bool read_value(const Json& j, std::vector<T>& out, std::string& err) {
    if (!j.is_array()) {
        err = expected_error("a sequence", j);
        return false;
    }
    // Old contents are dropped first, so the result holds only what was read. After a failure at
    // index 3, out keeps elements 0 to 2, and the caller must not use it.
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        T value{};
        if (!at(std::to_string(i), read_value(j[i], value, err), err)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

bool read_value(const Json& j, TextSet& out, std::string& err) {
    // Going through a list reuses the array checks and the indexed error paths. The strings are
    // then moved, not copied, into the set.
    TextList list;
    if (!read_value(j, list, err)) return false;
    out = TextSet(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return true;
}

template <class T>
bool read_value(const Json& j, std::map<std::string, T>& out, std::string& err) {
    if (!j.is_object()) {
        err = expected_error("a map", j);
        return false;
    }
    out.clear();
    for (const auto& [key, element] : j.items()) {
        T value{};
        if (!at(key, read_value(element, value, err), err)) return false;
        // The end hint makes insertion cheap when keys arrive in ascending order, as the map
        // writer emits them. Another order still gives a correct map, only with a full search for
        // each key.
        out.insert_or_assign(out.end(), key, std::move(value));
    }
    return true;
}

// Shared by both maps with numeric keys. parse_key turns a member name into a key or an error, and
// the first bad key or value ends the read with out partly filled.
template <class Map, class ParseKey>
bool read_numeric_key_object(const Json& j, Map& out, ParseKey&& parse_key, std::string& err) {
    if (!j.is_object()) {
        err = expected_error("a map", j);
        return false;
    }
    out.clear();
    for (const auto& [key, element] : j.items()) {
        auto parsed = parse_key(key);
        if (!parsed) {
            err = parsed.error();
            return false;
        }
        std::string value;
        if (!at(key, read_value(element, value, err), err)) return false;
        // Should two member names parse to the same key, the later value replaces the earlier one.
        out.insert_or_assign(*parsed, std::move(value));
    }
    return true;
}

bool read_value(const Json& j, SysidMap& out, std::string& err) {
    return read_numeric_key_object(
        j, out, [](const std::string& key) { return json_util::parse_int_key<std::uint8_t>(key); },
        err);
}

bool read_value(const Json& j, BusMap& out, std::string& err) {
    const auto parse_key = [](const std::string& key) -> Result<BusKey> {
        // The split is at the first colon: "1:190" gives "1" and "190". Either half failing to
        // parse rejects the key, and the message quotes the whole key rather than the half.
        const auto colon = key.find(':');
        if (colon == std::string::npos) return fail("invalid map key \"{}\"", key);
        auto sys = json_util::parse_int_key<std::uint8_t>(std::string_view(key).substr(0, colon));
        auto comp = json_util::parse_int_key<std::uint8_t>(std::string_view(key).substr(colon + 1));
        if (!sys || !comp) return fail("invalid map key \"{}\"", key);
        return BusKey{*sys, *comp};
    };
    return read_numeric_key_object(j, out, parse_key, err);
}

bool read_value(const Json& j, Feedback& out, std::string& err) {
    // The size is checked before j[0] and j[1] are touched, and the level is read only if the
    // message succeeded.
    if (!j.is_array() || j.size() != 2) {
        err = expected_error("a tuple of size 2", j);
        return false;
    }
    return at("0", read_value(j[0], out.message, err), err) &&
           at("1", read_value(j[1], out.level, err), err);
}

// Reads the members of one object by name. Members are usually in declared order, so the next
// expected one is tried first before searching.
class ObjectReader {
public:
    // The iterators are set only for an object. For anything else ok_ stays false, and member
    // returns before it could use them.
    ObjectReader(const Json& j, std::string& err) : j_(j), err_(err) {
        ok_ = j.is_object();
        if (!ok_) err_ = expected_error("an object", j);
        if (ok_) {
            it_ = j_.begin();
            end_ = j_.end();
        }
    }

    // The first failure is final: later calls in the chain return at once, so err keeps the
    // original message and the caller needs only one ok() check at the end. Members that are never
    // asked for are ignored.
    template <class T>
    ObjectReader& member(std::string_view name, T& out) {
        if (!ok_) return *this;
        const Json* value = find(name);
        if (value == nullptr) {
            if constexpr (IsOptional<T>::value) {
                out.reset(); // an absent optional member reads as absent
            } else {
                err_ = fmt::format("missing field `{}`", name);
                ok_ = false;
            }
            return *this;
        }
        ok_ = at(name, read_value(*value, out, err_), err_);
        return *this;
    }

    bool ok() const { return ok_; }

private:
    // it_ marks the member after the last one found. If the names are requested in stored order,
    // each lookup costs one comparison; otherwise a search finds the member and the cursor
    // continues behind it. A name that is absent leaves the cursor in place, so the next request
    // can still match directly.
    const Json* find(std::string_view name) {
        if (it_ != end_ && it_.key() == name) return &*(it_++);
        const auto found = j_.find(name);
        if (found == end_) return nullptr;
        it_ = std::next(found);
        return &*found;
    }

    // Both are references, so the parsed tree and the error string must outlive the reader.
    const Json& j_;
    std::string& err_;
    bool ok_ = false;
    Json::const_iterator it_;
    Json::const_iterator end_;
};

bool read_value(const Json& j, Parameter& out, std::string& err) {
    ObjectReader r(j, err);
    r.member("value", out.value)
        .member("param_type", out.param_type)
        .member("index", out.index)
        .member("default", out.default_);
    return r.ok();
}

bool read_value(const Json& j, MavField& out, std::string& err) {
    ObjectReader r(j, err);
    r.member("name", out.name)
        .member("value", out.value)
        .member("ty", out.ty)
        .member("unit", out.unit);
    return r.ok();
}

bool read_value(const Json& j, MavMsgEntry& out, std::string& err) {
    ObjectReader r(j, err);
    r.member("sysid", out.sysid)
        .member("compid", out.compid)
        .member("fields", out.fields)
        .member("count", out.count)
        .member("rate_hz", out.rate_hz)
        .member("bps", out.bps);
    return r.ok();
}

bool read_value(const Json& j, LinkStats& out, std::string& err) {
    ObjectReader r(j, err);
    r.member("packets_rx", out.packets_rx)
        .member("packets_lost", out.packets_lost)
        .member("rx_rate", out.rx_rate)
        .member("uptime_secs", out.uptime_secs)
        .member("last_rx_secs_ago", out.last_rx_secs_ago);
    return r.ok();
}

bool read_value(const Json& j, ReplayStatus& out, std::string& err) {
    ObjectReader r(j, err);
    r.member("pos_us", out.pos_us)
        .member("start_us", out.start_us)
        .member("end_us", out.end_us)
        .member("speed", out.speed)
        .member("paused", out.paused)
        .member("finished", out.finished);
    return r.ok();
}

bool read_value(const Json& j, FcState& out, std::string& err) {
    ObjectReader r(j, err);
// Every listed field that is not optional must be present, so adding such a field makes text
// written before the change fail with a missing field error.
#define SV_PROTOCOL_READ(type, name, init) r.member(#name, out.name);
    SV_FC_STATE_FIELDS(SV_PROTOCOL_READ)
#undef SV_PROTOCOL_READ
    return r.ok();
}

bool read_value(const Json& j, FastState& out, std::string& err) {
    ObjectReader r(j, err);
#define SV_PROTOCOL_READ(type, name) r.member(#name, out.name);
    SV_FAST_STATE_FIELDS(SV_PROTOCOL_READ)
#undef SV_PROTOCOL_READ
    return r.ok();
}

template <class T>
std::string record_json(const T& record) {
    std::string out;
    out.reserve(size_hint(record));
    {
        // The inner block makes the destructor append the closing brace before out is returned.
        ObjectWriter o(out);
        write_members(o, record);
    }
    return out;
}

template <class T>
Result<T> record_from_json(std::string_view text) {
    auto parsed = json_util::parse(text);
    if (!parsed) return fail_text(parsed.error());
    // The record is filled in place and returned only after a complete read, so a partly filled
    // one never reaches the caller.
    T out{};
    std::string err;
    if (!read_value(*parsed, out, err)) return fail_text(err);
    return out;
}

// Position 0 selects FastState and position 1 FcState in ws_message_from_json. A message can be
// read back only if its tag() gives the matching text.
constexpr std::array<std::string_view, 2> ws_tags = {"f", "s"};

} // namespace

void append_json(std::string& out, const WsMessage& message) {
    std::visit(
        [&](const auto& record) {
            // Text already in out is kept and counted, since the message is appended behind it.
            // The closing brace follows when the writer is destroyed at the end of this lambda.
            out.reserve(out.size() + size_hint(record));
            ObjectWriter o(out);
            // The tag is passed as std::string to select the text overload. A bare character
            // pointer would convert to bool and be written as true.
            o.member("t", std::string(message.tag()));
            write_members(o, record);
        },
        message.value);
}

std::string to_json(const WsMessage& message) {
    std::string out;
    append_json(out, message);
    return out;
}

std::string to_json(const FcState& state) {
    return record_json(state);
}
std::string to_json(const FastState& state) {
    return record_json(state);
}

Result<FcState> fc_state_from_json(std::string_view text) {
    return record_from_json<FcState>(text);
}

Result<FastState> fast_state_from_json(std::string_view text) {
    return record_from_json<FastState>(text);
}

Result<WsMessage> ws_message_from_json(std::string_view text) {
    auto parsed = json_util::parse(text);
    if (!parsed) return fail_text(parsed.error());
    const Json& j = *parsed;
    // The tag may stand anywhere in the object, but there must be an object to search.
    if (!j.is_object()) return fail_text(expected_error("an object", j));
    const auto tag = j.find("t");
    if (tag == j.end()) return fail("missing field `t`");
    if (!tag->is_string()) return fail("t: {}", expected_error("a variant name", *tag));
    const auto& name = tag->get_ref<const std::string&>();
    std::string err;
    if (name == ws_tags[0]) {
        FastState fast;
        // The whole object is handed on, tag included. The record reader asks only for its own
        // fields, so the extra "t" member does no harm.
        if (!read_value(j, fast, err)) return fail_text(err);
        return WsMessage(std::move(fast));
    }
    if (name == ws_tags[1]) {
        FcState full;
        if (!read_value(j, full, err)) return fail_text(err);
        return WsMessage(std::move(full));
    }
    // The list of known tags goes to the error builder along with the offending name.
    return fail("t: {}", unknown_variant_error(name, ws_tags.data(), ws_tags.size()));
}

} // namespace protocol
