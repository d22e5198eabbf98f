/*
 * Stands in for a real map painter by turning each drawing call into a Shape record appended to
 * one vector, so a test can run drawing code and then inspect the result. Records keep call order,
 * which is also paint order, so later entries lie on top of earlier ones. The query methods scan
 * that vector afresh on each call, filtering by kind or by exact text, and bounds folds it into
 * one enclosing box. Records pile up until clear is called, so a test that draws twice with one
 * painter sees both passes.
 */
#pragma once
// A Painter that records what was drawn, for map painter tests without a GUI. Text is measured
// as 0.6 × size per code point wide and `size` high, so layouts are predictable.
#include "ui/map/painter.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace map_test {

// One flat record serves all kinds of drawing call; fields that a kind does not use keep their
// defaults, so read them only after checking kind.
struct Shape {
    enum class Kind {
        RectFilled,
        Rect,
        CircleFilled,
        Circle,
        Line,
        Path,
        ConvexFilled,
        Image,
        Text
    };
    Kind kind = Kind::Line;
    // Text keeps its top-left corner here, an image its min and max, and a path or convex shape
    // its vertices in the order given.
    std::vector<ImVec2> points; // rect: min, max; circle: centre; line: a, b
    theme::Rgba colour{};
    float width = 0.0f;  // stroke width
    float radius = 0.0f; // circles; rounding of rects
    // Set only by path; a closed path does not repeat its first point in points.
    bool closed = false;
    std::string text;
    theme::Family family = theme::Family::Proportional;
    float size = 0.0f; // text size
    ImTextureID texture = nullptr;
};

// Fills the fields shared by most kinds; path, image and text set their extra ones on the returned
// shape before storing it.
inline Shape make_shape(Shape::Kind kind, std::vector<ImVec2> points, theme::Rgba colour = {},
                        float width = 0.0f, float radius = 0.0f) {
    Shape s;
    s.kind = kind;
    s.points = std::move(points);
    s.colour = colour;
    s.width = width;
    s.radius = radius;
    return s;
}

class RecordingPainter final : public map::Painter {
public:
    std::vector<Shape> shapes;

    void rect_filled(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding) override {
        shapes.push_back(make_shape(Shape::Kind::RectFilled, {min, max}, colour, 0.0f, rounding));
    }
    void rect(ImVec2 min, ImVec2 max, theme::Rgba colour, float rounding, float width) override {
        shapes.push_back(make_shape(Shape::Kind::Rect, {min, max}, colour, width, rounding));
    }
    void circle_filled(ImVec2 centre, float radius, theme::Rgba colour) override {
        shapes.push_back(make_shape(Shape::Kind::CircleFilled, {centre}, colour, 0.0f, radius));
    }
    void circle(ImVec2 centre, float radius, theme::Rgba colour, float width) override {
        shapes.push_back(make_shape(Shape::Kind::Circle, {centre}, colour, width, radius));
    }
    void line(ImVec2 a, ImVec2 b, theme::Rgba colour, float width) override {
        shapes.push_back(make_shape(Shape::Kind::Line, {a, b}, colour, width));
    }
    void path(std::span<const ImVec2> points, theme::Rgba colour, float width,
              bool closed) override {
        // The points are copied out of the span, so the caller may reuse or free its buffer after
        // the call.
        Shape s = make_shape(Shape::Kind::Path, {points.begin(), points.end()}, colour, width);
        s.closed = closed;
        shapes.push_back(std::move(s));
    }
    void convex_filled(std::span<const ImVec2> points, theme::Rgba colour) override {
        shapes.push_back(
            make_shape(Shape::Kind::ConvexFilled, {points.begin(), points.end()}, colour));
    }
    void image(ImTextureID texture, ImVec2 min, ImVec2 max) override {
        Shape s = make_shape(Shape::Kind::Image, {min, max});
        s.texture = texture;
        shapes.push_back(std::move(s));
    }
    // The family has no effect on the measure. "Zoë" at size 10 takes four bytes in UTF-8 but
    // counts as three code points, giving 18 by 10.
    ImVec2 text_size(std::string_view text, theme::Family, float size) override {
        const auto code_points = std::count_if(text.begin(), text.end(), [](char c) {
            // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts one byte
            // per code point. The cast keeps the test independent of whether char is signed.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        return {0.6f * size * static_cast<float>(code_points), size};
    }
    void text(ImVec2 top_left, std::string_view text, theme::Family family, float size,
              theme::Rgba colour) override {
        Shape s = make_shape(Shape::Kind::Text, {top_left}, colour);
        s.text = std::string(text);
        s.family = family;
        s.size = size;
        shapes.push_back(std::move(s));
    }

    // Returns copies in drawing order, which stay valid after further drawing or clear.
    std::vector<Shape> of(Shape::Kind kind) const {
        std::vector<Shape> out;
        std::copy_if(shapes.begin(), shapes.end(), std::back_inserter(out),
                     [kind](const Shape& s) { return s.kind == kind; });
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Shape& s : shapes)
            if (s.kind == Shape::Kind::Text) out.push_back(s.text);
        return out;
    }
    // The whole string must match; a substring does not count.
    bool has_text(std::string_view t) const {
        return std::any_of(shapes.begin(), shapes.end(), [&](const Shape& s) {
            return s.kind == Shape::Kind::Text && s.text == t;
        });
    }
    // Returns the earliest match, or null if there is none. The pointer refers into shapes, so
    // further drawing or clear can leave it dangling.
    const Shape* find_text(std::string_view t) const {
        for (const Shape& s : shapes)
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    std::size_t count(Shape::Kind kind) const {
        return static_cast<std::size_t>(std::count_if(
            shapes.begin(), shapes.end(), [kind](const Shape& s) { return s.kind == kind; }));
    }
    // The box around everything drawn: circles by their radius, text by text_size.
    map::ScreenRect bounds() {
        // The box starts inverted so that the first point replaces both corners. If nothing was
        // drawn it is returned still inverted, with min greater than max.
        map::ScreenRect box{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
        const auto add = [&](ImVec2 point) {
            box.min = {std::min(box.min.x, point.x), std::min(box.min.y, point.y)};
            box.max = {std::max(box.max.x, point.x), std::max(box.max.y, point.y)};
        };
        for (const Shape& s : shapes) {
            switch (s.kind) {
            case Shape::Kind::Text: {
                const ImVec2 size = text_size(s.text, s.family, s.size);
                add(s.points[0]);
                add({s.points[0].x + size.x, s.points[0].y + size.y});
                break;
            }
            case Shape::Kind::CircleFilled:
            case Shape::Kind::Circle:
                // A circle at (10, 10) with radius 4 adds (6, 6) and (14, 14). Stroke width is not
                // counted, here or for the other kinds.
                add({s.points[0].x - s.radius, s.points[0].y - s.radius});
                add({s.points[0].x + s.radius, s.points[0].y + s.radius});
                break;
            // The remaining kinds are covered by their stored points alone; one with no points
            // leaves the box unchanged.
            default:
                for (const ImVec2& point : s.points)
                    add(point);
            }
        }
        return box;
    }
    void clear() { shapes.clear(); }
};

} // namespace map_test
