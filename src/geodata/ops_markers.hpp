#pragma once
// The operations-markers manager without its window: the operator's labels, flags, bearing
// arrows and distance rings (overlay layers "ops" and "range") as a table of text rows, their
// validation and conversion to overlay items, Apply, and the JSON and CSV files that export and
// import them.
//
// The "Manage markers" window draws an `Editor` and calls its operations; files are read and
// written through `read_import_file` and `write_export_file`, whatever thread the caller picks.
#include "overlay/overlay_store.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ops_manager {

// Every item made from a row has this colour.
inline constexpr std::string_view marker_colour = "#ff8c00";
// Import files larger than this are refused.
inline constexpr std::size_t max_import_bytes = std::size_t{16} << 20;
inline constexpr std::string_view csv_header = "kind,label,lat,lon,bearing_deg,length_m";

enum class RowKind : std::uint8_t { Label, Flag, Arrow, Distance };

// "label", "flag", "arrow", "distance".
std::string_view kind_name(RowKind kind);
std::optional<RowKind> kind_from_name(std::string_view name);

// One marker as the operator edits it: every value but the kind is the typed text.
struct Row {
    RowKind kind = RowKind::Label;
    std::string label;     // Label and Flag rows
    std::string lat;       // degrees
    std::string lon;       // degrees
    std::string bearing;   // degrees (Arrow rows)
    std::string length_km; // kilometres, empty for none (Arrow rows)

    // The row of an overlay item; nothing for kinds the table does not hold (circle, line,
    // polyline, pulse, sector).
    static std::optional<Row> from_item(const overlay_api::Item& item);
    // A row added with the "+ Label" ... buttons, placed at the map centre.
    static Row new_row(RowKind kind, double centre_lat, double centre_lon);

    bool operator==(const Row&) const = default;
};

// Rows of the items that give one, in order.
std::vector<Row> rows_from_items(std::span<const overlay_api::Item> items);
// Rows of layer "ops" in stored order, then of layer "range" (under the store's lock).
std::vector<Row> rows_from_store(const overlay_api::OverlayStore& store);

// The rows as items (ids lbl-1, flag-1, arr-1, rng-1, ... counted per kind), or the first row's
// error ("row 3: bad latitude").
Result<std::vector<overlay_api::Item>> to_items(std::span<const Row> rows);
// "{:.0}°", or "{:.0}° · 1.50 km" / "· 250 m" with a length.
std::string arrow_label(float bearing_deg, std::optional<double> length_m);

// --- Files -------------------------------------------------------------------------------------

enum class Format : std::uint8_t { Json, Csv };
// "ops-markers.json", "ops-markers.csv".
std::string_view default_file_name(Format format);

// The label between double quotes, each double quote inside doubled; line breaks become spaces
// so that every marker stays on its own line.
std::string csv_escape(std::string_view text);
// Header and one line per item ("\n" after each).
std::string to_csv(std::span<const overlay_api::Item> items);
// The items as a JSON array, indented by two spaces.
std::string to_json(std::span<const overlay_api::Item> items);

// One CSV line split into fields (quotes removed, doubled quotes kept once; not trimmed).
std::vector<std::string> split_csv_line(std::string_view line);
// A CSV file's rows ("CSV line {}: ..." on the first bad line).
Result<std::vector<Row>> rows_from_csv(std::string_view text);
// A JSON array of items as rows ("bad JSON: ..."); items without a row are skipped.
Result<std::vector<Row>> rows_from_json(std::string_view text);

// Whether an import file is read as CSV (extension "csv" in any letter case) or as JSON.
bool is_csv_path(const std::filesystem::path& path);
Result<std::vector<Row>> parse_import(const std::filesystem::path& path, std::string_view text);

// The file as UTF-8 text ("import failed: ...").
Result<std::string> read_import_file(const std::filesystem::path& path);
// Replaces the file with the content ("export failed: ...").
Result<void> write_export_file(const std::filesystem::path& path, std::string_view content);

// --- The window's state ------------------------------------------------------------------------

struct Editor {
    std::vector<Row> rows;
    std::optional<std::string> error;  // the last failure
    std::optional<std::string> status; // the last success, shown while there is no error

    // A snapshot of layers "ops" and "range".
    static Editor from_store(const overlay_api::OverlayStore& store);

    Result<std::vector<overlay_api::Item>> to_items() const { return ops_manager::to_items(rows); }

    // Writes the rows to the map: layer "ops" gets every item but the distance rings, layer
    // "range" the rings, each replaced whole (an empty list removes the layer). On a row error
    // nothing changes in the store. Sets `status` ("applied ({} markers)") or `error`.
    bool apply(const overlay_api::OverlayStore& store);

    // Both clear `status`.
    void add_row(RowKind kind, double centre_lat, double centre_lon);
    void remove_row(std::size_t index);

    // Export, first half: applies, then gives the file content (nothing when Apply failed; its
    // error is set). The caller asks for a location; a cancel leaves the rows applied.
    std::optional<std::string> export_content(const overlay_api::OverlayStore& store,
                                              Format format);
    // Export, second half: the outcome of writing the file to `path`.
    void export_written(const std::filesystem::path& path, const Result<void>& written);

    // Import: the rows read from a file replace the table ("loaded {} rows — Apply to commit");
    // an error leaves the table and status as they were.
    void import_loaded(Result<std::vector<Row>> loaded);
};

} // namespace ops_manager
