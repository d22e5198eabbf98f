// libFuzzer target for KML and KMZ import (files the operator picks, often from other people).
//
// The input is read as a KML document and as a KMZ archive. A document gives an error with one
// of the known prefixes or items numbered in order with valid coordinates, at least two points
// per line, closed polygons and "#rrggbb" colours.
#include "fuzz_support.hpp"
#include "geodata/kml.hpp"
#include "overlay/overlay_validate.hpp"
#include "util/text_parse.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <string>

namespace {

using fuzz::check;
using overlay_api::Item;

bool valid_point(double lat, double lon) {
    return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

bool rgb_colour(const std::string& c) {
    return c.size() == 7 && overlay_api::parse_color(c).has_value();
}

void check_document(std::string_view text) {
    const auto items = kml::load_text(text, "#00c0ff");
    if (!items) {
        check(items.error().starts_with("XML parse error: ") ||
                  items.error() == kml::no_placemarks_error,
              "a known error");
        return;
    }
    check(!items->empty(), "a loaded document has items");
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Item& item = (*items)[i];
        check(rgb_colour(item.color()), "colours are #rrggbb");
        if (const auto* m = std::get_if<Item::Marker>(&item.v)) {
            check(m->id == fmt::format("pt-{}", i + 1), "points are numbered in order");
            check(valid_point(m->lat, m->lon), "a point lies on the globe");
            check(text_parse::check_utf8(m->label).has_value(), "labels are UTF-8");
        } else {
            const auto& p = std::get<Item::Polyline>(item.v);
            const bool line = p.id == fmt::format("ln-{}", i + 1);
            check(line || p.id == fmt::format("pg-{}", i + 1), "lines are numbered in order");
            check(p.points.size() >= (line ? 2u : 3u), "enough points"); // a ring A-B-A has three
            if (!line) check(p.points.front() == p.points.back(), "polygons are closed");
            for (const auto& pt : p.points)
                check(valid_point(pt[0], pt[1]), "line points lie on the globe");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_document(text);
    for (const auto& pt : kml::parse_coordinates(text))
        check(valid_point(pt[0], pt[1]), "coordinates lie on the globe");
    (void)kml::colour_from_kml(text);

    const auto doc = kml::kmz_document(std::string(text));
    if (!doc) {
        const std::string& e = doc.error();
        check(e.starts_with("bad kmz: ") || e == "kmz contains no .kml" ||
                  e.starts_with("kmz read: "),
              "a known archive error");
        return 0;
    }
    check(doc->size() <= kml::max_document_bytes, "the document is within the cap");
    check(text_parse::check_utf8(*doc).has_value(), "the document is UTF-8");
    check_document(*doc);
    return 0;
}
