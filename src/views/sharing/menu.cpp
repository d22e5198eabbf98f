// The row settings menu of the Sharing tab, its hexadecimal fields and the pair code label.
#include "model/api_types.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/opaque_layer.hpp"
#include "util/text_parse.hpp"
#include "views/sharing/draw.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <limits>

namespace views::sharing {
namespace {

namespace tk = views::toolkit;
using namespace std::chrono_literals;

// Width in pixels that wrapped() fills and that caps the popup for the P2P and CRSF kinds. The
// CRSF slider takes 60 less, which leaves room for its "Hz" label on the same line.
constexpr float narrow_menu = 260;
constexpr float large_code_size = 16;

using hint::tooltip_on_hover;

// Text wrapped within the narrow menu's width.
void wrapped(std::string_view text, std::optional<theme::Rgba> colour, bool small) {
    // The optional pushes the font only for small text and holds it until the function returns,
    // after the text is drawn.
    std::optional<theme::ScopedFont> font;
    if (small) font.emplace(theme::Family::Proportional, theme::small_size + 2);
    const ImVec4 c =
        colour ? theme::to_vec4(*colour) : ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    // The wrap position is an x within the window, so it starts from the cursor. With a window
    // padding of 8 the text wraps 260 - 16 = 244 pixels to the right of it.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + narrow_menu -
                           2 * ImGui::GetStyle().WindowPadding.x);
    // A string_view need not end in a null byte, so its length goes along. Passing the text as an
    // argument also keeps a "%" in it from being read as a format.
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Shared body of the two public hex fields. T selects the apply_hex_text overload and with it the
// largest value accepted.
template <class T>
void hex_field(std::string_view label, const char* hint_text, float width, std::string& text,
               std::optional<T>& value, bool& changed) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    tk::weak_text(label);
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(width);
    // The "##" keeps the label out of the field while still using it as the ID, so two fields of
    // one table need different labels.
    const std::string id = fmt::format("##{}", label);
    // The text follows every edit, the value only when the text can be read: "1G" stays visible
    // while the last good value is kept. The |= preserves a change that an earlier widget reported
    // this frame.
    if (ImGui::InputTextWithHint(id.c_str(), hint_text, &text))
        changed |= apply_hex_text(text, value);
}

void p2p_menu(RowContext& ctx, ProxyOutputConfig& row) {
    wrapped("Pair code — the remote operator enters it in Remote (P2P) connect", std::nullopt,
            false);
    pair_code_label(row.pair_code, true, "Pair code", ctx.out);
    tk::space(4);
    // The button is drawn even when no code generator was supplied; a click then changes nothing.
    if (widgets::ActionButton{.label = "Regenerate",
                              .tooltip = "Invalidates the old code — the remote peer is cut off "
                                         "until you share the new one. Apply to take effect.",
                              .kind = widgets::ButtonKind::Amber}
            .show()
            .clicked &&
        ctx.in.new_pair_code) {
        // Only the edited row gets the new code here. The changed flag makes finish_table mark the
        // tab dirty, and the code takes effect with Apply.
        row.pair_code = ctx.in.new_pair_code();
        ctx.requests.changed = true;
    }
    wrapped("Pairing uses the Cloud server URL as rendezvous; telemetry itself flows "
            "peer-to-peer, DTLS-encrypted.",
            std::nullopt, true);
}

void cat062_out_menu(RowContext& ctx, ProxyOutputConfig& row) {
    tk::weak_text("CAT-062 (hex, blank = default)");
    // The texts are matched to rows by position, so sync_row_texts must have run for the current
    // rows before this unchecked index is used.
    HexTexts& texts = ctx.state.hex_text[ctx.pos];
    if (ImGui::BeginTable("asterix_params", 2, ImGuiTableFlags_SizingFixedFit)) {
        hex_u16_field("Track", "0001", texts[hex_track], row.track_id, ctx.requests.changed);
        hex_u8_field("SAC", "11", texts[hex_sac], row.sac, ctx.requests.changed);
        hex_u8_field("SIC", "81", texts[hex_sic], row.sic, ctx.requests.changed);
        ImGui::EndTable();
    }
}

// Uses the same track text and track_id as the sending kinds, but here a blank field means that no
// own track is chosen, not that a default applies.
void cat062_in_menu(RowContext& ctx, ProxyOutputConfig& row) {
    tk::weak_text("Received CAT-062 feed (hex, blank = none)");
    HexTexts& texts = ctx.state.hex_text[ctx.pos];
    if (ImGui::BeginTable("asterix_in_params", 2, ImGuiTableFlags_SizingFixedFit)) {
        hex_u16_field("Own track", "0001", texts[hex_track], row.track_id, ctx.requests.changed);
        ImGui::EndTable();
    }
    if (ImGui::Checkbox("EKF position aid", &row.ekf_aid)) ctx.requests.changed = true;
    tooltip_on_hover("Send the Own-track position to the FC as MAV_CMD_EXTERNAL_POSITION_ESTIMATE "
                     "(~1 Hz). The firmware only applies it while dead-reckoning (GPS lost) — "
                     "until then it acks \"failed\" and the row shows \"standby\". Needs ArduPilot "
                     "4.6+.");
    if (row.ekf_aid && !row.track_id) {
        theme::ScopedFont small(theme::Family::Proportional, theme::small_size + 2);
        tk::coloured_text("set Own track — nothing is sent", tk::amber);
    }
}

void web_menu(RowContext& ctx, ProxyOutputConfig& row) {
    tk::weak_text("Token");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    if (ImGui::InputTextWithHint("##token", "optional", &row.token)) ctx.requests.changed = true;
    tooltip_on_hover("If set, API clients must send it in the X-Overlay-Token header. The browser "
                     "viewer is not token-gated. Without one, sharing beyond this computer is "
                     "read-only: every change over the API is refused.");
    // Spaces around the token are trimmed first, so they do not count towards its length.
    if (api::token_is_short(text_parse::trim(row.token)))
        wrapped(short_token_note(), tk::amber, true);
    if (!ctx.in.web.viewer_files)
        wrapped("No map viewer bundle — this build has no browser client. Run tools/setup.sh "
                "(it installs emscripten and the Dear ImGui sources), then configure and build "
                "again to serve it (the /api/v1 API works regardless).",
                tk::amber, true);
}

void crsf_menu(RowContext& ctx, ProxyOutputConfig& row) {
    // The slider works on an int copy because the row stores 16 bits. AlwaysClamp also limits
    // values typed into the slider, so an edit stays within 10 ... 150 and fits the cast below.
    int rate = row.rate_hz;
    ImGui::SetNextItemWidth(narrow_menu - 60);
    if (ImGui::SliderInt("##rate", &rate, 10, 150, "%d", ImGuiSliderFlags_AlwaysClamp) &&
        rate != row.rate_hz) {
        row.rate_hz = static_cast<std::uint16_t>(rate);
        ctx.requests.changed = true;
    }
    tooltip_on_hover("CRSF frame rate. 50 Hz default; 150 for ELRS-style inputs. Apply to take "
                     "effect (respawns the worker).");
    ImGui::SameLine();
    tk::text("Hz");
    wrapped("Frames stop within 0.4 s of losing joystick data — the air side must not repeat the "
            "last frame, so the FC sees RC loss and failsafes.",
            std::nullopt, true);
}

} // namespace

// The switch names each kind and has no default, so a compiler can warn when a new kind is not
// handled. The result tells row_menu_popup whether a separator is needed.
bool draw_row_menu(RowContext& ctx, ProxyOutputConfig& row) {
    switch (row.kind) {
    case ProxyKind::P2pRemote:
        p2p_menu(ctx, row);
        return true;
    case ProxyKind::Cat062Client:
    case ProxyKind::Cat062Publish:
        cat062_out_menu(ctx, row);
        return true;
    case ProxyKind::Cat062Server:
        cat062_in_menu(ctx, row);
        return true;
    case ProxyKind::SkarnVeldeWeb:
        web_menu(ctx, row);
        return true;
    case ProxyKind::CrsfUdp:
    case ProxyKind::CrsfSerial:
        crsf_menu(ctx, row);
        return true;
    case ProxyKind::UdpClient:
    case ProxyKind::UdpServer:
    case ProxyKind::TcpClient:
    case ProxyKind::TcpServer:
    case ProxyKind::HomeGps:
        break;
    }
    return false;
}

void row_menu_popup(RowContext& ctx, ProxyOutputConfig& row, const char* popup_id) {
    const widgets::OpaqueLayer opaque; // the menu of a disabled (faded) row is not
    // The constraint applies to the next window begun, so it has to come right before BeginPopup.
    // Only the width is capped; the height is left free.
    if (row.kind == ProxyKind::P2pRemote || row.kind == ProxyKind::CrsfUdp ||
        row.kind == ProxyKind::CrsfSerial)
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0),
                                            ImVec2(narrow_menu, std::numeric_limits<float>::max()));
    if (ImGui::BeginPopup(popup_id)) {
        const bool drew = draw_row_menu(ctx, row);
        if (removable(row.kind)) {
            if (drew) ImGui::Separator();
            const bool clicked =
                widgets::ActionButton{.label = "Remove row",
                                      .tooltip = "Delete this row (applies the configuration)",
                                      .enabled = !row.enabled,
                                      .kind = widgets::ButtonKind::Red}
                    .show()
                    .clicked;
            // ImGui reports no hover for a disabled item unless asked to, and the query refers to
            // the last item, so it must follow the button directly.
            if (row.enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                hint::show_tooltip("Disable the row first");
            if (clicked && !row.enabled) {
                // The removal is only noted here. finish_table erases the row later, so the row
                // reference and the positions used while drawing stay valid.
                ctx.requests.remove = ctx.pos;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
}

void hex_u8_field(std::string_view label, const char* hint_text, std::string& text,
                  std::optional<std::uint8_t>& value, bool& changed) {
    // Wide enough for two digits; the 16-bit field below gets 44 pixels for four.
    hex_field(label, hint_text, 30, text, value, changed);
}

void hex_u16_field(std::string_view label, const char* hint_text, std::string& text,
                   std::optional<std::uint16_t>& value, bool& changed) {
    hex_field(label, hint_text, 44, text, value, changed);
}

void pair_code_label(std::string_view code, bool large, std::string_view hover, Outcomes& out) {
    // The code itself is the ID, so a regenerated code does not inherit the "Copied" state of the
    // old one.
    ImGui::PushID(code.data(), code.data() + code.size());
    {
        // The inner block ends the monospace font before a tooltip is drawn.
        theme::ScopedFont mono(theme::Family::Monospace,
                               large ? large_code_size : theme::body_size);
        tk::strong_text(code);
    }
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The click time lives in the window's ImGui storage, so callers need to keep no state for
    // this label.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID copied_key = ImGui::GetID("copied_at");
    const double now = ImGui::GetTime();
    if (ImGui::IsItemClicked()) {
        // The clipboard call needs a null-terminated string, hence the copy of the view.
        ImGui::SetClipboardText(std::string(code).c_str());
        out.emplace_back(Outcome::PairCodeCopied);
        storage->SetFloat(copied_key, static_cast<float>(now));
    }
    // NaN stands for "never clicked". A default of 0 would look like a click at time 0 and show
    // "Copied" just after the program starts.
    const float stored = storage->GetFloat(copied_key, std::numeric_limits<float>::quiet_NaN());
    const std::optional<double> copied_at =
        std::isnan(stored) ? std::nullopt : std::optional<double>(stored);
    if (copied_shown(copied_at, now)) {
        hint::show_tooltip("Copied", ImGui::GetItemRectMax());
        // Asks for another frame while the note is up, so it disappears on time even without
        // input. A click at 10.0 s shows it until about 11.2 s.
        out.push_back(views::RedrawAfter{150ms});
    } else if (hovered) {
        hint::show_tooltip(fmt::format("{} — click to copy", hover));
    }
    ImGui::PopID();
}

} // namespace views::sharing
