/*
 * Draws the DroneCAN page: a bus selector with a connect or disconnect button, a table of the
 * nodes found on the bus, and the debug log. `draw` first asks whether the page is usable at all,
 * then lays out the three parts in one scrolling child window. The node and log data come from the
 * vehicle state and are only read. The bus choice is changed in place through the caller's
 * reference, while clicks that need a command are collected in the returned `Outcomes` for the
 * caller to send.
 */
#include "views/dronecan/dronecan.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <fmt/format.h>
#include <imgui.h>

namespace views::dronecan {
namespace {

constexpr float bus_width = 70;
constexpr float header_height = 18;
constexpr float row_height = 20;
constexpr float small_size = 11;
constexpr float id_width = 30;
constexpr float name_min_width = 160;
constexpr float mode_width = 90;
constexpr float health_width = 70;
constexpr float uptime_width = 70;
constexpr float hw_width = 40;
constexpr float sw_width = 110;

void cell(std::string_view t, bool weak) {
    if (weak)
        toolkit::weak_text(t);
    else
        toolkit::text(t);
}

// `bus` counts from 0, while the labels and the start command count from 1: a stored 0 shows
// `bus_label(1)` and sends bus 1. Keep the + 1 in both places when changing either.
void control_row(std::uint8_t& bus, const protocol::DroneCanState& can, Outcomes& out) {
    ImGui::AlignTextToFramePadding();
    toolkit::text("Bus:");
    ImGui::SameLine();
    // The bus is locked while forwarding runs, so the selector cannot drift from the connection in
    // use. Changing it takes a disconnect first.
    ImGui::BeginDisabled(can.forwarding);
    static const std::array<std::pair<std::uint8_t, std::string>, 2> buses = {
        std::pair<std::uint8_t, std::string>{0, bus_label(1)}, {1, bus_label(2)}};
    if (const auto picked = widgets::Dropdown<std::uint8_t>("dronecan_bus", bus)
                                .items(buses)
                                .selected_text(bus_label(bus + 1u))
                                .width(bus_width)
                                .show()
                                .picked)
        bus = *picked;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (!can.forwarding) {
        if (widgets::ActionButton{
                .label = "Connect", .tooltip = connect_tooltip, .kind = widgets::ButtonKind::Green}
                .show()
                .clicked)
            out.push_back(
                Send{protocol::Command::DroneCanStart{.bus = static_cast<std::uint8_t>(bus + 1u)}});
        // Everything below belongs to the forwarding state: the stop button and the frame counter.
        return;
    }
    if (widgets::ActionButton{.label = "Disconnect"}.show().clicked)
        out.push_back(Send{protocol::Command::DroneCanStop{}});
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    toolkit::weak_text(forwarding_text(can.bus, can.frames_rx));
}

// One row per known node. `node_cells` prepares the texts and decides whether the row is weak;
// this function only places them.
void node_table(const protocol::DroneCanState& can, protocol::Instant now) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("dronecan_nodes", 7, flags)) return;
    ImGui::TableSetupColumn("ID", ImGuiTableColumnFlags_WidthFixed, id_width);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Mode", ImGuiTableColumnFlags_WidthFixed, mode_width);
    ImGui::TableSetupColumn("Health", ImGuiTableColumnFlags_WidthFixed, health_width);
    ImGui::TableSetupColumn("Uptime", ImGuiTableColumnFlags_WidthFixed, uptime_width);
    ImGui::TableSetupColumn("HW", ImGuiTableColumnFlags_WidthFixed, hw_width);
    ImGui::TableSetupColumn("SW", ImGuiTableColumnFlags_WidthFixed, sw_width);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
    // The titles are written by hand in strong text instead of through ImGui's own header row, so
    // this list, the column setup above and the order of the cells below must be kept in step.
    for (const char* title : {"ID", "Name", "Mode", "Health", "Uptime", "HW", "SW"}) {
        ImGui::TableNextColumn();
        toolkit::strong_text(title);
    }
    for (const auto& [id, node] : can.nodes) {
        const NodeCells c = node_cells(id, node, now);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
        ImGui::TableNextColumn();
        toolkit::mono_text(c.id, c.weak);
        ImGui::TableNextColumn();
        cell(c.name, c.weak);
        ImGui::TableNextColumn();
        cell(c.mode, c.weak);
        ImGui::TableNextColumn();
        // A node with a health word gets it in its colour; otherwise the plain `health_text`
        // stands in, drawn weak.
        if (c.health)
            toolkit::coloured_text(c.health->text, c.health->colour);
        else
            toolkit::weak_text(c.health_text);
        ImGui::TableNextColumn();
        if (c.weak)
            toolkit::weak_text(c.uptime);
        else
            toolkit::mono_text(c.uptime);
        ImGui::TableNextColumn();
        cell(c.hw, c.weak);
        ImGui::TableNextColumn();
        cell(c.sw, c.weak);
        // IsItemHovered refers to the last item submitted, so this must directly follow the SW
        // cell; anything drawn in between would take over the tooltip.
        if (c.sw_tooltip && ImGui::IsItemHovered()) hint::show_tooltip(*c.sw_tooltip);
    }
    ImGui::EndTable();
}

// Each entry becomes one line, in the order the log holds them: age, node, level, source if there
// is one, then the message.
void log_rows(const protocol::DroneCanState& can, theme::Theme theme, protocol::Instant now) {
    if (can.log.empty()) {
        toolkit::weak_text(no_log_text);
        return;
    }
    for (const protocol::DroneCanLogRow& row : can.log) {
        toolkit::mono_text(age_text(row.time, now), true);
        ImGui::SameLine();
        toolkit::mono_text(fmt::format("node {}", row.node_id));
        ImGui::SameLine();
        const Word level = level_word(row.level, theme);
        {
            // The small font lasts only for this block; source and message return to the normal
            // size.
            theme::ScopedFont small(theme::Family::Proportional, small_size);
            toolkit::coloured_text(level.text, level.colour);
        }
        if (!row.source.empty()) {
            ImGui::SameLine();
            toolkit::weak_text(row.source);
        }
        ImGui::SameLine();
        toolkit::text(row.text);
    }
}

} // namespace

// While `gate_text` gives a reason, only that text is shown and no outcome is returned.
Outcomes draw(std::uint8_t& bus, const protocol::FcState& fc, theme::Theme theme, bool has_backend,
              protocol::Instant now) {
    if (const auto gate = gate_text(has_backend, fc.protocol)) {
        toolkit::centred_label(*gate);
        return {};
    }
    Outcomes out;
    const protocol::DroneCanState& can = fc.dronecan_state;
    // EndChild has to be called whatever BeginChild returns, so nothing between the two may return
    // from this function. The early returns in the helpers leave only the helpers.
    ImGui::BeginChild("dronecan_scroll", ImVec2(0, 0), false);
    theme::panel_header(theme::palette(theme), "DroneCAN Nodes");
    control_row(bus, can, out);
    toolkit::space(4);
    // The hint replaces the table only when there is neither a connection nor a node. Nodes still
    // held in the state after forwarding stops stay listed.
    if (!can.forwarding && can.nodes.empty()) {
        // Position 0 wraps at the right edge of the window, so the long hint is not cut off.
        ImGui::PushTextWrapPos(0);
        toolkit::weak_text(no_nodes_text);
        ImGui::PopTextWrapPos();
    } else {
        node_table(can, now);
    }
    // Connected but nothing heard yet: the table above shows just its titles, and the spinner
    // tells the user that the page is waiting.
    if (can.forwarding && can.nodes.empty()) {
        toolkit::space(4);
        widgets::spinner(ImGui::GetTextLineHeight());
        ImGui::SameLine();
        toolkit::weak_text(listening_text);
    }
    toolkit::space(12);
    theme::panel_header(theme::palette(theme), "Debug Messages");
    log_rows(can, theme, now);
    ImGui::EndChild();
    return out;
}

} // namespace views::dronecan
