#pragma once
// The preferences: the settings carried from one run to the next, stored as one record under the
// key "app_prefs" of the window shell's persistent store, in the struct-literal notation of
// prefs_notation.hpp. The record has no version: keys a stored record lacks take their defaults,
// and a record that cannot be read in full is dropped in full.
#include "app/output_rows.hpp"
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "tiles/tiles.hpp"
#include "ui/theme.hpp"
#include "views/map/state.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

inline constexpr std::string_view prefs_key = "app_prefs";

// --- Gamepad settings as stored ------------------------------------------------------------------

enum class JoystickMode : std::uint8_t { RcOverride = 0, ManualControl = 1, CrsfOut = 2 };
inline constexpr std::array<std::string_view, 3> joystick_mode_names = {"RcOverride",
                                                                        "ManualControl", "CrsfOut"};

enum class ThrottleStyle : std::uint8_t { FullRange = 0, HalfCentered = 1, IncrCentered = 2 };
inline constexpr std::array<std::string_view, 3> throttle_style_names = {
    "FullRange", "HalfCentered", "IncrCentered"};

// Where a gamepad axis goes; `RcCh` carries an RC channel number.
struct AxisDest {
    enum class Kind : std::uint8_t { Off, RcCh, Mx, My, Mz, Mr };
    Kind kind = Kind::Off;
    std::uint8_t channel = 0; // RcCh only
    bool operator==(const AxisDest&) const = default;
};
inline constexpr std::array<std::string_view, 6> axis_dest_names = {"Off", "RcCh", "Mx",
                                                                    "My",  "Mz",   "Mr"};

// Where a gamepad button goes; every kind but `Off` carries a number (RC channel or button bit).
struct ButtonDest {
    enum class Kind : std::uint8_t { Off, RcCh, RcChLatch2, RcChLatch3, Bit };
    Kind kind = Kind::Off;
    std::uint8_t value = 0;
    bool operator==(const ButtonDest&) const = default;
};
inline constexpr std::array<std::string_view, 5> button_dest_names = {"Off", "RcCh", "RcChLatch2",
                                                                      "RcChLatch3", "Bit"};

using AxisCodes = std::vector<std::pair<std::uint32_t, AxisDest>>;
using ButtonCodes = std::vector<std::pair<std::uint32_t, ButtonDest>>;

struct JoyPreset {
    std::string name;                             // required
    JoystickMode mode = JoystickMode::RcOverride; // required
    ThrottleStyle throttle_style = ThrottleStyle::FullRange;
    AxisCodes axis_map;     // required
    ButtonCodes button_map; // required
    bool operator==(const JoyPreset&) const = default;
};

// One favourite place of the Map tab (name, lat, lon; all three required).
using FavLocation = views::map::FavLocation;

// The altitude text of the fly-to window at a first start.
std::string default_fly_to_alt();
// The ffmpeg program: "/opt/homebrew/bin/ffmpeg" or "/usr/local/bin/ffmpeg" when that file
// exists, else "ffmpeg" (found through PATH).
std::string default_ffmpeg_path();

// --- The record ----------------------------------------------------------------------------------

// Written in declaration order (the field table in prefs.cpp lists every key once, for writing
// and reading). The first seven keys are required in a stored record.
struct AppPrefs {
    std::string last_port{};
    std::uint32_t baud = 57600;
    theme::Theme theme = theme::Theme::Light;
    bool left_panel_open = true;
    bool console_open = false;
    Tab active_tab = Tab::Status;
    float zoom = 1.0f;
    ConnMode conn_mode = ConnMode::Serial;
    std::string net_addr{};
    std::string remote_pair_code{};
    double map_lat = 0;
    double map_lon = 0;
    std::uint8_t map_zoom = 0; // 0: no map view saved
    map::MapKind map_kind = map::MapKind::Hybrid;
    bool show_heading_line = true;
    bool show_mgrs = true;
    bool show_ucs = false;
    std::array<bool, 3> show_feed = {true, true, true}; // AHRS, GPS1, GPS2
    double last_fix_lat = 0;
    double last_fix_lon = 0;
    std::string fly_to_alt = default_fly_to_alt();
    protocol::StreamPreset stream_preset = protocol::StreamPreset::Med;
    std::array<std::uint16_t, 5> stream_rates = {10, 4, 4, 4, 4};
    std::string skip_version{};
    JoystickMode joy_mode = JoystickMode::RcOverride;
    ThrottleStyle joy_throttle_style = ThrottleStyle::FullRange;
    std::uint8_t joy_rate_hz = 10;
    bool joy_wide = false;
    AxisCodes joy_axis_codes{};
    ButtonCodes joy_button_codes{};
    std::vector<JoyPreset> joy_presets{};
    std::string ffmpeg_path = default_ffmpeg_path();
    std::vector<ProxyOutputPref> proxy_outputs = default_proxy_outputs();
    bool proxy_running = false;
    std::string ops_markers{}; // JSON array text of the "ops" layer; empty: no layer
    bool api_enabled = true;
    std::uint16_t http_port = 8580;
    std::uint16_t ws_port = 8581;
    bool api_lan = false;
    std::string api_token{};
    std::vector<std::string> param_favourites{};
    std::vector<FavLocation> map_favourites{};
    std::string range_markers{}; // JSON array text of the "range" layer; empty: no layer
    std::vector<std::string> kml_layers{};

    bool operator==(const AppPrefs&) const = default;
};

// One line of struct-literal text.
std::string encode_prefs(const AppPrefs& prefs);
// The stored text read back; the error describes the first fault (the caller then uses the
// default record).
Result<AppPrefs> read_prefs(std::string_view text);
// The same without the reason.
std::optional<AppPrefs> decode_prefs(std::string_view text);

} // namespace app
