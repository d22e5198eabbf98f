/*
 * Supplies the pieces that the views share: parameter lookup, coloured and shortened text, the
 * parameter loading gate, spacing, and editors that keep a value across frames. Most functions are
 * immediate-mode: they draw at the current cursor and report a click or a finished edit through
 * their return value, leaving it to the caller to act. What must outlive a frame sits in ImGui's
 * state storage for drag fields and bitmask popups, or in a static map for text buffers. Both are
 * keyed by ImGui ids, so the id scope at the call decides which state is used.
 */
#include "views/toolkit.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/opaque_layer.hpp"
#include "ui/widgets/spinner.hpp"
#include "util/saturate.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <imgui_internal.h>
#include <map>
#include <utility>
#include <vector>

namespace views::toolkit {
namespace {

using BufferKey = std::pair<const ImGuiContext*, ImGuiID>;

// References into a std::map survive insertions of other entries, so a buffer handed out stays
// valid until its own entry is dropped. Entries are not removed by themselves.
std::map<BufferKey, std::string>& text_buffers() {
    static std::map<BufferKey, std::string> buffers; // UI thread only
    return buffers;
}

// The context is part of the key because ids are plain hashes and can be equal in two ImGui
// contexts.
BufferKey buffer_key(ImGuiID id) {
    return {ImGui::GetCurrentContext(), id};
}

} // namespace

// A missing parameter gives nullopt, which keeps it distinct from one whose value is 0.
std::optional<float> param_value(const protocol::ParamTable& params, std::string_view name) {
    const auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second.value;
}

// A plain cast of a float outside the integer's range is undefined behaviour, hence the helper.
std::int32_t as_i32(float value) {
    return numeric::saturating_cast<std::int32_t>(value);
}

std::optional<std::int32_t> param_i32(const protocol::ParamTable& params, std::string_view name) {
    if (const auto v = param_value(params, name)) return as_i32(*v);
    return std::nullopt;
}

std::uint32_t as_u32_mask(float value) {
    return numeric::saturating_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> param_u32_mask(const protocol::ParamTable& params,
                                            std::string_view name) {
    if (const auto v = param_value(params, name)) return as_u32_mask(*v);
    return std::nullopt;
}

// Three outcomes: unknown gives a default Mark, true a green tick and false a red dash.
Mark tick_mark(std::optional<bool> value) {
    if (!value) return {};
    return *value ? Mark{"✔", green} : Mark{"—", red};
}

void tick_cell(std::optional<bool> value) {
    const Mark mark = tick_mark(value);
    coloured_text(mark.text, mark.colour);
}

bool small_button(const char* label) {
    // Lowers just the vertical padding to 1; the horizontal padding is taken over from the style
    // because the variable sets both together.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 1));
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleVar();
    return clicked;
}

void text(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void coloured_text(std::string_view text, std::optional<theme::Rgba> colour) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(*colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
}

// Returns the text unchanged when it fits, otherwise the longest prefix that fits with an
// ellipsis. The binary search relies on `measure` not shrinking as the prefix grows. The ellipsis
// alone is the smallest result, even if it is wider than `width`.
std::string fit_width(std::string_view text, float width,
                      const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    constexpr std::string_view ellipsis = "…";
    // Character boundaries after the first character, in order; the longest fitting cut wins.
    std::vector<std::size_t> ends;
    // Cuts are allowed at these byte offsets only, so a multi-byte character is not split. A
    // length of 0 counts as one byte, otherwise the loop would not advance.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t len = utf8::sequence_length(text, at);
        at += len == 0 ? 1 : len;
        ends.push_back(at);
    }
    // Spaces before the cut are dropped, so "Hello world" cut after 6 bytes becomes "Hello…" and
    // not "Hello …".
    auto cut = [&](std::size_t end) {
        std::string out(text.substr(0, end));
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + std::string(ellipsis);
    };
    std::size_t low = 0; // ends[0 .. low) fit
    std::size_t high = ends.size();
    // With five ends of which three fit: index 2 fits and `low` becomes 3, index 4 fails and
    // `high` becomes 4, index 3 fails and `high` becomes 3. The result is then the cut at
    // `ends[2]`.
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (measure(cut(ends[mid])) <= width)
            low = mid + 1;
        else
            high = mid;
    }
    return low == 0 ? std::string(ellipsis) : cut(ends[low - 1]);
}

// Returns true when the text had to be shortened. The measuring uses the current font, so any font
// must be pushed before the call.
bool fitted_text(std::string_view text, std::optional<theme::Rgba> colour) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    const std::string shown = fit_width(text, width, [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    });
    coloured_text(shown, colour);
    return shown != text;
}

void weak_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void strong_text(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void mono_text(std::string_view text, bool weak) {
    theme::ScopedFont font(theme::Family::Monospace, theme::body_size);
    if (weak)
        weak_text(text);
    else
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// A live report has no silence to tell of and gives nullopt; otherwise the result is the report's
// age.
std::optional<float> silent_for(const protocol::FcState& fc, protocol::Report report,
                                protocol::Instant now) {
    if (protocol::report_live(fc, report, now)) return std::nullopt;
    return protocol::report_age(fc, report, now);
}

// The age is rounded to whole seconds, so 12.4 gives "silent 12s".
std::string silent_text(std::optional<float> secs) {
    if (!secs) return "silent";
    return fmt::format("silent {:.0f}s", *secs);
}

// A case-sensitive substring match, so longer protocol names that contain the word count as well.
bool carries_mavlink(std::string_view protocol) {
    return protocol.find("MAVLink") != std::string_view::npos;
}

// Returns the reason for blocking, or nullopt when the link can be used. The missing backend is
// checked first, so it wins when both apply. The result is one of the views passed in and lives no
// longer than the caller's text.
std::optional<std::string_view> link_gate(bool has_backend, std::string_view protocol,
                                          std::string_view no_backend,
                                          std::string_view not_mavlink) {
    if (!has_backend) return no_backend;
    if (!carries_mavlink(protocol)) return not_mavlink;
    return std::nullopt;
}

// Without an announced total there is nothing to count against, so the figures are left out. With
// 120 of 900 received it ends in "120/900".
std::string params_loading_text(std::size_t received, std::uint16_t announced) {
    if (announced == 0) return "Loading parameters…";
    return fmt::format("Loading parameters… {}/{}", received, announced);
}

void params_loading_row(std::size_t received, std::uint16_t announced) {
    const std::string text = params_loading_text(received, announced);
    const float line = ImGui::GetTextLineHeight();
    // The spinner is as wide as a text line is high, so this is the width of spinner, gap and text
    // together. A row wider than the space starts at the left.
    const float width =
        line + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(text.c_str()).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    widgets::spinner(line);
    ImGui::SameLine();
    ImGui::TextUnformatted(text.c_str());
}

// A single received parameter is enough to open the gate, even while loading goes on; the loading
// flag matters just for an empty table.
GateView gate_view(const protocol::FcState& fc) {
    if (!fc.params.empty()) return GateView::Open;
    return fc.params_loading ? GateView::Loading : GateView::Fetch;
}

// A third of the free height, rounded to steps of 1/32: 100 gives 33.34375. A negative height
// counts as 0.
float gate_offset(float available_height) {
    constexpr float grid = 32;
    return std::round(std::max(0.0f, available_height) / 3 * grid) / grid;
}

namespace {

constexpr float gate_button_gap = 4;
constexpr std::string_view fetch_label = "Fetch Parameters";

// Moves the cursor for the very next item, so it must be called right before that item is drawn.
// An item that is too wide stays at the left.
void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
}

} // namespace

// Draws nothing when open, so the caller can go on with its content. The other two results mean
// the gate has taken the space; FetchClicked is returned in the frame of the click, and starting
// the fetch is up to the caller.
ParamsGate params_gate(const protocol::FcState& fc) {
    const GateView view = gate_view(fc);
    if (view == GateView::Open) return ParamsGate::Open;

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gate_offset(ImGui::GetContentRegionAvail().y));
    if (view == GateView::Loading) {
        params_loading_row(fc.params->size(), fc.param_count);
        return ParamsGate::Shown;
    }

    centre_next(ImGui::CalcTextSize(params_gate_prompt.data(),
                                    params_gate_prompt.data() + params_gate_prompt.size())
                    .x);
    text(params_gate_prompt);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gate_button_gap);
    {
        // The label has to be measured at the action text size, with the frame padding on both
        // sides; the body font would put the button off centre.
        theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
        centre_next(
            ImGui::CalcTextSize(fetch_label.data(), fetch_label.data() + fetch_label.size()).x +
            ImGui::GetStyle().FramePadding.x * 2);
    }
    if (widgets::ActionButton{.label = fetch_label, .kind = widgets::ButtonKind::Green}
            .show()
            .clicked)
        return ParamsGate::FetchClicked;
    return ParamsGate::Shown;
}

// ImGui adds the item spacing after the Dummy, so it is subtracted here. With a spacing of 4, 10
// points become a Dummy of 6; requests below 4 still advance by 4.
void space(float points) {
    ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

void spaced_separator() {
    // Affects the gap that follows the line. The gap before it was already added by the previous
    // item with the normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, separator_spacing));
    ImGui::Separator();
    ImGui::PopStyleVar();
}

void vertical_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

bool enter_pressed() {
    // The false turns key repeat off, so holding the key down reports one press.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// An axis on which the text is larger than the free area gets no offset, so the text starts at the
// cursor.
void centred_label(std::string_view text) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                               at.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

namespace {

constexpr float popup_min_width = 280;
constexpr float popup_caption_size = 11;

// The held value of a drag field: its storage keys beside the field's own id.
struct HeldKeys {
    ImGuiID held;
    ImGuiID value;
};
HeldKeys held_keys(const char* label) {
    // The label scopes the two names, giving each field in a window its own slots. The pop comes
    // before the field is drawn, so the field's own id is not affected.
    ImGui::PushID(label);
    const HeldKeys keys{ImGui::GetID("held"), ImGui::GetID("value")};
    ImGui::PopID();
    return keys;
}

// A button whose text wraps within `wrap_width`, drawn in the button colours.
bool wrapped_button(const char* id, std::string_view text, float wrap_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // ImGui takes a wrap width of 0 as no wrapping, so the inner width is kept at 1 or more.
    const float inner = std::max(1.0f, wrap_width - style.FramePadding.x * 2);
    const ImVec2 text_size =
        ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, inner);
    const ImVec2 size(wrap_width, text_size.y + style.FramePadding.y * 2);
    // Taken before the button is submitted, since that moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, size);
    // These queries refer to the last item, so they must directly follow the button. Active is
    // tested first because a pressed button is normally hovered too.
    const ImGuiCol fill = ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                          : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                   : ImGuiCol_Button;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(fill),
                        style.FrameRounding);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                  ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                  ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size(), inner);
    return clicked;
}

} // namespace

// Shows `current` while idle and the held value during an edit, then returns the result once, in
// the frame the edit ends. Without the held value, the unchanged `current` would undo the drag in
// each frame.
std::optional<std::int32_t> drag_i32_on_release(const char* label, std::int32_t current,
                                                std::optional<std::int32_t> min,
                                                std::optional<std::int32_t> max) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const HeldKeys keys = held_keys(label);
    // The flag read here is from the previous frame. In the release frame it is therefore still
    // set, and the last dragged value is the one returned.
    std::int32_t value = storage->GetBool(keys.held) ? storage->GetInt(keys.value) : current;
    // A null limit leaves that side open. AlwaysClamp applies the limits to typed numbers too, not
    // just to dragging.
    ImGui::DragScalar(label, ImGuiDataType_S32, &value, 1.0f, min ? &*min : nullptr,
                      max ? &*max : nullptr, "%d", ImGuiSliderFlags_AlwaysClamp);
    const bool active = ImGui::IsItemActive();
    storage->SetBool(keys.held, active);
    if (active) storage->SetInt(keys.value, value);
    if (ImGui::IsItemDeactivatedAfterEdit()) return value;
    return std::nullopt;
}

// Works like the integer field, but without limits and with the value in a float slot.
std::optional<float> drag_f32_on_release(const char* label, float current) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const HeldKeys keys = held_keys(label);
    float value = storage->GetBool(keys.held) ? storage->GetFloat(keys.value) : current;
    ImGui::DragScalar(label, ImGuiDataType_Float, &value, 1.0f, nullptr, nullptr, "%g");
    const bool active = ImGui::IsItemActive();
    storage->SetBool(keys.held, active);
    if (active) storage->SetFloat(keys.value, value);
    if (ImGui::IsItemDeactivatedAfterEdit()) return value;
    return std::nullopt;
}

// A button that opens a list of checkboxes. Edits go to a working mask in the storage, and the
// whole new mask is returned in the frame a box changes; in other frames the result is nullopt.
std::optional<std::uint32_t> bitmask_popup(const BitmaskPopup& p) {
    ImGui::PushID(p.id.data(), p.id.data() + p.id.size());
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID popup_id = ImGui::GetID("bm");
    const ImGuiID working_key = ImGui::GetID("bm_val");
    const ImGuiID has_working_key = ImGui::GetID("bm_has_val");
    const ImGuiID was_open_key = ImGui::GetID("bm_was_open");
    const ImGuiID close_key = ImGui::GetID("bm_close_on_release");

    bool clicked = false;
    {
        theme::ScopedFont mono(theme::Family::Monospace, theme::body_size);
        const std::string summary(p.summary);
        if (p.wrap_width)
            clicked = wrapped_button("##bm_button", summary, *p.wrap_width);
        else
            clicked = ImGui::Button(fmt::format("{}##bm_button", summary).c_str());
    }
    // A click outside closes the popup as the button is pressed; remember that it was open so the
    // release on the button does not open it again (the button toggles).
    if (ImGui::IsItemActivated()) storage->SetBool(close_key, storage->GetBool(was_open_key));
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    const float button_width = ImGui::GetItemRectSize().x;
    if (clicked) {
        // Each click starts again from the caller's value, so edits from an earlier opening do not
        // linger. The storage has no unsigned type; the cast keeps all 32 bits and is reversed on
        // reading.
        storage->SetInt(working_key, static_cast<int>(p.current));
        storage->SetBool(has_working_key, true);
        if (!storage->GetBool(close_key)) ImGui::OpenPopupEx(popup_id);
        storage->SetBool(close_key, false);
    }

    std::optional<std::uint32_t> changed;
    const widgets::OpaqueLayer opaque;
    ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
    // At least as wide as the button and never under the minimum; the height is left free.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(button_width, popup_min_width), 0),
                                        ImVec2(FLT_MAX, FLT_MAX));
    const bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize |
                                                        ImGuiWindowFlags_NoTitleBar |
                                                        ImGuiWindowFlags_NoSavedSettings);
    // Written in closed frames too, so that the next press sees the right state.
    storage->SetBool(was_open_key, open);
    if (open) {
        // The working mask lets several ticks add up even if `p.current` has not caught up with
        // the earlier ones.
        auto mask = storage->GetBool(has_working_key)
                        ? static_cast<std::uint32_t>(storage->GetInt(working_key))
                        : p.current;
        {
            theme::ScopedFont small(theme::Family::Proportional, popup_caption_size);
            ImGui::TextUnformatted(p.caption.data(), p.caption.data() + p.caption.size());
        }
        ImGui::Separator();
        for (const auto& [bit, name] : p.bits) {
            // The remainder keeps the shift below 32, where a larger one would be undefined; bit
            // 33 thus maps to flag 2.
            const std::uint32_t flag = 1u << (bit % 32u);
            bool ticked = (mask & flag) != 0;
            // The number after "##" is not displayed, but it keeps the ids apart when two bits
            // have the same name.
            const std::string label = p.numbered ? fmt::format("{}: {}##{}", bit, name, bit)
                                                 : fmt::format("{}##{}", name, bit);
            if (ImGui::Checkbox(label.c_str(), &ticked)) {
                // Changes a single flag and preserves the rest, including bits that have no
                // checkbox. Unticking bit 2 in mask 5 leaves 1.
                mask = ticked ? (mask | flag) : (mask & ~flag);
                storage->SetInt(working_key, static_cast<int>(mask));
                storage->SetBool(has_working_key, true);
                changed = mask;
            }
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return changed;
}

// Looks up without creating; null means that no buffer exists for this id in the current context.
std::string* find_text_buffer(ImGuiID id) {
    const auto it = text_buffers().find(buffer_key(id));
    return it == text_buffers().end() ? nullptr : &it->second;
}

// `initial` is used just when the entry is created. Later calls return the edited text, so a fresh
// start needs `drop_text_buffer` first.
std::string& text_buffer(ImGuiID id, std::string_view initial) {
    return text_buffers().try_emplace(buffer_key(id), initial).first->second;
}

// Ends the life of references and pointers to this buffer. An id without a buffer is simply
// ignored.
void drop_text_buffer(ImGuiID id) {
    text_buffers().erase(buffer_key(id));
}

} // namespace views::toolkit
