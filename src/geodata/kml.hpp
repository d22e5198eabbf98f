#pragma once
// KML and KMZ import: a KML file, or the KML document inside a KMZ archive, becomes a list of
// overlay items that the caller installs as one named layer. Points become labelled circle
// markers, line strings and polygon outlines become polylines; styles contribute only their
// colours. Reading only: KML is never written.
//
// Limits: a KML file and the chosen entry of a KMZ archive are read up to `max_document_bytes`
// (larger ones are refused, and an archive entry stops decoding there); a document type
// declaration is refused, so no entity is ever expanded. KMZ entries are decoded in memory and
// never extracted to disk.
#include "overlay/overlay_store.hpp"
#include "util/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace kml {

inline constexpr std::size_t max_document_bytes = std::size_t{64} << 20;

// Default colours of imported files: a file gets the entry at its position in the saved list.
inline constexpr std::array<std::string_view, 8> palette = {
    "#00c0ff", "#ff8c00", "#7cff00", "#ff4d6d", "#c77dff", "#ffd000", "#00e5b0", "#ff6ec7"};
std::string_view palette_colour(std::size_t position);

inline constexpr std::string_view no_placemarks_error =
    "no supported placemarks (Point / LineString / Polygon) found";

// Whether the path names a KMZ archive (extension "kmz" in any letter case).
bool is_kmz_path(const std::filesystem::path& path);

// The items of the file in document order (never empty), or one error text ("read failed: ...",
// "bad kmz: ...", "XML parse error: ...", ...). `default_colour` ("#rrggbb") colours every item
// whose style gives none.
Result<std::vector<overlay_api::Item>> load(const std::filesystem::path& path,
                                            std::string_view default_colour);

// The same for a document already in memory (what `load` does after reading the file).
Result<std::vector<overlay_api::Item>> load_text(std::string_view text,
                                                 std::string_view default_colour);
// The KML document of a KMZ archive held in memory.
Result<std::string> kmz_document(std::string archive_bytes);

// "kml-" and the sanitised file stem: a-z, 0-9, '_' and '-', at most 32 characters in all.
std::string layer_id_for(const std::filesystem::path& path);
// The file name with its extension, or "KML" when it has none or it is not UTF-8.
std::string layer_name_for(const std::filesystem::path& path);

// The text of the first "coordinates" element among the node and its descendants.
std::optional<std::string> coords_of(const pugi::xml_node& node);

// "#rrggbb" of a KML colour text (aabbggrr, eight hexadecimal digits, white space around
// allowed); nothing for anything else.
std::optional<std::string> colour_from_kml(std::string_view text);

// Valid points of a coordinates text as (latitude, longitude), in order.
std::vector<std::array<double, 2>> parse_coordinates(std::string_view text);

// Start-up: loads the saved paths in order, the path at position i with palette entry i modulo
// 8, and installs each as its layer. A failure is logged ("KML reload failed for {}: {}") and
// skipped; the result lists the failures (path and error) in order.
struct ReloadFailure {
    std::string path;
    std::string error;
    bool operator==(const ReloadFailure&) const = default;
};
std::vector<ReloadFailure> reload_saved(const overlay_api::OverlayStore& store,
                                        std::span<const std::string> paths);

} // namespace kml
