#pragma once
// The map widget's geometry and its input decisions, as pure functions: the Web Mercator
// projection between geographic points and screen points, great-circle bearing and distance,
// distance text, the zoom ceiling and the zoom, pinch and drag rules, the cursor readout and the
// two pick-a-point modes. The widget (map_widget.hpp) gathers the frame's input and applies these.
#include "tiles/tiles.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <imgui.h>
#include <optional>
#include <string>

namespace map {

using namespace std::chrono_literals;

inline constexpr std::uint8_t max_zoom = 20;
// Terrain is drawn from elevation tiles, which stop at zoom 15.
inline constexpr std::uint8_t max_terrain_zoom = 15;
inline constexpr float tile_px = 256.0f;
inline constexpr double deg_to_rad = 0.017453292519943295;
inline constexpr double rad_to_deg = 57.29577951308232;
// Drawing angles use this single-precision factor.
inline constexpr float deg_to_rad_f = 0.017453292f;

// Holding a zoom key steps at most once per this period.
inline constexpr auto key_zoom_interval = 200ms;
// A pinch zooms one level once its accumulated factor passes 1.4 (or 1/1.4 outwards).
inline constexpr float pinch_in_threshold = 1.4f;
inline constexpr float pinch_out_threshold = 0.71428573f;
// Dragging stops at these latitudes.
inline constexpr double max_pan_lat = 85.0;
// Metres per degree of latitude used by the drag pan.
inline constexpr double metres_per_degree = 111320.0;
// A pick-mode click closer than this to its anchor is ignored.
inline constexpr float pick_min_distance_px = 8.0f;

// The highest zoom the tile kind is drawn at.
std::uint8_t zoom_ceiling(tiles::MapKind kind);

// Web Mercator tile-space coordinates at `zoom` (one unit is one tile). Not clamped.
struct TileXY {
    double x = 0.0;
    double y = 0.0;
};
TileXY tile_xy(double lat, double lon, std::uint8_t zoom);

// Ground size of one screen pixel at the view centre's latitude.
double metres_per_pixel(double center_lat, std::uint8_t zoom);

// Screen position of a geographic point for a view whose centre (center_lat, center_lon) sits at
// `screen_center`. Integer tile and fraction are kept apart so 32-bit screen positions stay exact
// up to zoom 20; columns wrap the short way across the antimeridian.
ImVec2 lat_lon_to_screen(std::uint8_t zoom, double lat, double lon, double center_lat,
                         double center_lon, ImVec2 screen_center);
// The geographic point under a screen position (neither wrapped nor clamped).
tiles::LatLon screen_to_lat_lon(std::uint8_t zoom, double center_lat, double center_lon,
                                ImVec2 screen_center, ImVec2 pos);

// One frame's view: centre, zoom and where the centre is on screen.
struct Projection {
    std::uint8_t zoom = 0;
    double center_lat = 0.0;
    double center_lon = 0.0;
    ImVec2 screen_center{};

    ImVec2 to_screen(double lat, double lon) const {
        return lat_lon_to_screen(zoom, lat, lon, center_lat, center_lon, screen_center);
    }
    tiles::LatLon to_geo(ImVec2 pos) const {
        return screen_to_lat_lon(zoom, center_lat, center_lon, screen_center, pos);
    }
    double metres_per_px() const { return metres_per_pixel(center_lat, zoom); }
};

// The area shown by a rectangle: min and max of its two corners' positions.
tiles::Bounds view_bounds_of(const Projection& projection, ImVec2 min, ImVec2 max);

struct BearingDist {
    double distance_m = 0.0;
    float bearing_deg = 0.0f; // initial bearing, [0, 360)
};
// Great-circle distance (earth diameter 12742 km) and initial bearing from point 1 to point 2.
BearingDist bearing_dist(double lat1, double lon1, double lat2, double lon2);

// "{:.0} m" below 1000 m, else "{:.2} km".
std::string format_distance(double metres);

// A bearing reduced into [0, 360).
float reduce_bearing(float degrees);
double reduce_bearing(double degrees);

// --- Zoom and pan rules ------------------------------------------------------------------------

// One level per frame with wheel input: in for a positive delta (below the ceiling), out for a
// negative one (above 0).
std::uint8_t wheel_zoom(std::uint8_t zoom, float wheel_delta, std::uint8_t ceiling);

struct KeyZoom {
    std::uint8_t zoom = 0;
    bool stamped = false; // a key acted: the key-zoom time becomes now
};
// Plus (or Equals) zooms in, then Minus zooms out, each stamping the time; nothing before
// `key_zoom_interval` has passed since the last stamp.
KeyZoom key_zoom(std::uint8_t zoom, bool plus, bool minus, std::uint8_t ceiling,
                 timebase::SteadyTime last_key_zoom, timebase::SteadyTime now);

struct PinchZoom {
    std::uint8_t zoom = 0;
    float accum = 1.0f;
};
// Multiplies the accumulated pinch by this frame's factor and zooms one level when it passes a
// threshold (then starts again at 1). Without a gesture (`factor` absent) the accumulation resets.
PinchZoom pinch_zoom(std::uint8_t zoom, float accum, std::optional<float> factor,
                     std::uint8_t ceiling);

// The centre after dragging the map by (dx, dy) pixels: latitude held to ±85, longitude wrapped
// once into [−180, 180].
tiles::LatLon drag_pan(double center_lat, double center_lon, std::uint8_t zoom, float dx, float dy);

// --- Cursor readout ------------------------------------------------------------------------------

struct ReadoutInputs {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<float> elevation_m;
    std::optional<tiles::LatLon> home;  // when the home position is valid
    std::optional<tiles::LatLon> feed0; // when feed 0 is valid
    bool show_mgrs = true;
    bool show_ucs = false;
};
// "lat, lon", then elevation, the H and V rows, MGRS and UCS-2000, each only when known.
std::string readout_text(const ReadoutInputs& in);

// --- Pick modes
// ------------------------------------------------------------------------------------

enum class PickMode : std::uint8_t { Arrow, Sector };

// Where the pointer aims from a pick anchor.
struct PickAim {
    float bearing_deg = 0.0f; // [0, 360)
    float length_px = 0.0f;
    double ground_m = 0.0; // at the view centre's scale
};
// Nothing when the pointer is within 8 pixels of the anchor.
std::optional<PickAim> pick_aim(ImVec2 anchor, ImVec2 pointer, double center_lat,
                                std::uint8_t zoom);
// "{:.0}° · {}" of the bearing and distance.
std::string pick_label(const PickAim& aim);
// The banner of a pick mode.
std::string_view pick_banner(PickMode mode);

} // namespace map
