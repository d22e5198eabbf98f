// The editors of a value that has named values or bits: a drop-down of the named values, or a
// button that opens a list of bit tick boxes.
#include "params/param_bits.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/opaque_layer.hpp"
#include "util/saturate.hpp"
#include "views/param_kit/param_kit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::param_kit {
namespace {

using param_bits::bits_to_value;
using param_bits::value_to_bits;

// Edits a float parameter as a named code or as a 32-bit word. meta_value_editor() picks the
// editor from the definition, and the editor returns a new float in the frame of a change and
// nothing otherwise, so the caller keeps the value and passes it back in on the next frame. The
// pure helpers below turn the float into a code or a word and build the texts and list entries
// that the drawing code shows. The one thing remembered between frames is ImGui's own popup state
// and a flag in the window's storage.
constexpr float editor_inset = 8;
constexpr float enum_min_width = 120;
constexpr float bits_popup_min_width = 240;
constexpr float bits_popup_max_width = 480;
constexpr float bits_popup_screen_margin = 40;
constexpr float bits_list_max_height = 300;
// Every shift by a bit number must stay below this, since shifting a 32-bit word by 32 or more is
// undefined.
constexpr int word_bits = 32;

std::optional<float> enum_editor(std::string_view name, const param_meta::ParamMeta& meta,
                                 float value) {
    const std::int32_t code = enum_code(value);
    widgets::Dropdown<std::int32_t> dropdown(widgets::IdSource(name), code);
    for (const auto& [v, label] : meta.values)
        dropdown.item(v, fmt::format("{}: {}", v, label));
    // Fills the cell but for the inset, with a floor of 120: a cell of 300 gives 292, and a cell
    // of 100 gives 120.
    const float width = std::max(ImGui::GetContentRegionAvail().x - editor_inset, enum_min_width);
    // The face comes from enum_face(), so a code without a name shows as "7: ?" even though the
    // list has no such item.
    const auto picked = dropdown.selected_text(enum_face(meta, value)).width(width).show().picked;
    if (!picked) return std::nullopt;
    return static_cast<float>(*picked);
}

std::optional<float> bitmask_editor(const param_meta::ParamMeta& meta, float value) {
    const std::uint32_t word = value_to_bits(value);
    // These IDs are fixed texts and the parameter name is not passed in, so the caller must have a
    // distinct ID on the stack for each bitmask editor in a window; otherwise they would share one
    // popup.
    ImGui::PushID("bits");
    const ImGuiID popup_id = ImGui::GetID("##bits_popup");
    const ImGuiID was_open_key = ImGui::GetID("##open_at_press");
    const float width = std::max(ImGui::GetContentRegionAvail().x - editor_inset, 1.0f);
    // The label changes with the word, and so does the button's ID. The popup's ID is taken from a
    // fixed text above, which lets the popup stay open while ticks change the number.
    const bool clicked = ImGui::Button(fmt::format("{} [bits]", word).c_str(), ImVec2(width, 0));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // A press while the popup is open closes it (click outside); the release must not reopen it.
    if (ImGui::IsItemActivated())
        storage->SetBool(was_open_key, ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None));
    // Button() reports the click on release, which can be frames after the press, so the state
    // seen at the press is kept in storage until then.
    if (clicked && !storage->GetBool(was_open_key, false))
        ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    const float button_width = ImGui::GetItemRectSize().x;

    std::optional<float> result;
    const float screen = ImGui::GetIO().DisplaySize.x;
    // The button's width, held between 240 and 480: a 600 wide button gives 480 and a 100 wide one
    // gives 240. The lower bound wins on a very narrow screen.
    const float popup_width = std::clamp(std::min(button_width, screen - bits_popup_screen_margin),
                                         bits_popup_min_width, bits_popup_max_width);
    // Tested after OpenPopupEx(), so the list already appears in the frame of the click. This
    // early return has to pop the ID itself.
    if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
        ImGui::PopID();
        return std::nullopt;
    }
    const auto entries = bitmask_entries(meta, word);
    const float line = ImGui::GetFrameHeightWithSpacing();
    const float height = std::min(bits_list_max_height, line * static_cast<float>(entries.size()));
    const widgets::OpaqueLayer opaque;
    ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
    // The window padding is added above and below, so the child list gets its full height.
    ImGui::SetNextWindowSize(ImVec2(popup_width, height + ImGui::GetStyle().WindowPadding.y * 2));
    if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoSavedSettings)) {
        // Starts from the whole word, so bits that are not touched keep their state. Ticking bit 3
        // of word 5 gives 13.
        std::uint32_t working = word;
        if (ImGui::BeginChild("##bits_list", ImVec2(0, height), false)) {
            for (const BitEntry& e : entries) {
                bool set = e.set;
                if (ImGui::Checkbox(e.label.c_str(), &set)) {
                    const std::uint32_t mask = std::uint32_t{1} << e.bit;
                    working = set ? (working | mask) : (working & ~mask);
                }
            }
        }
        // EndChild() is due whatever BeginChild() returned, unlike EndPopup(), which belongs to a
        // popup that opened.
        ImGui::EndChild();
        if (working != word) result = bits_to_value(working);
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return result;
}

} // namespace

// Both the selected item and the face text go through this conversion, so they agree on the code
// of a fractional value.
std::int32_t enum_code(float value) {
    return numeric::saturating_cast<std::int32_t>(value);
}

std::string enum_face(const param_meta::ParamMeta& meta, float value) {
    const std::int32_t code = enum_code(value);
    for (const auto& [v, label] : meta.values)
        if (v == code) return fmt::format("{}: {}", code, label);
    return fmt::format("{}: ?", code);
}

std::vector<BitEntry> bitmask_entries(const param_meta::ParamMeta& meta, std::uint32_t word) {
    std::vector<BitEntry> entries;
    std::uint32_t documented = 0;
    for (const auto& [bit, label] : meta.bitmask) {
        if (bit >= word_bits) continue;
        const std::uint32_t mask = std::uint32_t{1} << bit;
        documented |= mask;
        entries.push_back({bit, fmt::format("{}: {}", bit, label), (word & mask) != 0});
    }
    for (int bit = 0; bit < word_bits; ++bit) {
        const std::uint32_t mask = std::uint32_t{1} << bit;
        // Unnamed bits are listed while they are set, so they can be seen and cleared. With word 5
        // and a name for bit 0 alone, the list is bit 0 and "2: (undocumented)"; once bit 2 is
        // cleared its line is gone from the next list.
        if ((word & mask) && !(documented & mask))
            entries.push_back(
                {static_cast<std::uint8_t>(bit), fmt::format("{}: (undocumented)", bit), true});
    }
    return entries;
}

float with_bit(float value, std::uint8_t bit, bool set) {
    // A bit outside the word returns the value untouched, without a round trip through the integer
    // word.
    if (bit >= word_bits) return value;
    const std::uint32_t word = value_to_bits(value);
    const std::uint32_t mask = std::uint32_t{1} << bit;
    return bits_to_value(set ? (word | mask) : (word & ~mask));
}

std::optional<float> meta_value_editor(std::string_view name, const param_meta::ParamMeta& meta,
                                       float value) {
    // Named values take precedence: a definition with both values and bits gets the drop-down.
    if (!meta.values.empty()) return enum_editor(name, meta, value);
    if (!meta.bitmask.empty()) return bitmask_editor(meta, value);
    return std::nullopt;
}

} // namespace views::param_kit
