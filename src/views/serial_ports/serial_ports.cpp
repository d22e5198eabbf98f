/*
 * Draws the port table with ImGui and turns the operator's edits into outcomes. draw passes two
 * gates, connection and parameters, then lists the ports; port_row fills the four cells of a port,
 * and param_cell runs the editor of one parameter. An edited value goes through write_for, which
 * drops it when nothing changed. The remaining writes gather in one vector until the table has
 * ended, when outcomes_of turns them into outcomes. No edited value is kept here between frames:
 * the cells start again from the vehicle snapshot.
 */
#include "views/serial_ports/serial_ports.hpp"

#include "periph/vtx.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace views::serial_ports {
namespace {

// Serves both as the minimum height of a table row and as the height centre_in_row works with, so
// the two cannot drift apart.
constexpr float row_height = 36;
constexpr float port_width = 140;
constexpr float protocol_width = 220;
constexpr float baud_width = 180;
constexpr float options_width = 200;
// In a Baud column 180 wide with an item spacing of 8, the drag field gets 180 - 100 - 8 - 8 = 64,
// just above its floor of 60.
constexpr float baud_dropdown_width = 100;
constexpr float value_dropdown_min = 120;
constexpr float dot_size = 8;
constexpr float small_size = 11;

// Moves the cursor down so that content `height` high sits centred in the 36 px row.
void centre_in_row(float height) {
    // ImGui counts the cell padding above and below as part of the row height. With a padding of 2
    // the inside is 36 - 4 = 32, so content 20 high moves down by 6. Content higher than the
    // inside moves by 0 and is not pulled up over the row's top.
    const float inner = row_height - 2 * ImGui::GetStyle().CellPadding.y;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (inner - height) / 2));
}

float editor_height() {
    return ImGui::GetFrameHeight();
}

// Returns a pointer into the table, or null when the parameter is not there; it is good only while
// that entry stays in place.
const protocol::Parameter* find(const protocol::ParamTable& params, const std::string& name) {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
}

const param_meta::ParamMeta* definition(const param_meta::ParamDefs& defs,
                                        const std::string& name) {
    // Null is a normal result here: value_cell and options_cell then fall back to a plain drag
    // field.
    const auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
}

void status_dot(PortStatus status) {
    // An unchecked port returns before SameLine, so the label still starts on a line of its own.
    if (status == PortStatus::NotChecked) return;
    const bool ok = status == PortStatus::Responding;
    ImGui::SameLine();
    // The position has to be read before Dummy moves the cursor. Dummy reserves the space, since a
    // circle on the draw list is no item of its own, and gives IsItemHovered something to test.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    ImGui::Dummy(ImVec2(dot_size, line));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + dot_size / 2, at.y + line / 2),
                                                dot_size / 2,
                                                theme::to_u32(ok ? toolkit::green : toolkit::red));
    if (ImGui::IsItemHovered()) hint::show_tooltip(ok ? "Device responding" : "No response");
}

void port_cell(const protocol::FcState& fc, std::uint8_t port, PortStatus status) {
    float small_line = 0;
    {
        // The label's line is measured under its own font; the end of the scope restores the
        // normal font before the first line is measured.
        theme::ScopedFont small(theme::Family::Proportional, small_size);
        small_line = ImGui::GetTextLineHeight();
    }
    centre_in_row(ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y + small_line);
    ImGui::BeginGroup();
    toolkit::mono_text(fmt::format("SERIAL{}", port));
    status_dot(status);
    {
        theme::ScopedFont small(theme::Family::Proportional, small_size);
        toolkit::coloured_text(port_label(fc.uart_labels, port), toolkit::hint_grey);
    }
    ImGui::EndGroup();
}

// An enumerated value as a dropdown of "{code}: {name}", else a plain drag field.
std::optional<float> value_cell(const std::string& name, const param_meta::ParamMeta* def,
                                float current) {
    if (def != nullptr && !def->values.empty()) {
        const std::int32_t code = toolkit::as_i32(current);
        std::vector<std::pair<std::int32_t, std::string>> entries;
        entries.reserve(def->values.size());
        for (const auto& [value, label] : def->values)
            entries.emplace_back(value, value_label(value, label));
        // The current code may be missing from the list; value_face then shows the bare number.
        const auto picked =
            widgets::Dropdown<std::int32_t>(name, code)
                .items(entries)
                .selected_text(value_face(*def, code))
                .width(std::max(ImGui::GetContentRegionAvail().x - 8, value_dropdown_min))
                .show()
                .picked;
        if (picked) return static_cast<float>(*picked);
        return std::nullopt;
    }
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8, value_dropdown_min));
    // The field reports a value when the drag ends, which gives one write per drag instead of one
    // per frame. The ## hides the name and keeps it as the ImGui id.
    return toolkit::drag_f32_on_release(fmt::format("##{}", name).c_str(), current);
}

// Two editors share one parameter: the dropdown for listed codes and the drag field for others.
// Should both report in one frame, the drag field wins because it assigns out last.
std::optional<float> baud_cell(const std::string& name, float current) {
    const std::int32_t code = toolkit::as_i32(current);
    std::optional<float> out;
    const auto picked = widgets::Dropdown<std::int32_t>(name, code)
                            .items(baud_entries())
                            .selected_text(baud_face(code))
                            .width(baud_dropdown_width)
                            .show()
                            .picked;
    if (picked) out = static_cast<float>(*picked);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8, 60.0f));
    // The upper bound of 2000000 lies below 2^24 = 16777216, so a code within the bounds converts
    // to float exactly.
    if (const auto typed = toolkit::drag_i32_on_release(fmt::format("##{}_drag", name).c_str(),
                                                        code, baud_code_min, baud_code_max))
        out = static_cast<float>(*typed);
    return out;
}

std::optional<float> options_cell(const std::string& name, const param_meta::ParamMeta* def,
                                  float current) {
    if (def == nullptr || def->bitmask.empty()) return value_cell(name, def, current);
    const std::uint32_t mask = toolkit::as_u32_mask(current);
    const std::string summary = ::vtx::format_bitmask_summary(mask, def->bitmask);
    const auto changed = toolkit::bitmask_popup({.id = name,
                                                 .summary = summary,
                                                 .caption = name,
                                                 .bits = def->bitmask,
                                                 .current = mask,
                                                 .numbered = true,
                                                 .wrap_width = ImGui::GetContentRegionAvail().x});
    if (changed) return static_cast<float>(*changed);
    return std::nullopt;
}

// One parameter cell: "-" when the vehicle lacks the parameter, else its editor and the write of
// an edit.
template <class Editor>
void param_cell(const protocol::FcState& fc, const param_meta::ParamDefs& defs, std::uint8_t port,
                Field field, std::string_view suffix, std::optional<std::int32_t> protocol_code,
                std::vector<Write>& out, Editor editor) {
    const std::string name = param_name(port, suffix);
    const protocol::Parameter* current = find(fc.params, name);
    // Runs before the null check so that the "-" lines up with the editors in the same row.
    centre_in_row(editor_height());
    if (current == nullptr) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("-");
        return;
    }
    // write_for gets the protocol set now, not the one just picked: a port going from 2 to 5 is
    // judged as the MAVLink port it still is.
    if (const auto edited = editor(name, definition(defs, name), current->value))
        if (auto w = write_for(field, name, *edited, *current, protocol_code))
            out.push_back(std::move(*w));
}

void port_row(const protocol::FcState& fc, const param_meta::ParamDefs& defs, std::uint8_t port,
              timebase::SteadyTime now, std::vector<Write>& out) {
    // Read once from the snapshot and shared by the three parameter cells, so a protocol picked in
    // this frame does not change how the baud cell beside it is judged.
    const auto protocol_code = toolkit::param_i32(fc.params, param_name(port, "PROTOCOL"));
    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
    // The port number keeps the ImGui ids of one row apart from those of the next; PopID has to
    // match it at the end of the row.
    ImGui::PushID(port);
    ImGui::TableNextColumn();
    port_cell(fc, port, port_status(fc, port, now));
    ImGui::TableNextColumn();
    param_cell(fc, defs, port, Field::Protocol, "PROTOCOL", protocol_code, out, value_cell);
    ImGui::TableNextColumn();
    param_cell(fc, defs, port, Field::Baud, "BAUD", protocol_code, out,
               [](const std::string& name, const param_meta::ParamMeta*, float current) {
                   return baud_cell(name, current);
               });
    ImGui::TableNextColumn();
    param_cell(fc, defs, port, Field::Options, "OPTIONS", protocol_code, out, options_cell);
    ImGui::PopID();
}

void no_ports(const protocol::FcState& fc) {
    ImGui::Dummy(ImVec2(0, ImGui::GetContentRegionAvail().y / 3));
    // During loading an empty list may just mean that the SERIALn parameters have not arrived yet,
    // so the progress is shown instead of the no-ports text.
    if (fc.params_loading) {
        toolkit::params_loading_row(fc.params->size(), fc.param_count);
        return;
    }
    const float width =
        ImGui::CalcTextSize(no_ports_text.data(), no_ports_text.data() + no_ports_text.size()).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Text 300 wide in a space of 500 moves right by 100; text wider than the space stays at the
    // left edge.
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    ImGui::TextUnformatted(no_ports_text.data(), no_ports_text.data() + no_ports_text.size());
}

} // namespace

Outcomes draw(const protocol::FcState& fc, const param_meta::ParamDefs& defs, bool has_backend,
              timebase::SteadyTime now) {
    Outcomes out;
    if (!fc.connected) {
        toolkit::centred_label(not_connected_text);
        return out;
    }
    // The gate is handed out as well, so the early return passes on whatever it put there.
    if (toolkit::params_gate_shown(fc, out)) return out;
    // EndChild has to follow on both ways out below, including the early return when there are no
    // ports.
    ImGui::BeginChild("serial_scroll", ImVec2(0, 0), false);
    const std::vector<std::uint8_t> ports = port_numbers(fc.params);
    if (ports.empty()) {
        no_ports(fc);
        ImGui::EndChild();
        return out;
    }
    if (fc.params_loading) {
        theme::ScopedFont small(theme::Family::Proportional, small_size);
        toolkit::coloured_text(loading_note, toolkit::amber);
    }
    // ImGui reads a table height of 0 or less as relative to the space left, so the result is kept
    // at 1 or more: with 5 left, 5 - 10 = -5 becomes 1.
    const float height = std::max(1.0f, ImGui::GetContentRegionAvail().y - 10);
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                      ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV;
    if (ImGui::BeginTable("serial_ports", 4, flags, ImVec2(0, height))) {
        // Keeps the title row in view while the ports scroll; it has to be set before the first
        // row begins.
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn(
            "Port", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, port_width);
        ImGui::TableSetupColumn("Protocol", ImGuiTableColumnFlags_WidthFixed, protocol_width);
        ImGui::TableSetupColumn("Baud", ImGuiTableColumnFlags_WidthFixed, baud_width);
        ImGui::TableSetupColumn("Options", ImGuiTableColumnFlags_WidthFixed, options_width);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, row_height);
        for (const char* title : {"Port", "Protocol", "Baud", "Options"}) {
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            toolkit::strong_text(title);
        }
        // Collects the edits of the rows; they become outcomes after EndTable, in port order.
        std::vector<Write> writes;
        for (std::uint8_t port : ports)
            port_row(fc, defs, port, now, writes);
        ImGui::EndTable();
        for (Write& w : writes)
            for (auto& o : outcomes_of(std::move(w), has_backend))
                out.push_back(std::move(o));
    }
    ImGui::EndChild();
    return out;
}

} // namespace views::serial_ports
