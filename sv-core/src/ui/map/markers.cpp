/*
 * Builds the operator's overlay items, writes them to the shared store and finds them again under
 * a screen point. Dialog text passes through the field checks into ops_add_request, which turns
 * kilometres into metres and yields an OpsAdd. apply_ops_add hands that to the matching add
 * function, which takes a fresh id, makes the item and puts it in its layer. Distance markers have
 * a layer of their own while the other kinds share one, so hit test, removal and clearing go
 * through both. The store is passed into the calls that need it, and no state is kept here between
 * calls.
 */
#include "ui/map/markers.hpp"

#include "geo/coords.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace map {
namespace {

using overlay_api::Item;
using overlay_api::OverlayStore;

// A number as the operator typed it, surrounding white space ignored.
std::optional<double> typed_number(std::string_view text) {
    return widgets::parse_decimal(coords::trim_white_space(text));
}

std::string trimmed(std::string_view text) {
    return std::string(coords::trim_white_space(text));
}

// An empty string gives false, which keeps a bare "rng-" from becoming a lone "#" in range_tag.
bool all_ascii_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns a reference to one of its arguments, so both strings must outlive the use of the result.
const std::string& label_or_id(const std::string& label, const std::string& id) {
    return label.empty() ? id : label;
}

} // namespace

// --- Items -------------------------------------------------------------------------------------

Item make_flag(std::string id, double lat, double lon) {
    Item::Marker m;
    m.id = std::move(id);
    m.lat = lat;
    m.lon = lon;
    m.color = std::string(ops_color);
    m.shape = overlay_api::MarkerShape::Flag;
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::None;
    return Item{std::move(m)};
}

Item make_text_label(std::string id, double lat, double lon, std::string_view text) {
    Item::Marker m;
    m.id = std::move(id);
    m.lat = lat;
    m.lon = lon;
    m.color = std::string(ops_color);
    m.shape = overlay_api::MarkerShape::Label;
    // The dialog path arrives trimmed by valid_label already; trimming here covers direct callers
    // of add_text_label.
    m.label = trimmed(text);
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::None;
    return Item{std::move(m)};
}

Item make_arrow(std::string id, double lat, double lon, float bearing_deg,
                std::optional<double> length_m) {
    Item::Arrow a;
    a.id = std::move(id);
    a.lat = lat;
    a.lon = lon;
    // Reduced before the label is made, so the stored bearing and its text agree: an entered -90
    // is stored as 270 and labelled 270°.
    a.bearing_deg = reduce_bearing(bearing_deg);
    a.color = std::string(ops_color);
    a.length_m = length_m;
    a.label = arrow_label(a.bearing_deg, length_m);
    return Item{std::move(a)};
}

Item make_sector(std::string id, double lat, double lon, float bearing_deg, float fov_deg,
                 double radius_m) {
    Item::Sector s;
    s.id = std::move(id);
    s.lat = lat;
    s.lon = lon;
    s.bearing_deg = reduce_bearing(bearing_deg);
    s.fov_deg = fov_deg;
    s.radius_m = radius_m;
    s.color = std::string(ops_color);
    // Only the bearing is normalised here. Width and radius go in as given, so their limits must
    // be checked before this call, as ops_add_request does.
    s.label = sector_label(s.bearing_deg, fov_deg, radius_m);
    return Item{std::move(s)};
}

Item make_range(std::string id, double lat, double lon) {
    Item::Range r;
    r.id = std::move(id);
    r.lat = lat;
    r.lon = lon;
    r.color = std::string(ops_color);
    return Item{std::move(r)};
}

std::string arrow_label(float bearing_deg, std::optional<double> length_m) {
    // The bearing is rounded to whole degrees for display only; 359.6 prints as 360° although the
    // stored value stays below 360.
    if (length_m) return fmt::format("{:.0f}° · {}", bearing_deg, format_distance(*length_m));
    return fmt::format("{:.0f}°", bearing_deg);
}

std::string sector_label(float bearing_deg, float fov_deg, double radius_m) {
    return fmt::format("{:.0f}° · FOV {:.0f}° · {}", bearing_deg, fov_deg,
                       format_distance(radius_m));
}

std::string range_row(std::string_view label, double lat1, double lon1, double lat2, double lon2) {
    const BearingDist bd = bearing_dist(lat1, lon1, lat2, lon2);
    return fmt::format("{} {:.0f}° · {}", label, bd.bearing_deg, format_distance(bd.distance_m));
}

std::string range_tag(std::string_view id) {
    constexpr std::string_view prefix = "rng-";
    // "rng-12" gives "#12", while "rng-" and "rng-a1" come back unchanged. The prefix is
    // range_prefix with its dash written out, so a change to one needs the other.
    if (id.starts_with(prefix) && all_ascii_digits(id.substr(prefix.size())))
        return "#" + std::string(id.substr(prefix.size()));
    return std::string(id);
}

void add_flag(const OverlayStore& store, double lat, double lon) {
    const auto layer = overlay_api::ops_layer_id;
    // The id is asked of the same layer the item goes into, because it has to be fresh there. The
    // other add functions keep the same pairing.
    overlay_api::layer_add(
        store, layer, make_flag(overlay_api::layer_next_id(store, layer, flag_prefix), lat, lon));
}

void add_text_label(const OverlayStore& store, double lat, double lon, std::string_view text) {
    const auto layer = overlay_api::ops_layer_id;
    overlay_api::layer_add(
        store, layer,
        make_text_label(overlay_api::layer_next_id(store, layer, label_prefix), lat, lon, text));
}

void add_arrow(const OverlayStore& store, double lat, double lon, float bearing_deg,
               std::optional<double> length_m) {
    const auto layer = overlay_api::ops_layer_id;
    overlay_api::layer_add(store, layer,
                           make_arrow(overlay_api::layer_next_id(store, layer, arrow_prefix), lat,
                                      lon, bearing_deg, length_m));
}

void add_sector(const OverlayStore& store, double lat, double lon, float bearing_deg, float fov_deg,
                double radius_m) {
    const auto layer = overlay_api::ops_layer_id;
    overlay_api::layer_add(store, layer,
                           make_sector(overlay_api::layer_next_id(store, layer, sector_prefix), lat,
                                       lon, bearing_deg, fov_deg, radius_m));
}

void add_range(const OverlayStore& store, double lat, double lon) {
    // Distance markers go to the range layer, not the ops layer used by the functions above.
    const auto layer = overlay_api::range_layer_id;
    overlay_api::layer_add(
        store, layer, make_range(overlay_api::layer_next_id(store, layer, range_prefix), lat, lon));
}

// --- Add-marker dialogs ------------------------------------------------------------------------

OpsEdit label_dialog(double lat, double lon) {
    return LabelEdit{widgets::CoordEdit(lat, lon), {}};
}

OpsEdit arrow_dialog(double lat, double lon) {
    return ArrowEdit{widgets::CoordEdit(lat, lon), {}, {}};
}

OpsEdit sector_dialog(double lat, double lon, std::string bearing, std::string fov,
                      std::string range_km) {
    // Prefilled texts get no check here; they pass through the same field checks in
    // ops_add_request as typed ones.
    return SectorEdit{widgets::CoordEdit(lat, lon), std::move(bearing), std::move(fov),
                      std::move(range_km)};
}

std::string_view dialog_title(const OpsEdit& edit) {
    // The numbers follow the order of the alternatives in OpsEdit. Reordering the variant would
    // swap titles, and a further kind would fall into the sector title.
    switch (edit.index()) {
    case 0:
        return "Add text label";
    case 1:
        return "Add arrow";
    default:
        return "Add tracker sector";
    }
}

std::optional<std::string> valid_label(std::string_view text) {
    std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<float> valid_bearing(std::string_view text) {
    const auto v = typed_number(text);
    if (!v) return std::nullopt;
    // Checked after narrowing, because a number such as 1e39 is finite as a double but too large
    // for a float. Negative values and values above 360 pass, since the item makers reduce the
    // bearing later.
    const auto f = static_cast<float>(*v);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// The outer optional says whether the field is valid, the inner one whether there is a length:
// blank text gives an engaged outer with an empty inner, "2.5" gives 2.5, and "0" gives nothing at
// all.
std::optional<std::optional<double>> valid_arrow_distance(std::string_view text) {
    if (coords::trim_white_space(text).empty()) return std::optional<double>{};
    const auto v = typed_number(text);
    if (!v || !std::isfinite(*v) || !(*v > 0.0)) return std::nullopt;
    return std::optional<double>{*v};
}

std::optional<float> valid_fov(std::string_view text) {
    const auto v = typed_number(text);
    if (!v) return std::nullopt;
    const auto f = static_cast<float>(*v);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. 360 is
    // accepted and 0 is not.
    if (!(f > 0.0f && f <= 360.0f)) return std::nullopt;
    return f;
}

// Unlike the arrow's distance, this has no "no length" result, because a sector must have a
// radius.
std::optional<double> valid_range_km(std::string_view text) {
    const auto v = typed_number(text);
    if (!v || !std::isfinite(*v) || !(*v > 0.0)) return std::nullopt;
    return *v;
}

// Leaves the edit unchanged, so the dialog can call it on every frame to decide whether "Add" is
// enabled. The coordinates are taken as the CoordEdit holds them.
std::optional<OpsAdd> ops_add_request(const OpsEdit& edit) {
    if (const auto* e = std::get_if<LabelEdit>(&edit)) {
        auto text = valid_label(e->text);
        if (!text) return std::nullopt;
        return AddTextLabel{e->coords.lat, e->coords.lon, std::move(*text)};
    }
    if (const auto* e = std::get_if<ArrowEdit>(&edit)) {
        const auto bearing = valid_bearing(e->bearing);
        const auto distance = valid_arrow_distance(e->distance_km);
        if (!bearing || !distance) return std::nullopt;
        std::optional<double> length;
        // The first test looks at the inner optional, and the double dereference reaches the
        // number: 2.5 km becomes 2500 m. A blank distance leaves the length empty.
        if (*distance) length = **distance * 1000.0;
        return AddArrow{e->coords.lat, e->coords.lon, *bearing, length};
    }
    // Label and arrow have returned above, so only the sector alternative can be left and std::get
    // does not throw.
    const auto& e = std::get<SectorEdit>(edit);
    const auto bearing = valid_bearing(e.bearing);
    const auto fov = valid_fov(e.fov);
    const auto range = valid_range_km(e.range_km);
    if (!bearing || !fov || !range) return std::nullopt;
    return AddSector{e.coords.lat, e.coords.lon, *bearing, *fov, *range * 1000.0};
}

// Does no validation of its own; it relies on the request coming from ops_add_request or on values
// checked elsewhere.
void apply_ops_add(const OverlayStore& store, const OpsAdd& add) {
    if (const auto* a = std::get_if<AddTextLabel>(&add)) {
        add_text_label(store, a->lat, a->lon, a->text);
    } else if (const auto* a = std::get_if<AddArrow>(&add)) {
        add_arrow(store, a->lat, a->lon, a->bearing_deg, a->length_m);
    } else if (const auto* a = std::get_if<AddSector>(&add)) {
        add_sector(store, a->lat, a->lon, a->bearing_deg, a->fov_deg, a->radius_m);
    }
}

// --- Hit test ------------------------------------------------------------------------------------

float arrow_length_px(std::optional<double> length_m, double m) {
    // The negated test also catches a NaN scale. At 10 metres per pixel, 1000 m gives 100 px,
    // while 50 m gives 5 px and is raised to the 14 px minimum.
    if (!length_m || !(m > 0.0)) return arrow_default_px;
    const auto px = static_cast<float>(*length_m / m);
    // std::clamp does not bound a NaN, so it has to be caught first; an infinite length is simply
    // cut to the maximum.
    if (std::isnan(px)) return arrow_default_px;
    return std::clamp(px, arrow_min_px, arrow_max_px);
}

std::string marker_display_name(const Item& item) {
    if (const auto* m = std::get_if<Item::Marker>(&item.v)) return label_or_id(m->label, m->id);
    if (const auto* a = std::get_if<Item::Arrow>(&item.v))
        return "arrow " + label_or_id(a->label, a->id);
    if (const auto* r = std::get_if<Item::Range>(&item.v)) return "distance " + range_tag(r->id);
    if (const auto* s = std::get_if<Item::Sector>(&item.v))
        return "sector " + label_or_id(s->label, s->id);
    return {};
}

// Projects p onto the line through a and b, limits t to the segment and measures to that nearest
// point. For a (0,0), b (10,0) and p (13,4), t is 1.3, cut to 1, so the nearest point is b and the
// distance is 5.
float distance_to_segment(ImVec2 p, ImVec2 a, ImVec2 b) {
    const float abx = b.x - a.x;
    const float aby = b.y - a.y;
    const float len2 = abx * abx + aby * aby;
    float t = 0.0f;
    if (len2 > 1.1920929e-7f)
        t = std::clamp(((p.x - a.x) * abx + (p.y - a.y) * aby) / len2, 0.0f, 1.0f);
    const float dx = p.x - (a.x + abx * t);
    const float dy = p.y - (a.y + aby * t);
    return std::sqrt(dx * dx + dy * dy);
}

std::optional<MarkerHit> marker_hit_test(const overlay_api::LayerMap& layers,
                                         const Projection& projection, ImVec2 at) {
    std::optional<MarkerHit> best;
    const double m = projection.metres_per_px();
    const auto distance_to = [&](ImVec2 p) { return std::hypot(p.x - at.x, p.y - at.y); };
    for (const std::string_view layer_id :
         {overlay_api::ops_layer_id, overlay_api::range_layer_id}) {
        const auto it = layers.find(std::string(layer_id));
        if (it == layers.end()) continue;
        for (const overlay_api::StoredItem& stored : it->second.items) {
            const Item& item = stored.item;
            float distance = 0.0f;
            float reach = marker_reach_px;
            if (const auto* mk = std::get_if<Item::Marker>(&item.v)) {
                distance = distance_to(projection.to_screen(mk->lat, mk->lon));
                // A text label can be hit further out as its text grows: four bytes give 24 + 4 *
                // 3.5 = 38 px. The size counts bytes, so a non-ASCII UTF-8 letter adds more than
                // an ASCII one.
                if (mk->shape == overlay_api::MarkerShape::Label)
                    reach += label_reach_per_byte_px * static_cast<float>(mk->label.size());
            } else if (const auto* a = std::get_if<Item::Arrow>(&item.v)) {
                const ImVec2 p = projection.to_screen(a->lat, a->lon);
                const float len = arrow_length_px(a->length_m, m);
                const float b = a->bearing_deg * deg_to_rad_f;
                // Bearings run clockwise from north and screen y grows downwards, hence sine for x
                // and minus cosine for y. A bearing of 90 puts the tip len pixels to the right of
                // the start.
                const ImVec2 tip(p.x + len * std::sin(b), p.y - len * std::cos(b));
                distance = distance_to_segment(at, p, tip);
            } else if (const auto* r = std::get_if<Item::Range>(&item.v)) {
                distance = distance_to(projection.to_screen(r->lat, r->lon));
            } else if (const auto* s = std::get_if<Item::Sector>(&item.v)) {
                // Only the sector's origin counts, not the area it covers, so a click inside a
                // wide sector can still reach other markers.
                distance = distance_to(projection.to_screen(s->lat, s->lon));
            } else {
                continue;
            }
            // Written negated so that a NaN distance is dropped as well.
            if (!(distance <= reach)) continue;
            // Reach only decides whether an item qualifies; among those that do, the smaller
            // distance wins, even against a label with a longer reach.
            if (best && !(distance < best->distance_px)) continue;
            best = MarkerHit{item.id(), marker_display_name(item), distance};
        }
    }
    return best;
}

// Looks for the layer entry and not for items in it, so an empty layer still counts.
bool marker_layers_exist(const overlay_api::LayerMap& layers) {
    return layers.contains(std::string(overlay_api::ops_layer_id)) ||
           layers.contains(std::string(overlay_api::range_layer_id));
}

// A MarkerHit carries the id but not the layer it was found in, so both layers are asked.
void remove_marker(const OverlayStore& store, std::string_view id) {
    overlay_api::layer_remove(store, overlay_api::ops_layer_id, id);
    overlay_api::layer_remove(store, overlay_api::range_layer_id, id);
}

void clear_markers(const OverlayStore& store) {
    overlay_api::layer_clear(store, overlay_api::ops_layer_id);
    overlay_api::layer_clear(store, overlay_api::range_layer_id);
}

// --- Layers menu
// -----------------------------------------------------------------------------------

std::vector<overlay_api::OverlayLayerInfo> sorted_layer_infos(const OverlayStore& store,
                                                              const HiddenLayers& hidden) {
    auto rows = overlay_api::layer_infos(store, hidden);
    // Sorted here so the rows keep a steady order whatever order the store lists its layers in.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return rows;
}

} // namespace map
