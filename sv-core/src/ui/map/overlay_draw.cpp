/*
 * Turns the stored overlay items into painter calls for one frame. draw_overlay_layers picks the
 * layers that are not hidden, sorts them by id and sends each live item through two dispatchers,
 * one for shapes and one for markers. The dispatchers pick the drawing function by the item's
 * variant type. Each function projects latitude and longitude to pixels through the view and reads
 * its colour with item_colour. A pulse still running reports true, and that result travels back up
 * to the caller as the request for another frame.
 */
#include "ui/map/overlay_draw.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace map {
namespace {

using overlay_api::Item;
using theme::Rgba;

constexpr Rgba ring_grey = theme::rgb(0xc8, 0xc8, 0xc8);
constexpr Rgba flag_pole = theme::rgb(0xe6, 0xe6, 0xe6);
constexpr float range_row_step = 17.0f;

ImVec2 add(ImVec2 a, ImVec2 b) {
    return {a.x + b.x, a.y + b.y};
}
ImVec2 scale(ImVec2 a, float s) {
    return {a.x * s, a.y * s};
}

// Radius in pixels of a length in metres, when the shape is worth drawing.
std::optional<float> shape_radius(double radius_m, double m) {
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones, before the division.
    if (!(m > 0.0)) return std::nullopt;
    // A radius of 500 m at 2 m per pixel gives 250 px; one of 3 m gives 1.5 px and is dropped as
    // too small.
    const float r = static_cast<float>(radius_m) / static_cast<float>(m);
    // The lower limit is included and the upper one is not. A NaN radius fails both comparisons
    // and also ends here.
    if (!(r >= min_shape_px && r < max_shape_px)) return std::nullopt;
    return r;
}

// The centre is not tested against the view, because a large circle centred outside can still
// reach into it. Only the label depends on its own anchor, the topmost point of the ring, being
// visible.
void draw_circle(Painter& p, const Item::Circle& c, const OverlayView& view) {
    const auto r = shape_radius(c.radius_m, view.projection.metres_per_px());
    if (!r) return;
    const Rgba colour = item_colour(c.color);
    const ImVec2 centre = view.projection.to_screen(c.lat, c.lon);
    // The fill goes down first so that the outline, drawn next, stays crisp on top of it.
    if (c.fill) p.circle_filled(centre, *r, theme::scaled(colour, 0.15f));
    p.circle(centre, *r, edge_colour(colour), 1.5f);
    const ImVec2 top(centre.x, centre.y - *r);
    if (!c.label.empty() && view.rect.contains(top))
        draw_pill_label(p, {HAlign::Center, VAlign::Bottom}, c.label, colour, top);
}

void draw_line(Painter& p, const Item::Line& l, const OverlayView& view) {
    const Rgba colour = item_colour(l.color);
    const ImVec2 a = view.projection.to_screen(l.a.lat, l.a.lon);
    const ImVec2 b = view.projection.to_screen(l.b.lat, l.b.lon);
    if (l.dash) {
        draw_dashed_line(p, a, b, theme::scaled(colour, 0.8f), 2.0f, 8.0f, 6.0f);
    } else {
        p.line(a, b, colour, 2.0f);
    }
    if (l.label.empty()) return;
    // label_at is a fraction of the way from a to b: with a at x 100, b at x 300 and label_at 0.25
    // the label starts at x 150. A label whose anchor falls outside the view is left out, while
    // the line itself is still drawn.
    const ImVec2 at(a.x + (b.x - a.x) * l.label_at, a.y + (b.y - a.y) * l.label_at);
    if (view.rect.contains(at))
        draw_pill_label(p, {HAlign::Left, VAlign::Top}, l.label, colour, at);
}

void draw_polyline(Painter& p, const Item::Polyline& pl, const OverlayView& view) {
    // Besides having nothing to join, fewer than two points would make last zero or wrap around
    // below, and the ramp divides by last.
    if (pl.points.size() < 2) return;
    const Rgba colour = item_colour(pl.color);
    std::vector<ImVec2> pts;
    pts.reserve(pl.points.size());
    for (const auto& [lat, lon] : pl.points)
        pts.push_back(view.projection.to_screen(lat, lon));
    if (!pl.fade) {
        if (pl.width > 0.0f) p.path(pts, colour, pl.width, false);
        return;
    }
    const std::size_t last = pts.size() - 1;
    // A fading line is drawn segment by segment because each segment has its own alpha.
    for (std::size_t i = 0; i < last; ++i) {
        // The alpha climbs from 80 at the first segment toward 220: with five points last is 4,
        // and the segments get 80, 115, 150 and 185. The item's own alpha is a ceiling, so a faint
        // colour is not made stronger by the ramp.
        const auto ramp = static_cast<std::uint8_t>(80 + 140 * i / last);
        const Rgba c = unmultiplied(colour.r, colour.g, colour.b, std::min(colour.a, ramp));
        p.line(pts[i], pts[i + 1], c, pl.width);
    }
}

void draw_sector(Painter& p, const Item::Sector& s, const OverlayView& view) {
    const auto r = shape_radius(s.radius_m, view.projection.metres_per_px());
    if (!r) return;
    draw_overlay_sector(p, item_colour(s.color), s.label, view.projection.to_screen(s.lat, s.lon),
                        s.bearing_deg, s.fov_deg, *r);
}

// Draws only the symbol, centred on s except for the flag. The sizes are matched by area: the
// circle covers about 154 square pixels, the diamond 166 and the square 142.
void draw_marker_symbol(Painter& p, const Item::Marker& mk, ImVec2 s, Rgba colour) {
    using overlay_api::MarkerShape;
    switch (mk.shape) {
    case MarkerShape::Circle:
        p.circle_filled(s, 7.0f, colour);
        break;
    case MarkerShape::Diamond: {
        const std::array<ImVec2, 4> pts = {ImVec2(s.x, s.y - 9.1f), ImVec2(s.x + 9.1f, s.y),
                                           ImVec2(s.x, s.y + 9.1f), ImVec2(s.x - 9.1f, s.y)};
        p.convex_filled(pts, colour);
        break;
    }
    case MarkerShape::Square:
        p.rect_filled({s.x - 5.95f, s.y - 5.95f}, {s.x + 5.95f, s.y + 5.95f}, colour, 1.0f);
        break;
    case MarkerShape::Cross:
        p.line({s.x - 7.0f, s.y}, {s.x + 7.0f, s.y}, colour, 3.0f);
        p.line({s.x, s.y - 7.0f}, {s.x, s.y + 7.0f}, colour, 3.0f);
        break;
    // The foot of the pole, not the middle of the flag, marks the position; the dot at the foot is
    // drawn last and covers the pole's end.
    case MarkerShape::Flag: {
        p.line(s, {s.x, s.y - 18.0f}, flag_pole, 2.0f);
        const std::array<ImVec2, 3> cloth = {
            ImVec2(s.x, s.y - 18.0f), ImVec2(s.x + 13.0f, s.y - 13.5f), ImVec2(s.x, s.y - 9.0f)};
        p.convex_filled(cloth, colour);
        p.circle_filled(s, 2.5f, flag_pole);
        break;
    }
    // draw_marker handles this shape itself and returns before calling here.
    case MarkerShape::Label:
        break;
    }
}

void draw_marker(Painter& p, const Item::Marker& mk, const OverlayView& view) {
    const ImVec2 s = view.projection.to_screen(mk.lat, mk.lon);
    // The position alone decides: once it leaves the view, symbol, ring and label all vanish
    // together.
    if (!view.rect.contains(s)) return;
    const Rgba colour = item_colour(mk.color);
    // Here the text is the marker, so it is centred on the position in the item's colour. The
    // other shapes carry the colour in their symbol and have a white label.
    if (mk.shape == overlay_api::MarkerShape::Label) {
        if (!mk.label.empty())
            draw_pill_label(p, {HAlign::Center, VAlign::Center}, mk.label, colour, s);
        return;
    }
    draw_marker_symbol(p, mk, s, colour);
    switch (mk.ring) {
    case overlay_api::RingStyle::None:
        break;
    case overlay_api::RingStyle::Solid:
        p.circle(s, 8.0f, ring_grey, 1.5f);
        break;
    case overlay_api::RingStyle::Bright:
        p.circle(s, 8.5f, white, 2.5f);
        break;
    }
    if (mk.label.empty()) return;
    switch (mk.label_pos) {
    case overlay_api::LabelPos::Above:
        // The pill adds 1 px of padding below the text, so its box ends 10 px above the position,
        // just clear of the bright ring, whose outer edge is at 9.75 px.
        draw_pill_label(p, {HAlign::Center, VAlign::Bottom}, mk.label, white, {s.x, s.y - 11.0f});
        break;
    case overlay_api::LabelPos::Below:
        draw_pill_label(p, {HAlign::Center, VAlign::Top}, mk.label, white, {s.x, s.y + 11.0f});
        break;
    case overlay_api::LabelPos::Right:
        draw_pill_label(p, {HAlign::Left, VAlign::Center}, mk.label, white, {s.x + 11.0f, s.y});
        break;
    case overlay_api::LabelPos::Left:
        draw_pill_label(p, {HAlign::Right, VAlign::Center}, mk.label, white, {s.x - 11.0f, s.y});
        break;
    }
}

bool draw_pulse(Painter& p, const Item::Pulse& pu, timebase::SteadyTime start,
                const OverlayView& view) {
    // The lower limit also keeps the division by d below away from zero.
    const float d = std::clamp(pu.duration_s, min_pulse_s, max_pulse_s);
    const float t = overlay_api::seconds_between(start, view.now);
    // A finished pulse draws nothing and returns false, so it no longer asks for frames.
    if (!(t < d)) return false;
    const float phase = t / d;
    const Rgba colour = item_colour(pu.color);
    // With d at 2 s and t at 0.5 s the phase is 0.25, which gives alpha 165 and a radius of 22.5
    // px. The cap at 255 keeps the conversion to a byte in range should t be negative.
    const auto fade =
        static_cast<std::uint8_t>(std::min(255.0f, std::trunc((1.0f - phase) * 220.0f)));
    const Rgba ring = unmultiplied(colour.r, colour.g, colour.b, std::min(colour.a, fade));
    p.circle(view.projection.to_screen(pu.lat, pu.lon), 11.0f + 46.0f * phase, ring, 2.0f);
    return true;
}

void draw_arrow(Painter& p, const Item::Arrow& a, const OverlayView& view) {
    const ImVec2 s = view.projection.to_screen(a.lat, a.lon);
    if (!view.rect.contains(s)) return;
    const Rgba colour = item_colour(a.color);
    const float length = arrow_length_px(a.length_m, view.projection.metres_per_px());
    const float angle = screen_angle(reduce_bearing(a.bearing_deg));
    const ImVec2 u = direction(angle);
    const ImVec2 tip = add(s, scale(u, length));
    p.circle_filled(s, 3.5f, colour);
    p.line(s, tip, colour, 2.5f);
    draw_arrowhead(p, colour, tip, angle);
    if (a.label.empty()) return;
    // With a length set, the label sits 8 px past the tip and its text runs away from the shaft,
    // to the right for arrows pointing right or straight up and down. Without one it sits 16 px
    // behind the base, on the side opposite the head.
    if (a.length_m) {
        const Align align{u.x >= 0.0f ? HAlign::Left : HAlign::Right, VAlign::Center};
        draw_pill_label(p, align, a.label, colour, add(tip, scale(u, 8.0f)));
    } else {
        draw_pill_label(p, {HAlign::Center, VAlign::Center}, a.label, colour,
                        add(s, scale(u, -16.0f)));
    }
}

void draw_range(Painter& p, const Item::Range& r, const OverlayView& view) {
    const ImVec2 s = view.projection.to_screen(r.lat, r.lon);
    if (!view.rect.contains(s)) return;
    const Rgba colour = item_colour(r.color);
    p.circle_filled(s, 4.0f, colour);
    p.circle(s, 5.5f, ring_grey, 1.5f);
    draw_pill_label(p, {HAlign::Left, VAlign::Center}, range_tag(r.id), white, {s.x + 9.0f, s.y});
    std::vector<std::string> rows;
    if (view.home) rows.push_back(range_row("H", view.home->lat, view.home->lon, r.lat, r.lon));
    if (view.feed0) rows.push_back(range_row("V", view.feed0->lat, view.feed0->lon, r.lat, r.lon));
    // With neither reference position known, a dash stands in so that the item still has a row.
    if (rows.empty()) rows.emplace_back("—");
    float y = s.y - 9.0f;
    // Rows are stacked upward from the point, so they are walked backward to leave the first on
    // top: with both present, V sits at 9 px above the point and H at 26 px.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        draw_pill_label(p, {HAlign::Center, VAlign::Bottom}, *it, colour, {s.x, y});
        y -= range_row_step;
    }
}

} // namespace

Rgba item_colour(std::string_view text) {
    const auto c = overlay_api::parse_color(text);
    // Unreadable text still yields a visible colour, so the item is drawn and not lost.
    if (!c) return magenta;
    return unmultiplied(c->r, c->g, c->b, c->a);
}

Rgba edge_colour(Rgba c) {
    return unmultiplied(c.r, c.g, c.b, std::min<std::uint8_t>(c.a, 150));
}

bool draw_overlay_shape(Painter& p, const Item& item, const OverlayView& view) {
    if (const auto* c = std::get_if<Item::Circle>(&item.v)) {
        draw_circle(p, *c, view);
    } else if (const auto* l = std::get_if<Item::Line>(&item.v)) {
        draw_line(p, *l, view);
    } else if (const auto* pl = std::get_if<Item::Polyline>(&item.v)) {
        draw_polyline(p, *pl, view);
    } else if (const auto* s = std::get_if<Item::Sector>(&item.v)) {
        draw_sector(p, *s, view);
    }
    // Shapes do not animate, and items of the marker types fall through to here undrawn because
    // the other pass handles them.
    return false;
}

// Takes the stored item, not just the item, because a pulse needs the start time kept beside it.
bool draw_overlay_marker(Painter& p, const overlay_api::StoredItem& stored,
                         const OverlayView& view) {
    const Item& item = stored.item;
    if (const auto* mk = std::get_if<Item::Marker>(&item.v)) {
        draw_marker(p, *mk, view);
    } else if (const auto* pu = std::get_if<Item::Pulse>(&item.v)) {
        return draw_pulse(p, *pu, stored.pulse_start, view);
    } else if (const auto* a = std::get_if<Item::Arrow>(&item.v)) {
        draw_arrow(p, *a, view);
    } else if (const auto* r = std::get_if<Item::Range>(&item.v)) {
        draw_range(p, *r, view);
    }
    return false;
}

bool draw_overlay_layers(Painter& p, const overlay_api::LayerMap& layers,
                         const HiddenLayers& hidden, const OverlayView& view) {
    // The store's map has no order of its own; drawing by id keeps the stacking stable.
    std::vector<const overlay_api::LayerMap::value_type*> order;
    // Holds pointers into the map, so layers must not change until the drawing is done.
    order.reserve(layers.size());
    for (const auto& entry : layers) {
        if (!hidden.contains(entry.first)) order.push_back(&entry);
    }
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    bool animating = false;
    for (const auto* entry : order) {
        const overlay_api::Layer& layer = entry->second;
        // Two passes per layer put its markers above its shapes. A later layer's shapes still
        // cover an earlier layer's markers. Both passes test against the same view.now, so they
        // agree on the time.
        for (const overlay_api::StoredItem& s : layer.items) {
            if (overlay_api::item_live(s, layer.default_ttl_s, view.now))
                draw_overlay_shape(p, s.item, view);
        }
        // The result is gathered with |=, which does not short-circuit: every live marker is drawn
        // even after one pulse has already reported true.
        for (const overlay_api::StoredItem& s : layer.items) {
            if (overlay_api::item_live(s, layer.default_ttl_s, view.now))
                animating |= draw_overlay_marker(p, s, view);
        }
    }
    return animating;
}

} // namespace map
