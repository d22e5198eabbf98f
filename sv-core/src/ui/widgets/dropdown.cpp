/*
 * Shows a button face that opens a popup list with an optional filter field, and reports the row
 * picked by mouse or keyboard. The functions in `dropdown` make the decisions from plain values;
 * `dropdown_detail` draws and keeps state. In each frame `show` draws the face, toggles the popup
 * on a click and, while it is open, lets `draw_body` filter the rows, apply the keys and draw the
 * list. Highlight and focus marks live in the storage of the face's window and filter texts in a
 * static map, both keyed by ids derived from the dropdown's id and cleared by `Memory::reset`.
 */
#include "ui/widgets/dropdown.hpp"

#include "ui/widgets/opaque_layer.hpp"
#include "util/text_case.hpp"

#include <algorithm>
#include <cfloat>
#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <map>
#include <utility>

namespace widgets {

// --- Decisions ----------------------------------------------------------------------------------

namespace dropdown {

std::string face_label(std::string_view text) {
    return fmt::format("{}  ⏷", text);
}

// Returns indices into `rows` in their original order, matching the filter anywhere in the label
// without regard to case. With the labels "Alpha", "Beta" and "Gamma", the filter "ET" gives {1};
// an empty filter keeps every row.
std::vector<std::size_t> filter_rows(std::span<const Row> rows, std::string_view filter) {
    std::vector<std::size_t> kept;
    kept.reserve(rows.size());
    const std::string needle = text::to_lower(filter);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (needle.empty() || text::to_lower(rows[i].label).find(needle) != std::string::npos)
            kept.push_back(i);
    }
    return kept;
}

// A filter can shrink the list below the stored highlight: 5 in a list of 3 falls back to the
// first row.
std::size_t fold_highlight(std::size_t stored, std::size_t count) {
    return stored < count ? stored : 0;
}

// Wraps at both ends: in a list of 3, down from 2 gives 0 and up from 0 gives 2. Down wins when
// both are pressed. The check for an empty list keeps `count - 1` from wrapping round to a huge
// number.
std::size_t move_highlight(std::size_t highlight, std::size_t count, bool up, bool down) {
    if (count == 0) return highlight;
    if (down) return highlight + 1 >= count ? 0 : highlight + 1;
    if (up) return highlight == 0 ? count - 1 : highlight - 1;
    return highlight;
}

float min_width(std::optional<float> face_width) {
    return face_width ? std::max(*face_width, popup_min_width_with_face) : popup_min_width;
}

float list_height(float content_height, float max_height) {
    return std::min(content_height, max_height);
}

// A separator adds only its gap and no height of its own: 3 rows of 16 and 1 separator with
// spacing 4 give 48 + 3 * 4 = 60. The early return for no items protects the unsigned `items - 1`.
float list_content_height(std::size_t rows, std::size_t separators, float row_height,
                          float spacing) {
    const std::size_t items = rows + separators;
    if (items == 0) return 0;
    return static_cast<float>(rows) * row_height + static_cast<float>(items - 1) * spacing;
}

// Highlights here are positions in the filtered list, not row indices. The stored one is folded
// into range before it moves, and Enter picks the position after the move, so an arrow and Enter
// in the same frame pick the new row. Enter on an empty list does nothing and leaves the popup
// open; Escape closes it without a pick.
KeyOutcome apply_keys(std::size_t highlight, std::size_t count, bool up, bool down, bool enter,
                      bool escape) {
    KeyOutcome out;
    out.highlight = fold_highlight(highlight, count);
    if (count > 0) out.highlight = move_highlight(out.highlight, count, up, down);
    out.close = escape;
    if (enter && count > 0) {
        out.picked = out.highlight;
        out.close = true;
    }
    return out;
}

} // namespace dropdown

// --- Widget -------------------------------------------------------------------------------------

ImGuiID IdSource::resolve() const {
    // The text is hashed on top of ImGui's current id stack, so the same source gives another id
    // in another window or under another PushID.
    const ImGuiID base = ImGui::GetID(text_.data(), text_.data() + text_.size());
    if (!row_) return base;
    const std::int64_t row = *row_;
    // The row number is hashed with the text's id as the seed, so dropdowns with the same text in
    // different rows get ids of their own.
    return ImHashData(&row, sizeof row, base);
}

namespace dropdown_detail {
namespace {

using namespace dropdown;

// ImGuiStorage holds numbers only; the filter texts live here, one per open dropdown. A reset
// erases the entry, so only open dropdowns with a typed filter have one.
std::map<std::pair<const ImGuiContext*, ImGuiID>, std::string>& filter_texts() {
    // A map keeps references to its entries valid while others are added, so `draw_body` can hold
    // one while the field edits it. The context is part of the key because ids are unique only
    // within one ImGui context.
    static std::map<std::pair<const ImGuiContext*, ImGuiID>, std::string> texts;
    return texts;
}

// A handle rebuilt from the id in each frame. It must be made while the face's window is current:
// inside the popup, `GetStateStorage` would return the popup's own storage and the values would be
// split between two places.
struct Memory {
    ImGuiStorage* storage; // of the window the face is in
    ImGuiID popup;
    ImGuiID filter;
    ImGuiID focus;
    ImGuiID prev_focus;
    ImGuiID did_focus;

    explicit Memory(ImGuiID id)
        : storage(ImGui::GetStateStorage()), popup(ImHashStr(popup_key, 0, id)),
          filter(ImHashStr(filter_key, 0, id)), focus(ImHashStr(focus_key, 0, id)),
          prev_focus(ImHashStr(prev_focus_key, 0, id)), did_focus(ImHashStr(did_focus_key, 0, id)) {
    }

    std::size_t highlight() const {
        return static_cast<std::size_t>(std::max(0, storage->GetInt(focus, 0)));
    }
    // The -1 written by `reset` is read back as `no_row` and not as row 0, which would look like a
    // highlight that has not moved.
    std::size_t previous_highlight() const {
        const int v = storage->GetInt(prev_focus, -1);
        return v < 0 ? no_row : static_cast<std::size_t>(v);
    }
    std::string& filter_text() const { return filter_texts()[{GImGui, filter}]; }

    // Erasing the entry ends any reference got from `filter_text`, so this must not run while the
    // popup body is using one.
    void reset() const {
        filter_texts().erase({GImGui, filter});
        storage->SetInt(focus, 0);
        storage->SetInt(prev_focus, -1);
        storage->SetBool(did_focus, false);
    }
};

bool popup_open(ImGuiID popup) {
    return ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
}

// `CloseCurrentPopup` works only from inside a popup, so from the face the stack is cut by hand.
// The size of the begin stack is the level at which a popup opened from here would sit; the id is
// compared so that another popup at that level stays open. Popups opened on top of this one close
// with it.
void close_popup_from_outside(ImGuiID popup) {
    ImGuiContext& g = *GImGui;
    const int level = g.BeginPopupStack.Size;
    if (level < g.OpenPopupStack.Size && g.OpenPopupStack[level].PopupId == popup)
        ImGui::ClosePopupToLevel(level, true);
}

bool key_pressed(ImGuiKey key) {
    // Key repeat is on, so holding an arrow keeps moving the highlight.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
}

// The face: a framed button whose text ends in an ellipsis when it does not fit.
Response draw_face(ImGuiID id, const std::string& text, std::optional<float> width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const ImVec2 text_size = ImGui::CalcTextSize(begin, end, false);
    // A given width is taken as it is, even when narrower than the text, which then ends in the
    // ellipsis.
    const ImVec2 size(width ? *width : text_size.x + style.FramePadding.x * 2,
                      ImGui::GetFrameHeight());
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, style.FramePadding.y);
    // `ItemSize` has already reserved the space, so the layout holds when the face is clipped. The
    // rectangle is still returned because `show` places an open popup by it.
    if (!ImGui::ItemAdd(bb, id)) return {false, false, bb.Min, bb.Max};

    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImU32 fill = ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                          : hovered       ? ImGuiCol_ButtonHovered
                                                          : ImGuiCol_Button);
    ImGui::RenderNavHighlight(bb, id);
    ImGui::RenderFrame(bb.Min, bb.Max, fill, true, style.FrameRounding);
    const ImVec2 text_min(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y);
    const ImVec2 text_max(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y);
    ImGui::RenderTextEllipsis(window->DrawList, text_min, ImVec2(text_max.x, bb.Max.y), text_max.x,
                              text_max.x, begin, end, &text_size);
    return last_item_response(pressed);
}

// One row: a selectable stretched to the list width. The label is drawn as it is (a "##" in a
// label is text here, not an ImGui id marker).
bool draw_row(std::size_t index, std::string_view label, bool selected) {
    // All rows share the "##row" id, so the index tells them apart. It is the index in the full
    // list, so a row keeps its id while the filter changes.
    ImGui::PushID(static_cast<int>(index));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // ImGui would close the popup on a click by itself; the flag leaves that to `draw_body`, which
    // closes it after noting the pick.
    const bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_DontClosePopups,
                                           ImVec2(0, ImGui::GetTextLineHeight()));
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), label.data(),
                                        label.data() + label.size());
    ImGui::PopID();
    return clicked;
}

// The popup body; returns the picked row (index into `rows`). Closes the popup on a pick,
// Enter or Escape.
std::optional<std::size_t> draw_body(const Memory& memory, std::span<const Row> rows,
                                     bool want_filter, std::optional<float> width,
                                     std::optional<float> max_height, float face_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float min_w = min_width(width);

    std::string filter;
    if (want_filter) {
        std::string& stored = memory.filter_text();
        // Focus is requested once per opening; asking in every frame would pull it back to the
        // field each time.
        if (!memory.storage->GetBool(memory.did_focus, false)) {
            ImGui::SetKeyboardFocusHere();
            memory.storage->SetBool(memory.did_focus, true);
        }
        ImGui::SetNextItemWidth(min_w - filter_field_inset);
        ImGui::InputTextWithHint("##dd_filter", filter_hint.data(), &stored);
        filter = stored;
    }
    const std::vector<std::size_t> shown = filter_rows(rows, filter);

    // Keys are applied after the field has been drawn and the rows filtered, so Enter picks from
    // the list that matches the text as it now stands.
    const KeyOutcome keys =
        apply_keys(memory.highlight(), shown.size(), key_pressed(ImGuiKey_UpArrow),
                   key_pressed(ImGuiKey_DownArrow),
                   key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter),
                   key_pressed(ImGuiKey_Escape));
    const std::size_t highlight = keys.highlight;
    memory.storage->SetInt(memory.focus, static_cast<int>(highlight));
    // Scrolling only when the highlight has moved lets the mouse wheel move the list freely in
    // between.
    const bool must_scroll = memory.previous_highlight() != highlight;
    memory.storage->SetInt(memory.prev_focus, static_cast<int>(highlight));
    std::optional<std::size_t> picked;
    // Turns the list position into a row index: with `shown` = {1, 4}, position 1 is row 4.
    if (keys.picked) picked = shown[*keys.picked];
    bool close = keys.close;

    // The list area: as big as its content, scrolling past max_height.
    const float row_h = ImGui::GetTextLineHeight();
    std::size_t separators = 0;
    // Starting from the "no matches" text leaves room for it when the filter keeps nothing.
    float widest = ImGui::CalcTextSize(no_matches.data(), no_matches.data() + no_matches.size()).x;
    for (std::size_t i : shown) {
        separators += rows[i].separator_before ? 1 : 0;
        const std::string_view l = rows[i].label;
        widest = std::max(widest, ImGui::CalcTextSize(l.data(), l.data() + l.size(), false).x);
    }
    const float content_h =
        shown.empty() ? row_h
                      : list_content_height(shown.size(), separators, row_h, style.ItemSpacing.y);
    const float area_h = list_height(content_h, max_height.value_or(default_max_height));
    const bool scrolls = content_h > area_h;
    // The popup adds its padding around this area, so the padding is taken off the face width: a
    // face of 200 with padding 8 asks for 184. The scroll bar gets width of its own so that it
    // does not cover the labels.
    const float area_w =
        std::max({widest, min_w, face_width - 2 * style.WindowPadding.x, list_min_width}) +
        (scrolls ? style.ScrollbarSize : 0.0f);

    ImGui::BeginChild("##dd_list", ImVec2(area_w, area_h), false);
    if (shown.empty()) {
        ImGui::TextDisabled("%s", no_matches.data());
    }
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const std::size_t i = shown[k];
        if (rows[i].separator_before) ImGui::Separator();
        const bool highlighted = k == highlight;
        if (draw_row(i, rows[i].label, highlighted || rows[i].current)) {
            // A click replaces a keyboard pick made in the same frame.
            picked = i;
            close = true;
        }
        // Scrolls to the item just drawn, so it must come right after `draw_row`; 0.5 centres the
        // row.
        if (highlighted && must_scroll) ImGui::SetScrollHereY(0.5f);
    }
    ImGui::EndChild();
    if (close) ImGui::CloseCurrentPopup();
    return picked;
}

} // namespace

Shown show(ImGuiID id, std::span<const Row> rows, std::string_view face_text,
           std::optional<float> width, std::optional<float> max_height,
           std::size_t filter_min_items) {
    Shown out;
    if (ImGui::GetCurrentWindow()->SkipItems) return out;
    const Memory memory(id);
    // Counts all rows and not the filtered ones, so the field does not vanish as typing narrows
    // the list.
    const bool want_filter = rows.size() >= filter_min_items;

    out.face = draw_face(id, face_label(face_text), width);
    if (out.face.clicked) {
        if (popup_open(memory.popup))
            close_popup_from_outside(memory.popup);
        else
            ImGui::OpenPopupEx(memory.popup, ImGuiPopupFlags_None);
        memory.reset();
    }

    // Asked after the click is handled, so a popup opened just now is drawn in this same frame.
    const bool was_open = popup_open(memory.popup);
    if (was_open) {
        const OpaqueLayer opaque; // a dropdown in a faded row opens a list that is not
        const ImGuiStyle& style = ImGui::GetStyle();
        const float face_width = out.face.max.x - out.face.min.x;
        const float min_window_w =
            std::max(face_width, min_width(width) + 2 * style.WindowPadding.x);
        ImGui::SetNextWindowPos(ImVec2(out.face.min.x, out.face.max.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(min_window_w, 0), ImVec2(FLT_MAX, FLT_MAX));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
        // `EndPopup` may be called only when this returns true.
        if (ImGui::BeginPopupEx(memory.popup, flags)) {
            out.picked_row = draw_body(memory, rows, want_filter, width, max_height, face_width);
            ImGui::EndPopup();
        }
    }
    // A pick, Enter or Escape closed the popup during this frame, so its filter and highlight are
    // dropped at once.
    if (was_open && !popup_open(memory.popup)) memory.reset();
    return out;
}

} // namespace dropdown_detail
} // namespace widgets
