/*
 * Draws the Sensors tab afresh each frame: draw picks one of four screens from the vehicle
 * snapshot and returns that frame's clicks as outcomes, sending nothing itself. On the inventory
 * screen the model's rows become text cells, and one shared grid routine measures and lays out
 * both the bus tables and the UART table. The state passed in holds just the collapsed flags,
 * which the section headers flip in place. Each section draws its header before it tests its flag,
 * so a click shows or hides the body within the same frame.
 */
#include "views/sensors/sensors.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <span>
#include <string>

namespace views::sensors {
namespace {

using theme::Rgba;
using toolkit::separator_spacing;

constexpr float grid_min_column = 60;
// Gaps between neighbouring cells. ImGui pads both sides of a cell, so half of each is pushed as
// CellPadding: 12 becomes 6 on either side.
constexpr float grid_spacing_x = 12, grid_spacing_y = 4;
constexpr float diagnostics_spacing_x = 16, diagnostics_spacing_y = 6;
constexpr float tight_spacing = 4;
// Indices into State::collapsed; they must keep the order given there.
constexpr std::size_t i2c = 0, spi = 1, can = 2, uart = 3;

// One grid cell: a text in its colour (the text colour when none).
struct Cell {
    std::string text;
    std::optional<Rgba> colour;
};

// Takes an optional so that one helper serves all the tick columns; a plain bool such as
// SensorRow::healthy arrives as a set value and so is never shown as absent.
Cell tick(std::optional<bool> value) {
    const toolkit::Mark mark = toolkit::tick_mark(value);
    return {std::string(mark.text), mark.colour};
}

// A striped grid with strong headers; every column at least `grid_min_column` wide.
void grid(std::string_view title, std::span<const std::string_view> headers,
          const std::vector<std::vector<Cell>>& rows) {
    // Each row must hold at least one cell per header, because the measuring loop below reads
    // row[c] for every header column without a bounds check.
    const int columns = static_cast<int>(headers.size());
    std::vector<float> widths(headers.size(), grid_min_column);
    // The widest text of the column wins, with the minimum as floor: a header 40 wide over a cell
    // 75 wide gives 75, while texts up to 30 wide still give 60.
    for (std::size_t c = 0; c < headers.size(); ++c) {
        widths[c] = std::max(
            widths[c],
            ImGui::CalcTextSize(headers[c].data(), headers[c].data() + headers[c].size()).x);
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], ImGui::CalcTextSize(row[c].text.c_str()).x);
    }
    // Pushed before the table begins, since ImGui fixes the horizontal cell padding at that point,
    // and popped whether or not the table was opened.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(grid_spacing_x / 2, grid_spacing_y / 2));
    // The title goes into the id so that the grids of one window remain separate tables to ImGui.
    const std::string id = fmt::format("sensors_{}", title);
    // BeginTable returns false when the table is clipped away; EndTable may be called only after
    // it returned true.
    if (ImGui::BeginTable(id.c_str(), columns,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        for (std::size_t c = 0; c < headers.size(); ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, widths[c]);
        ImGui::TableNextRow();
        // The headers are an ordinary first row. They are string views, so the end is passed
        // explicitly instead of relying on a terminating zero.
        for (const std::string_view header : headers) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(header.data(), header.data() + header.size());
        }
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            for (const Cell& cell : row) {
                ImGui::TableNextColumn();
                toolkit::coloured_text(cell.text, cell.colour);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Same order as the cells built in draw_bus_section; a column added to one must be added to the
// other.
constexpr std::array<std::string_view, 8> bus_headers = {
    "Type", "Sensor", "Bus", "Addr", "Enabled", "Health", "Calibrated", "Param"};
// Same order as the cells built in draw_uart_section.
constexpr std::array<std::string_view, 8> uart_headers = {"Type", "Sensor",  "Port",   "Baudrate",
                                                          "Sats", "Enabled", "Health", "Param"};

void draw_uart_section(const theme::Palette& palette, const std::vector<UartSensorRow>& rows,
                       bool& collapsed) {
    draw_section_header(palette, "UART SENSORS", rows.size(), collapsed);
    // Tested after the header call, which may just have flipped the flag.
    if (collapsed) return;
    if (rows.empty()) {
        toolkit::coloured_text("  No UART sensors detected", palette.text_dim);
        return;
    }
    // One cell per entry of uart_headers, in that order. A missing baud rate becomes a dash, and
    // the Sats text turns red once silent_secs is set.
    std::vector<std::vector<Cell>> cells;
    for (const UartSensorRow& r : rows)
        cells.push_back({{std::string(r.kind), {}},
                         {std::string(r.sensor), {}},
                         {r.port, {}},
                         {r.baud ? fmt::format("{}", *r.baud) : "—", {}},
                         {sats_text(r), r.silent_secs ? std::optional(toolkit::red) : std::nullopt},
                         tick(r.enabled),
                         tick(r.healthy),
                         {r.param, palette.text_dim}});
    grid("UART SENSORS", uart_headers, cells);
}

void draw_can_lines(const std::vector<CanLine>& lines) {
    // Leaves before the spacing, so a vehicle without such lines gets no empty gap.
    if (lines.empty()) return;
    toolkit::space(4);
    for (const CanLine& line : lines) {
        toolkit::tick_cell(line.driver_set);
        ImGui::SameLine();
        ImGui::TextUnformatted(line.text.c_str());
    }
}

// Continues the current line. The draw list paints without moving ImGui's layout cursor, so the
// Dummy reserves the line's width and height; without it the next item would be placed as if the
// separator were not there.
void vertical_separator() {
    ImGui::SameLine(0, separator_spacing);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + height),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(1, height));
}

void draw_diagnostics(const theme::Palette& palette, const protocol::FcState& fc,
                      timebase::SteadyTime now) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        ImVec2(diagnostics_spacing_x / 2, diagnostics_spacing_y / 2));
    if (ImGui::BeginTable("sensors_diagnostics", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const DiagnosticRow& row : diagnostics(fc, now)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            toolkit::coloured_text(row.label, palette.text_dim);
            ImGui::TableNextColumn();
            // These two track what stands before the next text. In a tight row of A, B, separator,
            // C: A opens the cell, B follows after 4 points, and the line and C each follow after
            // separator_spacing.
            bool first = true;
            bool after_separator = false;
            for (const Item& item : row.items) {
                if (item.separator) {
                    vertical_separator();
                    after_separator = true;
                    continue;
                }
                // The first text must not call SameLine, as it starts the cell. A separator just
                // before outranks the row's tight flag, and -1 asks ImGui for its default item
                // spacing.
                if (!first)
                    ImGui::SameLine(0, after_separator ? separator_spacing
                                       : row.tight     ? tight_spacing
                                                       : -1.0f);
                toolkit::coloured_text(item.text, item.colour);
                first = false;
                after_separator = false;
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// A third of the available height down, to the nearest 1/32 point.
void third_down() {
    // With 500 points available, 500 / 3 * 32 is 5333.33, rounded to 5333, which gives 166.65625
    // points.
    const float down = std::round(ImGui::GetContentRegionAvail().y / 3 * 32) / 32;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + down);
}

// Must be called directly before the item it centres, with that item's width measured beforehand.
// With 300 available, a width of 100 moves the cursor by 100; an item wider than the area stays at
// the left edge, because the offset is held at zero or more.
void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
}

void draw_loading(const protocol::FcState& fc) {
    third_down();
    // The spinner is as tall as a text line, so it sits level with the label beside it.
    const float size = ImGui::GetTextLineHeight();
    widgets::spinner(size);
    ImGui::SameLine();
    ImGui::TextUnformatted(loading_label(fc.params->size(), fc.param_count).c_str());
}

void draw_need_params(bool has_backend, Outcomes& out) {
    third_down();
    const ImVec2 label = ImGui::CalcTextSize(
        params_required_text.data(), params_required_text.data() + params_required_text.size());
    centre_next(label.x);
    ImGui::TextUnformatted(params_required_text.data(),
                           params_required_text.data() + params_required_text.size());
    toolkit::space(4);
    constexpr std::string_view fetch = "Fetch Parameters";
    // The caption is measured in the font and size of action buttons, not the current font, and
    // the frame padding is added on both sides below to get the width to centre.
    const float text = theme::font(theme::Family::Proportional, widgets::action_text_size)
                           ->CalcTextSizeA(widgets::action_text_size, FLT_MAX, 0, fetch.data(),
                                           fetch.data() + fetch.size())
                           .x;
    centre_next(text + 2 * ImGui::GetStyle().FramePadding.x);
    if (widgets::ActionButton{
            .label = fetch, .enabled = has_backend, .kind = widgets::ButtonKind::Green}
            .show()
            .clicked)
        out.push_back(Send{protocol::Command::FetchParams{}});
}

void draw_inventory(State& state, const protocol::FcState& fc, const theme::Palette& palette,
                    bool has_backend, timebase::SteadyTime now, Outcomes& out) {
    // Drawn outside the scrolling child, so the button stays in view however far the inventory is
    // scrolled.
    if (widgets::ActionButton{.label = "Refresh Params",
                              .tooltip = "Re-request sensor device ID parameters",
                              .enabled = has_backend}
            .show()
            .clicked)
        out.push_back(Send{protocol::Command::FetchParams{}});
    toolkit::space(4);

    const Sections sections = group_by_bus(bus_rows(fc));
    // A zero size takes all the remaining room. EndChild has to follow whatever BeginChild
    // returns, which is why the result is not tested.
    ImGui::BeginChild("sensors_scroll", ImVec2(0, 0), false);

    draw_bus_section(palette, "I2C SENSORS", sections.i2c, state.collapsed[i2c]);
    // Read after the section was drawn, so the error line vanishes in the same frame as the grid.
    // It is shown even when the section lists no sensors.
    if (!state.collapsed[i2c]) {
        toolkit::coloured_text(fmt::format("I2C errors: {}", fc.i2c_errors),
                               fc.i2c_errors != 0 ? toolkit::red : palette.text_dim);
        toolkit::space(8);
    }
    draw_bus_section(palette, "SPI SENSORS", sections.spi, state.collapsed[spi]);
    toolkit::space(8);
    draw_bus_section(palette, "CAN SENSORS", sections.can, state.collapsed[can]);
    if (!state.collapsed[can]) {
        draw_can_lines(can_lines(fc.params));
        toolkit::space(8);
    }
    // The rows are derived even while the section is collapsed, since its header shows their
    // count.
    draw_uart_section(palette, gps_rows(fc, now), state.collapsed[uart]);
    toolkit::space(8);

    toolkit::coloured_text("DIAGNOSTICS", palette.accent);
    toolkit::space(4);
    draw_diagnostics(palette, fc, now);
    ImGui::EndChild();
}

} // namespace

void draw_section_header(const theme::Palette& palette, std::string_view title, std::size_t count,
                         bool& collapsed) {
    // ImGui takes the id from "###" onward only, so the header remains the same widget when its
    // arrow or count changes: "▼ SPI SENSORS (2)###section_SPI SENSORS".
    const std::string label =
        fmt::format("{} {} ({})###section_{}", collapsed ? "▶" : "▼", title, count, title);
    // Cuts the id part off for measuring; a title must not itself contain "###".
    const std::string_view shown(label.data(), label.find("###"));
    const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
    ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(palette.accent));
    // The explicit size limits the clickable area to the visible text instead of the full line.
    // The label is already built, so the arrow turns one frame after the click.
    if (ImGui::Selectable(label.c_str(), false, 0, size)) collapsed = !collapsed;
    ImGui::PopStyleColor();
    toolkit::space(2);
}

void draw_bus_section(const theme::Palette& palette, std::string_view title,
                      const std::vector<SensorRow>& rows, bool& collapsed) {
    draw_section_header(palette, title, rows.size(), collapsed);
    if (collapsed) return;
    if (rows.empty()) {
        toolkit::coloured_text("  No sensors detected on this bus", palette.text_dim);
        return;
    }
    // One cell per entry of bus_headers, in that order; the Bus cell joins the type name and bus
    // number with a colon.
    std::vector<std::vector<Cell>> cells;
    for (const SensorRow& r : rows)
        cells.push_back({{std::string(r.kind), {}},
                         {r.driver, {}},
                         {fmt::format("{}:{}", r.bus_type_name, r.bus), {}},
                         {address_text(r.address), {}},
                         tick(r.enabled),
                         tick(r.healthy),
                         tick(r.calibrated),
                         {r.param, palette.text_dim}});
    grid(title, bus_headers, cells);
}

Outcomes draw(State& state, const protocol::FcState& fc, theme::Theme theme, bool has_backend,
              timebase::SteadyTime now) {
    // Remains empty on the NotConnected and Loading screens, which have no buttons.
    Outcomes out;
    const theme::Palette& palette = theme::palette(theme);
    switch (screen_of(fc)) {
    case Screen::NotConnected:
        toolkit::centred_label(not_connected_text);
        break;
    case Screen::Loading:
        draw_loading(fc);
        break;
    case Screen::NeedParams:
        draw_need_params(has_backend, out);
        break;
    case Screen::Inventory:
        draw_inventory(state, fc, palette, has_backend, now, out);
        break;
    }
    return out;
}

} // namespace views::sensors
