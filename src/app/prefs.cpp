#include "app/prefs.hpp"

#include "app/prefs_notation.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <system_error>

namespace app {

using prefs_notation::Value;

std::string default_fly_to_alt() {
    return "100";
}

std::string default_ffmpeg_path() {
    for (const char* candidate : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return "ffmpeg";
}

// =================================================================================================
// Writer

namespace {

class Writer {
public:
    std::string out;

    void open_record() {
        out.push_back('(');
        first_.push_back(true);
    }
    void close_record() {
        out.push_back(')');
        first_.pop_back();
    }
    void key(std::string_view name) {
        separator();
        out += name;
        out.push_back(':');
    }
    // Items of lists and tuples.
    void open(char bracket) {
        out.push_back(bracket);
        first_.push_back(true);
    }
    void close(char bracket) {
        out.push_back(bracket);
        first_.pop_back();
    }
    void item() { separator(); }

    void text(std::string_view s) { out += prefs_notation::quote(s); }
    void boolean(bool b) { out += prefs_notation::bool_text(b); }
    void uint(std::uint64_t v) { out += fmt::format("{}", v); }
    void f32(float v) { out += prefs_notation::float_text(v); }
    void f64(double v) { out += prefs_notation::float_text(v); }
    void word(std::string_view w) { out += w; }

    template <class T, class F>
    void optional(const std::optional<T>& v, F&& write) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        write(*v);
        out.push_back(')');
    }

    template <class Seq, class F>
    void list(const Seq& seq, F&& write) {
        open('[');
        for (const auto& v : seq) {
            item();
            write(v);
        }
        close(']');
    }

private:
    void separator() {
        if (!first_.back()) out.push_back(',');
        first_.back() = false;
    }
    std::vector<bool> first_;
};

void write_axis(Writer& w, const AxisDest& d) {
    w.word(axis_dest_names[static_cast<std::size_t>(d.kind)]);
    if (d.kind == AxisDest::Kind::RcCh) {
        w.out.push_back('(');
        w.uint(d.channel);
        w.out.push_back(')');
    }
}

void write_button(Writer& w, const ButtonDest& d) {
    w.word(button_dest_names[static_cast<std::size_t>(d.kind)]);
    if (d.kind != ButtonDest::Kind::Off) {
        w.out.push_back('(');
        w.uint(d.value);
        w.out.push_back(')');
    }
}

template <class Dest, class F>
void write_codes(Writer& w, const std::vector<std::pair<std::uint32_t, Dest>>& codes,
                 F&& write_dest) {
    w.list(codes, [&](const auto& pair) {
        w.open('(');
        w.item();
        w.uint(pair.first);
        w.item();
        write_dest(w, pair.second);
        w.close(')');
    });
}

void write_joy_preset(Writer& w, const JoyPreset& p) {
    w.open_record();
    w.key("name");
    w.text(p.name);
    w.key("mode");
    w.word(enum_name(p.mode, joystick_mode_names));
    w.key("throttle_style");
    w.word(enum_name(p.throttle_style, throttle_style_names));
    w.key("axis_map");
    write_codes(w, p.axis_map, write_axis);
    w.key("button_map");
    write_codes(w, p.button_map, write_button);
    w.close_record();
}

void write_fav(Writer& w, const FavLocation& f) {
    w.open_record();
    w.key("name");
    w.text(f.name);
    w.key("lat");
    w.f64(f.lat);
    w.key("lon");
    w.f64(f.lon);
    w.close_record();
}

void write_row(Writer& w, const ProxyOutputPref& r) {
    auto u8 = [&](std::uint8_t v) { w.uint(v); };
    w.open_record();
    w.key("kind");
    w.text(r.kind);
    w.key("host");
    w.text(r.host);
    w.key("port");
    w.uint(r.port);
    w.key("enabled");
    w.boolean(r.enabled);
    w.key("name");
    w.text(r.name);
    w.key("bidirectional");
    w.boolean(r.bidirectional);
    w.key("track_id");
    w.optional(r.track_id, [&](std::uint16_t v) { w.uint(v); });
    w.key("sic");
    w.optional(r.sic, u8);
    w.key("sac");
    w.optional(r.sac, u8);
    w.key("ekf_aid");
    w.boolean(r.ekf_aid);
    w.key("token");
    w.text(r.token);
    w.key("nmea_tcp");
    w.boolean(r.nmea_tcp);
    w.key("pair_code");
    w.text(r.pair_code);
    w.key("serial_port");
    w.text(r.serial_port);
    w.key("baud");
    w.uint(r.baud);
    w.key("rate_hz");
    w.uint(r.rate_hz);
    w.close_record();
}

} // namespace

std::string encode_prefs(const AppPrefs& p) {
    Writer w;
    auto text = [&](const std::string& s) { w.text(s); };
    w.open_record();
    w.key("last_port");
    w.text(p.last_port);
    w.key("baud");
    w.uint(p.baud);
    w.key("theme");
    w.word(theme::name(p.theme));
    w.key("left_panel_open");
    w.boolean(p.left_panel_open);
    w.key("console_open");
    w.boolean(p.console_open);
    w.key("active_tab");
    w.word(name(p.active_tab));
    w.key("zoom");
    w.f32(p.zoom);
    w.key("conn_mode");
    w.word(name(p.conn_mode));
    w.key("net_addr");
    w.text(p.net_addr);
    w.key("remote_pair_code");
    w.text(p.remote_pair_code);
    w.key("map_lat");
    w.f64(p.map_lat);
    w.key("map_lon");
    w.f64(p.map_lon);
    w.key("map_zoom");
    w.uint(p.map_zoom);
    w.key("map_kind");
    w.word(map::kind_name(p.map_kind));
    w.key("show_heading_line");
    w.boolean(p.show_heading_line);
    w.key("show_mgrs");
    w.boolean(p.show_mgrs);
    w.key("show_ucs");
    w.boolean(p.show_ucs);
    w.key("show_feed");
    w.open('(');
    for (bool b : p.show_feed) {
        w.item();
        w.boolean(b);
    }
    w.close(')');
    w.key("last_fix_lat");
    w.f64(p.last_fix_lat);
    w.key("last_fix_lon");
    w.f64(p.last_fix_lon);
    w.key("fly_to_alt");
    w.text(p.fly_to_alt);
    w.key("stream_preset");
    w.word(protocol::to_string(p.stream_preset));
    w.key("stream_rates");
    w.open('(');
    for (std::uint16_t r : p.stream_rates) {
        w.item();
        w.uint(r);
    }
    w.close(')');
    w.key("skip_version");
    w.text(p.skip_version);
    w.key("joy_mode");
    w.word(enum_name(p.joy_mode, joystick_mode_names));
    w.key("joy_throttle_style");
    w.word(enum_name(p.joy_throttle_style, throttle_style_names));
    w.key("joy_rate_hz");
    w.uint(p.joy_rate_hz);
    w.key("joy_wide");
    w.boolean(p.joy_wide);
    w.key("joy_axis_codes");
    write_codes(w, p.joy_axis_codes, write_axis);
    w.key("joy_button_codes");
    write_codes(w, p.joy_button_codes, write_button);
    w.key("joy_presets");
    w.list(p.joy_presets, [&](const JoyPreset& j) { write_joy_preset(w, j); });
    w.key("ffmpeg_path");
    w.text(p.ffmpeg_path);
    w.key("proxy_outputs");
    w.list(p.proxy_outputs, [&](const ProxyOutputPref& r) { write_row(w, r); });
    w.key("proxy_running");
    w.boolean(p.proxy_running);
    w.key("ops_markers");
    w.text(p.ops_markers);
    w.key("api_enabled");
    w.boolean(p.api_enabled);
    w.key("http_port");
    w.uint(p.http_port);
    w.key("ws_port");
    w.uint(p.ws_port);
    w.key("api_lan");
    w.boolean(p.api_lan);
    w.key("api_token");
    w.text(p.api_token);
    w.key("param_favourites");
    w.list(p.param_favourites, text);
    w.key("map_favourites");
    w.list(p.map_favourites, [&](const FavLocation& f) { write_fav(w, f); });
    w.key("range_markers");
    w.text(p.range_markers);
    w.key("kml_layers");
    w.list(p.kml_layers, text);
    w.close_record();
    return std::move(w.out);
}

// =================================================================================================
// Reader

namespace {

// Thrown only inside this file and caught by read_prefs.
struct DecodeError {
    std::string what;
};

[[noreturn]] void bad(std::string what) {
    throw DecodeError{std::move(what)};
}

void expect_kind(const Value& v, Value::Kind kind, std::string_view what) {
    if (v.kind != kind)
        bad(fmt::format("expected {}, found {}", what, prefs_notation::kind_name(v.kind)));
}

template <class T>
T read_uint(const Value& v, std::string_view type) {
    if (v.kind != Value::Kind::Number)
        bad(fmt::format("expected {}, found {}", type, prefs_notation::kind_name(v.kind)));
    std::string_view s = v.text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!s.empty() && s.front() == '-')
        bad(fmt::format("invalid value: integer `{}`, expected {}", v.text, type));
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (end != s.data() + s.size() && ec == std::errc())
        bad(fmt::format("expected {}, found the number `{}`", type, v.text));
    if (ec != std::errc() || n > std::numeric_limits<T>::max())
        bad(fmt::format("invalid value: integer `{}`, expected {}", v.text, type));
    return static_cast<T>(n);
}

template <class F>
F read_float(const Value& v) {
    constexpr bool is_f32 = sizeof(F) == sizeof(float);
    if (v.kind == Value::Kind::Ident) {
        if (v.text == "inf") return std::numeric_limits<F>::infinity();
        if (v.text == "NaN") return std::numeric_limits<F>::quiet_NaN();
    }
    if (v.kind != Value::Kind::Number)
        bad(fmt::format("expected {}, found {}", is_f32 ? "f32" : "f64",
                        prefs_notation::kind_name(v.kind)));
    std::string_view s = v.text;
    if (s == "-inf") return -std::numeric_limits<F>::infinity();
    if (s == "+inf") return std::numeric_limits<F>::infinity();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    F out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the type's range: infinite (or zero for tiny magnitudes), as a float parse does.
        const double d = std::strtod(std::string(s).c_str(), nullptr);
        return static_cast<F>(d);
    }
    if (ec != std::errc() || end != s.data() + s.size())
        bad(fmt::format("invalid number `{}`", v.text));
    return out;
}

bool read_bool(const Value& v) {
    if (v.kind == Value::Kind::Ident && v.text == "true") return true;
    if (v.kind == Value::Kind::Ident && v.text == "false") return false;
    bad(fmt::format("expected a boolean, found {}",
                    v.kind == Value::Kind::Ident ? fmt::format("`{}`", v.text)
                                                 : std::string(prefs_notation::kind_name(v.kind))));
}

std::string read_text(const Value& v) {
    expect_kind(v, Value::Kind::Text, "text");
    return v.text;
}

template <class E, std::size_t N>
E read_enum(const Value& v, const std::array<std::string_view, N>& names,
            std::string_view alias = {}, E alias_value = {}) {
    if (v.kind != Value::Kind::Ident)
        bad(fmt::format("expected an enumeration name, found {}",
                        prefs_notation::kind_name(v.kind)));
    if (!alias.empty() && v.text == alias) return alias_value;
    if (auto e = enum_from_name<E>(v.text, names)) return *e;
    bad(protocol::unknown_variant_error(v.text, names.data(), names.size()));
}

// Unnamed "(a,b,...)" with exactly `n` items.
const std::vector<Value>& read_tuple(const Value& v, std::size_t n) {
    if (v.kind != Value::Kind::Tuple || !v.text.empty())
        bad(fmt::format("expected a tuple of {}, found {}", n, prefs_notation::kind_name(v.kind)));
    if (v.items.size() != n)
        bad(fmt::format("expected a tuple of {}, found {} values", n, v.items.size()));
    return v.items;
}

template <class T, class F>
std::optional<T> read_optional(const Value& v, F&& read) {
    if (v.kind == Value::Kind::Ident && v.text == "None") return std::nullopt;
    if (v.kind == Value::Kind::Tuple && v.text == "Some" && v.items.size() == 1)
        return read(v.items[0]);
    bad("expected None or Some(...)");
}

template <class F>
auto read_list(const Value& v, F&& read) {
    expect_kind(v, Value::Kind::List, "a list");
    std::vector<decltype(read(v))> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items)
        out.push_back(read(item));
    return out;
}

// A variant with one number ("RcCh(2)") or without ("Off").
struct Variant {
    std::string_view name;
    const Value* data = nullptr;
};
Variant read_variant(const Value& v) {
    if (v.kind == Value::Kind::Ident) return {v.text, nullptr};
    if (v.kind == Value::Kind::Tuple && !v.text.empty() && v.items.size() == 1)
        return {v.text, &v.items[0]};
    bad(fmt::format("expected an enumeration value, found {}", prefs_notation::kind_name(v.kind)));
}

AxisDest read_axis(const Value& v) {
    const Variant var = read_variant(v);
    const auto kind = enum_from_name<AxisDest::Kind>(var.name, axis_dest_names);
    if (!kind)
        bad(protocol::unknown_variant_error(var.name, axis_dest_names.data(),
                                            axis_dest_names.size()));
    const bool carries = *kind == AxisDest::Kind::RcCh;
    if (carries != (var.data != nullptr))
        bad(fmt::format("variant `{}` {} a number", var.name, carries ? "needs" : "takes no"));
    return {*kind, carries ? read_uint<std::uint8_t>(*var.data, "u8") : std::uint8_t{0}};
}

ButtonDest read_button(const Value& v) {
    const Variant var = read_variant(v);
    const auto kind = enum_from_name<ButtonDest::Kind>(var.name, button_dest_names);
    if (!kind)
        bad(protocol::unknown_variant_error(var.name, button_dest_names.data(),
                                            button_dest_names.size()));
    const bool carries = *kind != ButtonDest::Kind::Off;
    if (carries != (var.data != nullptr))
        bad(fmt::format("variant `{}` {} a number", var.name, carries ? "needs" : "takes no"));
    return {*kind, carries ? read_uint<std::uint8_t>(*var.data, "u8") : std::uint8_t{0}};
}

template <class Dest, class F>
std::vector<std::pair<std::uint32_t, Dest>> read_codes(const Value& v, F&& read_dest) {
    return read_list(v, [&](const Value& item) {
        const auto& pair = read_tuple(item, 2);
        return std::pair<std::uint32_t, Dest>(read_uint<std::uint32_t>(pair[0], "u32"),
                                              read_dest(pair[1]));
    });
}

// The fields of one record, by key; keys the record does not define are never asked for.
class Record {
public:
    Record(const Value& v, std::string_view type) : type_(type) {
        const bool empty_parens = v.kind == Value::Kind::Tuple && v.items.empty();
        if (v.kind != Value::Kind::Struct && !empty_parens)
            bad(fmt::format("expected struct {}, found {}", type,
                            prefs_notation::kind_name(v.kind)));
        if (!v.text.empty() && v.text != type)
            bad(fmt::format("expected struct `{}`, found `{}`", type, v.text));
        value_ = &v;
    }

    const Value* find(std::string_view key) const {
        for (std::size_t i = 0; i < value_->keys.size(); ++i)
            if (value_->keys[i] == key) return &value_->items[i];
        return nullptr;
    }

    // Reads a field: `read(value)` when present; a missing required field is an error, a missing
    // optional one leaves `field` at its default.
    template <class T, class F>
    void field(std::string_view key, T& out, F&& read, bool required = false) const {
        const Value* v = find(key);
        if (v == nullptr) {
            if (required) bad(fmt::format("missing field `{}` in {}", key, type_));
            return;
        }
        try {
            out = read(*v);
        } catch (DecodeError& e) {
            e.what = fmt::format("{}.{}: {}", type_, key, e.what);
            throw;
        }
    }
    template <class T, class F>
    void required(std::string_view key, T& out, F&& read) const {
        field(key, out, std::forward<F>(read), true);
    }

private:
    const Value* value_ = nullptr;
    std::string_view type_;
};

auto u8 = [](const Value& v) { return read_uint<std::uint8_t>(v, "u8"); };
auto u16 = [](const Value& v) { return read_uint<std::uint16_t>(v, "u16"); };
auto u32 = [](const Value& v) { return read_uint<std::uint32_t>(v, "u32"); };
auto f32 = [](const Value& v) { return read_float<float>(v); };
auto f64 = [](const Value& v) { return read_float<double>(v); };
auto boolean = [](const Value& v) { return read_bool(v); };
auto text = [](const Value& v) { return read_text(v); };

JoyPreset read_joy_preset(const Value& v) {
    const Record r(v, "JoyPreset");
    JoyPreset p;
    r.required("name", p.name, text);
    r.required("mode", p.mode,
               [](const Value& x) { return read_enum<JoystickMode>(x, joystick_mode_names); });
    r.field("throttle_style", p.throttle_style,
            [](const Value& x) { return read_enum<ThrottleStyle>(x, throttle_style_names); });
    r.required("axis_map", p.axis_map,
               [](const Value& x) { return read_codes<AxisDest>(x, read_axis); });
    r.required("button_map", p.button_map,
               [](const Value& x) { return read_codes<ButtonDest>(x, read_button); });
    return p;
}

FavLocation read_fav(const Value& v) {
    const Record r(v, "FavLocation");
    FavLocation f;
    r.required("name", f.name, text);
    r.required("lat", f.lat, f64);
    r.required("lon", f.lon, f64);
    return f;
}

ProxyOutputPref read_row(const Value& v) {
    const Record r(v, "ProxyOutputPref");
    ProxyOutputPref p;
    r.required("kind", p.kind, text);
    r.required("host", p.host, text);
    r.required("port", p.port, u16);
    r.required("enabled", p.enabled, boolean);
    r.field("name", p.name, text);
    r.field("bidirectional", p.bidirectional, boolean);
    r.field("track_id", p.track_id,
            [](const Value& x) { return read_optional<std::uint16_t>(x, u16); });
    r.field("sic", p.sic, [](const Value& x) { return read_optional<std::uint8_t>(x, u8); });
    r.field("sac", p.sac, [](const Value& x) { return read_optional<std::uint8_t>(x, u8); });
    r.field("ekf_aid", p.ekf_aid, boolean);
    r.field("token", p.token, text);
    r.field("nmea_tcp", p.nmea_tcp, boolean);
    r.field("pair_code", p.pair_code, text);
    r.field("serial_port", p.serial_port, text);
    r.field("baud", p.baud, u32);
    r.field("rate_hz", p.rate_hz, u16);
    return p;
}

AppPrefs read_app_prefs(const Value& v) {
    const Record r(v, "AppPrefs");
    AppPrefs p;
    r.required("last_port", p.last_port, text);
    r.required("baud", p.baud, u32);
    r.required("theme", p.theme, [](const Value& x) {
        return read_enum<theme::Theme>(x, std::array<std::string_view, 3>{"Light", "Dark", "Red"});
    });
    r.required("left_panel_open", p.left_panel_open, boolean);
    r.required("console_open", p.console_open, boolean);
    r.required("active_tab", p.active_tab,
               [](const Value& x) { return read_enum<Tab>(x, tab_names, "Rc", Tab::Rcin); });
    r.required("zoom", p.zoom, f32);
    r.field("conn_mode", p.conn_mode,
            [](const Value& x) { return read_enum<ConnMode>(x, conn_mode_names); });
    r.field("net_addr", p.net_addr, text);
    r.field("remote_pair_code", p.remote_pair_code, text);
    r.field("map_lat", p.map_lat, f64);
    r.field("map_lon", p.map_lon, f64);
    r.field("map_zoom", p.map_zoom, u8);
    r.field("map_kind", p.map_kind, [](const Value& x) {
        return read_enum<map::MapKind>(
            x, std::array<std::string_view, 4>{"Hybrid", "Satellite", "Map", "Terrain"});
    });
    r.field("show_heading_line", p.show_heading_line, boolean);
    r.field("show_mgrs", p.show_mgrs, boolean);
    r.field("show_ucs", p.show_ucs, boolean);
    r.field("show_feed", p.show_feed, [](const Value& x) {
        const auto& items = read_tuple(x, 3);
        return std::array<bool, 3>{read_bool(items[0]), read_bool(items[1]), read_bool(items[2])};
    });
    r.field("last_fix_lat", p.last_fix_lat, f64);
    r.field("last_fix_lon", p.last_fix_lon, f64);
    r.field("fly_to_alt", p.fly_to_alt, text);
    r.field("stream_preset", p.stream_preset, [](const Value& x) {
        return read_enum<protocol::StreamPreset>(x, protocol::stream_preset_names);
    });
    r.field("stream_rates", p.stream_rates, [](const Value& x) {
        const auto& items = read_tuple(x, 5);
        std::array<std::uint16_t, 5> rates{};
        for (std::size_t i = 0; i < rates.size(); ++i)
            rates[i] = u16(items[i]);
        return rates;
    });
    r.field("skip_version", p.skip_version, text);
    r.field("joy_mode", p.joy_mode,
            [](const Value& x) { return read_enum<JoystickMode>(x, joystick_mode_names); });
    r.field("joy_throttle_style", p.joy_throttle_style,
            [](const Value& x) { return read_enum<ThrottleStyle>(x, throttle_style_names); });
    r.field("joy_rate_hz", p.joy_rate_hz, u8);
    r.field("joy_wide", p.joy_wide, boolean);
    r.field("joy_axis_codes", p.joy_axis_codes,
            [](const Value& x) { return read_codes<AxisDest>(x, read_axis); });
    r.field("joy_button_codes", p.joy_button_codes,
            [](const Value& x) { return read_codes<ButtonDest>(x, read_button); });
    r.field("joy_presets", p.joy_presets,
            [](const Value& x) { return read_list(x, read_joy_preset); });
    r.field("ffmpeg_path", p.ffmpeg_path, text);
    r.field("proxy_outputs", p.proxy_outputs,
            [](const Value& x) { return read_list(x, read_row); });
    r.field("proxy_running", p.proxy_running, boolean);
    r.field("ops_markers", p.ops_markers, text);
    r.field("api_enabled", p.api_enabled, boolean);
    r.field("http_port", p.http_port, u16);
    r.field("ws_port", p.ws_port, u16);
    r.field("api_lan", p.api_lan, boolean);
    r.field("api_token", p.api_token, text);
    r.field("param_favourites", p.param_favourites,
            [](const Value& x) { return read_list(x, text); });
    r.field("map_favourites", p.map_favourites,
            [](const Value& x) { return read_list(x, read_fav); });
    r.field("range_markers", p.range_markers, text);
    r.field("kml_layers", p.kml_layers, [](const Value& x) { return read_list(x, text); });
    return p;
}

} // namespace

Result<AppPrefs> read_prefs(std::string_view text) {
    auto tree = prefs_notation::parse(text);
    if (!tree) return Unexpected(tree.error());
    try {
        return read_app_prefs(*tree);
    } catch (const DecodeError& e) {
        return fail_text(e.what);
    }
}

std::optional<AppPrefs> decode_prefs(std::string_view text) {
    auto prefs = read_prefs(text);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

} // namespace app
