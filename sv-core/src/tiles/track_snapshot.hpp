#pragma once
// The track image of a recorded connection ("map.png" in its session folder): the fused-position
// trail drawn over map tiles already in the disk cache. No network and no GUI: a pure function of
// its arguments and the disk cache, safe on any thread.
#include "image/image.hpp"
#include "tiles/tiles.hpp"

#include <filesystem>
#include <optional>
#include <span>

namespace tiles {

inline constexpr const char* track_snapshot_file_name = "map.png";
// The picture aims at this many pixels on its longer side.
inline constexpr double track_snapshot_target_px = 1280.0;

// Renders the track; nothing when fewer than two points are usable (non-finite points are
// skipped, latitudes held to the Web Mercator square).
std::optional<image::RgbaImage> render_track_snapshot(MapKind kind, std::span<const LatLon> points,
                                                      const std::filesystem::path& cache_root);
// The same over the user's tile cache.
std::optional<image::RgbaImage> render_track_snapshot(MapKind kind, std::span<const LatLon> points);

// Renders the track and writes it as PNG to "map.png" in `session_dir` (through a temporary file
// and a rename). Returns the file's path, nothing when there was no picture to write (no file is
// written then), or the encoder's or file system's error.
Result<std::optional<std::filesystem::path>>
save_track_snapshot(const std::filesystem::path& session_dir, MapKind kind,
                    std::span<const LatLon> points, const std::filesystem::path& cache_root);
Result<std::optional<std::filesystem::path>>
save_track_snapshot(const std::filesystem::path& session_dir, MapKind kind,
                    std::span<const LatLon> points);

} // namespace tiles
