#pragma once
// The operator's own map items in the shared overlay store: flags, text labels, arrows and
// tracker sectors in layer "ops", distance markers in layer "range". Item making and naming, the
// three add-marker dialogs (their state, validation and what "Add" does), the marker hit test
// behind the context menu's remove entry, and the Layers menu rows.
#include "overlay/overlay_api.hpp"
#include "ui/map/map_view.hpp"
#include "ui/widgets/coord_edit.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace map {

// Every operator-made item has this colour and no lifetime of its own.
inline constexpr std::string_view ops_color = "#ff8c00";
inline constexpr std::string_view flag_prefix = "flag";
inline constexpr std::string_view label_prefix = "lbl";
inline constexpr std::string_view arrow_prefix = "arr";
inline constexpr std::string_view sector_prefix = "sec";
inline constexpr std::string_view range_prefix = "rng";

using HiddenLayers = std::set<std::string, std::less<>>;

// --- Items -------------------------------------------------------------------------------------

overlay_api::Item make_flag(std::string id, double lat, double lon);
// `text` is stored trimmed.
overlay_api::Item make_text_label(std::string id, double lat, double lon, std::string_view text);
// The bearing is reduced into [0, 360).
overlay_api::Item make_arrow(std::string id, double lat, double lon, float bearing_deg,
                             std::optional<double> length_m);
overlay_api::Item make_sector(std::string id, double lat, double lon, float bearing_deg,
                              float fov_deg, double radius_m);
overlay_api::Item make_range(std::string id, double lat, double lon);

// "{:.0}°", or "{:.0}° · {}" with the length as format_distance writes it.
std::string arrow_label(float bearing_deg, std::optional<double> length_m);
// "{:.0}° · FOV {:.0}° · {}".
std::string sector_label(float bearing_deg, float fov_deg, double radius_m);

// "{label} {bearing:.0}° · {distance}" from point 1 to point 2.
std::string range_row(std::string_view label, double lat1, double lon1, double lat2, double lon2);
// "#3" for "rng-3"; any other id unchanged.
std::string range_tag(std::string_view id);

// Store operations under fresh ids (the widget's ops_add_* call these).
void add_flag(const overlay_api::OverlayStore& store, double lat, double lon);
void add_text_label(const overlay_api::OverlayStore& store, double lat, double lon,
                    std::string_view text);
void add_arrow(const overlay_api::OverlayStore& store, double lat, double lon, float bearing_deg,
               std::optional<double> length_m);
void add_sector(const overlay_api::OverlayStore& store, double lat, double lon, float bearing_deg,
                float fov_deg, double radius_m);
void add_range(const overlay_api::OverlayStore& store, double lat, double lon);

// --- Add-marker dialogs ------------------------------------------------------------------------

struct LabelEdit {
    widgets::CoordEdit coords;
    std::string text;
};
struct ArrowEdit {
    widgets::CoordEdit coords;
    std::string bearing;
    std::string distance_km; // empty: no length
};
struct SectorEdit {
    widgets::CoordEdit coords;
    std::string bearing;
    std::string fov = "30";
    std::string range_km;
};
// The open add-marker dialog.
using OpsEdit = std::variant<LabelEdit, ArrowEdit, SectorEdit>;

OpsEdit label_dialog(double lat, double lon);
OpsEdit arrow_dialog(double lat, double lon);
OpsEdit sector_dialog(double lat, double lon, std::string bearing = {}, std::string fov = "30",
                      std::string range_km = {});

std::string_view dialog_title(const OpsEdit& edit);

// Field checks on the trimmed texts. Each gives the value, or nothing when invalid.
std::optional<std::string> valid_label(std::string_view text); // not empty
std::optional<float> valid_bearing(std::string_view text);     // finite
// Empty gives "no length" (an engaged optional holding nothing); else a finite number > 0.
std::optional<std::optional<double>> valid_arrow_distance(std::string_view text);
std::optional<float> valid_fov(std::string_view text);       // (0, 360]
std::optional<double> valid_range_km(std::string_view text); // finite, > 0

// What "Add" does, once every field is valid.
struct AddTextLabel {
    double lat = 0.0;
    double lon = 0.0;
    std::string text;
};
struct AddArrow {
    double lat = 0.0;
    double lon = 0.0;
    float bearing_deg = 0.0f; // as entered
    std::optional<double> length_m;
};
struct AddSector {
    double lat = 0.0;
    double lon = 0.0;
    float bearing_deg = 0.0f;
    float fov_deg = 0.0f;
    double radius_m = 0.0;
};
using OpsAdd = std::variant<AddTextLabel, AddArrow, AddSector>;

// Nothing while a field is invalid ("Add" disabled).
std::optional<OpsAdd> ops_add_request(const OpsEdit& edit);
void apply_ops_add(const overlay_api::OverlayStore& store, const OpsAdd& add);

enum class DialogOutcome : std::uint8_t { Open, Added, Cancelled };

// Runs the dialog window for one frame (ImGui). On "Add" (or Enter in a field while "Add" is
// enabled) `added` receives the request.
DialogOutcome ops_edit_window(OpsEdit& edit, std::optional<OpsAdd>& added);

// --- Hit test ------------------------------------------------------------------------------------

inline constexpr float marker_reach_px = 24.0f;
inline constexpr float label_reach_per_byte_px = 3.5f;
// An arrow's drawn length without (or with an unusable) length in metres, and its clamp.
inline constexpr float arrow_default_px = 34.0f;
inline constexpr float arrow_min_px = 14.0f;
inline constexpr float arrow_max_px = 20000.0f;

// The operator or distance marker under a point.
struct MarkerHit {
    std::string id;
    std::string name; // display name, as the remove entry shows it
    float distance_px = 0.0f;
};

// Pixel length of an arrow at the view scale `m` (metres per pixel).
float arrow_length_px(std::optional<double> length_m, double m);
// "arrow {label or id}", "distance {tag}", ... ; empty for kinds that are never hit.
std::string marker_display_name(const overlay_api::Item& item);
// Distance from `p` to the segment a–b (a segment of next to no length counts as its start).
float distance_to_segment(ImVec2 p, ImVec2 a, ImVec2 b);

// The nearest item of layers "ops", then "range" whose reach covers the screen point `at`;
// earlier items win ties.
std::optional<MarkerHit> marker_hit_test(const overlay_api::LayerMap& layers,
                                         const Projection& projection, ImVec2 at);
// Whether layer "ops" or layer "range" exists.
bool marker_layers_exist(const overlay_api::LayerMap& layers);

// Removes every item with this id from "ops" and "range".
void remove_marker(const overlay_api::OverlayStore& store, std::string_view id);
// Drops layers "ops" and "range".
void clear_markers(const overlay_api::OverlayStore& store);

// --- Layers menu
// -----------------------------------------------------------------------------------

// One row per layer of the store, sorted by id in byte order.
std::vector<overlay_api::OverlayLayerInfo>
sorted_layer_infos(const overlay_api::OverlayStore& store, const HiddenLayers& hidden);

} // namespace map
