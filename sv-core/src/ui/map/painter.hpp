#pragma once
// Drawing the map: a small Painter interface (ImGui's draw list in the program, a recorder in
// tests), tile textures behind a factory, the shared drawing helpers (pill label, marker label,
// arrowhead, sector, compass arrow) and the painter's fixed pieces (tile layout, trails, home,
// GPS and vehicle markers, fly-to target, zoom label, scale bar, compass rose).
//
// Colours are theme::Rgba (premultiplied); ImGuiPainter converts them with theme::to_u32.
#include "tiles/tiles.hpp"
#include "tiles/trails.hpp"
#include "ui/map/map_view.hpp"
#include "ui/theme.hpp"

#include <array>
#include <cstdint>
#include <imgui.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace map {

// --- Colours -------------------------------------------------------------------------------------

// The premultiplied colour of straight (unmultiplied) components: unchanged at alpha 255, fully
// transparent at alpha 0.
constexpr theme::Rgba unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return {0, 0, 0, 0};
    auto mul = [a](std::uint8_t c) {
        return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
    };
    return {mul(r), mul(g), mul(b), a};
}

// "#rrggbbaa" bytes taken as stored.
constexpr theme::Rgba hex(std::uint32_t rrggbbaa) {
    return {static_cast<std::uint8_t>(rrggbbaa >> 24), static_cast<std::uint8_t>(rrggbbaa >> 16),
            static_cast<std::uint8_t>(rrggbbaa >> 8), static_cast<std::uint8_t>(rrggbbaa)};
}

inline constexpr theme::Rgba white = theme::rgb(255, 255, 255);
inline constexpr theme::Rgba background_colour = theme::rgb(0x1e, 0x1e, 0x1e);
inline constexpr theme::Rgba placeholder_fill = theme::rgb(0x28, 0x2d, 0x32);
inline constexpr theme::Rgba placeholder_outline = theme::rgb(0x3c, 0x41, 0x46);
inline constexpr theme::Rgba placeholder_text = theme::rgb(0x64, 0x64, 0x64);
inline constexpr theme::Rgba ops_orange = theme::rgb(0xff, 0x8c, 0x00);
inline constexpr theme::Rgba pill_fill = hex(0x00000096);
inline constexpr std::array<theme::Rgba, 3> track_colours = {
    theme::rgb(0x00, 0xdc, 0xf0), theme::rgb(0x50, 0x96, 0xff), theme::rgb(0xbe, 0x6e, 0xff)};

// --- Painter -----------------------------------------------------------------------------------

struct ScreenRect {
    ImVec2 min{};
    ImVec2 max{};

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    // Edges included.
    bool contains(ImVec2 p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
};

class Painter {
public:
    virtual ~Painter() = default;
    virtual void rect_filled(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding) = 0;
    virtual void rect(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding, float width) = 0;
    virtual void circle_filled(ImVec2 centre, float radius, theme::Rgba colour) = 0;
    virtual void circle(ImVec2 centre, float radius, theme::Rgba colour, float width) = 0;
    virtual void line(ImVec2 a, ImVec2 b, theme::Rgba colour, float width) = 0;
    // An open path, or a closed outline when `closed`.
    virtual void path(std::span<const ImVec2> points, theme::Rgba colour, float width,
                      bool closed) = 0;
    virtual void convex_filled(std::span<const ImVec2> points, theme::Rgba colour) = 0;
    // A texture over the square min–max, texture coordinates (0, 0) to (1, 1), white tint.
    virtual void image(ImTextureID texture, ImVec2 min, ImVec2 max) = 0;
    virtual ImVec2 text_size(std::string_view text, theme::Family family, float size) = 0;
    virtual void text(ImVec2 top_left, std::string_view text, theme::Family family, float size,
                      theme::Rgba colour) = 0;
};

// Draws into an ImGui draw list (the caller sets the clip rectangle).
class ImGuiPainter final : public Painter {
public:
    explicit ImGuiPainter(ImDrawList& draw_list) : dl_(draw_list) {}
    void rect_filled(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding) override;
    void rect(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding, float width) override;
    void circle_filled(ImVec2 centre, float radius, theme::Rgba colour) override;
    void circle(ImVec2 centre, float radius, theme::Rgba colour, float width) override;
    void line(ImVec2 a, ImVec2 b, theme::Rgba colour, float width) override;
    void path(std::span<const ImVec2> points, theme::Rgba colour, float width,
              bool closed) override;
    void convex_filled(std::span<const ImVec2> points, theme::Rgba colour) override;
    void image(ImTextureID texture, ImVec2 min, ImVec2 max) override;
    ImVec2 text_size(std::string_view text, theme::Family family, float size) override;
    void text(ImVec2 top_left, std::string_view text, theme::Family family, float size,
              theme::Rgba colour) override;

private:
    ImDrawList& dl_;
};

// --- Tile textures -------------------------------------------------------------------------------

// A GPU texture of one tile; released when the last holder lets go (on the UI thread).
class MapTexture {
public:
    virtual ~MapTexture() = default;
    virtual ImTextureID id() const = 0;
};

// Makes textures from RGBA pictures: linear filtering both ways, clamp to edge, no mipmaps.
// Called on the UI thread only.
class TextureFactory {
public:
    virtual ~TextureFactory() = default;
    // `name` is "tile_{kind word}_{zoom}_{x}_{y}". Null when the texture cannot be made.
    virtual std::shared_ptr<MapTexture> create(const ::image::RgbaImage& image,
                                               std::string_view name) = 0;
};

std::string texture_name(const tiles::TileCoord& tile);

// --- Feeds ---------------------------------------------------------------------------------------

// One position feed (AHRS, GPS1, GPS2) as the Map tab hands it over.
struct FeedPosition {
    std::string label;
    double lat = 0.0;
    double lon = 0.0;
    float heading = 0.0f; // degrees
    bool valid = false;
    bool no_fix = false;
    bool silent = false; // the receiver's reports stopped: its last position is not a fix
};

struct MapHome {
    double lat = 0.0;
    double lon = 0.0;
    bool valid = false;
};

// --- Shared drawing helpers --------------------------------------------------------------------

enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Top, Center, Bottom };
struct Align {
    HAlign h = HAlign::Left;
    VAlign v = VAlign::Top;
};

// The direction of a bearing (degrees clockwise from north) on screen, y pointing down.
float screen_angle(float bearing_deg);
ImVec2 direction(float angle_rad);

// Text (monospace 11) on a dark rounded box; returns the box.
ScreenRect draw_pill_label(Painter& p, Align align, std::string_view text, theme::Rgba colour,
                           ImVec2 anchor);
// A feed or home name (proportional 14) on a dark rounded box, vertically centred on y.
ScreenRect marker_label(Painter& p, HAlign align, std::string_view text, theme::Rgba colour,
                        float x, float y);
// The box `marker_label` draws for a text of `text_size`.
ScreenRect marker_label_box(HAlign align, ImVec2 text_size, float x, float y);

// Labels of markers that stand at or near one spot keep at least this far apart.
inline constexpr float label_gap = 2.0f;
// `label` (a label's box beside its own marker) moved straight down just clear of `placed`, a label
// already standing there, when the two come closer than `label_gap`; straight up instead when
// `label` stands higher than `placed`. Unchanged when they are that far apart already. Only moved
// up or down, so the label stays on its side of its marker.
ScreenRect label_clear_of(const ScreenRect& placed, const ScreenRect& label);
void draw_arrowhead(Painter& p, theme::Rgba colour, ImVec2 tip, float angle_rad);

// The arc of a sector: the field of view clamped to [1, 360], max(2, ceil(fov / 6)) segments and
// one more point than segments, from bearing − fov/2 clockwise.
std::vector<ImVec2> sector_arc_points(ImVec2 apex, float radius, float bearing_deg, float fov_deg);
// A filled circular sector with its outline, apex dot and optional label.
void draw_overlay_sector(Painter& p, theme::Rgba colour, std::string_view label, ImVec2 apex,
                         float bearing_deg, float fov_deg, float radius);
// One 54-pixel compass arrow from `centre` along the bearing.
void draw_compass_arrow(Painter& p, theme::Rgba colour, ImVec2 centre, float bearing_deg,
                        float width);
// Segments of a dashed line from a to b, starting with a dash.
std::vector<std::pair<ImVec2, ImVec2>> dash_segments(ImVec2 a, ImVec2 b, float dash, float gap);
void draw_dashed_line(Painter& p, ImVec2 a, ImVec2 b, theme::Rgba colour, float width, float dash,
                      float gap);

// --- Painter pieces ------------------------------------------------------------------------------

// The blink phase: on when the wall clock in whole milliseconds since the epoch, divided by 167,
// is even, and before the epoch.
inline constexpr std::int64_t blink_period_ms = 167;
bool blink_on(std::int64_t wall_ms);
bool blink_on(timebase::WallTime wall);

// One tile position of the frame's tile grid.
struct TileSlot {
    tiles::TileCoord key;
    ImVec2 min{}; // the 256-pixel square's top-left corner
};
// Inclusive range of tile offsets around the centre tile for an extent of `size` pixels.
std::pair<int, int> tile_offset_range(float size);
// Every tile square of the view that overlaps the rectangle, rows top to bottom, columns left to
// right; rows outside the world are skipped, columns repeat east and west.
std::vector<TileSlot> tile_slots(const ScreenRect& rect, double center_lat, double center_lon,
                                 std::uint8_t zoom, tiles::MapKind kind);
// A missing tile's square: fill, outline and "..." while its download is pending.
void draw_tile_placeholder(Painter& p, ImVec2 min, bool pending);

// Alpha of dot i of n in a trail: 100 for the oldest, approaching 255.
std::uint8_t trail_alpha(std::size_t i, std::size_t n);
// The three trails in the order 1, 2, 0, each when its feed is shown.
void draw_trails(Painter& p, const ScreenRect& rect, const Projection& projection,
                 const std::array<tiles::Track, 3>& tracks, const std::array<bool, 3>& show_feed);

void draw_home(Painter& p, const ScreenRect& rect, const Projection& projection,
               const MapHome& home);
// GPS1 and GPS2 (either may be absent): both markers first, then both labels, so that neither
// marker hides a label, and GPS2's label moved clear of GPS1's (`label_clear_of`) when the two
// receivers stand at or near one spot.
void draw_gps_markers(Painter& p, const ScreenRect& rect, const Projection& projection,
                      const FeedPosition* gps1, const FeedPosition* gps2,
                      std::array<bool, 2> shown);
void draw_vehicle(Painter& p, const ScreenRect& rect, const Projection& projection,
                  const FeedPosition& feed, bool shown, bool heading_line);
void draw_fly_target(Painter& p, const ScreenRect& rect, const Projection& projection,
                     const std::optional<tiles::LatLon>& target);
void draw_zoom_label(Painter& p, const ScreenRect& rect, std::uint8_t zoom);
// A one-line notice at the top centre of the map, in amber on a dark plate ("Map tiles
// unavailable — the tile server cannot be reached. …").
void draw_map_notice(Painter& p, const ScreenRect& rect, std::string_view text);

struct ScaleBar {
    double distance_m = 0.0;
    double length_px = 0.0;
    std::string label;
};
// The bar for `m` metres per pixel: the first step of at least 50 pixels' worth, else 100 km.
ScaleBar scale_bar(double m);
void draw_scale_bar(Painter& p, const ScreenRect& rect, double m);

// The compass rose's bearing labels sit on this radius; its right reach adds half the widest label
// on the right ("E", "75", "105"), and a margin keeps it off the map's edge.
inline constexpr float compass_label_radius = 70.0f;
inline constexpr float compass_right_reach = compass_label_radius + 8.0f;
inline constexpr float compass_margin = 8.0f;
// `lift` raises the rose from its place in the lower right corner, clear of controls drawn there.
ImVec2 compass_rose_centre(const ScreenRect& rect, float lift = 0.0f);

// The ring's labels are small, and antialiasing shows a stroke thinner than a pixel only in part:
// at 12 px the letters' stems are about 0.8 px wide and show 60-77 % of their colour. White and
// light grey stay readable so; a red does not (the north letter's light red showed 3.6-3.9:1 on
// the backdrop over a white map), so the north letter is drawn where its stems are a pixel wide,
// at 16 px, and shows 87-92 % of its red in both rasterisers.
inline constexpr float compass_bearing_size = 9.0f;
inline constexpr float compass_letter_size = 12.0f;
inline constexpr float compass_north_size = 16.0f;

// One label of the rose's ring, `step` × 15° clockwise from north (0 to 23): a cardinal letter
// every 90° (the north letter red and larger), the bearing in degrees between them.
struct RingLabel {
    std::string text;
    float size = 0; // pixels
    theme::Rgba colour;
};
RingLabel compass_ring_label(int step);

// Heading of feed 0 (north when it is invalid), and the wind when given with a speed above 0.
void draw_compass_rose(Painter& p, const ScreenRect& rect, const FeedPosition& feed0,
                       std::optional<float> wind_dir_deg, float lift = 0.0f);

} // namespace map
