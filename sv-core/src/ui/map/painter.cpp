/*
 * Draws the pieces of the map through the Painter interface, whose ImGuiPainter implementation
 * forwards to an ImGui draw list. The helpers in the middle compute plain geometry such as label
 * boxes, arc points, dashes and tile positions, and the drawing functions built on them project
 * positions, skip what lies outside the view and paint back to front. Text is measured through the
 * painter before it is placed, so boxes and alignment follow the font in use. Nothing is kept
 * between calls; whatever a piece needs comes in as arguments.
 */
#include "ui/map/painter.hpp"

#include "util/text_format.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>

namespace map {
namespace {

using theme::Family;
using theme::Rgba;

constexpr float pill_text_size = 11.0f;
constexpr float marker_label_size = 14.0f;
constexpr float marker_label_pad_x = 4.0f;
constexpr float marker_label_pad_y = 1.0f;
// Measured to the end of the text; the box reaches marker_label_pad_x further, which brings it to
// 8 px from the centre, the radius of the marker's circle.
constexpr float gps_label_offset = 12.0f; // from the marker's centre to its label's right end

constexpr Rgba grey_c8 = theme::rgb(0xc8, 0xc8, 0xc8);
constexpr Rgba grey_8c = theme::rgb(0x8c, 0x8c, 0x8c);
constexpr Rgba grey_64 = theme::rgb(0x64, 0x64, 0x64);
constexpr Rgba compass_red = theme::rgb(0xdc, 0x32, 0x32);
constexpr Rgba wind_amber = theme::rgb(0xdc, 0xb4, 0x28);
constexpr Rgba fly_green = theme::rgb(0x00, 0xdc, 0x78);
// Indexed by feed number: draw_vehicle takes entry 0 and draw_gps_markers takes entries 1 and 2.
constexpr std::array<Rgba, 3> feed_marker_colours = {hex(0x00dcf0c8), hex(0x5096ffb4),
                                                     hex(0xbe6effb4)};

// The compass rose and the scale bar lie on the map picture, which may be anything from a dark sea
// to snow: their labels sit on this backdrop, dark enough that a colour moved toward white as far
// as `on_backdrop` takes it stays readable over either.
constexpr Rgba overlay_backdrop = unmultiplied(0, 0, 0, 220);
// The same reach places the rose in compass_rose_centre, so the disc's right edge ends exactly
// compass_margin inside the view. Changing one without the other would break that.
constexpr float compass_backdrop_radius = compass_right_reach;
// The rose's text is small and thin: antialiasing leaves its strokes partly covered (the 9 px
// bearings peak at 63-84 % of a pixel, the 12 px legend's arrow and G at 76 %), so its colours are
// chosen for the ink those strokes show on the backdrop over a black and over a white map, not for
// the colour alone: a light grey for the bearings, a light red for the north letter and the
// heading legend (the arrow itself keeps `compass_red`); the north letter's size is chosen for it
// too (painter.hpp).
constexpr Rgba compass_bearing_grey = theme::rgb(0xdc, 0xdc, 0xdc);
constexpr Rgba compass_red_text = theme::rgb(0xff, 0x96, 0x96);
constexpr float compass_legend_size = 12.0f;
constexpr float backdrop_pad = 3.0f;

// `colour` readable on the overlay backdrop over a black and over a white map.
Rgba on_backdrop(Rgba colour) {
    // The backdrop is translucent, so black and white beneath it give the darkest and lightest
    // ground a label can meet; one colour has to serve for both.
    const std::array<Rgba, 2> under{theme::over(overlay_backdrop, theme::rgb(0, 0, 0)),
                                    theme::over(overlay_backdrop, white)};
    return theme::readable_on(colour, under);
}

ImVec2 operator+(ImVec2 a, ImVec2 b) {
    return {a.x + b.x, a.y + b.y};
}
ImVec2 operator-(ImVec2 a, ImVec2 b) {
    return {a.x - b.x, a.y - b.y};
}
ImVec2 operator*(ImVec2 a, float s) {
    return {a.x * s, a.y * s};
}

// The share of the text's width that lies left of the anchor: none for Left, half for Center, all
// for Right. v_factor does the same for the height above the anchor.
float h_factor(HAlign a) {
    return a == HAlign::Left ? 0.0f : (a == HAlign::Center ? 0.5f : 1.0f);
}
float v_factor(VAlign a) {
    return a == VAlign::Top ? 0.0f : (a == VAlign::Center ? 0.5f : 1.0f);
}

// Text placed by an anchor point and an alignment.
void aligned_text(Painter& p, ImVec2 anchor, Align align, std::string_view text, Family family,
                  float size, Rgba colour) {
    // Text of 40 by 12 px centred horizontally with its bottom at (100, 50) starts at (80, 38).
    const ImVec2 s = p.text_size(text, family, size);
    p.text({anchor.x - s.x * h_factor(align.h), anchor.y - s.y * v_factor(align.v)}, text, family,
           size, colour);
}

} // namespace

// --- ImGuiPainter
// ----------------------------------------------------------------------------------

void ImGuiPainter::rect_filled(ImVec2 min, ImVec2 max, Rgba colour, float rounding) {
    dl_.AddRectFilled(min, max, theme::to_u32(colour), rounding);
}

void ImGuiPainter::rect(ImVec2 min, ImVec2 max, Rgba colour, float rounding, float width) {
    // The 0 is ImGui's default draw flags, with which a rounding above zero applies to all four
    // corners.
    dl_.AddRect(min, max, theme::to_u32(colour), rounding, 0, width);
}

void ImGuiPainter::circle_filled(ImVec2 centre, float radius, Rgba colour) {
    dl_.AddCircleFilled(centre, radius, theme::to_u32(colour));
}

void ImGuiPainter::circle(ImVec2 centre, float radius, Rgba colour, float width) {
    // A segment count of 0 lets ImGui choose one from the radius.
    dl_.AddCircle(centre, radius, theme::to_u32(colour), 0, width);
}

void ImGuiPainter::line(ImVec2 a, ImVec2 b, Rgba colour, float width) {
    dl_.AddLine(a, b, theme::to_u32(colour), width);
}

void ImGuiPainter::path(std::span<const ImVec2> points, Rgba colour, float width, bool closed) {
    if (points.size() < 2) return;
    dl_.AddPolyline(points.data(), static_cast<int>(points.size()), theme::to_u32(colour),
                    closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void ImGuiPainter::convex_filled(std::span<const ImVec2> points, Rgba colour) {
    // Fewer than three points enclose no area. The outline must be convex, which is the caller's
    // duty; draw_overlay_sector splits wide sectors for this reason.
    if (points.size() < 3) return;
    dl_.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), theme::to_u32(colour));
}

void ImGuiPainter::image(ImTextureID texture, ImVec2 min, ImVec2 max) {
    // The texture coordinates span the whole image, and the white tint leaves its colours
    // unchanged.
    dl_.AddImage(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

ImVec2 ImGuiPainter::text_size(std::string_view text, Family family, float size) {
    ImFont* f = theme::font(family, size);
    // Without a font the size is zero, so label boxes shrink to their padding instead of failing.
    if (f == nullptr) return {};
    // The end is passed explicitly because a string_view need not be null-terminated. The
    // unlimited width and the wrap width of 0 keep the text from being wrapped.
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void ImGuiPainter::text(ImVec2 top_left, std::string_view text, Family family, float size,
                        Rgba colour) {
    theme::paint_text(dl_, top_left, theme::left_top, text, family, size, colour);
}

std::string texture_name(const tiles::TileCoord& tile) {
    // The name is made from everything that identifies the tile, so the same tile yields the same
    // name each time; zoom 12, x 5, y 9 ends in "_12_5_9".
    return fmt::format("tile_{}_{}_{}_{}", tiles::kind_word(tile.kind), tile.zoom, tile.x, tile.y);
}

// --- Shared drawing helpers --------------------------------------------------------------------

float screen_angle(float bearing_deg) {
    // Bearings run clockwise from north, screen angles clockwise from the right because y points
    // down. North, 0, becomes -90 degrees and direction gives (0, -1), up; east, 90, becomes 0 and
    // gives (1, 0).
    return (bearing_deg - 90.0f) * deg_to_rad_f;
}

ImVec2 direction(float angle_rad) {
    return {std::cos(angle_rad), std::sin(angle_rad)};
}

ScreenRect draw_pill_label(Painter& p, Align align, std::string_view text, Rgba colour,
                           ImVec2 anchor) {
    const ImVec2 s = p.text_size(text, Family::Monospace, pill_text_size);
    // The alignment applies to the text, not to the box, so the box extends past the anchor by its
    // padding of 3 px sideways and 1 px vertically.
    const ImVec2 t(anchor.x - s.x * h_factor(align.h), anchor.y - s.y * v_factor(align.v));
    const ScreenRect box{{t.x - 3.0f, t.y - 1.0f}, {t.x + s.x + 3.0f, t.y + s.y + 1.0f}};
    p.rect_filled(box.min, box.max, pill_fill, 2.0f);
    // An empty text still gets its small box and a valid returned rectangle; only the text call is
    // skipped.
    if (!text.empty()) p.text(t, text, Family::Monospace, pill_text_size, colour);
    return box;
}

// Computes the box without drawing, so that draw_gps_markers can move it before anything is
// painted. x is where the text is anchored horizontally and y is its vertical middle.
ScreenRect marker_label_box(HAlign align, ImVec2 text_size, float x, float y) {
    const ImVec2 t(x - text_size.x * h_factor(align), y - text_size.y * 0.5f);
    return {{t.x - marker_label_pad_x, t.y - marker_label_pad_y},
            {t.x + text_size.x + marker_label_pad_x, t.y + text_size.y + marker_label_pad_y}};
}

ScreenRect marker_label(Painter& p, HAlign align, std::string_view text, Rgba colour, float x,
                        float y) {
    const ImVec2 s = p.text_size(text, Family::Proportional, marker_label_size);
    const ScreenRect box = marker_label_box(align, s, x, y);
    p.rect_filled(box.min, box.max, pill_fill, 3.0f);
    // The text position is read back from the box, which keeps the two in step if the padding
    // changes.
    if (!text.empty())
        p.text({box.min.x + marker_label_pad_x, box.min.y + marker_label_pad_y}, text,
               Family::Proportional, marker_label_size, colour);
    return box;
}

// Moves a label only up or down, and only when it comes closer than label_gap to the placed one on
// both axes. Being apart on either axis is enough to leave it where it is.
ScreenRect label_clear_of(const ScreenRect& placed, const ScreenRect& label) {
    const bool apart_x =
        label.min.x >= placed.max.x + label_gap || label.max.x + label_gap <= placed.min.x;
    const bool apart_y =
        label.min.y >= placed.max.y + label_gap || label.max.y + label_gap <= placed.min.y;
    if (apart_x || apart_y) return label;
    // The shorter way out follows from the centres, with equal centres going down. If placed spans
    // y 100 to 116 and the label 108 to 124, the label's centre at 116 is below 108, so its top
    // moves to 116 plus label_gap.
    const float dy = label.center().y < placed.center().y ? placed.min.y - label_gap - label.max.y
                                                          : placed.max.y + label_gap - label.min.y;
    return {{label.min.x, label.min.y + dy}, {label.max.x, label.max.y + dy}};
}

void draw_arrowhead(Painter& p, Rgba colour, ImVec2 tip, float angle_rad) {
    // The two back corners lie 9 px behind the tip, 0.4 radians (about 23 degrees) to either side
    // of the shaft.
    const std::array<ImVec2, 3> pts = {tip, tip - direction(angle_rad - 0.4f) * 9.0f,
                                       tip - direction(angle_rad + 0.4f) * 9.0f};
    p.convex_filled(pts, colour);
}

std::vector<ImVec2> sector_arc_points(ImVec2 apex, float radius, float bearing_deg, float fov_deg) {
    const float f = std::clamp(fov_deg, 1.0f, 360.0f);
    const float start = bearing_deg - f / 2.0f;
    // One step per 6 degrees at most: 90 degrees gives 15 steps and 16 points. The minimum of 2
    // keeps both halves non-empty when draw_overlay_sector splits the arc at n / 2.
    const int n = std::max(2, static_cast<int>(std::ceil(f / 6.0f)));
    std::vector<ImVec2> pts;
    pts.reserve(static_cast<std::size_t>(n) + 1);
    // Runs to n inclusive so that both edges of the sector get a point. Bearings below 0 or above
    // 360 need no wrapping, since sine and cosine repeat.
    for (int i = 0; i <= n; ++i) {
        const float b = start + f * static_cast<float>(i) / static_cast<float>(n);
        pts.push_back(apex + direction(screen_angle(b)) * radius);
    }
    return pts;
}

void draw_overlay_sector(Painter& p, Rgba colour, std::string_view label, ImVec2 apex,
                         float bearing_deg, float fov_deg, float radius) {
    // Clamped here as well as in sector_arc_points, so that the test for a wide sector below uses
    // the same angle as the arc.
    const float f = std::clamp(fov_deg, 1.0f, 360.0f);
    const std::vector<ImVec2> arc = sector_arc_points(apex, radius, bearing_deg, f);
    const std::size_t n = arc.size() - 1;
    const Rgba fill = theme::scaled(colour, 0.15f);
    // Fills the apex plus the arc points from `from` to `to`, both included; the + 1 is there
    // because insert stops before its end iterator.
    const auto fill_part = [&](std::size_t from, std::size_t to) {
        std::vector<ImVec2> poly;
        poly.reserve(to - from + 2);
        poly.push_back(apex);
        poly.insert(poly.end(), arc.begin() + static_cast<std::ptrdiff_t>(from),
                    arc.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        p.convex_filled(poly, fill);
    };
    // A pie of more than 180 degrees is not convex and cannot be filled in one piece. The halves
    // share the point at n / 2, so no wedge is missing: 270 degrees has 45 steps, split into 22
    // and 23, or 132 and 138 degrees.
    if (f <= 180.0f) {
        fill_part(0, n);
    } else {
        fill_part(0, n / 2);
        fill_part(n / 2, n);
    }
    const Rgba edge =
        unmultiplied(colour.r, colour.g, colour.b, std::min<std::uint8_t>(colour.a, 150));
    p.line(apex, arc.front(), edge, 1.5f);
    p.line(apex, arc.back(), edge, 1.5f);
    for (std::size_t i = 0; i < n; ++i)
        p.line(arc[i], arc[i + 1], edge, 1.5f);
    p.circle_filled(apex, 3.5f, colour);
    if (!label.empty()) {
        // The label is centred 12 px beyond the arc, on the sector's middle bearing.
        const ImVec2 at = apex + direction(screen_angle(bearing_deg)) * (radius + 12.0f);
        draw_pill_label(p, {HAlign::Center, VAlign::Center}, label, colour, at);
    }
}

void draw_compass_arrow(Painter& p, Rgba colour, ImVec2 centre, float bearing_deg, float width) {
    const float a = screen_angle(bearing_deg);
    // Ends 6 px short of the rose's ring, which has a radius of 60 px.
    const ImVec2 tip = centre + direction(a) * 54.0f;
    p.line(centre, tip, colour, width);
    const std::array<ImVec2, 3> head = {tip, tip - direction(a - 0.4f) * 8.0f,
                                        tip - direction(a + 0.4f) * 8.0f};
    p.convex_filled(head, colour);
}

std::vector<std::pair<ImVec2, ImVec2>> dash_segments(ImVec2 a, ImVec2 b, float dash, float gap) {
    std::vector<std::pair<ImVec2, ImVec2>> out;
    const ImVec2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // A zero length has no direction to divide by, and a dash of zero with no gap would never
    // advance the loop. The negated comparisons turn NaN away too.
    if (!(length > 0.0f) || !(dash > 0.0f) || gap < 0.0f) return out;
    const ImVec2 u = d * (1.0f / length);
    // The last dash is cut at the end point: over 30 px with dash 8 and gap 6, dashes start at 0,
    // 14 and 28, and the third is only 2 px long.
    for (float s = 0.0f; s < length; s += dash + gap)
        out.emplace_back(a + u * s, a + u * std::min(s + dash, length));
    return out;
}

void draw_dashed_line(Painter& p, ImVec2 a, ImVec2 b, Rgba colour, float width, float dash,
                      float gap) {
    for (const auto& [from, to] : dash_segments(a, b, dash, gap))
        p.line(from, to, colour, width);
}

// --- Painter pieces ------------------------------------------------------------------------------

bool blink_on(std::int64_t wall_ms) {
    // On during even periods and off during odd ones, so a full blink takes two periods. Times
    // before the epoch count as on.
    return wall_ms < 0 || (wall_ms / blink_period_ms) % 2 == 0;
}

bool blink_on(timebase::WallTime wall) {
    return blink_on(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()));
}

std::pair<int, int> tile_offset_range(float size) {
    // t is the number of tiles needed to span the size. The division truncates toward zero, so the
    // range is symmetric: t of 3 gives -2 to 2 and t of 4 gives -3 to 3. It is generous on purpose
    // of covering any fraction of a tile at the centre; tile_slots drops the surplus.
    const int t = static_cast<int>(std::ceil(size / tile_px));
    return {(-2 - t) / 2, (t + 2) / 2};
}

std::vector<TileSlot> tile_slots(const ScreenRect& rect, double center_lat, double center_lon,
                                 std::uint8_t zoom, tiles::MapKind kind) {
    std::vector<TileSlot> out;
    const auto [col_lo, col_hi] = tile_offset_range(rect.width());
    const auto [row_lo, row_hi] = tile_offset_range(rect.height());
    // The number of tiles along each side of the world, 8 at zoom 3. Capping the zoom bounds the
    // shift.
    const std::int64_t n = std::int64_t{1} << std::min<std::uint8_t>(zoom, tiles::max_tile_zoom);
    const TileXY c = tile_xy(center_lat, center_lon, zoom);
    // Must come before the conversions to integers below, which are undefined for NaN and
    // infinity.
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return out;
    const auto fx = static_cast<float>(c.x - std::trunc(c.x));
    const auto fy = static_cast<float>(c.y - std::trunc(c.y));
    const auto base_col = static_cast<std::int64_t>(std::floor(c.x));
    const auto base_row = static_cast<std::int64_t>(std::floor(c.y));
    const ImVec2 mid = rect.center();
    for (int r = row_lo; r <= row_hi; ++r) {
        const std::int64_t row = base_row + r;
        // Rows do not wrap: beyond the top and bottom of the tile grid there is nothing to show.
        if (row < 0 || row >= n) continue;
        // The map's centre lies at the middle of the view, fy of a tile below the top of its own
        // tile, so that tile starts tile_px * fy higher.
        const float top = mid.y + tile_px * static_cast<float>(r) - tile_px * fy;
        for (int col_off = col_lo; col_off <= col_hi; ++col_off) {
            // Columns wrap around the world. The second modulo is needed because C++ keeps the
            // sign: with n of 8, column -1 gives -1, then 7. The screen position uses the
            // unwrapped offset, so at low zoom the same tile can appear in several slots.
            const std::int64_t col = ((base_col + col_off) % n + n) % n;
            const float left = mid.x + tile_px * static_cast<float>(col_off) - tile_px * fx;
            // Tiles that merely touch the edge of the view are kept.
            if (left > rect.max.x || left + tile_px < rect.min.x || top > rect.max.y ||
                top + tile_px < rect.min.y)
                continue;
            out.push_back({tiles::TileCoord{static_cast<std::uint32_t>(col),
                                            static_cast<std::uint32_t>(row), zoom, kind},
                           {left, top}});
        }
    }
    return out;
}

void draw_tile_placeholder(Painter& p, ImVec2 min, bool pending) {
    const ImVec2 max(min.x + tile_px, min.y + tile_px);
    p.rect_filled(min, max, placeholder_fill, 0.0f);
    p.rect(min, max, placeholder_outline, 0.0f, 1.0f);
    // The dots separate a tile still on its way from one that is simply absent.
    if (pending) {
        aligned_text(p, {min.x + tile_px / 2, min.y + tile_px / 2},
                     {HAlign::Center, VAlign::Center}, "...", Family::Monospace, 14.0f,
                     placeholder_text);
    }
}

std::uint8_t trail_alpha(std::size_t i, std::size_t n) {
    // Alpha rises with the index from 100: with ten points the first gets 100 and the last 239.
    // Counting at least one avoids a division by zero.
    const std::size_t count = std::max<std::size_t>(n, 1);
    return static_cast<std::uint8_t>(std::min<std::size_t>(100 + 155 * i / count, 255));
}

void draw_trails(Painter& p, const ScreenRect& rect, const Projection& projection,
                 const std::array<tiles::Track, 3>& tracks, const std::array<bool, 3>& show_feed) {
    // Feed 0 comes last so that its trail lies over the other two.
    for (const std::size_t feed : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
        if (!show_feed[feed]) continue;
        const auto& points = tracks[feed].points;
        const Rgba base = track_colours[feed];
        for (std::size_t i = 0; i < points.size(); ++i) {
            const ImVec2 s = projection.to_screen(points[i].lat, points[i].lon);
            if (!rect.contains(s)) continue;
            // The fade is based on the index in the whole track, so a point keeps its alpha when
            // others scroll out of view.
            p.circle_filled(s, 3.0f,
                            unmultiplied(base.r, base.g, base.b, trail_alpha(i, points.size())));
        }
    }
}

void draw_home(Painter& p, const ScreenRect& rect, const Projection& projection,
               const MapHome& home) {
    if (!home.valid) return;
    const ImVec2 s = projection.to_screen(home.lat, home.lon);
    if (!rect.contains(s)) return;
    // Roof and walls in one outline of five points, kept convex so that it can be filled in a
    // single call; the path after it reuses the points.
    const std::array<ImVec2, 5> house = {ImVec2(s.x - 5, s.y), ImVec2(s.x, s.y - 7),
                                         ImVec2(s.x + 5, s.y), ImVec2(s.x + 5, s.y + 5),
                                         ImVec2(s.x - 5, s.y + 5)};
    p.convex_filled(house, unmultiplied(255, 200, 0, 200));
    p.path(house, white, 1.5f, true);
    marker_label(p, HAlign::Center, "H", white, s.x, s.y + 18.0f);
}

// Works in two stages: the markers are drawn and their labels only measured, then the labels are
// moved apart and drawn. This also keeps a marker from covering the other feed's label.
void draw_gps_markers(Painter& p, const ScreenRect& rect, const Projection& projection,
                      const FeedPosition* gps1, const FeedPosition* gps2,
                      std::array<bool, 2> shown) {
    struct Label {
        std::string text;
        Rgba colour;
        ScreenRect box;
    };
    std::array<std::optional<Label>, 2> labels;
    const std::array<const FeedPosition*, 2> feeds{gps1, gps2};
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        const FeedPosition* feed = feeds[i];
        // A null pointer means the same as an invalid or hidden feed: no marker and no label, and
        // the other label then needs no moving.
        if (feed == nullptr || !feed->valid || !shown[i]) continue;
        const ImVec2 s = projection.to_screen(feed->lat, feed->lon);
        if (!rect.contains(s)) continue;
        const Rgba colour = feed_marker_colours[i + 1];
        // A position without a fix, or from a silent feed, is drawn as a hollow ring in place of a
        // filled disc, with a grey label. When both flags are set the label says SILENT.
        const bool fixed = !feed->no_fix && !feed->silent;
        if (fixed) {
            p.circle_filled(s, 8.0f, colour);
            p.circle(s, 8.0f, white, 1.5f);
        } else {
            p.circle(s, 8.0f, colour, 2.5f);
        }
        std::string text =
            fixed ? feed->label
                  : fmt::format("{} {}", feed->label, feed->silent ? "SILENT" : "NO FIX");
        const ImVec2 size = p.text_size(text, Family::Proportional, marker_label_size);
        const ScreenRect box = marker_label_box(HAlign::Right, size, s.x - gps_label_offset, s.y);
        labels[i] = Label{std::move(text), fixed ? white : grey_c8, box};
    }
    // The second feed's label gives way; the first one's stays beside its marker.
    if (labels[0] && labels[1]) labels[1]->box = label_clear_of(labels[0]->box, labels[1]->box);
    // marker_label expects the text's anchor, not a box, so the padding is taken off the right
    // edge again and the drawn box matches the one moved above.
    for (const auto& label : labels)
        if (label)
            marker_label(p, HAlign::Right, label->text, label->colour,
                         label->box.max.x - marker_label_pad_x, label->box.center().y);
}

void draw_vehicle(Painter& p, const ScreenRect& rect, const Projection& projection,
                  const FeedPosition& feed, bool shown, bool heading_line) {
    if (!feed.valid || !shown) return;
    const ImVec2 s = projection.to_screen(feed.lat, feed.lon);
    if (!rect.contains(s)) return;
    const float h = feed.heading * deg_to_rad_f;
    const float ch = std::cos(h);
    const float sh = std::sin(h);
    if (heading_line) {
        // The unit vector of the heading: 0 gives (0, -1), up, and 90 gives (1, 0), right.
        const ImVec2 d(sh, -ch);
        // The diagonal of a rectangle is at most about 1.42 times its longer side, so 1.5 times
        // takes the line past the edge from any point inside the view.
        const float reach = 1.5f * std::max(rect.width(), rect.height());
        draw_dashed_line(p, s + d * 16.0f, s + d * reach, unmultiplied(0, 220, 240, 140), 1.5f,
                         4.0f, 8.0f);
    }
    // Turns a point of the unrotated body, nose up, by the heading and moves it to the vehicle's
    // position. At heading 90 the nose (0, -12) lands at (s.x + 12, s.y).
    const auto place = [&](float u, float v) {
        return ImVec2(s.x + u * ch - v * sh, s.y + u * sh + v * ch);
    };
    const std::array<ImVec2, 3> body = {place(0.0f, -12.0f), place(-7.2f, 7.2f), place(7.2f, 7.2f)};
    p.convex_filled(body, feed_marker_colours[0]);
    p.path(body, white, 1.5f, true);
    marker_label(p, HAlign::Left, feed.label, white, s.x + 16.0f, s.y);
}

void draw_fly_target(Painter& p, const ScreenRect& rect, const Projection& projection,
                     const std::optional<tiles::LatLon>& target) {
    if (!target) return;
    const ImVec2 s = projection.to_screen(target->lat, target->lon);
    if (!rect.contains(s)) return;
    p.circle(s, 14.0f, fly_green, 2.0f);
    // The cross reaches 4 px beyond the ring on each side, and the text starts 2 px after the
    // right arm.
    p.line({s.x - 18.0f, s.y}, {s.x + 18.0f, s.y}, fly_green, 1.5f);
    p.line({s.x, s.y - 18.0f}, {s.x, s.y + 18.0f}, fly_green, 1.5f);
    aligned_text(p, {s.x + 20.0f, s.y}, {HAlign::Left, VAlign::Center}, "FLY TO",
                 Family::Proportional, 14.0f, fly_green);
}

void draw_zoom_label(Painter& p, const ScreenRect& rect, std::uint8_t zoom) {
    const std::string text = fmt::format("Z{}", zoom);
    const ImVec2 s = p.text_size(text, Family::Monospace, 12.0f);
    // The added 8 px are 4 px of padding on each side, which the text offset below relies on.
    const float w = s.x + 8.0f;
    const float h = s.y + 8.0f;
    const float cx = rect.center().x;
    const ImVec2 min(cx - w / 2, rect.max.y - 4.0f - h);
    const ImVec2 max(cx + w / 2, rect.max.y - 4.0f);
    p.rect_filled(min, max, unmultiplied(0, 0, 0, 160), 4.0f);
    p.text({cx - s.x / 2, min.y + 4.0f}, text, Family::Monospace, 12.0f, white);
}

void draw_map_notice(Painter& p, const ScreenRect& rect, std::string_view text) {
    constexpr float size = 13.0f;
    constexpr float pad = 6.0f;
    const ImVec2 s = p.text_size(text, Family::Proportional, size);
    const float cx = rect.center().x;
    const ImVec2 min(cx - s.x / 2 - pad, rect.min.y + pad);
    const ImVec2 max(cx + s.x / 2 + pad, min.y + s.y + 2 * pad);
    p.rect_filled(min, max, unmultiplied(0, 0, 0, 190), 4.0f);
    p.text({cx - s.x / 2, min.y + pad}, text, Family::Proportional, size, theme::rgb(255, 196, 64));
}

ScaleBar scale_bar(double m) {
    static constexpr std::array<double, 12> steps = {10,   20,   50,   100,   200,   500,
                                                     1000, 2000, 5000, 10000, 20000, 50000};
    // Half of 100 px in metres: the bar takes the first step at least 50 px long. At 3 m per pixel
    // the target is 150 m, so the bar stands for 200 m and is about 67 px long. Targets between 10
    // m and 100 km give bars from 50 to 125 px. m must be above zero, since the length divides by
    // it.
    const double target = m * 100.0 * 0.5;
    // Used when even the largest step falls short of the target.
    double d = 100000.0;
    for (const double step : steps) {
        if (step >= target) {
            d = step;
            break;
        }
    }
    ScaleBar bar;
    bar.distance_m = d;
    bar.length_px = d / m;
    bar.label = d < 1000.0 ? fmt::format("{} m", text::shortest_f64(d))
                           : fmt::format("{} km", text::shortest_f64(d / 1000.0));
    return bar;
}

void draw_scale_bar(Painter& p, const ScreenRect& rect, double m) {
    constexpr float label_size = 11.0f;
    const ScaleBar bar = scale_bar(m);
    const auto length = static_cast<float>(bar.length_px);
    const ImVec2 o(rect.min.x + 10.0f, rect.max.y - 25.0f);
    // One backdrop under the bar and its label.
    const ImVec2 label = p.text_size(bar.label, Family::Monospace, label_size);
    // Negative slack is expected: a label of 60 px over a bar of 50 px starts 5 px left of the
    // bar. The backdrop therefore takes the outer of the two edges on each side.
    const float label_left = o.x + (length - label.x) / 2.0f;
    p.rect_filled({std::min(o.x - 2.0f, label_left - 2.0f), o.y - 8.0f - label.y - 2.0f},
                  {std::max(o.x + length, label_left + label.x) + 2.0f, o.y + 8.0f},
                  overlay_backdrop, 2.0f);
    p.line(o, {o.x + length, o.y}, white, 3.0f);
    p.line({o.x, o.y - 4.0f}, {o.x, o.y + 4.0f}, white, 2.0f);
    p.line({o.x + length, o.y - 4.0f}, {o.x + length, o.y + 4.0f}, white, 2.0f);
    aligned_text(p, {o.x + length / 2.0f, o.y - 8.0f}, {HAlign::Center, VAlign::Bottom}, bar.label,
                 Family::Monospace, label_size, on_backdrop(white));
}

ImVec2 compass_rose_centre(const ScreenRect& rect, float lift) {
    // lift raises the rose by that many pixels; the legend follows because it is placed from the
    // same centre.
    return {rect.max.x - compass_right_reach - compass_margin, rect.max.y - 122.0f - lift};
}

RingLabel compass_ring_label(int step) {
    // Brings any step into 0 to 23, negative ones included: -1 becomes 23, the 345 degree mark,
    // and 24 becomes 0.
    const int k = (step % 24 + 24) % 24;
    if (k % 6 != 0) return {fmt::format("{}", 15 * k), compass_bearing_size, compass_bearing_grey};
    // North returns early with its own size and colour. The table below still holds an N so that k
    // / 6 can index it directly; step 18 gives entry 3, W.
    if (k == 0) return {"N", compass_north_size, compass_red_text};
    static constexpr std::array<std::string_view, 4> letters = {"N", "E", "S", "W"};
    return {std::string(letters[static_cast<std::size_t>(k / 6)]), compass_letter_size, white};
}

void draw_compass_rose(Painter& p, const ScreenRect& rect, const FeedPosition& feed0,
                       std::optional<float> wind_dir_deg, float lift) {
    const ImVec2 c = compass_rose_centre(rect, lift);
    p.circle_filled(c, compass_backdrop_radius, overlay_backdrop); // under the labels too
    p.circle(c, 60.0f, grey_64, 1.0f);
    for (int k = 0; k < 24; ++k) {
        const float bearing = 15.0f * static_cast<float>(k);
        const ImVec2 u = direction(screen_angle(bearing));
        const bool cardinal = k % 6 == 0;
        // Ticks start closer to the centre the more important they are: 14 px long at the cardinal
        // points, 10 px at the other multiples of 45 degrees, 7 px at the rest.
        const float inner = cardinal ? 46.0f : (k % 3 == 0 ? 50.0f : 53.0f);
        p.line(c + u * inner, c + u * 60.0f, cardinal ? white : grey_8c, cardinal ? 2.0f : 1.0f);
        const RingLabel label = compass_ring_label(k);
        aligned_text(p, c + u * compass_label_radius, {HAlign::Center, VAlign::Center}, label.text,
                     Family::Monospace, label.size, label.colour);
    }
    // Without a valid feed the heading arrow points north. The wind arrow, by contrast, is left
    // out when there is no direction. The dot drawn last covers the feet of both.
    draw_compass_arrow(p, compass_red, c, feed0.valid ? feed0.heading : 0.0f, 2.5f);
    if (wind_dir_deg) draw_compass_arrow(p, wind_amber, c, *wind_dir_deg, 2.0f);
    p.circle_filled(c, 3.0f, compass_red);

    // The legend below the rose, on a backdrop of its own.
    constexpr std::array<std::pair<std::string_view, float>, 2> legend{
        {{"→ HDG", 74.0f}, {"→ WIND", 86.0f}}};
    // Both lines are measured before any is drawn, since they share one backdrop. height is not a
    // line height but the distance from the rose's centre to the bottom of the lowest line.
    float half_width = 0;
    float height = 0;
    for (const auto& [text, offset] : legend) {
        const ImVec2 s = p.text_size(text, Family::Monospace, compass_legend_size);
        half_width = std::max(half_width, s.x / 2.0f);
        height = std::max(height, offset + s.y);
    }
    p.rect_filled({c.x - half_width - backdrop_pad, c.y + legend[0].second - backdrop_pad / 2},
                  {c.x + half_width + backdrop_pad, c.y + height + backdrop_pad / 2},
                  overlay_backdrop, 2.0f);
    aligned_text(p, {c.x, c.y + legend[0].second}, {HAlign::Center, VAlign::Top}, legend[0].first,
                 Family::Monospace, compass_legend_size, compass_red_text);
    aligned_text(p, {c.x, c.y + legend[1].second}, {HAlign::Center, VAlign::Top}, legend[1].first,
                 Family::Monospace, compass_legend_size, on_backdrop(wind_amber));
}

} // namespace map
