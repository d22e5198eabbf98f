// The message inspector: one row per sender and message kind with the newest fields, a count and
// rates over a sliding window; and the link counters of the target system (frames, sequence losses,
// rate, silence recovery).
#include "engine/mavlink_loop.hpp"
#include "link/recording.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/tables.hpp"
#include "mavlink/text.hpp"
#include "util/text_format.hpp"
#include "util/utf8.hpp"
#include "vehicle/char_array.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace engine {

using protocol::LogLevel;
namespace {

// One row of the unit lookup. The views point at string literals, so field_unit can hand out a
// unit without copying it.
struct UnitEntry {
    std::string_view message;
    std::string_view field;
    std::string_view unit;
};

// clang-format off
constexpr UnitEntry unit_table[] = {
    {"ATTITUDE", "roll", "rad"}, {"ATTITUDE", "pitch", "rad"}, {"ATTITUDE", "yaw", "rad"},
    {"ATTITUDE", "rollspeed", "rad/s"}, {"ATTITUDE", "pitchspeed", "rad/s"},
    {"ATTITUDE", "yawspeed", "rad/s"}, {"ATTITUDE", "time_boot_ms", "ms"},
    {"ATTITUDE_QUATERNION", "rollspeed", "rad/s"}, {"ATTITUDE_QUATERNION", "pitchspeed", "rad/s"},
    {"ATTITUDE_QUATERNION", "yawspeed", "rad/s"}, {"ATTITUDE_QUATERNION", "time_boot_ms", "ms"},
    {"GLOBAL_POSITION_INT", "lat", "degE7"}, {"GLOBAL_POSITION_INT", "lon", "degE7"},
    {"GLOBAL_POSITION_INT", "alt", "mm"}, {"GLOBAL_POSITION_INT", "relative_alt", "mm"},
    {"GLOBAL_POSITION_INT", "vx", "cm/s"}, {"GLOBAL_POSITION_INT", "vy", "cm/s"},
    {"GLOBAL_POSITION_INT", "vz", "cm/s"}, {"GLOBAL_POSITION_INT", "hdg", "cdeg"},
    {"GLOBAL_POSITION_INT", "time_boot_ms", "ms"},
    {"GPS_RAW_INT", "lat", "degE7"}, {"GPS_RAW_INT", "lon", "degE7"}, {"GPS_RAW_INT", "alt", "mm"},
    {"GPS_RAW_INT", "eph", "cm"}, {"GPS_RAW_INT", "epv", "cm"}, {"GPS_RAW_INT", "vel", "cm/s"},
    {"GPS_RAW_INT", "cog", "cdeg"},
    {"VFR_HUD", "airspeed", "m/s"}, {"VFR_HUD", "groundspeed", "m/s"}, {"VFR_HUD", "alt", "m"},
    {"VFR_HUD", "climb", "m/s"}, {"VFR_HUD", "heading", "deg"}, {"VFR_HUD", "throttle", "%"},
    {"BATTERY_STATUS", "current_battery", "cA"}, {"BATTERY_STATUS", "current_consumed", "mAh"},
    {"BATTERY_STATUS", "energy_consumed", "hJ"}, {"BATTERY_STATUS", "temperature", "cdegC"},
    {"BATTERY_STATUS", "battery_remaining", "%"},
    {"SYS_STATUS", "voltage_battery", "mV"}, {"SYS_STATUS", "current_battery", "cA"},
    {"SYS_STATUS", "battery_remaining", "%"}, {"SYS_STATUS", "load", "d%"},
    {"RAW_IMU", "xacc", "mG"}, {"RAW_IMU", "yacc", "mG"}, {"RAW_IMU", "zacc", "mG"},
    {"RAW_IMU", "xgyro", "mrad/s"}, {"RAW_IMU", "ygyro", "mrad/s"}, {"RAW_IMU", "zgyro", "mrad/s"},
    {"RAW_IMU", "xmag", "mT"}, {"RAW_IMU", "ymag", "mT"}, {"RAW_IMU", "zmag", "mT"},
    {"SCALED_IMU", "xacc", "mG"}, {"SCALED_IMU", "yacc", "mG"}, {"SCALED_IMU", "zacc", "mG"},
    {"SCALED_IMU", "xgyro", "mrad/s"}, {"SCALED_IMU", "ygyro", "mrad/s"},
    {"SCALED_IMU", "zgyro", "mrad/s"},
    {"SCALED_PRESSURE", "press_abs", "hPa"}, {"SCALED_PRESSURE", "press_diff", "hPa"},
    {"SCALED_PRESSURE", "temperature", "cdegC"}, {"SCALED_PRESSURE", "time_boot_ms", "ms"},
    {"RC_CHANNELS", "time_boot_ms", "ms"},
    {"SERVO_OUTPUT_RAW", "time_usec", "us"},
    {"SYSTEM_TIME", "time_unix_usec", "us"}, {"SYSTEM_TIME", "time_boot_ms", "ms"},
    {"HEARTBEAT", "system_status", ""},
    {"MISSION_CURRENT", "seq", ""},
    {"NAV_CONTROLLER_OUTPUT", "nav_roll", "deg"}, {"NAV_CONTROLLER_OUTPUT", "nav_pitch", "deg"},
    {"NAV_CONTROLLER_OUTPUT", "nav_bearing", "deg"},
    {"NAV_CONTROLLER_OUTPUT", "target_bearing", "deg"},
    {"NAV_CONTROLLER_OUTPUT", "wp_dist", "m"}, {"NAV_CONTROLLER_OUTPUT", "alt_error", "m"},
    {"NAV_CONTROLLER_OUTPUT", "aspd_error", "m/s"}, {"NAV_CONTROLLER_OUTPUT", "xtrack_error", "m"},
};
// clang-format on
static_assert(std::size(unit_table) == 75);

// 2000-01-01 and 100 years of 365.25 days after it, in Unix seconds.
constexpr std::int64_t first_unix_secs = 946684800;
constexpr std::int64_t unix_window_secs = 3155760000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Guesses a type label from the rendered text alone, since the type in the message definition is
// not consulted. The first character settles bools, strings and arrays. A text starting with a
// digit or minus has to pass the scan below: "-12" gives int, "1.5" gives float, and one foreign
// character, as in "3D", gives enum. An empty value also counts as enum, which keeps front() off
// an empty view.
std::string_view value_type(std::string_view value) {
    if (value.empty()) return "enum";
    if (value == "true" || value == "false") return "bool";
    if (value.front() == '"') return "string";
    if (value.front() == '[') return "array";
    if (value.front() != '-' && !is_digit(value.front())) return "enum";
    bool fractional = false;
    for (const char c : value) {
        if (c == '.' || c == 'e' || c == 'E')
            fractional = true;
        else if (!is_digit(c) && c != '-')
            return "enum";
    }
    return fractional ? "float" : "int";
}

// Builds one inspector field from its rendered name and value. The displayed value may be replaced
// by something more readable, while type and unit are derived from the original inputs.
protocol::MavField make_field(std::string_view name, std::string_view value,
                              std::string_view message_name) {
    protocol::MavField field;
    field.name = std::string(name);
    field.value = std::string(value);
    // The size check comes first because front() and back() need a non-empty view. The brackets
    // are cut off before parsing; a list that does not parse as characters keeps its bracketed
    // form.
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
        if (auto text = vehicle::try_parse_char_array(value.substr(1, value.size() - 2)))
            field.value = fmt::format("\"{}\"", *text);
    }
    if (name == "time_unix_usec") {
        // A clock that has not been set gives no plausible date, so the raw number then stays in
        // place.
        if (auto time = unix_usec_text(value)) field.value = std::move(*time);
    }
    // The type is taken from the raw rendering, not from field.value: a character array shown as
    // quoted text is still "array", and a timestamp shown as a date is still "int".
    field.ty = std::string(value_type(value));
    field.unit = std::string(field_unit(message_name, name));
    return field;
}

// End of the value that starts at `pos`: the first comma outside brackets and strings.
std::size_t value_end(std::string_view inner, std::size_t pos) {
    int depth = 0;
    bool in_string = false;
    for (; pos < inner.size(); ++pos) {
        const char c = inner[pos];
        if (in_string) {
            // Looking one character back is within bounds, because in_string can only have been
            // set by a quote at an earlier position. A quote after a backslash belongs to the
            // string and does not end it.
            if (c == '"' && inner[pos - 1] != '\\') in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '(':
        case '{':
            ++depth;
            break;
        case ']':
        case ')':
        case '}':
            // An unmatched closing bracket must not push the depth below zero, or the next
            // top-level comma would no longer end the value.
            if (depth > 0) --depth;
            break;
        case ',':
            // In "a: [1, 2], b: 3" the value starts at 3. The comma at 5 is at depth 1 and is
            // passed over; the one at 9 is at depth 0 and ends the value.
            if (depth == 0) return pos;
            break;
        default:
            break;
        }
    }
    // No separating comma was found, so the value runs to the end of the text. This is the normal
    // case for the last field.
    return pos;
}

} // namespace

// Converts a duration to seconds for display and statistics. Negative durations become 0. Whole
// seconds and the remaining nanoseconds are converted separately and then added: 1500000000 ns
// gives 1 + 0.5 = 1.5.
float secs_f32(std::chrono::nanoseconds d) {
    if (d.count() < 0) return 0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = (d - whole).count();
    return static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1e9f;
}

// The ids are zero-padded to three digits, enough for 255, so the text order of keys follows the
// numeric order of the ids: "002:..." sorts before "010:...".
std::string inspector_key(std::uint8_t sysid, std::uint8_t compid, std::string_view row_name) {
    return fmt::format("{:03}:{:03}:{}", sysid, compid, row_name);
}

// Named values share one message id, so the name they carry is appended to give each its own row,
// as in "NAMED_VALUE_FLOAT.temp". Ids without a known message share the name "UNKNOWN", hence one
// row per sender.
std::string inspector_row_name(const mavlink::Received& record) {
    const mavlink::MessageInfo* info = mavlink::find_message(record.header.msgid);
    std::string_view name = info ? info->name : "UNKNOWN";
    std::string_view value_name;
    std::array<char, 10> bytes{};
    if (const auto* m = record.as<mavlink::msg::NamedValueFloat>()) {
        bytes = m->name;
    } else if (const auto* i = record.as<mavlink::msg::NamedValueInt>()) {
        bytes = i->name;
    } else {
        return std::string(name);
    }
    // A name that fills all ten bytes has no terminator; find then returns end() and the whole
    // array is used.
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    value_name = std::string_view(bytes.data(), static_cast<std::size_t>(end - bytes.begin()));
    // An empty or undecodable name falls back to the plain message name, so such values of one
    // sender and kind share a row.
    if (value_name.empty() || !utf8::valid(value_name)) return std::string(name);
    return fmt::format("{}.{}", name, value_name);
}

// Exact, case-sensitive match on both names by linear scan. An empty result means that no unit is
// shown, whether the pair is absent or listed with an empty unit.
std::string_view field_unit(std::string_view message, std::string_view field) {
    for (const UnitEntry& e : unit_table)
        if (e.message == message && e.field == field) return e.unit;
    return {};
}

// Turns microseconds since the Unix epoch into UTC text with milliseconds, or returns nothing when
// the value is no integer or no plausible date. For "1700000000123456" the seconds are 1700000000
// and the remainder 123456 is cut to 123, giving 2023-11-14T22:13:20.123Z.
std::optional<std::string> unix_usec_text(std::string_view value) {
    value = text::trim(value);
    std::string_view digits = value;
    // from_chars does not accept a leading plus sign, so it is removed beforehand.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || (digits.front() != '-' && !is_digit(digits.front()))) return std::nullopt;
    std::int64_t usec = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), usec);
    // The number must use up the whole text, so "12abc" is refused, as are values too large for 64
    // bits, zero and negatives.
    if (ec != std::errc{} || end != digits.data() + digits.size() || usec < 1) return std::nullopt;
    const std::int64_t secs = usec / 1'000'000;
    // Both ends are included; the upper one is 946684800 + 3155760000 = 4102444800, the start of
    // 2100.
    if (secs < first_unix_secs || secs > first_unix_secs + unix_window_secs) return std::nullopt;
    const recording::UtcParts t = recording::utc_parts(secs);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, (usec % 1'000'000) / 1000);
}

std::vector<protocol::MavField> parse_mav_fields(std::string_view rendering,
                                                 std::string_view message_name) {
    std::vector<protocol::MavField> fields;
    const std::size_t open = rendering.find('{');
    if (open == std::string_view::npos) return fields;
    // Searching from the back finds the outermost closing brace, so braces nested in values stay
    // inside the field text.
    const std::size_t close = rendering.rfind('}');
    if (close == std::string_view::npos || close < open) return fields;
    const std::string_view inner = rendering.substr(open + 1, close - open - 1);

    std::size_t pos = 0;
    for (;;) {
        while (pos < inner.size() && (inner[pos] == ' ' || inner[pos] == ','))
            ++pos;
        // Each round moves past one colon, so the loop ends when none is left; trailing text
        // without a colon is dropped.
        const std::size_t colon = inner.find(':', pos);
        if (colon == std::string_view::npos) break;
        const std::string_view name = text::trim(inner.substr(pos, colon - pos));
        pos = colon + 1;
        while (pos < inner.size() && inner[pos] == ' ')
            ++pos;
        const std::size_t end = value_end(inner, pos);
        fields.push_back(make_field(name, text::trim(inner.substr(pos, end - pos)), message_name));
        pos = end;
    }
    return fields;
}

std::vector<protocol::MavField> parse_mav_fields(const mavlink::Received& record,
                                                 std::string_view message_name) {
    // The fields come from the text rendering rather than the raw payload; a message that cannot
    // be rendered has no fields.
    auto text = mavlink::render_text(record.header.msgid, record.payload());
    if (!text) return {};
    return parse_mav_fields(*text, message_name);
}

void SessionLoop::update_inspector(const mavlink::Received& record, protocol::Instant now,
                                   const mavlink::Arrivals::Judged& judged) {
    const bool news = judged.verdict == mavlink::Arrivals::Verdict::News;
    protocol::FcState& state = io_.state;
    const mavlink::Header& frame = record.header;
    const mavlink::MessageInfo* info = mavlink::find_message(frame.msgid);
    const std::string_view message_name = info ? info->name : "UNKNOWN";

    // Row.
    std::string key = inspector_key(frame.sysid, frame.compid, inspector_row_name(record));
    const auto size = static_cast<float>(record.payload().size() + mavlink::header_size_v2 +
                                         mavlink::checksum_size);
    protocol::MavMsgEntry& row = state.msg_table.edit()[key];
    row.sysid = frame.sysid;
    row.compid = frame.compid;
    row.count += 1;
    // Frames with another verdict still count in the row and its rate but leave the shown fields
    // alone. A row created by such a frame starts without fields.
    if (news) row.fields = parse_mav_fields(record, message_name);
    // Uses the same key as the table row, which is how refresh_rates pairs the two later.
    MessageRate& rate = st_.msg_rates[key];
    // The frame is added before the rate is read, so it is included. A new row reads 0 Hz until
    // its second frame; frames at 0, 0.5 and 1 s then give (3 - 1) / 1 = 2 Hz.
    rate.add(now, static_cast<std::size_t>(size));
    const Rate current = rate.at(now);
    row.rate_hz = current.hz;
    row.bps = current.bps;

    // Link counters of the target system.
    protocol::LinkStats& stats = state.link_stats;
    // A target of 0 means none has been chosen, so no sender may match it.
    if (st_.target_sys != 0 && frame.sysid == st_.target_sys) {
        stats.packets_rx += 1;
        // Each numbering's own gaps: two ports, or two paths, are no losses of each other's.
        stats.packets_lost += judged.skipped;
        if (st_.last_frame) {
            const float dt = secs_f32(now - *st_.last_frame);
            // Very short gaps are left out because 1 / dt would explode. Otherwise the gap is
            // blended into a moving average; 0.5 s is a sample of 2 frames per second. last_frame
            // advances either way.
            if (dt > min_rate_interval_secs)
                stats.rx_rate = (1 - rate_weight) * stats.rx_rate + rate_weight * (1 / dt);
        }
        st_.last_frame = now;
        // A frame the station had not had ends a silence, late or not: some way brings the
        // vehicle. A copy tells nothing of it.
        if (judged.verdict != mavlink::Arrivals::Verdict::Copy) {
            // Must run before last_rx is overwritten below, as the logged silence is measured from
            // the old value. The flag is raised by link_health, so shorter gaps log nothing.
            if (st_.last_rx && st_.silence_warned_3s) {
                log_line(LogLevel::Info, fmt::format("Link: restored after {:.1f}s of silence",
                                                     secs_f32(now - *st_.last_rx)));
                st_.silence_warned_30s = false;
            }
            st_.silence_warned_3s = false;
            stats.last_rx_secs_ago = 0;
            st_.last_rx = now;
            // Only moves forward, so a late frame cannot pull it back. link_health measures a lost
            // link's silence from here.
            if (!st_.newest_stated || judged.stated > *st_.newest_stated)
                st_.newest_stated = judged.stated;
        }
    }

    stats.uptime_secs = secs_f32(now - st_.link_start);
}

// Lets the rates of quiet streams decay: update_inspector touches a row only when a frame arrives,
// so a stopped stream would otherwise keep its last rate.
void SessionLoop::refresh_rates(protocol::Instant now) {
    if (now - st_.last_rates < rates_refresh_interval) return;
    st_.last_rates = now;
    const protocol::MsgTable& rows = *io_.state.msg_table;
    bool changed = false;
    for (const auto& [key, rate] : st_.msg_rates) {
        const auto row = rows.find(key);
        // A first pass through the read-only view looks for a difference, so edit() is not called
        // when nothing changed, for example when all streams have already fallen to zero.
        if (row != rows.end() && rate.at(now) != Rate{row->second.rate_hz, row->second.bps}) {
            changed = true;
            break;
        }
    }
    if (!changed) return;
    protocol::MsgTable& table = io_.state.msg_table.edit();
    for (const auto& [key, rate] : st_.msg_rates) {
        if (const auto row = table.find(key); row != table.end()) {
            const Rate current = rate.at(now);
            row->second.rate_hz = current.hz;
            row->second.bps = current.bps;
        }
    }
}

} // namespace engine
