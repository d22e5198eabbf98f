// One output row of the Sharing tab: nine cells that edit the row in place and show its state.
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "views/sharing/draw.hpp"
#include "views/toolkit.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::sharing {
namespace {

namespace tk = views::toolkit;

// Draws one table row of cells whose widgets write straight into the row's ProxyOutputConfig.
// Cells that can edit raise a shared `changed` flag, which draw_row passes on to the frame's
// requests once the last cell is drawn. The row's position ties it to its port text, its status
// entry and its dropdown ids, so those lists must keep the order of the rows. Labels, hints and
// choices come from the model's functions, and the cells only show them and store what was picked.
constexpr float name_width = 160;
constexpr float kind_width = 185;
constexpr float host_width = 160;
constexpr float port_width = 80;

using hint::tooltip_on_hover;

void name_cell(ProxyOutputConfig& row, bool& changed) {
    ImGui::SetNextItemWidth(name_width);
    const std::string hint_text = name_hint(row);
    // Using |= on a bool still evaluates the right side, so the field is drawn whatever the flag
    // holds, and an unedited field cannot clear it.
    changed |= ImGui::InputTextWithHint("##name", hint_text.c_str(), &row.name);
}

void kind_cell(std::size_t pos, ProxyOutputConfig& row, bool& changed) {
    if (kind_fixed(row.kind)) {
        tk::text(kind_arrow_label(row.kind));
        return;
    }
    widgets::Dropdown<ProxyKind> dropdown({"proxy_kind", static_cast<std::int64_t>(pos)}, row.kind);
    for (const ProxyKind kind : kind_choices)
        dropdown.item(kind, kind_arrow_label(kind));
    const auto result = dropdown.width(kind_width).show();
    if (result.face.hovered)
        hint::show_tooltip("→ dials out to host:port    ← listens on host:port");
    if (result.picked) {
        // Only the kind is replaced; host, port and the other settings stay. The cells to the
        // right are drawn afterwards and already follow the new kind.
        row.kind = *result.picked;
        changed = true;
    }
}

void bind_host_cell(RowContext& ctx, ProxyOutputConfig& row, bool& changed) {
    const std::string current = bind_value(row.host);
    widgets::Dropdown<std::string> dropdown({"proxy_host", static_cast<std::int64_t>(ctx.pos)},
                                            current);
    for (const HostItem& item : host_items(row, ctx.in.phones))
        dropdown.item(item.value, item.label);
    const auto result = dropdown.width(host_width).show();
    if (result.face.hovered) hint::show_tooltip(bind_tooltip(row.kind));
    if (result.picked) {
        // The port text goes along because picking a phone can change the port, and the text field
        // has to follow. The port cell is drawn after this one, so it shows the new port in the
        // same frame.
        pick_host(row, ctx.state.port_text[ctx.pos], *result.picked, ctx.in.phones);
        changed = true;
    }
}

void serial_host_cell(RowContext& ctx, ProxyOutputConfig& row, bool& changed) {
    // The port list lives in the tab's state, so all serial rows share one listing instead of
    // asking on every frame. A list taken at 10 s is reused at 12 s and taken again at 14 s.
    if (ports_due(ctx.state.ports_listed_at, ctx.in.now)) {
        ctx.state.serial_ports =
            ctx.in.list_ports ? ctx.in.list_ports() : std::vector<transport::PortInfo>{};
        // Stamped even when no lister is set, so the empty list also counts as fresh until the
        // interval has passed.
        ctx.state.ports_listed_at = ctx.in.now;
    }
    widgets::Dropdown<std::string> dropdown({"proxy_serial", static_cast<std::int64_t>(ctx.pos)},
                                            row.serial_port);
    for (const HostItem& item : serial_items(row.serial_port, ctx.state.serial_ports))
        dropdown.item(item.value, item.label);
    const auto result = dropdown.width(host_width).show();
    if (result.face.hovered)
        hint::show_tooltip(
            "USB-UART that carries the CRSF frames (TX only) — not the FC link port");
    if (result.picked) {
        row.serial_port = *result.picked;
        changed = true;
    }
}

void host_cell(RowContext& ctx, ProxyOutputConfig& row, bool& changed) {
    if (binds(row.kind)) {
        bind_host_cell(ctx, row, changed);
    } else if (row.kind == ProxyKind::P2pRemote) {
        // A row that reaches this cell without a pair code gets one here and counts as edited.
        // Once the code is filled the test fails, so later frames keep the same code. Without a
        // generator it stays empty.
        if (row.pair_code.empty() && ctx.in.new_pair_code) {
            row.pair_code = ctx.in.new_pair_code();
            changed = true;
        }
        pair_code_label(row.pair_code, false,
                        "Pair code — read it to the remote operator; they enter it in the "
                        "toolbar's Remote (P2P) connect",
                        ctx.out);
    } else if (row.kind == ProxyKind::CrsfSerial) {
        serial_host_cell(ctx, row, changed);
    } else {
        ImGui::SetNextItemWidth(host_width);
        changed |= ImGui::InputText("##host", &row.host);
    }
}

void port_cell(RowContext& ctx, ProxyOutputConfig& row, bool& changed) {
    if (row.kind == ProxyKind::P2pRemote) return;
    if (row.kind == ProxyKind::CrsfSerial) {
        const auto picked = widgets::Dropdown<std::uint32_t>(
                                {"proxy_baud", static_cast<std::int64_t>(ctx.pos)}, row.baud)
                                .item(115200, "115200")
                                .item(420000, "420000")
                                .width(port_width)
                                .show()
                                .picked;
        if (picked) {
            row.baud = *picked;
            changed = true;
        }
        return;
    }
    ImGui::SetNextItemWidth(port_width);
    // The field edits a text kept apart from the number, so a half-typed value survives between
    // frames. The index is not checked here: sync_row_texts must have matched the list to the rows
    // earlier in the frame.
    std::string& text = ctx.state.port_text[ctx.pos];
    const bool edited = ImGui::InputText("##port", &text);
    if (row.kind == ProxyKind::SkarnVeldeWeb)
        tooltip_on_hover("HTTP port (viewer + /api/v1); WS telemetry binds port+1");
    // Text that does not read as a port leaves the row alone. Typing 70000 into an empty field
    // sets 7, 70, 700 and 7000 in turn; the last digit exceeds 65535, so the port stays 7000 while
    // the field shows 70000.
    if (edited) changed |= apply_port_text(text, row.port);
}

void status_cell_draw(RowContext& ctx, const ProxyOutputConfig& row) {
    const auto& outputs = ctx.in.status.outputs;
    // Entries are matched to rows by position. The list can be shorter than the rows, for example
    // after an add that is not yet applied; such a row gets a null entry, which status_cell takes
    // as "no entry".
    const ProxyOutputState* entry = ctx.pos < outputs.size() ? &outputs[ctx.pos] : nullptr;
    const StatusCell cell =
        status_cell(row, entry, ctx.in.status.running, ctx.in.web, ctx.in.aid_result, ctx.in.fix);
    tk::coloured_text("●", cell.word.colour);
    if (cell.dot_hover) tooltip_on_hover(*cell.dot_hover);
    ImGui::SameLine(0, 4);
    // Whether the text was cut to its column decides if the hover has to repeat it in full, so the
    // text is drawn before the hover is worked out.
    const bool cut = tk::fitted_text(cell.text, cell.word.colour);
    if (const auto hover = status_text_hover(cell, cut)) tooltip_on_hover(*hover);
}

void tx_rx_cell(RowContext& ctx, const ProxyOutputConfig& row) {
    const auto& outputs = ctx.in.status.outputs;
    const ProxyOutputState* entry = ctx.pos < outputs.size() ? &outputs[ctx.pos] : nullptr;
    const auto text = tx_rx_text(row, entry, ctx.in.web);
    // A disabled row has no counters, and its cell stays empty.
    if (!text) return;
    if (*text == "0 / 0")
        tk::text(*text);
    else
        tk::mono_text(*text, true);
}

void menu_cell(RowContext& ctx, ProxyOutputConfig& row) {
    if (tk::small_button("…")) ImGui::OpenPopup("row_menu");
    tooltip_on_hover(menu_tooltip(row.kind));
    // Called on every frame, not just on the click, because ImGui keeps a popup open only while it
    // is submitted. The name must equal the one given to OpenPopup, under the same ID stack.
    row_menu_popup(ctx, row, "row_menu");
}

} // namespace

// Expects an open table row with nine columns and an ID pushed for this row, since labels such as
// "##name" and "##port" repeat from row to row.
void draw_row(RowContext& ctx, ProxyOutputConfig& row) {
    bool changed = false;
    ImGui::TableSetColumnIndex(0);
    name_cell(row, changed);
    ImGui::TableSetColumnIndex(1);
    kind_cell(ctx.pos, row, changed);
    ImGui::TableSetColumnIndex(2);
    host_cell(ctx, row, changed);
    ImGui::TableSetColumnIndex(3);
    port_cell(ctx, row, changed);
    ImGui::TableSetColumnIndex(4);
    changed |= ImGui::Checkbox("##enabled", &row.enabled);
    ImGui::TableSetColumnIndex(5);
    if (has_return_path(row.kind)) {
        changed |= ImGui::Checkbox("##bidir", &row.bidirectional);
        tooltip_on_hover("Route frames from this GCS back to the input link (params, MAVFTP, "
                         "missions, commands)");
    }
    ImGui::TableSetColumnIndex(6);
    status_cell_draw(ctx, row);
    ImGui::TableSetColumnIndex(7);
    tx_rx_cell(ctx, row);
    ImGui::TableSetColumnIndex(8);
    menu_cell(ctx, row);
    // Set but never cleared here, so an unedited row cannot hide an edit made in a row drawn
    // earlier in the frame.
    if (changed) ctx.requests.changed = true;
}

} // namespace views::sharing
