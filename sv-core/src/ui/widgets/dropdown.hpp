#pragma once
// The one combo box of the program. A view builds a fresh Dropdown every frame, adds the
// entries and calls show(), which draws the face (current choice and "⏷") and, while open, a
// popup list with a filter field (from 8 entries on), a keyboard highlight and separators:
//
//     if (auto picked = widgets::Dropdown<int>("baud", baud)
//                           .item(57600, "57600")
//                           .item(115200, "115200")
//                           .width(90)
//                           .show()
//                           .picked)
//         baud = *picked;
//
// The widget never writes the caller's value: `picked` holds a newly chosen value, only when it
// differs from the current one. Open/closed, filter text and highlight live in ImGui's memory
// under ids derived from the id source (in the current ImGui id scope), never in the Dropdown:
// two dropdowns from the same id source share them, so per-row dropdowns pair a text with the
// row number ({"proxy_kind", row}).
#include "ui/widgets/response.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace widgets {

// --- Decisions (pure) ---------------------------------------------------------------------------

namespace dropdown {

inline constexpr std::size_t default_filter_min_items = 8;
inline constexpr float default_max_height = 300;
inline constexpr float popup_min_width = 160;           // without a face width
inline constexpr float popup_min_width_with_face = 140; // at least, with a face width
inline constexpr float filter_field_inset = 8;          // filter field = minimum width minus this
inline constexpr float list_min_width = 64;
inline constexpr std::string_view filter_hint = "search...";
inline constexpr std::string_view no_matches = "no matches";
inline constexpr std::size_t no_row = std::numeric_limits<std::size_t>::max();

// Memory keys, combined with the widget id.
inline constexpr const char* popup_key = "dd_popup";
inline constexpr const char* filter_key = "dd_filter";
inline constexpr const char* focus_key = "dd_focus_idx";
inline constexpr const char* prev_focus_key = "dd_prev_focus";
inline constexpr const char* did_focus_key = "dd_did_focus";

// One entry as the drawing code sees it.
struct Row {
    std::string_view label;
    bool separator_before = false;
    bool current = false; // its value equals the caller's value
};

// "{text}  ⏷"
std::string face_label(std::string_view text);
// Positions (into `rows`) of the labels containing the filter, Unicode case-insensitively, in
// order; an empty filter keeps every row.
std::vector<std::size_t> filter_rows(std::span<const Row> rows, std::string_view filter);
// A stored highlight that no longer fits the filtered list falls back to the first row.
std::size_t fold_highlight(std::size_t stored, std::size_t count);
// Arrow keys with wrap-around; Down wins when both are pressed; nothing moves in an empty list.
std::size_t move_highlight(std::size_t highlight, std::size_t count, bool up, bool down);
// The popup body's minimum width.
float min_width(std::optional<float> face_width);
// Height of the list area: its content, up to `max_height` (then it scrolls).
float list_height(float content_height, float max_height);
// Height of the list content: rows of `row_height` with `spacing` between items; a separator is
// one more item of height 0 (ImGui's separator).
float list_content_height(std::size_t rows, std::size_t separators, float row_height,
                          float spacing);

// What the keys of one frame do to an open list.
struct KeyOutcome {
    std::size_t highlight = 0;
    std::optional<std::size_t> picked; // position in the filtered list
    bool close = false;
};
KeyOutcome apply_keys(std::size_t highlight, std::size_t count, bool up, bool down, bool enter,
                      bool escape);

} // namespace dropdown

// --- Widget -------------------------------------------------------------------------------------

// What identifies a dropdown: a text, or a text with a row number.
class IdSource {
public:
    IdSource(const char* text) : text_(text) {}
    IdSource(std::string_view text) : text_(text) {}
    IdSource(const std::string& text) : text_(text) {}
    IdSource(std::string_view text, std::int64_t row) : text_(text), row_(row) {}
    // ImGui id in the current id scope.
    ImGuiID resolve() const;

private:
    std::string_view text_;
    std::optional<std::int64_t> row_;
};

template <class T>
struct DropdownItem {
    std::string label;
    T value;
    bool separator_before = false;
};

template <class T>
struct DropdownResult {
    Response face;             // the face button (hover tooltips, placement)
    std::optional<T> picked{}; // a newly picked value, different from the current one
};

namespace dropdown_detail {
struct Shown {
    Response face;
    std::optional<std::size_t> picked_row;
};
Shown show(ImGuiID id, std::span<const dropdown::Row> rows, std::string_view face_text,
           std::optional<float> width, std::optional<float> max_height,
           std::size_t filter_min_items);
} // namespace dropdown_detail

template <class T>
class Dropdown {
public:
    Dropdown(IdSource id, const T& selected) : id_(id.resolve()), selected_(&selected) {}

    Dropdown& item(T value, std::string_view label) {
        items_.push_back({std::string(label), std::move(value), separator_pending_});
        separator_pending_ = false;
        return *this;
    }
    // (value, label) pairs; only the first takes a pending separator.
    template <class Pairs>
    Dropdown& items(const Pairs& pairs) {
        for (const auto& [value, label] : pairs)
            item(value, label);
        return *this;
    }
    Dropdown& filter_min_items(std::size_t count) {
        filter_min_items_ = count;
        return *this;
    }
    // The next entry starts a new group with a separator above it.
    Dropdown& separator() {
        separator_pending_ = true;
        return *this;
    }
    Dropdown& selected_text(std::string text) {
        selected_text_ = std::move(text);
        return *this;
    }
    Dropdown& width(float points) {
        width_ = points;
        return *this;
    }
    Dropdown& max_height(float points) {
        max_height_ = points;
        return *this;
    }

    // Draws the face and, while open, the popup. Call once per frame.
    DropdownResult<T> show() {
        std::vector<dropdown::Row> rows;
        rows.reserve(items_.size());
        std::string_view face_text;
        bool face_found = false;
        for (const DropdownItem<T>& it : items_) {
            const bool current = it.value == *selected_;
            if (current && !face_found) {
                face_text = it.label;
                face_found = true;
            }
            rows.push_back({it.label, it.separator_before, current});
        }
        if (selected_text_) face_text = *selected_text_;
        const auto shown =
            dropdown_detail::show(id_, rows, face_text, width_, max_height_, filter_min_items_);
        DropdownResult<T> result{shown.face};
        if (shown.picked_row && !(items_[*shown.picked_row].value == *selected_))
            result.picked = items_[*shown.picked_row].value;
        return result;
    }

private:
    ImGuiID id_;
    const T* selected_;
    std::vector<DropdownItem<T>> items_;
    std::optional<std::string> selected_text_;
    std::optional<float> width_;
    std::optional<float> max_height_;
    std::size_t filter_min_items_ = dropdown::default_filter_min_items;
    bool separator_pending_ = false;
};

} // namespace widgets
