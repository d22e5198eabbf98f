// The JSON and CSV files of the operations markers.
#include "geodata/ops_markers.hpp"
#include "geodata/text_file.hpp"
#include "overlay/overlay_json.hpp"
#include "util/files.hpp"
#include "util/json_util.hpp"
#include "util/text_parse.hpp"

#include <fmt/format.h>

namespace ops_manager {
namespace {

using overlay_api::Item;

// Only A to Z are folded, by hand, so the result does not depend on the locale; all other bytes
// must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// `line` is the file's line number, used only in the messages. The kind is checked here, but the
// coordinates stay as typed text: a bad latitude is reported later, when `to_items` converts the
// rows.
Result<Row> csv_row(const std::vector<std::string>& fields, std::size_t line) {
    if (fields.size() < 4) return fail("CSV line {}: expected at least 4 fields", line);
    const std::string_view kind_text = text_parse::trim(fields[0]);
    const auto kind = kind_from_name(kind_text);
    if (!kind) return fail("CSV line {}: unknown kind \"{}\"", line, kind_text);
    Row row;
    row.kind = *kind;
    // The label is the one field kept as split, because spaces inside its quotes belong to the
    // operator's text.
    row.label = fields[1];
    row.lat = std::string(text_parse::trim(fields[2]));
    row.lon = std::string(text_parse::trim(fields[3]));
    if (fields.size() >= 5) row.bearing = std::string(text_parse::trim(fields[4]));
    // An unreadable length is no error; it leaves `length_km` empty, the row's form for no length.
    // A field of 250.0 becomes "0.250".
    if (fields.size() >= 6) {
        // The file holds metres, the row kilometres.
        if (const auto metres = text_parse::f64(text_parse::trim(fields[5])))
            row.length_km = fmt::format("{:.3f}", *metres / 1000.0);
    }
    return row;
}

} // namespace

std::string_view default_file_name(Format format) {
    return format == Format::Json ? "ops-markers.json" : "ops-markers.csv";
}

// The quotes are written even around an empty label, so a comma in the text can never start a new
// field. For example, A "1" becomes "A ""1""".
std::string csv_escape(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        // The reader splits lines before it looks at quotes: a line break would cut the row.
        out += c == '\n' || c == '\r' ? ' ' : c;
    }
    out += '"';
    return out;
}

std::string to_csv(std::span<const Item> items) {
    std::string out = std::string(csv_header) + "\n";
    for (const Item& item : items) {
        if (const auto* m = std::get_if<Item::Marker>(&item.v)) {
            const char* kind = m->shape == overlay_api::MarkerShape::Flag ? "flag" : "label";
            out +=
                fmt::format("{},{},{:.6f},{:.6f},,\n", kind, csv_escape(m->label), m->lat, m->lon);
        } else if (const auto* a = std::get_if<Item::Arrow>(&item.v)) {
            // Arrow rows have no label of their own, so the field is written empty. The length
            // stays in metres, and an arrow without one ends the line right after the comma.
            out += fmt::format("arrow,{},{:.6f},{:.6f},{:.1f},{}\n", csv_escape(""), a->lat, a->lon,
                               a->bearing_deg,
                               a->length_m ? fmt::format("{:.1f}", *a->length_m) : std::string());
        } else if (const auto* r = std::get_if<Item::Range>(&item.v)) {
            out += fmt::format("distance,{},{:.6f},{:.6f},,\n", csv_escape(""), r->lat, r->lon);
        }
    }
    return out;
}

std::string to_json(std::span<const Item> items) {
    // The compact writer gives every field its exact form; the indentation is added on top.
    auto json = json_util::parse(overlay_api::items_json(items));
    // If the compact text cannot be parsed back, it is exported as it is, without indentation,
    // rather than losing the markers.
    return json ? json_util::to_text(*json, 2) : overlay_api::items_json(items);
}

std::vector<std::string> split_csv_line(std::string_view line) {
    // Starting with one field means the result is never empty, which `rows_from_csv` relies on
    // when it reads `fields[0]`.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                // One quote is kept and the index skips its twin; otherwise the second would be
                // read as the closing quote.
                fields.back() += '"';
                ++i;
            } else {
                quoted = false; // the next character is read outside quotes
            }
            continue;
        }
        // A quote opens a quoted part anywhere in a field, so ab"c,d" gives abc,d. A quote left
        // open runs to the end of the line and takes the commas with it.
        if (c == '"')
            quoted = true;
        else if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

Result<std::vector<Row>> rows_from_csv(std::string_view text) {
    std::vector<Row> rows;
    std::size_t line_no = 0;
    std::size_t start = 0;
    // With `<=`, text ending in a line break gives one last empty line, which is skipped as blank.
    // Without a further line break `end` is capped at the text size, so `start` becomes size + 1
    // and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so the number in a message matches the line in
        // an editor.
        ++line_no;
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (text_parse::trim(line).empty()) continue;
        const auto fields = split_csv_line(line);
        if (line_no == 1 && text_parse::trim(fields[0]) == "kind") continue;
        auto row = csv_row(fields, line_no);
        // The first bad line ends the import, and the rows collected so far are dropped.
        if (!row) return Unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

Result<std::vector<Row>> rows_from_json(std::string_view text) {
    auto items = overlay_api::read_item_list(text);
    if (!items) return fail("bad JSON: {}", items.error());
    return rows_from_items(*items);
}

// `extension()` includes the dot, hence the size of 4; testing it first also keeps `substr(1)` in
// range for a path without an extension. A file named just ".csv" has no extension and is read as
// JSON.
bool is_csv_path(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return ext.size() == 4 && equals_ignore_ascii_case(std::string_view(ext).substr(1), "csv");
}

Result<std::vector<Row>> parse_import(const std::filesystem::path& path, std::string_view text) {
    return is_csv_path(path) ? rows_from_csv(text) : rows_from_json(text);
}

Result<std::string> read_import_file(const std::filesystem::path& path) {
    auto text = geodata::read_utf8(path, max_import_bytes);
    if (!text) return fail("import failed: {}", text.error());
    return text;
}

Result<void> write_export_file(const std::filesystem::path& path, std::string_view content) {
    if (auto written = files::write_atomic(path, content); !written)
        return fail("export failed: {}", written.error());
    return {};
}

} // namespace ops_manager
