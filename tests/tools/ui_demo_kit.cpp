// Demo sections of the theme helpers, buttons, hints and dropdowns.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "ui_demo.hpp"

#include <array>
#include <string>
#include <utility>

namespace ui_demo {
namespace {

// Draws the small controls of the UI kit, one function per section, in the theme column named by
// the context. Tabs and dropdowns read their selection from a static ColumnState chosen by
// ctx.column, so the columns hold separate choices. Buttons, hints and text samples keep no state
// here. The functions depend on no order among themselves.
enum class Group { Flight, Setup, Tools };
enum class ConnKind { Serial, Crsf, Tcp, UdpServer, UdpClient, Remote, Demo, LogFile };

struct ColumnState {
    Group group = Group::Flight;
    int tab = 0;
    ConnKind kind = ConnKind::Tcp;
    int baud = 57600;
    std::string port = "/dev/serial/by-id/usb-ArduPilot_fmuv3_3A0042000551383439363337-if00";
};

// The static array lives until the program ends, so the returned reference stays valid across
// frames. at() throws for a column outside 0 to 2, so a fourth theme needs a larger array.
ColumnState& state(const DemoContext& ctx) {
    static std::array<ColumnState, 3> states;
    return states.at(static_cast<std::size_t>(ctx.column));
}

} // namespace

void draw_tabs(DemoContext& ctx) {
    ColumnState& s = state(ctx);
    theme::tab_group_pick(ctx.palette, s.group, Group::Flight, "Flight");
    ImGui::SameLine();
    theme::tab_group_pick(ctx.palette, s.group, Group::Setup, "Setup");
    ImGui::SameLine();
    theme::tab_group_pick(ctx.palette, s.group, Group::Tools, "Tools");
    // There is no SameLine() before this tab, so the underlined tabs start a second row. They use
    // s.tab, independent of the group held in s.group.
    theme::tab_underline_dot(ctx.palette, s.tab, 0, "Status");
    ImGui::SameLine();
    theme::tab_underline_dot(ctx.palette, s.tab, 1, "Map", theme::rgb(220, 50, 50));
    ImGui::SameLine();
    theme::tab_underline_dot(ctx.palette, s.tab, 2, "Parameters", theme::rgb(60, 180, 60));
}

void draw_buttons(DemoContext& ctx) {
    using widgets::ActionButton;
    using widgets::ButtonKind;
    (void)ctx;
    // Fields left out keep the struct's defaults, and those given must follow its declaration
    // order, or the designated initialisers do not compile. Nothing here acts on a click.
    ActionButton{.label = "Connect", .tooltip = "Open the link", .kind = ButtonKind::Green}.show();
    ImGui::SameLine();
    ActionButton{.label = "Disarm", .kind = ButtonKind::Red}.show();
    ImGui::SameLine();
    ActionButton{.label = "Calibrate", .icon = "⚙", .kind = ButtonKind::Amber}.show();
    ActionButton{.label = "Refresh"}.show();
    ImGui::SameLine();
    ActionButton{.label = "Arm (no link)", .enabled = false, .kind = ButtonKind::Red}.show();
    ImGui::SameLine();
    ActionButton{.label = "Off", .enabled = false}.show();
    ActionButton{.label = "Write", .width = 150.0f, .kind = ButtonKind::Green}.show();
}

void draw_hints(DemoContext& ctx) {
    hint::hint({.text = "Battery monitor", .size = 16}, "Voltage and current sensing set-up");
    hint::hint({.text = "Compass priority", .colour = ctx.palette.accent}, "");
    // By default ImGui does not report items in a disabled region as hovered, which is the case
    // this hint tries out.
    ImGui::BeginDisabled();
    hint::hint({.text = "Disabled region", .weak = true}, "never shown");
    ImGui::EndDisabled();
}

void draw_dropdowns(DemoContext& ctx) {
    ColumnState& s = state(ctx);
    // The dropdown ids are the same strings in every column, so the column index goes on the ID
    // stack to keep them apart.
    ImGui::PushID(ctx.column);
    const std::array<std::pair<ConnKind, const char*>, 8> kinds{{
        {ConnKind::Serial, "Serial"},
        {ConnKind::Crsf, "CRSF (RC Radio)"},
        {ConnKind::Tcp, "TCP"},
        {ConnKind::UdpServer, "UDP Server"},
        {ConnKind::UdpClient, "UDP Client"},
        {ConnKind::Remote, "Remote (P2P)"},
        {ConnKind::Demo, "Demo"},
        {ConnKind::LogFile, "Log File"},
    }};
    widgets::Dropdown<ConnKind> conn("conn_kind", s.kind);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Separators before items 2 and 6 make three groups: Serial and CRSF, TCP to Remote, then
        // Demo and Log File. Inserting a kind shifts these indexes.
        if (i == 2 || i == 6) conn.separator();
        conn.item(kinds[i].first, kinds[i].second);
    }
    if (auto picked = conn.width(100).show().picked) s.kind = *picked;
    ImGui::SameLine();
    std::string port = s.port;
    if (auto picked = widgets::Dropdown<std::string>("serial_port", port)
                          .item(s.port, s.port)
                          .item("/dev/ttyACM0", "/dev/ttyACM0")
                          .width(140)
                          .max_height(400)
                          .show()
                          .picked)
        s.port = *picked;
    ImGui::SameLine();
    constexpr std::array<int, 10> rates{1200,  2400,  4800,   9600,   19200,
                                        38400, 57600, 115200, 230400, 921600};
    // Labels are made from the numbers, so a new rate needs only an entry in the array and its
    // size.
    widgets::Dropdown<int> baud("baud", s.baud);
    for (int r : rates)
        baud.item(r, std::to_string(r));
    if (auto picked = baud.width(90).show().picked) s.baud = *picked;
    ImGui::PopID();
}

void draw_text_samples(DemoContext& ctx) {
    ImGui::TextUnformatted("Висота 120 м — курс 045° → ґанок, їжак, єнот");
    ImGui::TextDisabled(
        "Weak text: ≤ 5 ≥ − ± ≈ ≠ № ▲ ▼ ● ★ ✓ ⏷ ⏸ ⏹ ⏺");
    ImGui::PushFont(theme::font(theme::Family::Monospace, 13));
    ImGui::TextUnformatted("MONO 0123456789 lat 50.4501° lon 30.5234°");
    ImGui::PopFont();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Painting through the draw list takes up no layout space, so the position is saved first and
    // Dummy() then reserves a row 24 high. Both texts are centred on its middle, y + 12.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 24));
    theme::paint_text(dl, ImVec2(at.x, at.y + 12), theme::left_center, "ALT 120.5",
                      theme::Family::Monospace, 18, ctx.palette.text);
    // After Dummy() the cursor is back at the left edge, so the available width added to at.x
    // gives the right edge of the row.
    theme::paint_text(dl, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + 12),
                      theme::right_center, "painter text", theme::Family::Proportional, 11,
                      ctx.palette.text_dim);
}

} // namespace ui_demo
