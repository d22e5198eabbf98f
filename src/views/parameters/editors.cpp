// Value editors of the Parameters table: a drop-down of named values, a list of bit tick boxes,
// and number fields whose step and precision follow the definition or the parameter type.
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/opaque_layer.hpp"
#include "util/saturate.hpp"
#include "util/text_format.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::parameters {
namespace {

constexpr float editor_inset = 8;
constexpr float enum_min_width = 120;
constexpr float bits_popup_min_width = 240;
constexpr float bits_popup_max_width = 480;
constexpr float bits_popup_screen_margin = 40;
constexpr float bits_list_max_height = 300;
constexpr float ranged_steps = 200; // drag steps across the range without an increment
constexpr int ranged_decimals = 4;
constexpr int plain_decimals = 6;
constexpr float plain_real_step = 0.01f;
constexpr int word_bits = 32;

// Whether the number field `label` (in the current id scope) is being dragged or typed in.
bool editing(const char* label) {
    return ImGui::GetActiveID() == ImGui::GetID(label);
}

std::optional<float> enum_editor(std::string_view name, const param_meta::ParamMeta& meta,
                                 float value) {
    const std::int32_t code = enum_code(value);
    widgets::Dropdown<std::int32_t> dropdown(widgets::IdSource(name), code);
    for (const auto& [v, label] : meta.values)
        dropdown.item(v, fmt::format("{}: {}", v, label));
    const float width = std::max(ImGui::GetContentRegionAvail().x - editor_inset, enum_min_width);
    const auto picked = dropdown.selected_text(enum_face(meta, value)).width(width).show().picked;
    if (!picked) return std::nullopt;
    return static_cast<float>(*picked);
}

std::optional<float> bitmask_editor(const param_meta::ParamMeta& meta, float value) {
    const std::uint32_t word = value_to_bits(value);
    ImGui::PushID("bits");
    const ImGuiID popup_id = ImGui::GetID("##bits_popup");
    const ImGuiID was_open_key = ImGui::GetID("##open_at_press");
    const float width = std::max(ImGui::GetContentRegionAvail().x - editor_inset, 1.0f);
    const bool clicked = ImGui::Button(fmt::format("{} [bits]", word).c_str(), ImVec2(width, 0));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // A press while the popup is open closes it (click outside); the release must not reopen it.
    if (ImGui::IsItemActivated())
        storage->SetBool(was_open_key, ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None));
    if (clicked && !storage->GetBool(was_open_key, false))
        ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    const float button_width = ImGui::GetItemRectSize().x;

    std::optional<float> result;
    const float screen = ImGui::GetIO().DisplaySize.x;
    const float popup_width = std::clamp(std::min(button_width, screen - bits_popup_screen_margin),
                                         bits_popup_min_width, bits_popup_max_width);
    if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
        ImGui::PopID();
        return std::nullopt;
    }
    const auto entries = bitmask_entries(meta, word);
    const float line = ImGui::GetFrameHeightWithSpacing();
    const float height = std::min(bits_list_max_height, line * static_cast<float>(entries.size()));
    const widgets::OpaqueLayer opaque;
    ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(popup_width, height + ImGui::GetStyle().WindowPadding.y * 2));
    if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoSavedSettings)) {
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
        ImGui::EndChild();
        if (working != word) result = bits_to_value(working);
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return result;
}

bool number_field(const char* label, float& value, NumberField field) {
    const std::string format = number_format(value, field.max_decimals, editing(label));
    ImGui::SetNextItemWidth(-FLT_MIN);
    return ImGui::DragFloat(label, &value, field.step, 0.0f, 0.0f, format.c_str());
}

} // namespace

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
        if ((word & mask) && !(documented & mask))
            entries.push_back(
                {static_cast<std::uint8_t>(bit), fmt::format("{}: (undocumented)", bit), true});
    }
    return entries;
}

float with_bit(float value, std::uint8_t bit, bool set) {
    if (bit >= word_bits) return value;
    const std::uint32_t word = value_to_bits(value);
    const std::uint32_t mask = std::uint32_t{1} << bit;
    return bits_to_value(set ? (word | mask) : (word & ~mask));
}

NumberField ranged_field(const param_meta::ParamMeta& meta, std::uint8_t param_type) {
    float step = plain_real_step;
    if (meta.increment)
        step = *meta.increment;
    else if (meta.range)
        step = (meta.range->second - meta.range->first) / ranged_steps;
    // Whole numbers only: the field then drags from one whole number to the next.
    return {step, is_integer_param_type(param_type) ? 0 : ranged_decimals};
}

NumberField plain_field(std::uint8_t param_type) {
    if (is_integer_param_type(param_type)) return {1.0f, 0};
    return {plain_real_step, plain_decimals};
}

NumberField raw_number_field(std::uint8_t param_type) {
    return {plain_real_step, is_integer_param_type(param_type) ? 0 : plain_decimals};
}

std::optional<std::string> range_hint(std::pair<float, float> range, float value) {
    if (!(value < range.first || value > range.second)) return std::nullopt; // NaN: no hint
    return fmt::format("[{}-{}]", text::shortest_f32(range.first),
                       text::shortest_f32(range.second));
}

std::string number_format(float value, int max_decimals, bool editing) {
    int decimals = max_decimals;
    if (!editing) {
        const std::string shortest = text::shortest_f32(value);
        const auto point = shortest.find('.');
        const int own =
            point == std::string::npos ? 0 : static_cast<int>(shortest.size() - point - 1);
        decimals = std::min(own, max_decimals);
    }
    return fmt::format("%.{}f", decimals);
}

std::optional<float> meta_value_editor(std::string_view name, const param_meta::ParamMeta& meta,
                                       float value) {
    if (!meta.values.empty()) return enum_editor(name, meta, value);
    if (!meta.bitmask.empty()) return bitmask_editor(meta, value);
    return std::nullopt;
}

bool value_editor(std::string_view name, const param_meta::ParamMeta* meta, std::uint8_t param_type,
                  float& working) {
    if (meta && (!meta->values.empty() || !meta->bitmask.empty())) {
        if (const auto picked = meta_value_editor(name, *meta, working)) {
            working = *picked;
            return true;
        }
        return false;
    }
    if (meta && meta->range) {
        const auto hint = range_hint(*meta->range, working);
        if (hint) {
            // The hint follows the field in the same cell.
            const float hint_width = ImGui::CalcTextSize(hint->c_str()).x;
            ImGui::SetNextItemWidth(
                std::max(ImGui::GetContentRegionAvail().x - hint_width - theme::item_spacing_x,
                         enum_min_width / 2));
        } else {
            ImGui::SetNextItemWidth(-FLT_MIN);
        }
        const NumberField field = ranged_field(*meta, param_type);
        const std::string format = number_format(working, field.max_decimals, editing("##value"));
        const bool changed =
            ImGui::DragFloat("##value", &working, field.step, 0.0f, 0.0f, format.c_str());
        if (const auto after = range_hint(*meta->range, working)) {
            ImGui::SameLine();
            weak_text(*after);
        }
        return changed;
    }
    return number_field("##value", working, plain_field(param_type));
}

bool raw_field(float& value, float width, std::uint8_t param_type) {
    ImGui::SetNextItemWidth(width);
    const NumberField field = raw_number_field(param_type);
    const std::string format = number_format(value, field.max_decimals, editing("##raw"));
    return ImGui::DragFloat("##raw", &value, field.step, 0.0f, 0.0f, format.c_str());
}

} // namespace views::parameters
