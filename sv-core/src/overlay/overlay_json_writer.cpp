// Writing overlay items as compact JSON.
#include "overlay/overlay_json.hpp"
#include "util/text_format.hpp"

#include <array>
#include <string>
#include <variant>

namespace overlay_api {
namespace {

// Builds one JSON object by appending straight to the caller's string. The constructor opens the
// object with its kind, each field method adds a comma, a quoted key and a value, and the
// destructor closes it. Because kind is already there, each later field can start with a comma
// without checking whether it is the first. The string must outlive the writer, and its text is
// incomplete until the writer is destroyed.
class ObjectWriter {
public:
    ObjectWriter(std::string& out, std::string_view kind) : out_(out) {
        out_ += "{\"kind\":";
        text::append_json_string(out_, kind);
    }
    ~ObjectWriter() { out_.push_back('}'); }
    // A copy would run the destructor a second time and append another closing brace to the same
    // string.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void text(std::string_view key, std::string_view value) {
        text::append_json_string(name(key), value);
    }
    void f64(std::string_view key, double value) { name(key) += text::json_f64(value); }
    // Floats have their own formatter because widening changes the value to be printed: 0.1f as a
    // double is 0.10000000149011612.
    void f32(std::string_view key, float value) { name(key) += text::json_f32(value); }
    void boolean(std::string_view key, bool value) { name(key) += value ? "true" : "false"; }
    // An absent value is written as null, so the key is present either way. The key is written
    // inside each branch because f32 already writes it.
    void opt_f32(std::string_view key, std::optional<float> value) {
        if (value) {
            f32(key, *value);
        } else {
            name(key) += "null";
        }
    }
    void opt_f64(std::string_view key, std::optional<double> value) {
        if (value) {
            f64(key, *value);
        } else {
            name(key) += "null";
        }
    }
    // The index must be below N, as the array access is unchecked.
    template <std::size_t N>
    void name_of(std::string_view key, const std::array<std::string_view, N>& names,
                 std::size_t index) {
        text::append_json_string(name(key), names[index]);
    }
    // The inner braces and keys are appended by hand because name() starts with a comma, which
    // would be wrong right after an opening brace.
    void point(std::string_view key, const PointLL& p) {
        name(key) += "{\"lat\":";
        out_ += text::json_f64(p.lat);
        out_ += ",\"lon\":";
        out_ += text::json_f64(p.lon);
        out_.push_back('}');
    }
    // Writes an array of two-element arrays; an empty list gives [].
    void pairs(std::string_view key, const std::vector<std::array<double, 2>>& points) {
        name(key).push_back('[');
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (k > 0) out_.push_back(',');
            out_.push_back('[');
            out_ += text::json_f64(points[k][0]);
            out_.push_back(',');
            out_ += text::json_f64(points[k][1]);
            out_.push_back(']');
        }
        out_.push_back(']');
    }

private:
    // Returns the string so that the caller can append the value in the same expression. The key
    // is copied without escaping, so it must contain no quotes, backslashes or control characters;
    // the callers here pass plain literals.
    std::string& name(std::string_view key) {
        out_ += ",\"";
        out_ += key;
        out_ += "\":";
        return out_;
    }
    std::string& out_;
};

// The enumerator's numeric value becomes a position in a name table, so reordering an enum means
// reordering its table too.
template <class E>
std::size_t index_of(E value) {
    return static_cast<std::size_t>(value);
}

// One overload exists per item kind, and write_item selects among them. The order of the calls is
// the order of the keys in the output.
void write_fields(ObjectWriter& w, const Item::Marker& m) {
    w.text("id", m.id);
    w.f64("lat", m.lat);
    w.f64("lon", m.lon);
    w.text("color", m.color);
    w.name_of("shape", marker_shape_names, index_of(m.shape));
    w.text("label", m.label);
    w.name_of("label_pos", label_pos_names, index_of(m.label_pos));
    w.name_of("ring", ring_style_names, index_of(m.ring));
    // A null here means the item has no lifetime of its own, in which case item_live falls back to
    // the layer's default.
    w.opt_f32("ttl_s", m.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Circle& c) {
    w.text("id", c.id);
    w.f64("lat", c.lat);
    w.f64("lon", c.lon);
    w.f64("radius_m", c.radius_m);
    w.text("color", c.color);
    w.text("label", c.label);
    w.boolean("fill", c.fill);
    w.opt_f32("ttl_s", c.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Line& l) {
    w.text("id", l.id);
    w.point("a", l.a);
    w.point("b", l.b);
    w.text("color", l.color);
    w.boolean("dash", l.dash);
    w.text("label", l.label);
    w.f32("label_at", l.label_at);
    w.opt_f32("ttl_s", l.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Polyline& p) {
    w.text("id", p.id);
    // Each pair is latitude then longitude, the order in which KindCheck tests them.
    w.pairs("points", p.points);
    w.text("color", p.color);
    w.f32("width", p.width);
    w.boolean("fade", p.fade);
    w.opt_f32("ttl_s", p.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Pulse& p) {
    w.text("id", p.id);
    w.f64("lat", p.lat);
    w.f64("lon", p.lon);
    w.text("color", p.color);
    w.f32("duration_s", p.duration_s);
    w.opt_f32("ttl_s", p.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Arrow& a) {
    w.text("id", a.id);
    w.f64("lat", a.lat);
    w.f64("lon", a.lon);
    w.f32("bearing_deg", a.bearing_deg);
    w.text("color", a.color);
    w.opt_f64("length_m", a.length_m);
    w.text("label", a.label);
    w.opt_f32("ttl_s", a.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Range& r) {
    w.text("id", r.id);
    w.f64("lat", r.lat);
    w.f64("lon", r.lon);
    w.text("color", r.color);
    w.opt_f32("ttl_s", r.ttl_s);
}

void write_fields(ObjectWriter& w, const Item::Sector& s) {
    w.text("id", s.id);
    w.f64("lat", s.lat);
    w.f64("lon", s.lon);
    w.f32("bearing_deg", s.bearing_deg);
    w.f32("fov_deg", s.fov_deg);
    w.f64("radius_m", s.radius_m);
    w.text("color", s.color);
    w.text("label", s.label);
    w.opt_f32("ttl_s", s.ttl_s);
}

} // namespace

// The closing brace is appended when w goes out of scope, after the visit has written the fields.
void write_item(std::string& out, const Item& item) {
    ObjectWriter w(out, item.kind_name());
    std::visit([&](const auto& k) { write_fields(w, k); }, item.v);
}

std::string items_json(std::span<const Item> items) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out.push_back(',');
        write_item(out, items[k]);
    }
    out.push_back(']');
    return out;
}

std::string json_str(std::string_view text) {
    std::string out;
    // The two extra bytes are for the surrounding quotes; escapes can still make the string grow
    // further.
    out.reserve(text.size() + 2);
    text::append_json_string(out, text);
    return out;
}

} // namespace overlay_api
