// The Map tab's rules: feeds and telemetry, the toolbar, the menus, favourites, offline maps and
// KML results. The replay bar and the video inset are in model_replay.cpp.
#include "views/map/model.hpp"

#include "geodata/kml.hpp"
#include "params/param_names.hpp"
#include "ui/map/map_view.hpp"
#include "util/saturate.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/pid/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace views::map {
namespace {

// Pi divided by 180; dividing by it turns radians back into degrees.
constexpr double deg_to_rad = 0.017453292519943295;

// Indexed by the value of the GPS type parameter, so the order must not change. Empty entries hold
// the place of values without a name here, which gps_type_label shows as a bare number.
constexpr std::array<std::string_view, 27> gps_type_names = {"None",
                                                             "AUTO",
                                                             "uBlox",
                                                             "",
                                                             "",
                                                             "NMEA",
                                                             "SiRF",
                                                             "HIL",
                                                             "SBP",
                                                             "DroneCAN",
                                                             "SBF",
                                                             "GSOF",
                                                             "",
                                                             "ERB",
                                                             "MAVLink",
                                                             "NovAtel",
                                                             "Hemisphere",
                                                             "uBlox RTK Base",
                                                             "uBlox RTK Rover",
                                                             "MSP",
                                                             "AllyStar",
                                                             "ExtAHRS",
                                                             "DroneCAN RTK Base",
                                                             "DroneCAN RTK Rover",
                                                             "Unicore NMEA",
                                                             "Unicore MovBase",
                                                             "SBF Dual"};

// Indexed by the value of VTX_BAND, counted from 0.
constexpr std::array<std::string_view, 6> vtx_bands = {"A", "B", "E", "F", "R", "L"};

::map::FeedPosition feed(std::string label, double lat, double lon, float heading, bool no_fix,
                         bool silent = false) {
    // The braces fill the fields by position, so this must follow the declaration order of
    // FeedPosition. Whether the position counts as set is derived here for all feeds alike.
    return {std::move(label), lat, lon, heading, position_set(lat, lon), no_fix, silent};
}

// A receiver that reported and whose newest report is too old to count.
bool silent(const protocol::FcState& s, protocol::Report report, timebase::SteadyTime now) {
    // Meant for the two GPS reports only: any other report would be judged by the second
    // receiver's flag. A receiver that never reported is not silent.
    const bool seen = report == protocol::Report::Gps1 ? s.gps_raw_seen : s.gps2_raw_seen;
    return seen && !protocol::report_live(s, report, now);
}

::map::GpsSection gps_section(std::int32_t type, double lat, double lon, float hdop, bool primary,
                              bool seen, std::uint8_t fix, std::uint8_t sats, bool home_valid,
                              double home_lat, double home_lon) {
    ::map::GpsSection s;
    s.type_label = gps_type_label(type);
    // A distance needs both ends, so without a set position or a valid home the field keeps its
    // default.
    if (position_set(lat, lon) && home_valid)
        s.home_dist_m = home_leg(lat, lon, home_lat, home_lon).distance_m;
    s.lat = lat;
    s.lon = lon;
    s.hdop = hdop;
    s.primary = primary;
    s.has_data = seen;
    s.fix = fix;
    s.sats = sats;
    return s;
}

std::uint8_t param_type_or(const protocol::ParamTable& params, std::string_view name,
                           std::uint8_t fallback) {
    // The type the vehicle reported takes precedence, and the fallback serves only when the
    // parameter is not in the table.
    const auto it = params.find(std::string(name));
    return it == params.end() ? fallback : it->second.param_type;
}

// A whole-number parameter (truncated, saturated), or `fallback` when missing.
std::int32_t param_int(const protocol::ParamTable& params, std::string_view name,
                       std::int32_t fallback) {
    return toolkit::param_i32(params, name).value_or(fallback);
}

} // namespace

// --- Feeds, home and the telemetry record ------------------------------------------------------

bool position_set(double lat, double lon) {
    // The larger of the two magnitudes decides, so a place on the equator or the prime meridian
    // still counts as set; only a point close to 0, 0 does not.
    return std::max(std::fabs(lat), std::fabs(lon)) > unset_position_deg;
}

// All three feeds carry the vehicle's one heading. A fix below 2 marks a receiver as having no
// fix, while the AHRS feed is never marked as without a fix or silent.
std::array<::map::FeedPosition, 3> feeds_of(const protocol::FcState& s, timebase::SteadyTime now) {
    using protocol::Report;
    return {
        feed("AHRS", s.ahrs_lat, s.ahrs_lon, s.heading, false),
        feed("GPS1", s.gps_lat, s.gps_lon, s.heading, s.gps_fix < 2, silent(s, Report::Gps1, now)),
        feed("GPS2", s.gps2_lat, s.gps2_lon, s.heading, s.gps2_fix < 2,
             silent(s, Report::Gps2, now))};
}

::map::MapHome home_of(const protocol::FcState& s) {
    return {s.home_lat, s.home_lon, s.home_valid};
}

// Great-circle distance by the haversine formula, and the initial bearing from the first point to
// home. From 0, 0 to a home at 0, 1 the distance is about 111 km and the bearing 90 degrees.
HomeLeg home_leg(double lat, double lon, double home_lat, double home_lon) {
    const double p1 = lat * deg_to_rad;
    const double l1 = lon * deg_to_rad;
    const double p2 = home_lat * deg_to_rad;
    const double l2 = home_lon * deg_to_rad;
    const double dp = p2 - p1;
    const double dl = l2 - l1;
    const double sp = std::sin(dp / 2);
    const double sl = std::sin(dl / 2);
    double a = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
    // Rounding can push the value slightly above 1 for points on opposite sides of the globe, and
    // asin would then return not-a-number.
    a = std::clamp(a, 0.0, 1.0);
    // The formula is twice the radius times the arcsine, hence the diameter.
    const double distance = earth_diameter_m * std::asin(std::sqrt(a));
    const double theta =
        std::atan2(std::sin(dl) * std::cos(p2),
                   std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) /
        deg_to_rad;
    // atan2 yields -180 to 180 degrees. Adding 360 and taking the remainder maps this to 0 up to
    // but not including 360: -90 becomes 270, and 0 stays 0.
    const double bearing = std::fmod(std::fmod(theta, 360.0) + 360.0, 360.0);
    return {static_cast<float>(distance), static_cast<float>(bearing)};
}

std::string gps_type_label(std::int32_t type) {
    // A negative type stands for a missing parameter, as gps1_type and gps2_type return it, and
    // gives an empty label.
    if (type < 0) return {};
    const auto i = static_cast<std::size_t>(type);
    // Type 9 reads "DroneCAN [9]", while 3, an empty entry, and 40, past the table, read "[3]" and
    // "[40]".
    if (i < gps_type_names.size() && !gps_type_names[i].empty())
        return fmt::format("{} [{}]", gps_type_names[i], type);
    return fmt::format("[{}]", type);
}

// The lookup goes through held_name, which yields the name to read from this table. The result -1
// means missing and so differs from 0, which is the type "None".
std::int32_t gps1_type(const protocol::ParamTable& params) {
    const auto name = param_names::held_name(params, "GPS_TYPE");
    return name ? param_int(params, *name, -1) : -1;
}

std::int32_t gps2_type(const protocol::ParamTable& params) {
    const auto name = param_names::held_name(params, "GPS_TYPE2");
    return name ? param_int(params, *name, -1) : -1;
}

// A missing parameter counts as 0, which makes GPS1 the primary. The cast saturates, so a value
// outside the byte range does not wrap round to a valid receiver.
std::uint8_t gps_primary(const protocol::ParamTable& params) {
    const auto v = toolkit::param_value(params, "GPS_PRIMARY");
    return v ? numeric::saturating_cast<std::uint8_t>(*v) : std::uint8_t{0};
}

std::string vtx_band_letter(const protocol::ParamTable& params) {
    // The fallback -1 sends a missing parameter down the same path as an unknown band: an empty
    // string. A value of 4 gives "R".
    const std::int32_t band = param_int(params, "VTX_BAND", -1);
    if (band < 0 || static_cast<std::size_t>(band) >= vtx_bands.size()) return {};
    return std::string(vtx_bands[static_cast<std::size_t>(band)]);
}

// Empty unless the flight mode is AUTOTUNE. The axis is checked before it is cast to the
// enumeration, and a gain the table lacks is left out instead of being shown as zero.
std::vector<std::pair<std::string, float>> autotune_gains(const protocol::FcState& state,
                                                          std::uint8_t axis) {
    std::vector<std::pair<std::string, float>> out;
    if (state.flight_mode != "AUTOTUNE" || axis > 2) return out;
    // The PID tab's rate gains of the axis.
    for (const std::string& name : pid::gain_names(state.board, static_cast<pid::PidAxis>(axis)))
        if (const auto v = toolkit::param_value(state.params, name)) out.emplace_back(name, *v);
    return out;
}

std::optional<::map::TelemetryData> telemetry_of(const protocol::FcState& s, bool link_up,
                                                 std::uint8_t pid_axis, Wind wind,
                                                 timebase::SteadyTime now) {
    using protocol::Report;
    // Either condition is enough for a record: a backend whose vehicle is not connected still
    // yields one, with link_ok false.
    if (!link_up && !s.connected) return std::nullopt;
    const protocol::ParamTable& p = s.params;
    // Only 0 and 1 mark a receiver as primary; with any other value neither section is marked.
    const std::uint8_t primary = gps_primary(p);
    ::map::TelemetryData t;
    t.flight_mode = s.flight_mode;
    t.gps1 =
        gps_section(gps1_type(p), s.gps_lat, s.gps_lon, s.gps_hdop, primary == 0, s.gps_raw_seen,
                    s.gps_fix, s.gps_sats, s.home_valid, s.home_lat, s.home_lon);
    t.gps2 =
        gps_section(gps2_type(p), s.gps2_lat, s.gps2_lon, s.gps2_hdop, primary == 1,
                    s.gps2_raw_seen, s.gps2_fix, s.gps2_sats, s.home_valid, s.home_lat, s.home_lon);
    t.gps1.silent = silent(s, Report::Gps1, now);
    t.gps1.silent_secs = protocol::report_age(s, Report::Gps1, now);
    t.gps2.silent = silent(s, Report::Gps2, now);
    t.gps2.silent_secs = protocol::report_age(s, Report::Gps2, now);
    t.vtx_band = vtx_band_letter(p);
    t.vtx_power_mw = param_int(p, "VTX_POWER", 0);
    // The check keeps a missing channel apart from channel 0. With the fallback alone, a vehicle
    // without the parameter would appear to use channel 1.
    if (p.contains("VTX_CHANNEL")) {
        const std::int32_t channel = param_int(p, "VTX_CHANNEL", 0);
        // The parameter counts from 0 and the display from 1, so 0 is shown as 1. A saturated
        // reading is kept as it is, because adding 1 would overflow.
        t.vtx_channel = channel == std::numeric_limits<std::int32_t>::max() ? channel : channel + 1;
    }
    t.vtx_freq_mhz = param_int(p, "VTX_FREQ", 0);
    t.tune_params = autotune_gains(s, pid_axis);
    t.ahrs_lat = s.ahrs_lat;
    t.ahrs_lon = s.ahrs_lon;
    t.ahrs_valid = position_set(s.ahrs_lat, s.ahrs_lon);
    if (t.ahrs_valid && s.home_valid) {
        const HomeLeg leg = home_leg(s.ahrs_lat, s.ahrs_lon, s.home_lat, s.home_lon);
        t.home_dist_m = leg.distance_m;
        t.home_bearing_deg = leg.bearing_deg;
    }
    t.ahrs_alt = s.ahrs_alt;
    t.heading = s.heading;
    t.ekf_vel_variance = s.ekf_vel_variance;
    t.ekf_pos_horiz_variance = s.ekf_pos_horiz_variance;
    t.ekf_pos_vert_variance = s.ekf_pos_vert_variance;
    t.ekf_compass_variance = s.ekf_compass_variance;
    // The largest variance is not shown; it only tells whether any of the four is above zero, the
    // sign that the EKF has reported something.
    const float worst = std::max({s.ekf_vel_variance, s.ekf_pos_horiz_variance,
                                  s.ekf_pos_vert_variance, s.ekf_compass_variance});
    // An EKF that stopped reporting is silent, not healthy or bad.
    const bool ekf_reported = worst > 0 || s.ekf_flags != 0;
    const bool ekf_live = protocol::report_live(s, Report::Ekf, now);
    // The two flags are never both set. Both stay false when all variances and the flags are zero,
    // that is, when nothing has been reported.
    t.ekf_available = ekf_reported && ekf_live;
    t.ekf_silent = ekf_reported && !ekf_live;
    t.ekf_silent_secs = protocol::report_age(s, Report::Ekf, now);
    t.wind_speed = wind.speed_ms;
    t.wind_dir_deg = wind.dir_deg;
    t.rates = {s.roll_rate, s.pitch_rate, s.yaw_rate};
    t.des_rates = {s.des_roll_rate, s.des_pitch_rate, s.des_yaw_rate};
    t.link_ok = s.connected;
    t.home_valid = s.home_valid;
    t.aux65 = ::map::aux65_from_state(s);
    return t;
}

// Nothing is sent to the vehicle from here. The action is recorded in the UI state, and a second
// fly-to or home request replaces the one still pending.
void apply_map_action(MapUiState& ui, const ::map::MapWidget& widget,
                      const ::map::MapAction& action) {
    using Kind = ::map::MapAction::Kind;
    switch (action.kind) {
    case Kind::None:
        break;
    case Kind::FlyTo:
        ui.pending_fly_to = ::tiles::LatLon{action.lat, action.lon};
        break;
    case Kind::SetHome:
        ui.pending_home_origin = HomeOrigin{HomeOriginKind::SetHome, action.lat, action.lon};
        break;
    case Kind::SetOrigin:
        ui.pending_home_origin = HomeOrigin{HomeOriginKind::SetOrigin, action.lat, action.lon};
        break;
    case Kind::EstimatePosition:
        ui.pending_home_origin =
            HomeOrigin{HomeOriginKind::PositionEstimate, action.lat, action.lon};
        break;
    case Kind::ManageMarkers:
        // Without a store there is nothing to edit and the request is ignored. Each opening takes
        // a new serial, so answers and results meant for an earlier window do not match this one.
        if (widget.overlay_store)
            ui.ops_manager =
                OpsManagerUi::from_store(*widget.overlay_store, ++ui.ops_manager_openings);
        break;
    }
}

OpsManagerUi OpsManagerUi::from_store(const overlay_api::OverlayStore& store,
                                      std::uint64_t serial) {
    // Starts from the store's current content, with no file job running and no export waiting.
    return {::ops_manager::Editor::from_store(store), serial, false, std::nullopt};
}

// --- Toolbar -------------------------------------------------------------------------------------

VehicleButtons vehicle_buttons(const protocol::FcState& s) {
    // Filled step by step from defaults, so a disconnected vehicle or type 0, which return early,
    // get neither buttons nor separator.
    VehicleButtons b;
    if (!s.connected) return b;
    switch (s.vehicle_type) {
    case 0:
        return b;
    case 1: {
        b.ekf_takeoff = true;
        // Landing is offered to this type only when Q_ENABLE is present and above zero.
        const auto q = toolkit::param_value(s.params, "Q_ENABLE");
        if (q && *q > 0) b.landing = ModeButton{"QLAND", 20};
        b.rtl_mode = 11;
        break;
    }
    // These types share one set of modes. Custom mode numbers depend on the vehicle type: the
    // rtl_mode is 6 here and 11 for types 1 and 10, so a number cannot be moved between cases.
    case 2:
    case 13:
    case 14:
    case 15:
        b.ekf_takeoff = true;
        b.landing = ModeButton{"LAND", 9};
        b.rtl_mode = 6;
        break;
    case 10:
        b.landing = ModeButton{"HOLD", 4};
        b.rtl_mode = 11;
        break;
    default:
        break;
    }
    b.separator = true;
    return b;
}

// Computes the next state from the previous one without keeping any itself, so the caller must
// pass hold_secs back on the next frame. Letting go discards the time gathered so far.
HoldStep hold_step(float hold_secs, bool held, float dt) {
    if (!held) return {};
    // Float sums of many small steps land just short of the mark: allow for that.
    constexpr float slack = 1e-4f;
    // Not-a-number would pass through clamp and spoil the sum for the rest of the hold, so it
    // counts as 0, as does a negative step. The upper limit keeps one long frame from adding its
    // whole length.
    const float step = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, hold_max_step_s);
    const float grown = hold_secs + step;
    // The bar fills at twice the time held: 0.25 s shows half, and from 0.5 s on it is full.
    HoldStep out{grown, std::min(2.0f * grown, 1.0f), false};
    if (grown >= hold_confirm_s - slack) {
        // The time restarts at zero, so a button that stays held must complete another whole hold
        // before it fires again.
        out.hold_secs = 0;
        out.fire = true;
    }
    return out;
}

// The console line says "requested" because only the command is known here, not whether the
// vehicle accepted it.
Outcomes mode_request(const ModeButton& button) {
    Outcomes out;
    out.emplace_back(Send{protocol::Command::SetMode{button.custom_mode}});
    out.emplace_back(
        protocol::ConsoleLine{protocol::LogLevel::Info, fmt::format("{} requested", button.label)});
    return out;
}

// Expects exactly two numbers, latitude first: "50.45,30.52" is accepted, while a single number,
// three numbers or a latitude of 91 is refused.
std::optional<::tiles::LatLon> parse_coordinates(std::string_view text) {
    const std::vector<std::string_view> parts = text::words(text, ",");
    if (parts.size() != 2) return std::nullopt;
    const auto lat = text_parse::f64(parts[0]);
    const auto lon = text_parse::f64(parts[1]);
    // The comparisons also refuse not-a-number and infinities.
    if (!lat || !lon || !(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180)) return std::nullopt;
    return ::tiles::LatLon{*lat, *lon};
}

// On bad input the map and the typed text stay as they are, so the entry can be corrected. A
// successful jump clears the field and turns following off.
Status enter_coordinates(MapUiState& ui, ::map::MapWidget& widget) {
    const auto point = parse_coordinates(ui.coord_text);
    if (!point) return {protocol::FeedbackLevel::Warn, std::string(invalid_coordinates_text)};
    widget.center_lat = point->lat;
    widget.center_lon = point->lon;
    widget.follow = false;
    ui.coord_text.clear();
    return {protocol::FeedbackLevel::Ok,
            fmt::format("Map jumped to {:.5f}, {:.5f}", point->lat, point->lon)};
}

std::uint8_t zoom_in(std::uint8_t zoom, ::tiles::MapKind kind) {
    // Terrain has a ceiling of its own. A zoom already at or above the ceiling is returned
    // unchanged, not lowered.
    const std::uint8_t ceiling =
        kind == ::tiles::MapKind::Terrain ? ::map::max_terrain_zoom : ::map::max_zoom;
    return zoom < ceiling ? static_cast<std::uint8_t>(zoom + 1) : zoom;
}

std::uint8_t zoom_out(std::uint8_t zoom) {
    // At 0 the subtraction would wrap to 255 when narrowed, so the value stays.
    return zoom > 0 ? static_cast<std::uint8_t>(zoom - 1) : zoom;
}

// Hour 0 is the present and needs no label. An hour beyond the labels still gives a text, with
// empty brackets, instead of reading past the end.
std::string wind_hour_text(std::size_t hour, std::span<const std::string> labels) {
    if (hour == 0) return "Wind now";
    const std::string_view label = hour < labels.size() ? labels[hour] : std::string_view{};
    return fmt::format("Wind +{}h ({})", hour, label);
}

// One label leaves only a single hour to pick, so the slider needs at least two.
bool wind_slider_shown(std::span<const std::string> labels) {
    return labels.size() >= 2;
}

// --- Layers menu ---------------------------------------------------------------------------------

std::optional<LayersButton> layers_button(std::span<const overlay_api::OverlayLayerInfo> layers) {
    if (layers.empty()) return std::nullopt;
    // A hidden layer that has gone stale does not raise the warning. Three layers, one of them
    // visible and stale, give "Layers (3) !"; the count includes hidden layers.
    const bool amber = std::any_of(layers.begin(), layers.end(), [](const auto& l) {
        return l.visible && l.stale_age_s.has_value();
    });
    return LayersButton{amber ? fmt::format("Layers ({}) !", layers.size())
                              : fmt::format("Layers ({})", layers.size()),
                        amber};
}

std::string stale_text(float age_s) {
    // The age is rounded to whole seconds: 12.6 reads "stale 13s".
    return fmt::format("stale {:.0f}s", age_s);
}

// The id prefix alone decides, so layers with other ids get no remove button in the menu.
bool removable_layer(std::string_view id) {
    return id.starts_with("kml-");
}

// The saved list holds paths, not ids, so each path's id is worked out again and compared. Paths
// that lead to the same id are dropped together.
std::vector<std::string> paths_without_layer(std::span<const std::string> paths,
                                             std::string_view layer_id) {
    std::vector<std::string> kept;
    for (const auto& path : paths)
        if (kml::layer_id_for(std::filesystem::path(path)) != layer_id) kept.push_back(path);
    return kept;
}

// The layer and its saved path must go together; otherwise the list would still name a file whose
// layer was removed. Without a pending layer the call does nothing.
void confirm_layer_remove(MapUiState& ui, ::map::MapWidget& widget) {
    if (!ui.pending_layer_remove) return;
    const std::string id = ui.pending_layer_remove->id;
    widget.remove_layer(id);
    ui.kml_paths = paths_without_layer(ui.kml_paths, id);
    ui.pending_layer_remove.reset();
}

// --- KML loading ---------------------------------------------------------------------------------

std::string kml_default_colour(std::span<const std::string> saved_paths) {
    // The number of saved files picks the colour: the first file uses index 0 and the third index
    // 2.
    return std::string(kml::palette_colour(saved_paths.size()));
}

// A failed load changes neither the layers nor the saved paths and only returns the error text.
Status kml_loaded(MapUiState& ui, ::map::MapWidget& widget, const std::filesystem::path& path,
                  Result<std::vector<overlay_api::Item>> items) {
    if (!items)
        return {protocol::FeedbackLevel::Error, fmt::format("KML load failed: {}", items.error())};
    const std::string id = kml::layer_id_for(path);
    const std::string name = kml::layer_name_for(path);
    // Counted before the items are moved into the store, after which the vector's size could no
    // longer be relied on.
    const std::size_t count = items->size();
    if (widget.overlay_store)
        overlay_api::layer_set_named(*widget.overlay_store, id, name, std::move(*items));
    std::string text = text_parse::lossy_utf8(path.string());
    // Loading the same file again does not list it twice.
    if (std::find(ui.kml_paths.begin(), ui.kml_paths.end(), text) == ui.kml_paths.end())
        ui.kml_paths.push_back(std::move(text));
    // Loading also shows the layer again if it had been hidden.
    widget.set_layer_visible(id, true);
    return {protocol::FeedbackLevel::Ok, fmt::format("Loaded {} features from {}", count, name)};
}

// --- File chooser and file jobs ------------------------------------------------------------------

std::string markers_import_purpose(std::uint64_t serial) {
    // The serial travels inside the purpose text and comes back with the chooser's answer, where
    // purpose_serial recovers it.
    return fmt::format("{}{}", markers_import_prefix, serial);
}

std::string markers_export_purpose(std::uint64_t serial) {
    return fmt::format("{}{}", markers_export_prefix, serial);
}

// Everything after the prefix must be one number: an empty rest, "7x" or a value too large for 64
// bits gives no serial.
std::optional<std::uint64_t> purpose_serial(std::string_view purpose, std::string_view prefix) {
    if (!purpose.starts_with(prefix)) return std::nullopt;
    purpose.remove_prefix(prefix.size());
    std::uint64_t serial = 0;
    const auto [end, ec] = std::from_chars(purpose.data(), purpose.data() + purpose.size(), serial);
    if (ec != std::errc() || end != purpose.data() + purpose.size()) return std::nullopt;
    return serial;
}

// Without a chooser the outcome is a warning instead of a request. Otherwise the purpose set here
// is what take_answer compares to recognise the reply.
Outcome choose_kml(Chooser chooser) {
    if (chooser == Chooser::Absent)
        return Status{protocol::FeedbackLevel::Warn, std::string(no_chooser_text)};
    return ChooseFile{{.kind = file_dialog::Kind::Open,
                       .purpose = std::string(kml_purpose),
                       .title = "Load KML",
                       .suggested_name = {},
                       .filter_name = "KML",
                       .extensions = {"kml", "kmz"},
                       .all_files_filter = false}};
}

namespace {

// The open marker window when it is the window `serial`.
OpsManagerUi* marker_window(MapUiState& ui, std::uint64_t serial) {
    // Null when the window was closed or reopened meanwhile, so a late answer cannot act on a
    // newer window.
    return ui.ops_manager && ui.ops_manager->serial == serial ? &*ui.ops_manager : nullptr;
}

} // namespace

void release_marker_window(MapUiState& ui, std::uint64_t serial) {
    if (OpsManagerUi* window = marker_window(ui, serial)) window->file_busy = false;
}

void take_answer(MapUiState& ui, const file_dialog::Answer& answer, Outcomes& out) {
    // An error does not end the handling: an answer without a path must still release the marker
    // window below.
    if (answer.error) out.emplace_back(Status{protocol::FeedbackLevel::Error, *answer.error});
    if (answer.purpose == kml_purpose) {
        if (answer.path) out.emplace_back(LoadKml{*answer.path, kml_default_colour(ui.kml_paths)});
        return;
    }
    // When the import goes ahead the window stays busy until take_result delivers the rows. A
    // cancelled choice, or one for a window that is gone, starts no job.
    if (const auto serial = purpose_serial(answer.purpose, markers_import_prefix)) {
        if (answer.path && marker_window(ui, *serial))
            out.emplace_back(ImportMarkers{*serial, *answer.path});
        else
            release_marker_window(ui, *serial);
        return;
    }
    if (const auto serial = purpose_serial(answer.purpose, markers_export_prefix)) {
        OpsManagerUi* window = marker_window(ui, *serial);
        // The content is taken: a cancelled export leaves the rows applied, nothing more.
        std::optional<std::string> content =
            window ? std::exchange(window->pending_export, std::nullopt) : std::nullopt;
        // An export needs both a path and the content held by the matching window. If either is
        // missing no job starts, and the window, if still open, is released.
        if (answer.path && content)
            out.emplace_back(ExportMarkers{*serial, *answer.path, std::move(*content)});
        else
            release_marker_window(ui, *serial);
    }
}

// The second half of a file job: a marker result goes to the window with its serial and ends the
// busy state, and is dropped when that window no longer exists.
void take_result(MapUiState& ui, ::map::MapWidget& widget, const FileResult& result,
                 Outcomes& out) {
    std::visit(
        [&]<class T>(const T& r) {
            if constexpr (std::is_same_v<T, FileResult::KmlLoaded>) {
                out.emplace_back(kml_loaded(ui, widget, r.path, r.items));
            } else if constexpr (std::is_same_v<T, FileResult::MarkersImported>) {
                if (OpsManagerUi* window = marker_window(ui, r.serial)) {
                    window->editor.import_loaded(r.rows);
                    window->file_busy = false;
                }
            } else {
                // A new kind of result stops the build here instead of being treated as an export.
                static_assert(std::is_same_v<T, FileResult::MarkersExported>);
                if (OpsManagerUi* window = marker_window(ui, r.serial)) {
                    window->editor.export_written(r.path, r.written);
                    window->file_busy = false;
                }
            }
        },
        result.value);
}

// --- Vehicle menu --------------------------------------------------------------------------------

std::optional<VehicleMenu> vehicle_menu(const protocol::FcState& s) {
    // An empty parameter table hides the menu even when connected, since every entry depends on
    // parameters.
    if (!s.connected || s.params.empty()) return std::nullopt;
    VehicleMenu m;
    m.gps1_type = gps1_type(s.params);
    m.gps2_type = gps2_type(s.params);
    m.primary = gps_primary(s.params);
    m.vtx_power = param_int(s.params, "VTX_POWER", 0);
    // Above zero excludes both -1, a missing parameter, and 0, the type "None".
    m.gps1 = m.gps1_type > 0;
    m.gps2 = m.gps2_type > 0;
    // Presence counts, not the value: a power of 0 still shows the section.
    m.vtx = s.params.contains("VTX_POWER");
    if (!m.gps1 && !m.gps2 && !m.vtx) return std::nullopt;
    return m;
}

std::string single_gps_text(const VehicleMenu& menu) {
    if (menu.primary != 0) return fmt::format("GPS2: {}", gps_type_label(menu.gps2_type));
    return fmt::format("GPS1: {}", gps_type_label(menu.gps1_type));
}

// The receiver counts from 1 and the parameter from 0, so GPS2 is sent as 1. The parameter keeps
// the type known from the table, or takes the default type when it is not there.
Outcomes choose_gps_primary(const protocol::ParamTable& params, int receiver) {
    Outcomes out;
    out.emplace_back(Send{protocol::Command::SetParam{
        "GPS_PRIMARY", static_cast<float>(receiver - 1),
        param_type_or(params, "GPS_PRIMARY", gps_primary_default_type)}});
    out.emplace_back(protocol::ConsoleLine{protocol::LogLevel::Info,
                                           fmt::format("GPS Primary → GPS{}", receiver)});
    return out;
}

// The parameter table is left as it is: the new power is only requested, and the console line says
// so.
Outcomes choose_vtx_power(const protocol::ParamTable& params, std::int32_t milliwatts) {
    Outcomes out;
    out.emplace_back(Send{
        protocol::Command::SetParam{"VTX_POWER", static_cast<float>(milliwatts),
                                    param_type_or(params, "VTX_POWER", vtx_power_default_type)}});
    out.emplace_back(protocol::ConsoleLine{protocol::LogLevel::Info,
                                           fmt::format("VTX power requested: {}mW", milliwatts)});
    return out;
}

// --- Favourites ----------------------------------------------------------------------------------

ReferenceSpot reference_spot(const protocol::FcState& state, const ::map::MapWidget& widget) {
    // A valid home takes precedence over the map centre. The description names the source, so the
    // menu can say which of the two will be saved.
    if (state.home_valid) return {state.home_lat, state.home_lon, "home position"};
    return {widget.center_lat, widget.center_lon, "map center"};
}

std::string reference_text(const ReferenceSpot& spot) {
    return fmt::format("saves {}: {:.5f}, {:.5f}", spot.description, spot.lat, spot.lon);
}

Status add_favourite(MapUiState& ui, const ReferenceSpot& spot) {
    std::string name(text_parse::trim(ui.fav_name));
    // A name of blanks only is replaced by the coordinates to five decimals, such as "50.45000,
    // 30.52000", so each favourite has something to click.
    if (name.empty()) name = fmt::format("{:.5f}, {:.5f}", spot.lat, spot.lon);
    // Built before the name is moved into the list, because the text needs it too.
    std::string text =
        fmt::format("Favourite '{}' saved ({:.5f}, {:.5f})", name, spot.lat, spot.lon);
    ui.favourites.push_back({std::move(name), spot.lat, spot.lon});
    ui.fav_name.clear();
    return {protocol::FeedbackLevel::Ok, std::move(text)};
}

Status jump_to_favourite(::map::MapWidget& widget, const FavLocation& place) {
    widget.center_lat = place.lat;
    widget.center_lon = place.lon;
    // Following is turned off with the jump, as for typed coordinates.
    widget.follow = false;
    return {protocol::FeedbackLevel::Ok,
            fmt::format("Map jumped to '{}' ({:.5f}, {:.5f})", place.name, place.lat, place.lon)};
}

// More than a query: an index past the end is cleared first, for example 2 when only two
// favourites are left. Call it before remove_favourite_window, which does not check.
bool fav_remove_shown(MapUiState& ui) {
    if (ui.pending_fav_remove && *ui.pending_fav_remove >= ui.favourites.size())
        ui.pending_fav_remove.reset();
    return ui.pending_fav_remove.has_value();
}

// --- Offline maps --------------------------------------------------------------------------------

std::uint8_t offline_zoom_cap(::tiles::MapKind kind) {
    return kind == ::tiles::MapKind::Terrain ? ::map::max_terrain_zoom : ::map::max_zoom;
}

void open_offline(MapUiState& ui, std::uint8_t map_zoom) {
    ui.show_offline = true;
    // The remembered zoom is only ever raised here: 12 becomes 15 on a map at 15 and stays 12 on a
    // map at 10. The window limits it to the cap of the map kind.
    ui.offline_max_zoom = std::max(ui.offline_max_zoom, map_zoom);
}

ZoomRange offline_zoom_range(std::uint8_t map_zoom, ::tiles::MapKind kind) {
    const std::uint8_t cap = offline_zoom_cap(kind);
    // The lower end is the current zoom, but never above the cap; a map zoomed past it gives a
    // range of a single value.
    return {std::min(map_zoom, cap), cap};
}

std::uint8_t offline_zoom_clamped(std::uint8_t max_zoom, const ZoomRange& range) {
    // The range is built with lo <= hi; keep that true for any caller.
    const std::uint8_t lo = std::min(range.lo, range.hi);
    // std::clamp is undefined when its lower bound exceeds the upper one. In a range of 10 to 14,
    // a zoom of 8 becomes 10 and 16 becomes 14.
    return std::clamp(max_zoom, lo, range.hi);
}

OfflineEstimate offline_estimate(std::uint64_t tiles) {
    // KiB divided by 1024 gives the megabytes, so 1024 tiles weigh as many MB as one tile does
    // KiB.
    const double megabytes = static_cast<double>(tiles) * offline_kib_per_tile / 1024.0;
    // The two flags are not opposites: zero tiles disable the download without the warning, and a
    // count exactly at the cap is still allowed.
    return {tiles, fmt::format("~{} tiles, ~{:.0f} MB", tiles, megabytes),
            tiles > 0 && tiles <= offline_tile_cap, tiles > offline_tile_cap};
}

OfflineProgress offline_progress(const ::tiles::PrefetchProgress& p, std::uint64_t total) {
    // Failed tiles count as done, so a job with failures can still fill the bar. With 30
    // downloaded, 15 cached and 5 failed out of 200, the bar stands at 0.25 and reads "50/200
    // tiles".
    const std::uint64_t done = p.downloaded + p.cached + p.failed;
    OfflineProgress out;
    // A total of 0 is divided as 1, which avoids a division by zero, and a count above the total
    // stops at a full bar.
    out.fraction =
        std::min(1.0f, static_cast<float>(static_cast<double>(done) /
                                          static_cast<double>(std::max<std::uint64_t>(total, 1))));
    out.bar_text = fmt::format("{}/{} tiles", done, total);
    out.counts_text = fmt::format("{} downloaded, {} already cached", p.downloaded, p.cached);
    // Failures are mentioned only when there are some.
    if (p.failed != 0) out.counts_text += fmt::format(", {} failed", p.failed);
    return out;
}

} // namespace views::map
