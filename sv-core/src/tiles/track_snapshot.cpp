/*
 * Draws a track over cached map tiles and saves the result as a PNG. Points are projected to
 * normalised u and v, their padded box selects a zoom and a block of whole tiles, and the canvas
 * covers that block. Tiles are composited first, then the trail and its end markers, and last the
 * canvas is cropped to the padded box. Three coordinate systems follow one another: normalised,
 * world pixels (times s) and canvas pixels (minus the block's origin).
 */
#include "tiles/track_snapshot.hpp"

#include "tiles/tile_store.hpp"
#include "util/files.hpp"
#include "util/user_dirs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tiles {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba background = {0x2c, 0x2c, 0x2c, 0xff};
constexpr Rgba outline_colour = {0x14, 0x14, 0x14, 0xff};
constexpr Rgba line_colour = {0xff, 0xd6, 0x00, 0xff};
constexpr Rgba ring_colour = {0xff, 0xff, 0xff, 0xff};
constexpr Rgba start_colour = {0x00, 0xc8, 0x53, 0xff};
constexpr Rgba end_colour = {0xd5, 0x00, 0x00, 0xff};
// The radii work in pairs, the larger stamped first: 3 under 2 leaves a dark edge of about one
// pixel, 7 under 5 a white ring of about two.
constexpr int outline_radius = 3;
constexpr int line_radius = 2;
constexpr int ring_radius = 7;
constexpr int dot_radius = 5;

constexpr double margin_fraction = 0.15;
// In normalised units, so that a track that never moves still has an extent. Both sides together
// give 2e-6, which at zoom 19 (2^19 × 256 pixels) is about 268 pixels.
constexpr double min_margin = 1e-6;
constexpr int max_zoom = 19;
constexpr int min_zoom = 3;

struct Point {
    double x;
    double y;
};

// Overwrites pixels without blending. Clipping is done per pixel, so a disc that overlaps the
// canvas edge is drawn in part. Radius 2 covers 13 pixels.
void stamp_disc(image::RgbaImage& canvas, std::int64_t cx, std::int64_t cy, int r,
                const Rgba& colour) {
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r) continue;
            const std::int64_t x = cx + dx;
            const std::int64_t y = cy + dy;
            if (x < 0 || y < 0 || x >= canvas.w || y >= canvas.h) continue;
            std::copy(colour.begin(), colour.end(), canvas.at(std::uint32_t(x), std::uint32_t(y)));
        }
    }
}

void stamp_at(image::RgbaImage& canvas, const Point& p, int r, const Rgba& colour) {
    // Truncation toward zero, as the positions are cut to whole pixels.
    stamp_disc(canvas, static_cast<std::int64_t>(p.x), static_cast<std::int64_t>(p.y), r, colour);
}

// Stamps discs along each segment, with enough steps that neighbours lie at most one pixel apart
// on either axis and leave no gaps. A segment of 10.2 by 4 pixels takes 11 steps, hence 12 stamps.
void draw_polyline(image::RgbaImage& canvas, const std::vector<Point>& pts, int r,
                   const Rgba& colour) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i];
        const Point b = pts[i + 1];
        const double span = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
        // At least one step, or two equal points would divide 0 by 0 below.
        const auto steps = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(span)), 1);
        for (std::int64_t k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(steps);
            stamp_at(canvas, Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, r, colour);
        }
    }
}

} // namespace

std::optional<image::RgbaImage> render_track_snapshot(MapKind kind, std::span<const LatLon> points,
                                                      const std::filesystem::path& cache_root) {
    // Normalised Web Mercator positions of the usable points.
    std::vector<Point> uv;
    uv.reserve(points.size());
    for (const LatLon& p : points) {
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;
        // Longitudes beyond ±180 are held to the world's edge, not wrapped, so tile numbers and
        // the crop stay within one world.
        uv.push_back(Point{std::clamp(mercator_u(p.lon), 0.0, 1.0), mercator_v(p.lat)});
    }
    if (uv.size() < 2) return std::nullopt;

    // The limits start inverted, so the first point sets all four.
    double u_min = 1.0, u_max = 0.0, v_min = 1.0, v_max = 0.0;
    for (const Point& p : uv) {
        u_min = std::min(u_min, p.x);
        u_max = std::max(u_max, p.x);
        v_min = std::min(v_min, p.y);
        v_max = std::max(v_max, p.y);
    }
    const double mu = std::max((u_max - u_min) * margin_fraction, min_margin);
    const double mv = std::max((v_max - v_min) * margin_fraction, min_margin);
    const double u_lo = std::max(u_min - mu, 0.0);
    const double u_hi = std::min(u_max + mu, 1.0);
    const double v_lo = std::max(v_min - mv, 0.0);
    const double v_hi = std::min(v_max + mv, 1.0);
    const double width_u = u_hi - u_lo;
    const double height_v = v_hi - v_lo;

    int zoom = min_zoom;
    // Tries the deepest zoom first and stops at the first that fits both sides. A width of 0.001
    // is about 2097 pixels at zoom 13 and 1049 at zoom 12, so 12 is taken. If none fits, zoom 3
    // stays and the picture may reach the world's 2048 pixels.
    for (int z = max_zoom; z >= min_zoom; --z) {
        const double px = std::ldexp(1.0, z) * tile_size_px;
        if (width_u * px <= track_snapshot_target_px && height_v * px <= track_snapshot_target_px) {
            zoom = z;
            break;
        }
    }
    const double s = std::ldexp(1.0, zoom) * tile_size_px;
    const std::uint32_t n = std::uint32_t{1} << zoom;
    auto tile_of = [&](double t) {
        // A position of exactly 1.0 would give tile n, one past the last, so it is held to n - 1.
        return std::min(static_cast<std::uint32_t>(std::trunc(t * s / tile_size_px)), n - 1);
    };
    const std::uint32_t col0 = tile_of(u_lo), col1 = tile_of(u_hi);
    const std::uint32_t row0 = tile_of(v_lo), row1 = tile_of(v_hi);

    image::RgbaImage canvas((col1 - col0 + 1) * tile_size_px, (row1 - row0 + 1) * tile_size_px);
    for (std::size_t i = 0; i < canvas.pixels.size(); i += 4)
        std::copy(background.begin(), background.end(), canvas.pixels.begin() + i);

    for (std::uint32_t row = row0; row <= row1; ++row) {
        for (std::uint32_t col = col0; col <= col1; ++col) {
            const TileCoord tile{col, row, static_cast<std::uint8_t>(zoom), kind};
            // A tile that cannot be loaded leaves the background showing, and the trail is still
            // drawn over it.
            if (auto picture = load_cached_tile(tile, cache_root))
                image::composite_over(canvas, *picture, std::int64_t(col - col0) * tile_size_px,
                                      std::int64_t(row - row0) * tile_size_px);
        }
    }

    const double origin_x = double(col0) * tile_size_px;
    const double origin_y = double(row0) * tile_size_px;
    std::vector<Point> pts;
    pts.reserve(uv.size());
    for (const Point& p : uv)
        pts.push_back(Point{p.x * s - origin_x, p.y * s - origin_y});

    // The whole outline goes down before the line; drawn segment by segment, a later outline would
    // cut through the line where the track crosses itself.
    draw_polyline(canvas, pts, outline_radius, outline_colour);
    draw_polyline(canvas, pts, line_radius, line_colour);
    stamp_at(canvas, pts.front(), ring_radius, ring_colour);
    stamp_at(canvas, pts.front(), dot_radius, start_colour);
    // The end marker comes last, so on a closed loop it covers the start marker.
    stamp_at(canvas, pts.back(), ring_radius, ring_colour);
    stamp_at(canvas, pts.back(), dot_radius, end_colour);

    auto crop_start = [](double offset, std::uint32_t size) {
        return static_cast<std::uint32_t>(std::clamp(offset, 0.0, static_cast<double>(size)));
    };
    const std::uint32_t left = crop_start(u_lo * s - origin_x, canvas.w);
    const std::uint32_t top = crop_start(v_lo * s - origin_y, canvas.h);
    auto crop_size = [](double extent, std::uint32_t room) {
        // Asks for at least one pixel but never more than the room left. Only a room of 0 gives 0,
        // which the check below turns into no picture.
        const double whole = std::max(std::trunc(extent), 1.0);
        return static_cast<std::uint32_t>(std::min(whole, static_cast<double>(room)));
    };
    const std::uint32_t width = crop_size(width_u * s, canvas.w - left);
    const std::uint32_t height = crop_size(height_v * s, canvas.h - top);
    if (width == 0 || height == 0) return std::nullopt;
    return image::crop(canvas, left, top, width, height);
}

std::optional<image::RgbaImage> render_track_snapshot(MapKind kind,
                                                      std::span<const LatLon> points) {
    return render_track_snapshot(kind, points, user_dirs::cache_dir());
}

Result<std::optional<std::filesystem::path>>
save_track_snapshot(const std::filesystem::path& session_dir, MapKind kind,
                    std::span<const LatLon> points, const std::filesystem::path& cache_root) {
    auto image = render_track_snapshot(kind, points, cache_root);
    // Having no picture counts as success with an empty optional, so callers must check both the
    // result and the optional.
    if (!image) return std::optional<std::filesystem::path>{};
    auto png = image::encode_png(*image);
    if (!png) return fail_text(png.error());
    const auto path = session_dir / track_snapshot_file_name;
    if (auto written = files::write_atomic(path, *png); !written) return fail_text(written.error());
    return std::optional<std::filesystem::path>{path};
}

Result<std::optional<std::filesystem::path>>
save_track_snapshot(const std::filesystem::path& session_dir, MapKind kind,
                    std::span<const LatLon> points) {
    return save_track_snapshot(session_dir, kind, points, user_dirs::cache_dir());
}

} // namespace tiles
