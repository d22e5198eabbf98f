/*
 * Reads layer bodies, item lists and single items from JSON text, each record given either as an
 * object or as an array of fields in declared order. A body is read straight into its fields, but
 * an item's members are first held as Content, because its kind decides their types and may come
 * last. The held values then go through a field table for that kind, which both forms share.
 * Converters return false and fill an error text; the reading functions return false and leave the
 * message in the Reader, from which the public functions take it.
 */
#include "overlay/overlay_json.hpp"

#include "overlay/overlay_json_reader.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

namespace overlay_api {
namespace {

using json_reader::Content;
using json_reader::Reader;
using Type = Content::Type;
using Error = std::string;

// ---- converting held values to fields -------------------------------------------------------

bool type_error(const Content& c, std::string_view expected, Error& err) {
    err = json_reader::invalid_type(json_reader::describe(c), expected);
    // The constant false lets a converter end with a single return of this call.
    return false;
}

// Sets no error text, so the caller names the type it wanted. Whole numbers are accepted for a
// double; above 2^53 they are rounded, so 9007199254740993 becomes 9007199254740992.
bool number_f64(const Content& c, double& out) {
    switch (c.type) {
    case Type::U64:
        out = static_cast<double>(c.u);
        return true;
    case Type::I64:
        out = static_cast<double>(c.i);
        return true;
    case Type::F64:
        out = c.f;
        return true;
    default:
        return false;
    }
}

bool conv_f64(const Content& c, double& out, Error& err) {
    return number_f64(c, out) || type_error(c, "f64", err);
}

// Integers need no range check, because the largest 64-bit value, about 1.8e19, is far below the
// float limit of about 3.4e38. It may lose digits but cannot overflow.
bool conv_f32(const Content& c, float& out, Error& err) {
    switch (c.type) {
    case Type::U64:
        out = static_cast<float>(c.u);
        return true;
    case Type::I64:
        out = static_cast<float>(c.i);
        return true;
    case Type::F64:
        // Checked before the cast, since converting a double outside the float range is undefined
        // behaviour in C++.
        if (!json_reader::fits_f32(c.f)) {
            err = std::string(json_reader::number_out_of_range);
            return false;
        }
        out = static_cast<float>(c.f);
        return true;
    default:
        return type_error(c, "f32", err);
    }
}

// An explicit null means the same as a missing field: the item has no lifetime of its own.
bool conv_opt_f32(const Content& c, std::optional<float>& out, Error& err) {
    if (c.type == Type::Null) {
        out.reset();
        return true;
    }
    float v = 0;
    if (!conv_f32(c, v, err)) return false;
    out = v;
    return true;
}

bool conv_opt_f64(const Content& c, std::optional<double>& out, Error& err) {
    if (c.type == Type::Null) {
        out.reset();
        return true;
    }
    double v = 0;
    if (!conv_f64(c, v, err)) return false;
    out = v;
    return true;
}

// Nothing is coerced: the number 5 is refused where a string is wanted, not turned into "5".
bool conv_string(const Content& c, std::string& out, Error& err) {
    if (c.type != Type::String) return type_error(c, "a string", err);
    out = c.s;
    return true;
}

bool conv_bool(const Content& c, bool& out, Error& err) {
    if (c.type != Type::Bool) return type_error(c, "a boolean", err);
    out = c.b;
    return true;
}

// A unit enumeration: "name", or {"name": null} / {"name": {}}.
template <class E, std::size_t N>
bool conv_enum(const Content& c, const std::array<std::string_view, N>& names, E& out, Error& err) {
    const std::string* name = nullptr;
    const Content* value = nullptr;
    if (c.type == Type::String) {
        name = &c.s;
    } else if (c.type == Type::Map) {
        // An object has to name exactly one value: {"flag": null} is read like "flag", while {}
        // and an object with two keys are refused.
        if (c.keys.size() != 1) {
            err = "invalid value: map, expected map with a single key";
            return false;
        }
        name = &c.keys[0];
        value = &c.elems[0];
    } else {
        return type_error(c, "string or map", err);
    }
    const auto found = std::find(names.begin(), names.end(), *name);
    if (found == names.end()) {
        err = json_reader::unknown_variant(*name, names.data(), names.size());
        return false;
    }
    // Tested after the name, so an unknown name is reported ahead of a bad value. {"flag": 1} has
    // a known name and fails here.
    if (value && value->type != Type::Null && !(value->type == Type::Map && value->keys.empty())) {
        return type_error(*value, "unit", err);
    }
    // The position in the name table becomes the enum value: "square" is at index 2, which is
    // MarkerShape::Square. The name tables must therefore stay in the order of the enumerators.
    out = static_cast<E>(found - names.begin());
    return true;
}

bool conv_shape(const Content& c, MarkerShape& out, Error& err) {
    return conv_enum(c, marker_shape_names, out, err);
}
bool conv_label_pos(const Content& c, LabelPos& out, Error& err) {
    return conv_enum(c, label_pos_names, out, err);
}
bool conv_ring(const Content& c, RingStyle& out, Error& err) {
    return conv_enum(c, ring_style_names, out, err);
}

// One row of a field table. The name serves the object form, the row's position serves the array
// form, and read is a plain function pointer, so the lambdas that fill it cannot capture anything.
template <class Rec>
struct FieldDef {
    std::string_view name;
    bool required;
    bool (*read)(const Content&, Rec&, Error&);
};

// A record from a held object (members by name, duplicates refused, unknown names ignored,
// missing required fields refused in declared order) or a held array (fields by position).
template <class Rec, std::size_t N>
bool conv_struct(const Content& c, const std::array<FieldDef<Rec>, N>& fields,
                 std::string_view type_expected, std::string_view length_expected, Rec& out,
                 Error& err) {
    if (c.type == Type::Seq) {
        for (std::size_t k = 0; k < N; ++k) {
            // A short array is accepted when just optional fields are missing, and those keep
            // their defaults. A marker with id, lat and lon but no color fails with length 3, the
            // index of the first missing required field.
            if (k < c.elems.size()) {
                if (!fields[k].read(c.elems[k], out, err)) return false;
            } else if (fields[k].required) {
                err = json_reader::invalid_length(k, length_expected);
                return false;
            }
        }
        // Reached after the known fields have been converted, so a wrong type among them is
        // reported before the excess length.
        if (c.elems.size() > N) {
            err = json_reader::invalid_length(c.elems.size(),
                                              fmt::format("{} elements in sequence", N));
            return false;
        }
        return true;
    }
    if (c.type != Type::Map) return type_error(c, type_expected, err);
    std::array<bool, N> seen{};
    for (std::size_t m = 0; m < c.keys.size(); ++m) {
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const FieldDef<Rec>& f) { return f.name == c.keys[m]; });
        if (it == fields.end()) continue;
        const auto k = static_cast<std::size_t>(it - fields.begin());
        // Comes before the conversion, so a repeated field is reported as a duplicate even when
        // its second value has the wrong type.
        if (seen[k]) {
            err = json_reader::duplicate_field(it->name);
            return false;
        }
        seen[k] = true;
        if (!it->read(c.elems[m], out, err)) return false;
    }
    // Runs in table order, not in the order of the text: for an object without any known field the
    // first row is the one reported, which is id for every item kind.
    for (std::size_t k = 0; k < N; ++k) {
        if (!seen[k] && fields[k].required) {
            err = json_reader::missing_field(fields[k].name);
            return false;
        }
    }
    return true;
}

// clang-format off
#define SV_FIELD(Rec, member, required, conv)                                                      \
    FieldDef<Rec>{#member, required,                                                               \
                  [](const Content& c, Rec& r, Error& e) { return conv(c, r.member, e); }}
// clang-format on

bool conv_point(const Content& c, PointLL& out, Error& err) {
    // Built once, on the first call. With this table an end point of a line may be written {"lat":
    // 48, "lon": 11} or [48, 11].
    static const std::array<FieldDef<PointLL>, 2> fields = {
        SV_FIELD(PointLL, lat, true, conv_f64),
        SV_FIELD(PointLL, lon, true, conv_f64),
    };
    return conv_struct(c, fields, "struct PointLL", "struct PointLL with 2 elements", out, err);
}

// Unlike the end points of a line, the points of a polyline have no object form: each must be an
// array of exactly two numbers, latitude first. [48] fails with length 1 and [48, 11, 200] with
// length 3.
bool conv_points(const Content& c, std::vector<std::array<double, 2>>& out, Error& err) {
    if (c.type != Type::Seq) return type_error(c, "a sequence", err);
    out.clear();
    out.reserve(c.elems.size());
    for (const Content& pair : c.elems) {
        if (pair.type != Type::Seq) return type_error(pair, "an array of length 2", err);
        std::array<double, 2> p{};
        for (std::size_t k = 0; k < 2; ++k) {
            if (k >= pair.elems.size()) {
                err = json_reader::invalid_length(k, "an array of length 2");
                return false;
            }
            if (!conv_f64(pair.elems[k], p[k], err)) return false;
        }
        if (pair.elems.size() > 2) {
            err = json_reader::invalid_length(pair.elems.size(), "2 elements in sequence");
            return false;
        }
        out.push_back(p);
    }
    return true;
}

using M = Item::Marker;
using C = Item::Circle;
using L = Item::Line;
using P = Item::Polyline;
using U = Item::Pulse;
using A = Item::Arrow;
using R = Item::Range;
using S = Item::Sector;

template <class Rec, std::size_t N>
bool conv_variant(const Content& c, const std::array<FieldDef<Rec>, N>& fields,
                  std::string_view variant, Item& out, Error& err) {
    // A new record starts with the defaults from its declaration, so optional fields that are not
    // sent need no further work. The item is assigned after a full success and stays as it was on
    // failure.
    Rec rec;
    const std::string length_expected =
        fmt::format("struct variant Item::{} with {} elements", variant, N);
    if (!conv_struct(c, fields, "internally tagged enum Item", length_expected, rec, err)) {
        return false;
    }
    out.v = std::move(rec);
    return true;
}

// The case numbers are positions in item_kind_names, which read_identifier matched, and follow the
// variant order. The rows of each table follow the declared field order, required fields first;
// moving a row changes the meaning of items sent as arrays.
bool conv_item(std::size_t kind, const Content& c, Item& out, Error& err) {
    switch (kind) {
    case 0: {
        static const std::array<FieldDef<M>, 9> f = {
            SV_FIELD(M, id, true, conv_string),
            SV_FIELD(M, lat, true, conv_f64),
            SV_FIELD(M, lon, true, conv_f64),
            SV_FIELD(M, color, true, conv_string),
            SV_FIELD(M, shape, false, conv_shape),
            SV_FIELD(M, label, false, conv_string),
            SV_FIELD(M, label_pos, false, conv_label_pos),
            SV_FIELD(M, ring, false, conv_ring),
            SV_FIELD(M, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Marker", out, err);
    }
    case 1: {
        static const std::array<FieldDef<C>, 8> f = {
            SV_FIELD(C, id, true, conv_string),    SV_FIELD(C, lat, true, conv_f64),
            SV_FIELD(C, lon, true, conv_f64),      SV_FIELD(C, radius_m, true, conv_f64),
            SV_FIELD(C, color, true, conv_string), SV_FIELD(C, label, false, conv_string),
            SV_FIELD(C, fill, false, conv_bool),   SV_FIELD(C, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Circle", out, err);
    }
    case 2: {
        static const std::array<FieldDef<L>, 8> f = {
            SV_FIELD(L, id, true, conv_string),     SV_FIELD(L, a, true, conv_point),
            SV_FIELD(L, b, true, conv_point),       SV_FIELD(L, color, true, conv_string),
            SV_FIELD(L, dash, false, conv_bool),    SV_FIELD(L, label, false, conv_string),
            SV_FIELD(L, label_at, false, conv_f32), SV_FIELD(L, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Line", out, err);
    }
    case 3: {
        static const std::array<FieldDef<P>, 6> f = {
            SV_FIELD(P, id, true, conv_string),    SV_FIELD(P, points, true, conv_points),
            SV_FIELD(P, color, true, conv_string), SV_FIELD(P, width, false, conv_f32),
            SV_FIELD(P, fade, false, conv_bool),   SV_FIELD(P, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Polyline", out, err);
    }
    case 4: {
        static const std::array<FieldDef<U>, 6> f = {
            SV_FIELD(U, id, true, conv_string),       SV_FIELD(U, lat, true, conv_f64),
            SV_FIELD(U, lon, true, conv_f64),         SV_FIELD(U, color, true, conv_string),
            SV_FIELD(U, duration_s, false, conv_f32), SV_FIELD(U, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Pulse", out, err);
    }
    case 5: {
        // length_m is read as an optional, so null leaves it unset just as omitting it does.
        static const std::array<FieldDef<A>, 8> f = {
            SV_FIELD(A, id, true, conv_string),     SV_FIELD(A, lat, true, conv_f64),
            SV_FIELD(A, lon, true, conv_f64),       SV_FIELD(A, bearing_deg, true, conv_f32),
            SV_FIELD(A, color, true, conv_string),  SV_FIELD(A, length_m, false, conv_opt_f64),
            SV_FIELD(A, label, false, conv_string), SV_FIELD(A, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Arrow", out, err);
    }
    case 6: {
        static const std::array<FieldDef<R>, 5> f = {
            SV_FIELD(R, id, true, conv_string),      SV_FIELD(R, lat, true, conv_f64),
            SV_FIELD(R, lon, true, conv_f64),        SV_FIELD(R, color, true, conv_string),
            SV_FIELD(R, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Range", out, err);
    }
    // Index 7, the sector, is handled as the default. A kind added to the name list needs its own
    // case, or it would be read with the sector's fields.
    default: {
        static const std::array<FieldDef<S>, 9> f = {
            SV_FIELD(S, id, true, conv_string),      SV_FIELD(S, lat, true, conv_f64),
            SV_FIELD(S, lon, true, conv_f64),        SV_FIELD(S, bearing_deg, true, conv_f32),
            SV_FIELD(S, fov_deg, true, conv_f32),    SV_FIELD(S, radius_m, true, conv_f64),
            SV_FIELD(S, color, true, conv_string),   SV_FIELD(S, label, false, conv_string),
            SV_FIELD(S, ttl_s, false, conv_opt_f32),
        };
        return conv_variant(c, f, "Sector", out, err);
    }
    }
}

#undef SV_FIELD

// ---- reading from the text ------------------------------------------------------------------

constexpr std::string_view item_expected = "internally tagged enum Item";
constexpr std::string_view kind_expected = "variant identifier";

// To be called when peek_ws has found nothing more. With text left, parse_any would read a value
// and could return true, which the callers would take for success.
bool eof_fault(Reader& r) {
    Content ignored;
    return r.parse_any(ignored); // at the end of the text: "EOF while parsing a value"
}

// One item. The members are held until the object (or array) is complete, because "kind" may
// come last; a fault in the held members is returned without a position, for the enclosing
// container to place.
bool read_item_value(Reader& r, Item& out) {
    const auto p = r.peek_ws();
    if (!p) return eof_fault(r);
    std::size_t kind = 0;
    Content held;
    if (*p == '{') {
        if (!r.enter()) return false;
        r.eat();
        held.type = Type::Map;
        bool has_kind = false;
        bool first = true;
        bool ok = true;
        // Faults leave the loop through ok and break, not through return, so that leave and
        // finish_map below run on both outcomes.
        for (;;) {
            std::string key;
            const auto next = r.map_next_key(first, key);
            if (next == Reader::Next::End) break;
            if (next == Reader::Next::Fail) {
                ok = false;
                break;
            }
            // The kind is matched directly against the text and not held. Its duplicates have to
            // be caught here, because conv_struct does not see this member.
            if (key == "kind") {
                if (has_kind) {
                    ok = r.custom(json_reader::duplicate_field("kind"));
                    break;
                }
                if (!r.object_colon() ||
                    !r.read_identifier(item_kind_names.data(), item_kind_names.size(), kind,
                                       kind_expected)) {
                    ok = false;
                    break;
                }
                has_kind = true;
                continue;
            }
            if (!r.object_colon()) {
                ok = false;
                break;
            }
            // Keys and values grow in step: conv_struct pairs keys[m] with elems[m].
            held.keys.push_back(std::move(key));
            if (!r.parse_any(held.elems.emplace_back())) {
                ok = false;
                break;
            }
        }
        // Asked just when the loop ended without a fault, so an earlier error keeps its message.
        if (ok && !has_kind) ok = r.custom(json_reader::missing_field("kind"));
        r.leave();
        if (!r.finish_map(ok)) return false;
    } else if (*p == '[') {
        if (!r.enter()) return false;
        r.eat();
        held.type = Type::Seq;
        bool first = true;
        bool ok = true;
        // Values in an array have no names, so the kind must come first. ["pulse", "p1", 48, 11,
        // "red"] gives kind 4 and holds four values, for id, lat, lon and color; duration_s stays
        // 1.5.
        const auto next = r.seq_next(first);
        if (next == Reader::Next::End) {
            ok = r.custom(json_reader::missing_field("kind"));
        } else if (next == Reader::Next::Fail ||
                   !r.read_identifier(item_kind_names.data(), item_kind_names.size(), kind,
                                      kind_expected)) {
            ok = false;
        }
        // The remaining values are held without a limit on their number; conv_struct refuses the
        // surplus once the table for the kind is known.
        while (ok) {
            const auto more = r.seq_next(first);
            if (more == Reader::Next::End) break;
            if (more == Reader::Next::Fail || !r.parse_any(held.elems.emplace_back())) ok = false;
        }
        r.leave();
        if (!r.finish_seq(ok)) return false;
    } else {
        return r.peek_invalid_type(item_expected);
    }
    Error err;
    // Conversion waits until the object or array has been closed, so a syntax fault anywhere in
    // the item is reported before a wrong field.
    if (!conv_item(kind, held, out, err)) return r.custom(std::move(err));
    return true;
}

// Reads the items one after another and stops at the first fault. The list then still contains the
// items before it, which the public functions discard along with the result.
bool read_items_value(Reader& r, std::vector<Item>& out) {
    const auto p = r.peek_ws();
    if (!p) return eof_fault(r);
    if (*p != '[') return r.peek_invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    for (;;) {
        const auto next = r.seq_next(first);
        if (next == Reader::Next::End) break;
        Item item;
        if (next == Reader::Next::Fail || !read_item_value(r, item)) {
            ok = false;
            break;
        }
        out.push_back(std::move(item));
    }
    r.leave();
    return r.finish_seq(ok);
}

constexpr std::string_view body_length_expected = "struct LayerBody with 3 elements";

bool read_body_members(Reader& r, LayerBody& out) {
    bool has_name = false;
    bool has_ttl = false;
    bool has_items = false;
    bool first = true;
    for (;;) {
        std::string key;
        const auto next = r.map_next_key(first, key);
        if (next == Reader::Next::End) break;
        if (next == Reader::Next::Fail) return false;
        // The pointer says both which field the key names and where its mark is kept; null stands
        // for an unknown name.
        bool* seen = key == "name"            ? &has_name
                     : key == "default_ttl_s" ? &has_ttl
                     : key == "items"         ? &has_items
                                              : nullptr;
        // Refused as soon as the key is read, before its colon and value, so the first value is
        // not overwritten.
        if (seen && *seen) return r.custom(json_reader::duplicate_field(key));
        if (!r.object_colon()) return false;
        if (seen) *seen = true;
        bool ok = true;
        if (seen == &has_name) {
            ok = r.read_string(out.name);
        } else if (seen == &has_ttl) {
            ok = r.read_f32(out.default_ttl_s);
        } else if (seen == &has_items) {
            ok = read_items_value(r, out.items);
        } else {
            // An unknown member is ignored, but its value still has to be parsed to reach the next
            // key, so broken JSON inside it fails the whole body.
            Content ignored;
            ok = r.parse_any(ignored);
        }
        if (!ok) return false;
    }
    // Only the items are required. Without the other two members the name stays empty and the
    // lifetime stays at 5 seconds; an empty items array is accepted here.
    if (!has_items) return r.custom(json_reader::missing_field("items"));
    return true;
}

// The array form goes in the order name, default_ttl_s, items. As items is required and comes
// last, neither of the others can be left out in this form.
bool read_body_elements(Reader& r, LayerBody& out) {
    bool first = true;
    auto next = r.seq_next(first);
    if (next == Reader::Next::Fail) return false;
    if (next == Reader::Next::Element) {
        if (!r.read_string(out.name)) return false;
        next = r.seq_next(first);
        if (next == Reader::Next::Fail) return false;
    }
    if (next == Reader::Next::Element) {
        if (!r.read_f32(out.default_ttl_s)) return false;
        next = r.seq_next(first);
        if (next == Reader::Next::Fail) return false;
    }
    if (next == Reader::Next::End) {
        // The 2 is the index of the missing items field, not the number of values found: [], ["a"]
        // and ["a", 5] all report it.
        return r.custom(json_reader::invalid_length(2, body_length_expected));
    }
    // Whatever follows the items is left to finish_seq in the caller.
    return read_items_value(r, out.items);
}

bool read_body_value(Reader& r, LayerBody& out) {
    const auto p = r.peek_ws();
    if (!p) return eof_fault(r);
    if (*p == '{') {
        if (!r.enter()) return false;
        r.eat();
        // The result is kept rather than returned at once, because leave has to match enter and
        // finish_map takes the outcome, good or bad.
        const bool ok = read_body_members(r, out);
        r.leave();
        return r.finish_map(ok);
    }
    if (*p == '[') {
        if (!r.enter()) return false;
        r.eat();
        const bool ok = read_body_elements(r, out);
        r.leave();
        return r.finish_seq(ok);
    }
    return r.peek_invalid_type("struct LayerBody");
}

} // namespace

// ---- public -------------------------------------------------------------------------------

Result<LayerBody> read_layer_body(std::string_view text) {
    Reader r(text);
    LayerBody body;
    if (!read_body_value(r, body) || !r.end()) return fail_text(r.message());
    return body;
}

// Takes a bare array of items without a surrounding body, so no layer name or default lifetime
// comes with it. The values are not validated here.
Result<std::vector<Item>> read_item_list(std::string_view text) {
    Reader r(text);
    std::vector<Item> items;
    if (!read_items_value(r, items) || !r.end()) return fail_text(r.message());
    return items;
}

// An item read by itself has no list around it to give a position to a conversion fault, so that
// step is done here before the message is taken.
Result<Item> read_item(std::string_view text) {
    Reader r(text);
    Item item;
    if (!read_item_value(r, item)) {
        r.fix_position(); // a fault in the held members is placed at the end of the item
        return fail_text(r.message());
    }
    if (!r.end()) return fail_text(r.message());
    return item;
}

} // namespace overlay_api
