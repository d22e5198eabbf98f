// Rows and items, and the editor's operations.
#include "geodata/ops_markers.hpp"

#include "util/text_parse.hpp"

#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace ops_manager {
namespace {

using overlay_api::Item;

constexpr std::string_view range_layer = overlay_api::range_layer_id;

// Six decimals are what a row keeps of a coordinate: 47.12345678 becomes "47.123457", and applying
// the row stores the rounded value.
std::string coordinate_text(double degrees) {
    return fmt::format("{:.6f}", degrees);
}

// The distance as the map writes it: "1.50 km" from 1000 m up, else "250 m".
std::string distance_text(double metres) {
    if (metres < 1000.0) return fmt::format("{:.0f} m", metres);
    return fmt::format("{:.2f} km", metres / 1000.0);
}

// Into [0, 360); -0 and a remainder that rounds up to 360 both become 0.
float reduce_bearing(float degrees) {
    // fmod keeps the sign of its argument, so -450 leaves -90, which the next line lifts to 270.
    float r = std::fmod(degrees, 360.0f);
    if (r < 0.0f) r += 360.0f;
    if (r >= 360.0f) r = 0.0f;
    // Adding +0 turns -0 into +0, which would otherwise print as "-0" in the label.
    return r + 0.0f;
}

Item make_marker(std::string id, double lat, double lon, overlay_api::MarkerShape shape,
                 std::string label) {
    Item::Marker m;
    m.id = std::move(id);
    m.lat = lat;
    m.lon = lon;
    m.color = std::string(marker_colour);
    m.shape = shape;
    m.label = std::move(label);
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::None;
    return Item{std::move(m)};
}

// Numbers ids per kind within one conversion: a label, a flag and a label get "lbl-1", "flag-1"
// and "lbl-2".
struct Counters {
    unsigned label = 0, flag = 0, arrow = 0, range = 0;
};

// Checks the coordinates first, for every kind, then only the fields its own kind uses. Text in
// the other fields is ignored, so a distance row may hold a leftover label.
Result<Item> row_item(const Row& row, Counters& n) {
    const auto lat = text_parse::f64(text_parse::trim(row.lat));
    if (!lat) return fail("bad latitude");
    const auto lon = text_parse::f64(text_parse::trim(row.lon));
    if (!lon) return fail("bad longitude");
    // The ranges are tested inside a negation so that NaN fails too.
    if (!(std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0)) return fail("lat/lon out of range");

    switch (row.kind) {
    case RowKind::Label: {
        const std::string_view text = text_parse::trim(row.label);
        if (text.empty()) return fail("label text is empty");
        return make_marker(fmt::format("lbl-{}", ++n.label), *lat, *lon,
                           overlay_api::MarkerShape::Label, std::string(text));
    }
    // Unlike a label row, a flag may have empty text.
    case RowKind::Flag:
        return make_marker(fmt::format("flag-{}", ++n.flag), *lat, *lon,
                           overlay_api::MarkerShape::Flag,
                           std::string(text_parse::trim(row.label)));
    case RowKind::Arrow: {
        const auto bearing = text_parse::f32(text_parse::trim(row.bearing));
        // Infinity has to be stopped here, as fmod in reduce_bearing would turn it into NaN.
        if (!bearing || !std::isfinite(*bearing)) return fail("bad bearing");
        std::optional<double> length_m;
        const std::string_view length_text = text_parse::trim(row.length_km);
        // An empty length is valid and leaves `length_m` unset; text that is present must be a
        // positive finite number. "0.25" km becomes 250 m.
        if (!length_text.empty()) {
            const auto km = text_parse::f64(length_text);
            if (!km || !std::isfinite(*km) || !(*km > 0.0))
                return fail("bad distance (km, positive)");
            length_m = *km * 1000.0;
        }
        Item::Arrow a;
        a.id = fmt::format("arr-{}", ++n.arrow);
        a.lat = *lat;
        a.lon = *lon;
        a.bearing_deg = reduce_bearing(*bearing);
        a.color = std::string(marker_colour);
        a.length_m = length_m;
        // Built from the reduced bearing, not from the typed text: "-90" with a length of "1.5"
        // reads "270° · 1.50 km".
        a.label = arrow_label(a.bearing_deg, length_m);
        return Item{std::move(a)};
    }
    case RowKind::Distance: {
        Item::Range r;
        r.id = fmt::format("rng-{}", ++n.range);
        r.lat = *lat;
        r.lon = *lon;
        r.color = std::string(marker_colour);
        return Item{std::move(r)};
    }
    }
    return fail("unknown row kind");
}

} // namespace

std::string_view kind_name(RowKind kind) {
    switch (kind) {
    case RowKind::Label:
        return "label";
    case RowKind::Flag:
        return "flag";
    case RowKind::Arrow:
        return "arrow";
    case RowKind::Distance:
        return "distance";
    }
    // Reached only by a value outside the enumerators.
    return "label";
}

// Compares against kind_name, so each name is spelled in one place. The match is exact, including
// letter case.
std::optional<RowKind> kind_from_name(std::string_view name) {
    for (const RowKind kind : {RowKind::Label, RowKind::Flag, RowKind::Arrow, RowKind::Distance})
        if (kind_name(kind) == name) return kind;
    return std::nullopt;
}

// The way back from row_item, through text. Ids and colours are not kept, since applying the rows
// makes new ones, and every marker shape except a flag becomes a label row. An arrow's own label
// is left out because it is derived from bearing and length. The bearing is rounded to whole
// degrees: 359.7 becomes "360", which applying reduces to 0.
std::optional<Row> Row::from_item(const Item& item) {
    if (const auto* m = std::get_if<Item::Marker>(&item.v)) {
        const RowKind kind =
            m->shape == overlay_api::MarkerShape::Flag ? RowKind::Flag : RowKind::Label;
        return Row{kind, m->label, coordinate_text(m->lat), coordinate_text(m->lon), {}, {}};
    }
    if (const auto* a = std::get_if<Item::Arrow>(&item.v)) {
        return Row{RowKind::Arrow,
                   {},
                   coordinate_text(a->lat),
                   coordinate_text(a->lon),
                   fmt::format("{:.0f}", a->bearing_deg),
                   a->length_m ? fmt::format("{:.3f}", *a->length_m / 1000.0) : std::string()};
    }
    if (const auto* r = std::get_if<Item::Range>(&item.v))
        return Row{RowKind::Distance, {}, coordinate_text(r->lat), coordinate_text(r->lon), {}, {}};
    // Items with no row form, such as polylines, give nothing, and the callers pass over them.
    return std::nullopt;
}

// The row can be applied as it is, given a valid centre: labels need text and so start with
// "Label", and arrows need a bearing and so start with "0".
Row Row::new_row(RowKind kind, double centre_lat, double centre_lon) {
    return Row{kind,
               kind == RowKind::Label ? "Label" : "",
               coordinate_text(centre_lat),
               coordinate_text(centre_lon),
               "0",
               {}};
}

std::vector<Row> rows_from_items(std::span<const Item> items) {
    std::vector<Row> rows;
    for (const Item& item : items)
        if (auto row = Row::from_item(item)) rows.push_back(std::move(*row));
    return rows;
}

std::vector<Row> rows_from_store(const overlay_api::OverlayStore& store) {
    return store.with_layers([](overlay_api::LayerMap& layers) {
        std::vector<Row> rows;
        // Distance rows live in a layer of their own and are read last, so after a reload they
        // follow all other rows wherever they stood before. A layer that does not exist adds no
        // rows.
        for (const std::string_view id : {overlay_api::ops_layer_id, range_layer}) {
            const auto it = layers.find(std::string(id));
            if (it == layers.end()) continue;
            for (const auto& stored : it->second.items)
                if (auto row = Row::from_item(stored.item)) rows.push_back(std::move(*row));
        }
        return rows;
    });
}

std::string arrow_label(float bearing_deg, std::optional<double> length_m) {
    if (length_m) return fmt::format("{:.0f}° · {}", bearing_deg, distance_text(*length_m));
    return fmt::format("{:.0f}°", bearing_deg);
}

// All or nothing: the first bad row ends the conversion, and its number counts from 1, so index 2
// reports "row 3: ...". The counters start afresh on each call, so the same rows give the same
// ids.
Result<std::vector<Item>> to_items(std::span<const Row> rows) {
    std::vector<Item> items;
    items.reserve(rows.size());
    Counters counters;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto item = row_item(rows[i], counters);
        if (!item) return fail("row {}: {}", i + 1, item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// --- Editor ------------------------------------------------------------------------------------

Editor Editor::from_store(const overlay_api::OverlayStore& store) {
    return Editor{rows_from_store(store), std::nullopt, std::nullopt};
}

// Converts every row before touching the store, so one bad row leaves both layers as they were.
// The rows themselves are kept for correction.
bool Editor::apply(const overlay_api::OverlayStore& store) {
    auto items = to_items();
    if (!items) {
        error = items.error();
        status.reset();
        return false;
    }
    const std::size_t count = items->size();
    std::vector<Item> ops;
    std::vector<Item> ranges;
    // Splits the items by layer and keeps their order within each.
    for (auto& item : *items)
        (std::holds_alternative<Item::Range>(item.v) ? ranges : ops).push_back(std::move(item));
    overlay_api::ops_replace(store, std::move(ops));
    // Both replacements run even with an empty list, so that removing the last row of a kind
    // reaches the store.
    overlay_api::layer_replace(store, range_layer, std::move(ranges));
    error.reset();
    status = fmt::format("applied ({} markers)", count);
    return true;
}

void Editor::add_row(RowKind kind, double centre_lat, double centre_lon) {
    rows.push_back(Row::new_row(kind, centre_lat, centre_lon));
    // An "applied" message no longer fits the changed rows.
    status.reset();
}

void Editor::remove_row(std::size_t index) {
    // An index past the end removes nothing, though the status is still cleared.
    if (index < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    status.reset();
}

std::optional<std::string> Editor::export_content(const overlay_api::OverlayStore& store,
                                                  Format format) {
    // Applies first, so the exported text and the overlay come from the same rows. On failure
    // `error` is already set by apply. Writing the file is left to the caller, who reports the
    // outcome through export_written.
    if (!apply(store)) return std::nullopt;
    auto items = to_items();
    if (!items) { // not reached: the rows were just applied
        error = items.error();
        return std::nullopt;
    }
    return format == Format::Json ? to_json(*items) : to_csv(*items);
}

void Editor::export_written(const std::filesystem::path& path, const Result<void>& written) {
    if (!written) {
        // The status set by the apply before the export stays, as that step did succeed.
        error = written.error();
        return;
    }
    status = fmt::format("exported to {}", path.string());
}

void Editor::import_loaded(Result<std::vector<Row>> loaded) {
    if (!loaded) {
        // A failed import keeps the rows being edited.
        error = loaded.error();
        return;
    }
    // Replaces the rows in the editor only; the store does not change until apply runs.
    rows = std::move(*loaded);
    error.reset();
    status = fmt::format("loaded {} rows — Apply to commit", rows.size());
}

} // namespace ops_manager
