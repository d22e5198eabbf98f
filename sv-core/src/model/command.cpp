/*
 * Turns commands into their log text and compiles the special members of the command type.
 * Visiting the variant picks a describe overload for the active record: bare records yield just
 * their name, while records with data pass their members to a TextWriter. The writer appends to
 * one string, choosing the notation by the C++ type of each value, and finish closes the text and
 * hands it out.
 */
#include "model/command.hpp"

#include "util/text_format.hpp"

#include <cmath>
#include <fmt/format.h>

namespace protocol {

Command::Command(const Command&) = default;
// Being noexcept lets a growing std::vector move commands rather than copy their strings and
// upload bytes.
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;
// Equal means the same alternative with equal members. A NaN member makes a command unequal even
// to itself.
bool Command::operator==(const Command&) const = default;

namespace {

// Builds the logged text of one command: a bare name, a name with one value in parentheses, or a
// name with "{ field: value, ... }".
class TextWriter {
public:
    // The name goes in first, so a writer finished without any value yields the bare name.
    explicit TextWriter(std::string_view name) : out_(name) {}

    // The single unnamed value of a tuple-like variant.
    template <class T>
    TextWriter& unnamed(const T& value) {
        out_ += '(';
        write(value);
        out_ += ')';
        return *this;
    }

    // The first call opens the brace and later ones put a comma, so members appear in call order:
    // relay 2 and state true after "SetRelay" give "SetRelay { relay: 2, state: true".
    template <class T>
    TextWriter& field(std::string_view name, const T& value) {
        out_ += has_fields_ ? ", " : " { ";
        has_fields_ = true;
        out_ += name;
        out_ += ": ";
        write(value);
        return *this;
    }

    // Closes the brace only if a field opened one. The string is moved out, so call this once, as
    // the last step of the chain.
    std::string finish() {
        if (has_fields_) out_ += " }";
        return std::move(out_);
    }

private:
    // bool also satisfies std::integral, but a non-template overload wins on an exact match, so
    // flags print as words and not as 1 or 0.
    void write(bool v) { out_ += v ? "true" : "false"; }
    void write(float v) { write_float(text::shortest_f32(v), std::isfinite(v)); }
    void write(double v) { write_float(text::shortest_f64(v), std::isfinite(v)); }
    // Every integer width prints in decimal (u8 included: it is a number, not a character).
    template <std::integral T>
    void write(T v) {
        // Widening by signedness keeps the value: an int16_t of -5 stays -5 and a uint16_t of
        // 65535 stays 65535. It also turns a uint8_t into a plain number type before formatting.
        out_ += fmt::format(
            "{}",
            static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(v));
    }
    void write(const std::string& v) { write_quoted(v); }
    // Each half goes back through write, so it gets the notation of its own type.
    template <class A, class B>
    void write(const std::pair<A, B>& v) {
        out_ += '(';
        write(v.first);
        out_ += ", ";
        write(v.second);
        out_ += ')';
    }
    // Elements also go through write, so a list of pairs nests as "[(1, 2), (3, 10)]". An empty
    // list gives "[]".
    template <class T>
    void write(const std::vector<T>& v) {
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out_ += ", ";
            write(v[i]);
        }
        out_ += ']';
    }

    // Shortest round-trip digits, always with a fractional part (1.0, not 1). NaN and the
    // infinities keep their names.
    void write_float(std::string digits, bool finite) {
        // "50" becomes "50.0" while "0.5" stays. The finite test keeps the suffix off the names of
        // NaN and the infinities, which have no point either.
        if (finite && digits.find('.') == std::string::npos) digits += ".0";
        out_ += digits;
    }

    // Escapes quotes, backslashes and control characters, so a line break inside a path cannot
    // split the logged text and the closing quote stays unambiguous.
    void write_quoted(std::string_view s) {
        out_ += '"';
        for (const char ch : s) {
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
            // "below 0x20" test below; as unsigned they are copied unchanged.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\0':
                out_ += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out_ += fmt::format("\\u{{{:x}}}", c);
                else
                    out_ += ch; // printable ASCII and UTF-8 sequences as they are
            }
        }
        out_ += '"';
    }

    std::string out_;
    // Set by the first field; it decides between opening brace and comma, and whether finish has a
    // brace to close.
    bool has_fields_ = false;
};

using C = Command;

// One overload per variant with fields; only bare variants may take the generic one.
template <class T>
concept bare_variant = std::is_empty_v<T>;

// Static members do not count for std::is_empty, so a record holding only variant_name qualifies.
// One with data but no overload of its own fails to compile instead of losing its values in the
// log.
template <bare_variant T>
std::string describe(const T&) {
    return std::string(T::variant_name);
}

// Labels here and below are string literals, so renaming a record's member leaves the logged label
// as it was until it is edited too.
std::string describe(const C::Connect& c) {
    return TextWriter(c.variant_name).field("port", c.port).field("baud", c.baud).finish();
}
std::string describe(const C::SetParam& c) {
    return TextWriter(c.variant_name)
        .field("name", c.name)
        .field("value", c.value)
        .field("param_type", c.param_type)
        .finish();
}
// The number stands alone in parentheses, without a label.
std::string describe(const C::AccelCalAckPosition& c) {
    return TextWriter(c.variant_name).unnamed(c.position).finish();
}
std::string describe(const C::FixedMagCalYaw& c) {
    return TextWriter(c.variant_name).field("yaw_deg", c.yaw_deg).finish();
}
std::string describe(const C::SetRelay& c) {
    return TextWriter(c.variant_name).field("relay", c.relay).field("state", c.state).finish();
}
std::string describe(const C::SetServo& c) {
    return TextWriter(c.variant_name).field("channel", c.channel).field("pwm", c.pwm).finish();
}
std::string describe(const C::SelectSysid& c) {
    return TextWriter(c.variant_name).unnamed(c.sysid).finish();
}
std::string describe(const C::SelectParamTarget& c) {
    return TextWriter(c.variant_name).field("sysid", c.sysid).field("compid", c.compid).finish();
}
std::string describe(const C::ForceTargetComponent& c) {
    return TextWriter(c.variant_name).field("sysid", c.sysid).field("compid", c.compid).finish();
}
std::string describe(const C::ReplaySeek& c) {
    return TextWriter(c.variant_name).field("pos_us", c.pos_us).finish();
}
std::string describe(const C::ReplaySetSpeed& c) {
    return TextWriter(c.variant_name).field("speed", c.speed).finish();
}
std::string describe(const C::ReplayPause& c) {
    return TextWriter(c.variant_name).field("paused", c.paused).finish();
}
// The axes keep their sign and the button mask prints in decimal: bits 0 and 1 pressed show as
// "buttons: 3".
std::string describe(const C::ManualControl& c) {
    return TextWriter(c.variant_name)
        .field("x", c.x)
        .field("y", c.y)
        .field("z", c.z)
        .field("r", c.r)
        .field("buttons", c.buttons)
        .finish();
}
// Coordinates take the double overload and the altitude the float one. Widening the altitude first
// would turn 0.1 into 0.10000000149011612.
std::string describe(const C::FlyTo& c) {
    return TextWriter(c.variant_name)
        .field("lat", c.lat)
        .field("lon", c.lon)
        .field("alt", c.alt)
        .finish();
}
std::string describe(const C::Takeoff& c) {
    return TextWriter(c.variant_name).field("alt", c.alt).finish();
}
std::string describe(const C::SetHome& c) {
    return TextWriter(c.variant_name)
        .field("lat", c.lat)
        .field("lon", c.lon)
        .field("alt_m", c.alt_m)
        .finish();
}
std::string describe(const C::SetOrigin& c) {
    return TextWriter(c.variant_name)
        .field("lat", c.lat)
        .field("lon", c.lon)
        .field("alt_m", c.alt_m)
        .finish();
}
std::string describe(const C::GpsInput& c) {
    return TextWriter(c.variant_name)
        .field("lat", c.lat)
        .field("lon", c.lon)
        .field("alt_m", c.alt_m)
        .field("gps_id", c.gps_id)
        .field("hacc_m", c.hacc_m)
        .field("vacc_m", c.vacc_m)
        .finish();
}
std::string describe(const C::SetEkfSourceSet& c) {
    return TextWriter(c.variant_name).field("set", c.set).finish();
}
std::string describe(const C::DoAuxFunction& c) {
    return TextWriter(c.variant_name)
        .field("function", c.function)
        .field("value", c.value)
        .finish();
}
std::string describe(const C::ExternalPositionEstimate& c) {
    return TextWriter(c.variant_name)
        .field("lat", c.lat)
        .field("lon", c.lon)
        .field("acc_m", c.acc_m)
        .finish();
}
// With no pairs the text is "SetStreamRates { rates: [] }".
std::string describe(const C::SetStreamRates& c) {
    return TextWriter(c.variant_name).field("rates", c.rates).finish();
}
std::string describe(const C::SetMode& c) {
    return TextWriter(c.variant_name).field("custom_mode", c.custom_mode).finish();
}
std::string describe(const C::FtpListDir& c) {
    return TextWriter(c.variant_name).field("path", c.path).finish();
}
std::string describe(const C::FtpDownloadFile& c) {
    return TextWriter(c.variant_name).field("path", c.path).finish();
}
// The content is listed byte by byte in decimal, so bytes 72 and 105 give "data: [72, 105]" and
// the text grows with the file.
std::string describe(const C::FtpUploadFile& c) {
    return TextWriter(c.variant_name).field("path", c.path).field("data", c.data).finish();
}
std::string describe(const C::FtpDeleteFile& c) {
    return TextWriter(c.variant_name).field("path", c.path).finish();
}
std::string describe(const C::FtpCreateDir& c) {
    return TextWriter(c.variant_name).field("path", c.path).finish();
}
std::string describe(const C::FtpRemoveDir& c) {
    return TextWriter(c.variant_name).field("path", c.path).finish();
}
std::string describe(const C::SelectFtpTarget& c) {
    return TextWriter(c.variant_name).field("sysid", c.sysid).field("compid", c.compid).finish();
}
std::string describe(const C::DroneCanStart& c) {
    return TextWriter(c.variant_name).field("bus", c.bus).finish();
}

} // namespace

// The view points at the record type's static name, so it stays valid after the command is gone.
// The visitor receives a const reference, which must be stripped before the type's static member
// can be named.
std::string_view Command::name() const {
    return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::variant_name; },
                      value);
}

// The generic lambda is compiled for every alternative, so a new record with data needs a describe
// overload above before this builds.
std::string to_text(const Command& command) {
    return std::visit([](const auto& c) { return describe(c); }, command.value);
}

} // namespace protocol
