#pragma once
// The Map tab's rules as pure functions of values: position feeds, distances to home, the
// telemetry record, receiver and VTX labels, the autotune gains, the toolbar's vehicle buttons,
// hold-to-confirm, coordinate entry, zoom steps, the layers and vehicle menus, favourites, the
// offline download estimate, the file chooser's answers and the file jobs' results, the replay
// bar and the video inset's geometry. The drawing files (map*.cpp) only lay these out and collect
// the outcomes.
#include "model/protocol.hpp"
#include "overlay/overlay_store.hpp"
#include "tiles/prefetch.hpp"
#include "ui/map/map_widget.hpp"
#include "ui/map/telemetry_panel.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "util/result.hpp"
#include "views/map/state.hpp"
#include "views/toolkit.hpp"
#include "views/video/state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <imgui.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace views::map {

// --- Feeds, home and the telemetry record ------------------------------------------------------

// A position within this many degrees of (0, 0) on both axes counts as not set.
inline constexpr double unset_position_deg = 0.05;
// The Earth's diameter used for distances to home (2 × 6371 km).
inline constexpr double earth_diameter_m = 12742000.0;

// Whether a position is set: the larger absolute coordinate is above 0.05 degrees.
bool position_set(double lat, double lon);

// AHRS, GPS1, GPS2 as the map widget draws them at `now` (the frame's time): a receiver below a
// 2D fix shows as no fix, one whose reports stopped (protocol::report_live) as silent.
std::array<::map::FeedPosition, 3> feeds_of(const protocol::FcState& state,
                                            timebase::SteadyTime now);
::map::MapHome home_of(const protocol::FcState& state);

struct HomeLeg {
    float distance_m = 0;  // great-circle distance
    float bearing_deg = 0; // from the point to home, [0, 360)
    bool operator==(const HomeLeg&) const = default;
};
// Distance and bearing from (lat, lon) to home (haversine on a 12,742 km sphere, f64 inside).
HomeLeg home_leg(double lat, double lon, double home_lat, double home_lon);

// "{} [{}]" with the receiver type's name, "[{}]" for a number without a name, "" below 0.
std::string gps_type_label(std::int32_t type);

// The receiver types ("GPS_TYPE" before "GPS1_TYPE", "GPS_TYPE2" before "GPS2_TYPE"), -1 when
// absent.
std::int32_t gps1_type(const protocol::ParamTable& params);
std::int32_t gps2_type(const protocol::ParamTable& params);
// GPS_PRIMARY as an unsigned byte (negative 0, above 255 255), 0 when missing.
std::uint8_t gps_primary(const protocol::ParamTable& params);
// The band letter of VTX_BAND ("A", "B", "E", "F", "R", "L"), else "".
std::string vtx_band_letter(const protocol::ParamTable& params);

// The rate-controller gains listed in AUTOTUNE for the PID tab's axis (0 roll, 1 pitch, 2 yaw),
// present ones only, in the fixed suffix order; empty in any other mode.
std::vector<std::pair<std::string, float>> autotune_gains(const protocol::FcState& state,
                                                          std::uint8_t axis);

// The wind of the selected forecast hour's lowest level (zero without a forecast).
struct Wind {
    float speed_ms = 0;
    float dir_deg = 0;
};

// The telemetry panel's record; built only when a backend exists or the state is connected. As of
// `now` (the frame's time): a receiver or EKF whose reports stopped shows as silent.
std::optional<::map::TelemetryData> telemetry_of(const protocol::FcState& state, bool link_up,
                                                 std::uint8_t pid_axis, Wind wind,
                                                 timebase::SteadyTime now);

// The map widget's action turned into pending state; "Manage markers" opens the marker window
// (replacing an open one) when the widget has an overlay store.
void apply_map_action(MapUiState& ui, const ::map::MapWidget& widget,
                      const ::map::MapAction& action);

// --- Toolbar -------------------------------------------------------------------------------------

struct ModeButton {
    std::string_view label;
    std::uint32_t custom_mode = 0;
    bool operator==(const ModeButton&) const = default;
};

// Rows 1 to 4 of the toolbar, by vehicle type; nothing while not connected.
struct VehicleButtons {
    bool ekf_takeoff = false;
    std::optional<ModeButton> landing;
    std::optional<std::uint32_t> rtl_mode;
    bool separator = false;
    bool operator==(const VehicleButtons&) const = default;
};
VehicleButtons vehicle_buttons(const protocol::FcState& state);

// The landing button acts after being held this long; a frame counts at most `hold_max_step`.
inline constexpr float hold_confirm_s = 0.5f;
inline constexpr float hold_max_step_s = 0.1f;

struct HoldStep {
    float hold_secs = 0;    // the new held time
    float bar_fraction = 0; // the progress bar along the button, 0..1
    bool fire = false;      // the request goes out this frame
    bool operator==(const HoldStep&) const = default;
};
// One frame of the landing button: held down or not, with the frame's time step.
HoldStep hold_step(float hold_secs, bool held, float dt);
// The two outcomes of a fired mode button: the mode command, then "{} requested".
Outcomes mode_request(const ModeButton& button);

inline constexpr std::string_view invalid_coordinates_text =
    "Invalid coordinates — use 'lat, lon' (e.g. 50.45, 30.52)";
// "lat, lon" or "lat lon": exactly two finite decimal numbers in range, latitude first.
std::optional<::tiles::LatLon> parse_coordinates(std::string_view text);
// Enter in the coordinate field: a valid point moves the map (follow off, text emptied).
Status enter_coordinates(MapUiState& ui, ::map::MapWidget& widget);

// The zoom buttons: "+" stops at 15 for Terrain and at 20 otherwise; "-" stops at 0.
std::uint8_t zoom_in(std::uint8_t zoom, ::tiles::MapKind kind);
std::uint8_t zoom_out(std::uint8_t zoom);

// The wind slider's text: "Wind now" at hour 0, else "Wind +{}h ({})".
std::string wind_hour_text(std::size_t hour, std::span<const std::string> labels);
// The slider is shown with at least two forecast hours.
bool wind_slider_shown(std::span<const std::string> labels);

// --- Layers menu ---------------------------------------------------------------------------------

inline constexpr theme::Rgba amber = toolkit::amber;

struct LayersButton {
    std::string text; // "Layers ({})" or "Layers ({}) !"
    bool amber = false;
    bool operator==(const LayersButton&) const = default;
};
// Nothing without layers; amber when a visible layer is stale.
std::optional<LayersButton> layers_button(std::span<const overlay_api::OverlayLayerInfo> layers);
// "stale {:.0}s".
std::string stale_text(float age_s);
// Only layers made by KML import can be removed.
bool removable_layer(std::string_view id);
// The saved paths without those whose layer id is `layer_id` (order kept).
std::vector<std::string> paths_without_layer(std::span<const std::string> paths,
                                             std::string_view layer_id);
// "Remove": the layer goes, its saved paths go, the confirmation closes.
void confirm_layer_remove(MapUiState& ui, ::map::MapWidget& widget);

// --- KML loading ---------------------------------------------------------------------------------

// The default colour of the next loaded file: the palette entry at the saved count modulo 8.
std::string kml_default_colour(std::span<const std::string> saved_paths);
// A finished load: installs the layer (when the widget has a store), saves the path once, shows
// the layer and returns the status line ("Loaded {} features from {}" or "KML load failed: {}").
Status kml_loaded(MapUiState& ui, ::map::MapWidget& widget, const std::filesystem::path& path,
                  Result<std::vector<overlay_api::Item>> items);

// --- File chooser and file jobs ------------------------------------------------------------------

// What an answer of the tab's chooser is for: "kml", or the marker window `serial`'s
// "markers-import:{serial}" or "markers-export:{serial}".
inline constexpr std::string_view kml_purpose = "kml";
inline constexpr std::string_view markers_import_prefix = "markers-import:";
inline constexpr std::string_view markers_export_prefix = "markers-export:";
std::string markers_import_purpose(std::uint64_t serial);
std::string markers_export_purpose(std::uint64_t serial);
// The serial of "{prefix}{serial}"; nothing for any other text.
std::optional<std::uint64_t> purpose_serial(std::string_view purpose, std::string_view prefix);

inline constexpr std::string_view no_chooser_text = "File dialogs are not available";
// "Load KML…": the chooser's request ("Load KML", *.kml and *.kmz), or without a chooser the
// warning on the status bar.
Outcome choose_kml(Chooser chooser);

// An answer of the chooser: its error on the status bar, then the file job it asks for (a KML
// file with the next palette colour, a markers import or export of the open marker window). An
// answer without a job (cancelled, or for a window closed or opened again since) releases the
// marker window's file buttons.
void take_answer(MapUiState& ui, const file_dialog::Answer& answer, Outcomes& out);
// A finished file job: a KML file's layer and status line (`kml_loaded`), or the marker window's
// import or export result, which releases its file buttons (dropped for a window closed or opened
// again since).
void take_result(MapUiState& ui, ::map::MapWidget& widget, const FileResult& result, Outcomes& out);
// The marker window `serial`'s file buttons work again; nothing for another window.
void release_marker_window(MapUiState& ui, std::uint64_t serial);

// --- Vehicle menu --------------------------------------------------------------------------------

inline constexpr std::array<std::int32_t, 4> vtx_power_levels = {25, 500, 1000, 2500};
inline constexpr std::uint8_t gps_primary_default_type = protocol::param_type_uint8;
inline constexpr std::uint8_t vtx_power_default_type = protocol::param_type_real32;
inline constexpr theme::Rgba green = toolkit::green;

struct VehicleMenu {
    std::int32_t gps1_type = -1;
    std::int32_t gps2_type = -1;
    std::uint8_t primary = 0;
    std::int32_t vtx_power = 0;
    bool gps1 = false; // first receiver present
    bool gps2 = false; // second receiver present
    bool vtx = false;  // VTX_POWER exists
    bool operator==(const VehicleMenu&) const = default;
};
// The menu's values; nothing when it is not shown (not connected, no parameters, nothing to set).
std::optional<VehicleMenu> vehicle_menu(const protocol::FcState& state);
// The green label of a single receiver: follows GPS_PRIMARY, not which receiver is present.
std::string single_gps_text(const VehicleMenu& menu);
// Choosing receiver n (1 or 2), or a VTX power in mW: the write, then its log line.
Outcomes choose_gps_primary(const protocol::ParamTable& params, int receiver);
Outcomes choose_vtx_power(const protocol::ParamTable& params, std::int32_t milliwatts);

// --- Favourites ----------------------------------------------------------------------------------

// Where "Add" saves: home when valid, else the map centre.
struct ReferenceSpot {
    double lat = 0;
    double lon = 0;
    std::string_view description; // "home position" or "map center"
};
ReferenceSpot reference_spot(const protocol::FcState& state, const ::map::MapWidget& widget);
// "saves {}: {:.5}, {:.5}".
std::string reference_text(const ReferenceSpot& spot);
// "Add": a favourite named by the trimmed name (or the position), the name field emptied.
Status add_favourite(MapUiState& ui, const ReferenceSpot& spot);
// A click on a saved place: the centre moves there and follow goes off; zoom stays.
Status jump_to_favourite(::map::MapWidget& widget, const FavLocation& place);
// Clears a removal index that no longer points into the list; true while the window shows.
bool fav_remove_shown(MapUiState& ui);

// --- Offline maps --------------------------------------------------------------------------------

inline constexpr std::uint64_t offline_tile_cap = 20000;
inline constexpr double offline_kib_per_tile = 15.0;
inline constexpr std::string_view too_many_tiles_text =
    "too many tiles — lower max zoom or zoom in";

// 15 for Terrain, 20 otherwise.
std::uint8_t offline_zoom_cap(::tiles::MapKind kind);
// The toolbar button: the window opens and the maximum zoom rises to the map's when lower.
void open_offline(MapUiState& ui, std::uint8_t map_zoom);
// The slider's bounds: [min(map zoom, cap), cap], never inverted.
struct ZoomRange {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    bool operator==(const ZoomRange&) const = default;
};
ZoomRange offline_zoom_range(std::uint8_t map_zoom, ::tiles::MapKind kind);
// The chosen maximum held inside the range.
std::uint8_t offline_zoom_clamped(std::uint8_t max_zoom, const ZoomRange& range);

struct OfflineEstimate {
    std::uint64_t tiles = 0;
    std::string text; // "~{} tiles, ~{:.0} MB"
    bool download_enabled = false;
    bool too_many = false;
    bool operator==(const OfflineEstimate&) const = default;
};
OfflineEstimate offline_estimate(std::uint64_t tiles);

struct OfflineProgress {
    float fraction = 0;
    std::string bar_text;    // "{}/{} tiles"
    std::string counts_text; // "{} downloaded, {} already cached[, {} failed]"
    bool operator==(const OfflineProgress&) const = default;
};
OfflineProgress offline_progress(const ::tiles::PrefetchProgress& progress, std::uint64_t total);

// --- Replay bar ----------------------------------------------------------------------------------

inline constexpr float replay_narrow_below = 680;
inline constexpr std::array<float, 3> replay_speeds = {1, 4, 10};
inline constexpr float scrub_min_width = 40;
inline constexpr float scrub_height = 18;

struct ReplayTimes {
    std::uint64_t total = 1;   // end − start, at least 1
    std::uint64_t elapsed = 0; // position − start, 0 before the start
    bool at_end = false;
    bool operator==(const ReplayTimes&) const = default;
};
ReplayTimes replay_times(const protocol::ReplayStatus& replay);
bool replay_narrow(float width);
// "{}:{:02}" below one hour, "{}:{:02}:{:02}" from one hour on.
std::string duration_text(std::uint64_t us);
// "%H:%M:%SZ" of microseconds since the Unix epoch; "" outside the calendar's range.
std::string utc_hms(std::uint64_t us);
// "{elapsed} / {total}  {utc}".
std::string replay_label(const protocol::ReplayStatus& replay);
// "PLAY" while paused or at the end, else "PAUSE".
std::string_view play_label(const protocol::ReplayStatus& replay);

// A click on the play button: at the end the log starts again (seek to the start, unpause).
struct PlayClick {
    protocol::Command command;
    std::optional<std::uint64_t> seek;
};
PlayClick play_click(const protocol::ReplayStatus& replay);
// Whether a speed button shows as the current speed.
bool speed_current(const protocol::ReplayStatus& replay, float factor);
// A click on a speed button: nothing on the current one.
std::optional<protocol::Command> speed_click(const protocol::ReplayStatus& replay, float factor);
// The played fraction drawn: the dragged pointer's, else elapsed / total.
float shown_fraction(const protocol::ReplayStatus& replay, std::optional<float> drag_fraction);
// The position of a pointer fraction along the bar (clamped into 0..1, truncated).
std::uint64_t seek_target(const protocol::ReplayStatus& replay, float fraction);
// "{}  ({})": time from the start at the pointer, and its UTC time.
std::string scrub_tooltip(const protocol::ReplayStatus& replay, float fraction);

// --- Video inset ---------------------------------------------------------------------------------

inline constexpr float pip_corner_size = 20;
inline constexpr float pip_min_width = 160;
inline constexpr float pip_edge_margin = 16; // the inset stays this much narrower than the area
inline constexpr float pip_aspect = 0.75f;   // height / width
inline const ImVec2 pip_offset_swapped{8, 8};
inline const ImVec2 pip_offset_plain{8, 300};

// The inset can be shown and swapped: the Video tab has a frame texture or an open stream.
bool pip_available(const video::VideoUi& video);
// Key P or the "⇅ PiP" button.
void toggle_pip(video::VideoUi& video);
// Top-left of the inset: its saved position, else the area's corner plus the default offset.
ImVec2 pip_top_left(const video::VideoUi& video, ImVec2 area_min, bool swapped);
// The corner square under `point` (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right,
// tested in this order).
std::optional<std::uint8_t> pip_corner_at(ImVec2 top_left, ImVec2 size, ImVec2 point);

struct InsetBox {
    ImVec2 pos{};
    ImVec2 size{};
};
// A resize with `corner` held: 4:3 at the width from the pointer's x, between 160 and the area's
// width − 16, the opposite corner fixed. Nothing when those limits contradict (a narrow area):
// the inset keeps its size.
std::optional<InsetBox> pip_resized(const InsetBox& box, std::uint8_t corner, float pointer_x,
                                    float area_width);
// A move: pointer − grab, held inside the area on each axis; an axis on which the inset is
// larger than the area keeps its previous value.
ImVec2 pip_moved(ImVec2 previous, ImVec2 pointer, ImVec2 grab, ImVec2 size, ImVec2 area_min,
                 ImVec2 area_max);

} // namespace views::map
