#include "views/toolkit.hpp"

#include "util/saturate.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace views::toolkit {
namespace {

using BufferKey = std::pair<const ImGuiContext*, ImGuiID>;

std::map<BufferKey, std::string>& text_buffers() {
    static std::map<BufferKey, std::string> buffers; // UI thread only
    return buffers;
}

BufferKey buffer_key(ImGuiID id) {
    return {ImGui::GetCurrentContext(), id};
}

} // namespace

std::optional<float> param_value(const protocol::ParamTable& params, std::string_view name) {
    const auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second.value;
}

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

Mark tick_mark(std::optional<bool> value) {
    if (!value) return {};
    return *value ? Mark{"✔", green} : Mark{"—", red};
}

void tick_cell(std::optional<bool> value) {
    const Mark mark = tick_mark(value);
    coloured_text(mark.text, mark.colour);
}

bool small_button(const char* label) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 1));
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleVar();
    return clicked;
}

void coloured_text(std::string_view text, std::optional<theme::Rgba> colour) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::to_vec4(*colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
}

void weak_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void space(float points) {
    ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void centred_label(std::string_view text) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                               at.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

std::string* find_text_buffer(ImGuiID id) {
    const auto it = text_buffers().find(buffer_key(id));
    return it == text_buffers().end() ? nullptr : &it->second;
}

std::string& text_buffer(ImGuiID id, std::string_view initial) {
    return text_buffers().try_emplace(buffer_key(id), initial).first->second;
}

void drop_text_buffer(ImGuiID id) {
    text_buffers().erase(buffer_key(id));
}

} // namespace views::toolkit
