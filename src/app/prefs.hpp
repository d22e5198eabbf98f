#pragma once
// The preferences: the settings carried from one run to the next, stored as one record under the
// key "app_prefs" of the window shell's persistent store, in the struct-literal notation of
// prefs_notation.hpp. The record has no version: keys a stored record lacks take their defaults,
// and a record that cannot be read in full is dropped in full.
#include "app/output_rows.hpp"
#include "app/types.hpp"
#include "input/settings.hpp"
#include "model/protocol.hpp"
#include "tiles/tiles.hpp"
#include "ui/theme.hpp"
#include "views/map/state.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view prefs_key = "app_prefs";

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
    tiles::MapKind map_kind = tiles::MapKind::Hybrid;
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
    input::JoystickMode joy_mode = input::JoystickMode::RcOverride;
    input::ThrottleStyle joy_throttle_style = input::ThrottleStyle::FullRange;
    std::uint8_t joy_rate_hz = 10;
    bool joy_wide = false;
    input::AxisCodes joy_axis_codes{};
    input::ButtonCodes joy_button_codes{};
    std::vector<input::JoyPreset> joy_presets{};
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
