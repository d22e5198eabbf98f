// Value editors of the Parameters table: the kit's editor of named values and bits, and number
// fields whose step and precision follow the definition or the parameter type.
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

constexpr float ranged_min_width = 60; // the least width of a ranged field beside its hint
constexpr float ranged_steps = 200;    // drag steps across the range without an increment
constexpr int ranged_decimals = 4;
constexpr int plain_decimals = 6;
constexpr float plain_real_step = 0.01f;

// Whether the number field `label` (in the current id scope) is being dragged or typed in.
bool editing(const char* label) {
    return ImGui::GetActiveID() == ImGui::GetID(label);
}

bool number_field(const char* label, float& value, NumberField field) {
    const std::string format = number_format(value, field.max_decimals, editing(label));
    ImGui::SetNextItemWidth(-FLT_MIN);
    return ImGui::DragFloat(label, &value, field.step, 0.0f, 0.0f, format.c_str());
}

} // namespace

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

bool value_editor(std::string_view name, const param_meta::ParamMeta* meta, std::uint8_t param_type,
                  float& working) {
    if (meta && (!meta->values.empty() || !meta->bitmask.empty())) {
        if (const auto picked = param_kit::meta_value_editor(name, *meta, working)) {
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
                         ranged_min_width));
        } else {
            ImGui::SetNextItemWidth(-FLT_MIN);
        }
        const NumberField field = ranged_field(*meta, param_type);
        const std::string format = number_format(working, field.max_decimals, editing("##value"));
        const bool changed =
            ImGui::DragFloat("##value", &working, field.step, 0.0f, 0.0f, format.c_str());
        if (const auto after = range_hint(*meta->range, working)) {
            ImGui::SameLine();
            param_kit::tone_text(param_kit::Tone::Weak, *after);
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
