/*
 * Turns KML text into overlay markers and polylines, after finding that text in a plain file or in
 * a KMZ archive. The parsed tree is first checked for a document type, then read into a style
 * table and a position index, and only then are the placemarks walked in document order, each
 * giving at most one item. A placemark that gives nothing is dropped without a message; only a
 * document with no items at all is an error. The style table holds copied strings, while the index
 * holds node handles and so needs the parsed document to stay alive. At start-up the same load
 * runs for each saved path, and its items go into the overlay store.
 */
#include "geodata/kml.hpp"

#include "geodata/text_file.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"
#include "zip/zip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <unordered_map>

namespace kml {
namespace {

using overlay_api::Item;

std::shared_ptr<spdlog::logger> log() {
    // A function-local static, so the logger is fetched once, on first use.
    static const auto logger = logging::get("skarnvelde::kml");
    return logger;
}

// With the four characters of "kml-" this gives the 32 that the header promises.
constexpr std::size_t max_layer_id_text = 28;
constexpr float line_width = 2.0f;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only A-Z; other bytes, including those of UTF-8 sequences, must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

// --- XML access --------------------------------------------------------------------------------

std::string_view local_name(const pugi::xml_node& node) {
    // The prefix is cut off, not resolved to a namespace: "kml:Point" and "Point" both give
    // "Point". The view points into the document's own name text.
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node) == name;
}

// The node after `node` in document order without leaving the subtree of `root`.
pugi::xml_node next_in_subtree(pugi::xml_node node, const pugi::xml_node& root) {
    if (pugi::xml_node child = node.first_child()) return child;
    // `root` is tested before its sibling is asked for; otherwise a walk below one placemark would
    // run on into the next. Climbing through parents needs no stack, so deep nesting costs no
    // extra memory here.
    while (node && node != root) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return {};
}

// The first element of that name among the descendants of `root` (and `root` itself when
// `include_root`), in document order.
pugi::xml_node find_element(const pugi::xml_node& root, std::string_view name, bool include_root) {
    // Starting from next_in_subtree(root, root) gives the first child, or an empty node when
    // `root` has none, which ends the loop at once.
    pugi::xml_node node = include_root ? root : next_in_subtree(root, root);
    for (; node; node = next_in_subtree(node, root))
        if (is_element(node, name)) return node;
    return {};
}

// Calls `f` on a match and then still goes down into it, so matching elements nested in one
// another are visited too, the outer one first.
template <class F>
void for_each_element(const pugi::xml_node& root, std::string_view name, F&& f) {
    for (pugi::xml_node node = root; node; node = next_in_subtree(node, root))
        if (is_element(node, name)) f(node);
}

pugi::xml_node first_child_element(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (is_element(child, name)) return child;
    return {};
}

// An element's text: its first child, when that is character data.
std::optional<std::string_view> text_of(const pugi::xml_node& node) {
    // Only the first child counts: "ab<![CDATA[cd]]>" gives "ab". An element without children
    // yields an empty handle whose type matches neither case, hence no text. The view is valid
    // only while the document lives.
    const pugi::xml_node child = node.first_child();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
        return std::string_view(child.value());
    return std::nullopt;
}

// Makes a style reference comparable with a style id: "#red" becomes "red". Only leading hashes
// go, so "other.kml#red" keeps its file part and is looked up as it stands.
std::string_view strip_hashes(std::string_view s) {
    while (!s.empty() && s.front() == '#')
        s.remove_prefix(1);
    return s;
}

// --- Styles ------------------------------------------------------------------------------------

struct StyleColors {
    // `icon` colours point markers, `line` colours line strings and polygon outlines. An unset
    // member means the caller's default colour applies.
    std::optional<std::string> icon;
    std::optional<std::string> line;
};

using StyleTable = std::unordered_map<std::string, StyleColors>;

// A missing sub-style, a missing or empty colour element and a malformed colour all end the same
// way, as no colour.
std::optional<std::string> sub_style_colour(const pugi::xml_node& style, std::string_view which) {
    const pugi::xml_node sub = first_child_element(style, which);
    if (!sub) return std::nullopt;
    const pugi::xml_node colour = first_child_element(sub, "color");
    if (!colour) return std::nullopt;
    const auto text = text_of(colour);
    if (!text) return std::nullopt;
    return colour_from_kml(*text);
}

StyleColors colours_of(const pugi::xml_node& style) {
    return {sub_style_colour(style, "IconStyle"), sub_style_colour(style, "LineStyle")};
}

// Two passes: every Style is entered before a StyleMap is resolved, so a map may stand before the
// styles it names. When an id repeats, the later entry replaces the earlier one. Maps are resolved
// in document order against the table as it then stands, so a map can name an earlier map.
StyleTable build_styles(const pugi::xml_node& doc) {
    StyleTable table;
    for_each_element(doc, "Style", [&](const pugi::xml_node& style) {
        // Styles without an id, such as those written inside a placemark, cannot be referred to
        // and are left out; placemark_colours reads them directly.
        if (const pugi::xml_attribute id = style.attribute("id"))
            table.insert_or_assign(id.value(), colours_of(style));
    });
    for_each_element(doc, "StyleMap", [&](const pugi::xml_node& map) {
        const pugi::xml_attribute id = map.attribute("id");
        if (!id) return;
        for (pugi::xml_node pair = map.first_child(); pair; pair = pair.next_sibling()) {
            if (!is_element(pair, "Pair")) continue;
            const pugi::xml_node key = first_child_element(pair, "key");
            const auto key_text = key ? text_of(key) : std::nullopt;
            // Pairs for other states, such as "highlight", are passed over. The first "normal"
            // pair that is found settles the map.
            if (!key_text || text_parse::trim(*key_text) != "normal") continue;
            const pugi::xml_node url = first_child_element(pair, "styleUrl");
            const auto url_text = url ? text_of(url) : std::nullopt;
            // Leaves the lambda, so it ends this map only; the walk goes on with the next one.
            if (!url_text) return;
            const auto found = table.find(std::string(strip_hashes(text_parse::trim(*url_text))));
            if (found != table.end()) {
                // Copied, not moved, because placemarks may also name the source style directly
                // and still need its colours.
                StyleColors copy = found->second;
                table.insert_or_assign(id.value(), std::move(copy));
            }
            return;
        }
    });
    return table;
}

// An inline Style takes the place of the shared one as a whole; the two are not merged. If it sets
// only a line colour, the icon colour is the default even when styleUrl names a style that has
// one.
StyleColors placemark_colours(const pugi::xml_node& placemark, const StyleTable& styles) {
    if (const pugi::xml_node inline_style = first_child_element(placemark, "Style"))
        return colours_of(inline_style);
    const pugi::xml_node url = first_child_element(placemark, "styleUrl");
    const auto text = url ? text_of(url) : std::nullopt;
    if (!text) return {};
    const auto found = styles.find(std::string(strip_hashes(text_parse::trim(*text))));
    return found != styles.end() ? found->second : StyleColors{};
}

// --- Placemarks --------------------------------------------------------------------------------

enum class Geometry { Point, LineString, Polygon };

// Answers "the first element named X below this node, in document order" for the placemark walk
// by a binary search over document-order positions. Walking each placemark's subtree instead
// would make placemarks nested inside placemarks cost quadratic time: a 1 MB file could then hold
// the UI for minutes.
class DescendantIndex {
public:
    // The values are subscripts into `found_`; `kinds` is their count and must stay last.
    enum Kind : std::size_t { Point, LineString, Polygon, Coordinates, kinds };

    // Numbers every node from 1 in document order, so a subtree fills an unbroken range of
    // positions. Take a Placemark at 5 holding a name (6, its text 7) and a Point (8) with
    // coordinates (9, its text 10): its span is 5 to 10, and "is below this placemark" becomes a
    // comparison of numbers.
    explicit DescendantIndex(const pugi::xml_document& doc) {
        std::size_t position = 0;
        const auto leave = [&](const pugi::xml_node& node) {
            // Runs for every node once its subtree is done, but only tracked ones are on the
            // stack. Elements nest, so the innermost open one is at the back, and `position` is at
            // that moment the number of its last descendant.
            if (!open_.empty() && open_.back().node == node) {
                spans_.insert_or_assign(node.internal_object(), Span{open_.back().start, position});
                open_.pop_back();
            }
        };
        pugi::xml_node node = doc.first_child();
        while (node) {
            ++position;
            if (node.type() == pugi::node_element) {
                const std::string_view name = local_name(node);
                const std::optional<Kind> kind = kind_of(name);
                if (kind) found_[*kind].push_back({position, node});
                // Coordinates elements are found but never searched below, so they need no span.
                if ((kind && *kind != Coordinates) || name == "Placemark")
                    open_.push_back({node, position});
            }
            if (pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            while (node && node != doc) {
                // The node is closed before the move to its sibling; later, `position` would
                // already count nodes outside it. The climb closes in turn each ancestor whose
                // last child is done.
                leave(node);
                if (pugi::xml_node sibling = node.next_sibling()) {
                    node = sibling;
                    break;
                }
                node = node.parent();
            }
            if (node == doc) break;
        }
    }

    // `node` must be a placemark or a geometry element; with `include_self` the node itself
    // counts.
    pugi::xml_node first(const pugi::xml_node& node, Kind kind, bool include_self) const {
        // Keyed by the address of the underlying node, so only nodes of the document given to the
        // constructor can match. A node without a span gives an empty result.
        const auto span = spans_.find(node.internal_object());
        if (span == spans_.end()) return {};
        // Excluding the node itself matters when it is of the kind searched for. For a span of 5
        // to 10 the search starts at 6: a Point at 8 is returned, while a first hit at 20 lies
        // past 10 and gives an empty node.
        const std::size_t from = span->second.start + (include_self ? 0 : 1);
        const auto& list = found_[kind];
        const auto it =
            std::lower_bound(list.begin(), list.end(), from,
                             [](const Found& f, std::size_t p) { return f.position < p; });
        if (it == list.end() || it->position > span->second.end) return {};
        return it->node;
    }

private:
    static std::optional<Kind> kind_of(std::string_view name) {
        if (name == "Point") return Point;
        if (name == "LineString") return LineString;
        if (name == "Polygon") return Polygon;
        if (name == "coordinates") return Coordinates;
        return std::nullopt;
    }

    struct Found {
        std::size_t position;
        pugi::xml_node node;
    };
    struct Open {
        pugi::xml_node node;
        std::size_t start;
    };
    struct Span {
        std::size_t start; // the node's own position
        std::size_t end;   // the position of its last descendant
    };
    // One list per kind, in ascending position because the walk appends as it counts; the binary
    // search in `first` depends on that order.
    std::array<std::vector<Found>, kinds> found_;
    // Used only while the constructor walks: the tracked elements whose subtree is not finished,
    // innermost last.
    std::vector<Open> open_;
    std::unordered_map<const void*, Span> spans_;
};

std::optional<Item> make_item(const pugi::xml_node& placemark, const DescendantIndex& index,
                              const StyleTable& styles, std::string_view default_colour,
                              std::size_t number) {
    // The kind decides before document order does: a Point anywhere in the placemark wins over a
    // LineString that stands earlier, and a LineString over a Polygon. Once a geometry is chosen
    // no other is tried, so a Point without usable coordinates gives no item even if a line
    // follows.
    Geometry kind = Geometry::Point;
    pugi::xml_node geometry = index.first(placemark, DescendantIndex::Point, false);
    if (!geometry) {
        kind = Geometry::LineString;
        geometry = index.first(placemark, DescendantIndex::LineString, false);
    }
    if (!geometry) {
        kind = Geometry::Polygon;
        geometry = index.first(placemark, DescendantIndex::Polygon, false);
    }
    if (!geometry) return std::nullopt;
    // Only the first coordinates element is used, so further rings of a polygon, such as holes,
    // are not read.
    const pugi::xml_node coords = index.first(geometry, DescendantIndex::Coordinates, true);
    const auto coords_text = coords ? text_of(coords) : std::nullopt;
    if (!coords_text) return std::nullopt;
    auto points = parse_coordinates(*coords_text);
    const StyleColors colours = placemark_colours(placemark, styles);

    if (kind == Geometry::Point) {
        if (points.empty()) return std::nullopt;
        Item::Marker m;
        m.id = fmt::format("pt-{}", number);
        // Points are stored as latitude, longitude, the reverse of the order in KML text. Any
        // further tuples of a Point are ignored.
        m.lat = points.front()[0];
        m.lon = points.front()[1];
        m.color = colours.icon.value_or(std::string(default_colour));
        m.shape = overlay_api::MarkerShape::Circle;
        const pugi::xml_node name = first_child_element(placemark, "name");
        const auto name_text = name ? text_of(name) : std::nullopt;
        // Character references can spell code points that are not UTF-8 (surrogates).
        if (name_text) m.label = text_parse::lossy_utf8(text_parse::trim(*name_text));
        m.label_pos = overlay_api::LabelPos::Above;
        m.ring = overlay_api::RingStyle::Solid;
        return Item{std::move(m)};
    }
    const std::size_t needed = kind == Geometry::LineString ? 2 : 3;
    // Counted after invalid tuples were dropped, so a line of three tuples with two bad ones gives
    // no item.
    if (points.size() < needed) return std::nullopt;
    // Closes an open outline: corners A, B, C become A, B, C, A. An outline that already ends on
    // its first point is left alone, so the point is not doubled.
    if (kind == Geometry::Polygon && points.back() != points.front())
        points.push_back(points.front());
    Item::Polyline p;
    p.id = fmt::format("{}-{}", kind == Geometry::LineString ? "ln" : "pg", number);
    p.points = std::move(points);
    // Polygons take the line colour too, since only their outline is drawn.
    p.color = colours.line.value_or(std::string(default_colour));
    p.width = line_width;
    p.fade = false;
    return Item{std::move(p)};
}

// Loads the KML document of an open archive: "doc.kml" at the top level, else the first ".kml".
Result<std::string> document_of(const zip::Reader& archive) {
    std::optional<std::size_t> chosen;
    std::optional<std::size_t> candidate;
    const auto& entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].readable()) continue; // an entry that cannot be opened is passed over
        const std::string& name = entries[i].name;
        // Compares the whole entry name, so "sub/doc.kml" does not match here and counts only as
        // an ordinary ".kml" candidate.
        if (equals_ignore_ascii_case(name, "doc.kml")) {
            chosen = i;
            break;
        }
        // Keeps the first candidate but goes on looking, because "doc.kml" may come later in the
        // archive.
        if (!candidate && ends_with_ignore_ascii_case(name, ".kml")) candidate = i;
    }
    if (!chosen) chosen = candidate;
    if (!chosen) return fail("kmz contains no .kml");
    auto text = archive.read(*chosen, max_document_bytes);
    if (!text) return fail("kmz read: {}", text.error());
    // Checked here because load_text hands its bytes to the XML parser as UTF-8 without a check of
    // its own.
    if (auto utf8 = text_parse::check_utf8(*text); !utf8) return fail("kmz read: {}", utf8.error());
    return text;
}

} // namespace

std::string_view palette_colour(std::size_t position) {
    // Wraps around after eight entries: position 9 gives entry 1, "#ff8c00".
    return palette[position % palette.size()];
}

bool is_kmz_path(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, hence 4. The size test also shields substr(1), which would
    // throw on an empty extension.
    return ext.size() == 4 && equals_ignore_ascii_case(std::string_view(ext).substr(1), "kmz");
}

// KML writes alpha, blue, green, red, so red is the lowest byte. "7f0000ff" gives "#ff0000"; the
// alpha 7f is dropped.
std::optional<std::string> colour_from_kml(std::string_view text) {
    const std::string_view t = text_parse::trim(text);
    if (t.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : t) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        // Exactly eight digits of four bits fill the 32 bits, so no digit is shifted out.
        v = (v << 4) | digit;
    }
    return fmt::format("#{:02x}{:02x}{:02x}", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

// Splits at white space, then at commas: "8.5,47.25,400 9,91" gives one point, {47.25, 8.5}. The
// third number is ignored, and the second tuple is dropped because 91 is no latitude. A bad tuple
// is passed over without ending the parse.
std::vector<std::array<double, 2>> parse_coordinates(std::string_view text) {
    std::vector<std::array<double, 2>> points;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto space = text_parse::find_whitespace(rest);
        const std::string_view tuple = space ? rest.substr(0, space->offset) : rest;
        // Skips the separator by its length in bytes, as a Unicode space can take more than one.
        rest = space ? rest.substr(space->offset + space->length) : std::string_view{};
        // Two separators in a row leave an empty tuple between them.
        if (tuple.empty()) continue;
        const std::size_t comma = tuple.find(',');
        if (comma == std::string_view::npos) continue;
        const std::string_view second = tuple.substr(comma + 1);
        const auto lon = text_parse::f64(text_parse::trim(tuple.substr(0, comma)));
        const auto lat = text_parse::f64(text_parse::trim(second.substr(0, second.find(','))));
        if (!lon || !lat) continue;
        // Written as negated comparisons so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(std::fabs(*lon) <= 180.0) || !(std::fabs(*lat) <= 90.0)) continue;
        points.push_back({*lat, *lon});
    }
    return points;
}

std::optional<std::string> coords_of(const pugi::xml_node& node) {
    const pugi::xml_node found = find_element(node, "coordinates", true);
    if (!found) return std::nullopt;
    const auto text = text_of(found);
    if (!text) return std::nullopt;
    // Returns a copy, so the result may outlive the document.
    return std::string(*text);
}

Result<std::vector<Item>> load_text(std::string_view text, std::string_view default_colour) {
    pugi::xml_document doc;
    // By default pugixml drops document type declarations silently; parse_doctype keeps them as
    // nodes so that the loop below can see and refuse them.
    const pugi::xml_parse_result parsed = doc.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed)
        return fail("XML parse error: {} at offset {}", parsed.description(), parsed.offset);
    for (pugi::xml_node node = doc; node; node = next_in_subtree(node, doc))
        if (node.type() == pugi::node_doctype)
            return fail("XML parse error: document type declarations are not allowed");

    const StyleTable styles = build_styles(doc);
    const DescendantIndex index(doc);
    std::vector<Item> items;
    // Numbering follows the items, not the placemarks: a placemark that gives nothing uses no
    // number, so a point and then a line get "pt-1" and "ln-2" whatever was dropped between them.
    for_each_element(doc, "Placemark", [&](const pugi::xml_node& placemark) {
        if (auto item = make_item(placemark, index, styles, default_colour, items.size() + 1))
            items.push_back(std::move(*item));
    });
    if (items.empty()) return fail_text(std::string(no_placemarks_error));
    return items;
}

Result<std::string> kmz_document(std::string archive_bytes) {
    auto archive = zip::Reader::open_bytes(std::move(archive_bytes));
    if (!archive) return fail("bad kmz: {}", archive.error());
    return document_of(*archive);
}

Result<std::vector<Item>> load(const std::filesystem::path& path, std::string_view default_colour) {
    std::string text;
    if (is_kmz_path(path)) {
        auto source = zip::open_file(path);
        if (!source) return fail("open failed: {}", source.error());
        auto archive = zip::Reader::open(std::move(*source));
        if (!archive) return fail("bad kmz: {}", archive.error());
        auto document = document_of(*archive);
        // Passed on unchanged, since document_of already words its errors with "kmz".
        if (!document) return Unexpected(document.error());
        text = std::move(*document);
    } else {
        auto read = geodata::read_utf8(path, max_document_bytes);
        if (!read) return fail("read failed: {}", read.error());
        text = std::move(*read);
    }
    return load_text(text, default_colour);
}

// Maps each character to one of a-z, 0-9, '_' or '-': "Flug Zürich.kml" gives "kml-flug-z-rich".
// The mapping is not unique: "a b.kml" and "a-b.kml" share the id "kml-a-b".
std::string layer_id_for(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    std::string mapped;
    // An empty stem or one that is not UTF-8 leaves `mapped` empty and ends up as "kml-kml".
    if (!stem.empty() && text_parse::check_utf8(stem)) {
        for (std::size_t i = 0; i < stem.size(); ++i) {
            const auto c = static_cast<unsigned char>(stem[i]);
            if (c >= 0x80) {
                // One '-' per character: skip the continuation bytes.
                mapped.push_back('-');
                while (i + 1 < stem.size() &&
                       (static_cast<unsigned char>(stem[i + 1]) & 0xC0) == 0x80)
                    ++i;
                continue;
            }
            const char lower = ascii_lower(static_cast<char>(c));
            const bool keep =
                (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
            mapped.push_back(keep ? lower : '-');
        }
    }
    // Hyphens at both ends are trimmed; a stem made only of replaced characters has nothing left
    // and falls back to "kml".
    const std::size_t first = mapped.find_first_not_of('-');
    std::string text = first == std::string::npos
                           ? std::string()
                           : mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
    if (text.empty()) text = "kml";
    // Everything is ASCII by now, so the cut cannot split a character. It comes after the
    // trimming, so a shortened id may end in '-'.
    if (text.size() > max_layer_id_text) text.resize(max_layer_id_text);
    return "kml-" + text;
}

std::string layer_name_for(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !text_parse::check_utf8(name)) return "KML";
    return name;
}

std::vector<ReloadFailure> reload_saved(const overlay_api::OverlayStore& store,
                                        std::span<const std::string> paths) {
    std::vector<ReloadFailure> failures;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::filesystem::path path = paths[i];
        // The colour follows the place in the list, so a file that fails does not shift the
        // colours of those after it.
        auto items = load(path, palette_colour(i));
        if (!items) {
            log()->warn("KML reload failed for {}: {}", paths[i], items.error());
            failures.push_back({paths[i], items.error()});
            continue;
        }
        // Reached only with a complete list of items; a failed file installs nothing.
        overlay_api::layer_set_named(store, layer_id_for(path), layer_name_for(path),
                                     std::move(*items));
    }
    return failures;
}

} // namespace kml
