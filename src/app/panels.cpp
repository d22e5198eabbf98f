// The window's panels, laid out every frame as fixed undecorated windows: header, tab strip,
// status bar, console (resizable), HUD side panel (resizable), telemetry-only banner and the
// central area, each taking its space from what the ones before left.
#include "app/app.hpp"
#include "hud.hpp"
#include "version.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace app {
namespace {

constexpr float status_bar_height = 24;
constexpr float console_min_height = 60;
constexpr float hud_min_width = 150;
constexpr float splitter_thickness = 6;
constexpr ImGuiWindowFlags panel_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoFocusOnAppearing;

// Telemetry-only links keep these tabs usable (bit n = tab n).
constexpr std::uint32_t telemetry_only_mask = 0xBD223;

constexpr theme::Rgba green = theme::rgb(0x3c, 0xb4, 0x3c);
constexpr theme::Rgba amber = theme::rgb(0xdc, 0xb4, 0x28);
constexpr theme::Rgba red = theme::rgb(0xdc, 0x32, 0x32);
constexpr theme::Rgba info_grey = theme::rgb(0xb4, 0xb4, 0xb4);
constexpr theme::Rgba banner_fill{220, 180, 40, 30};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct PanelStyle {
    std::optional<theme::Rgba> fill;   // absent: the theme's window background
    std::optional<theme::Rgba> border; // absent: no border
    ImVec4 margins{8, 8, 8, 8};        // left, right, top, bottom
};

// Begins a fixed panel window; always pair with end_panel.
void begin_panel(const char* id, Rect r, const PanelStyle& style, ImGuiWindowFlags extra = 0) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.margins.x, style.margins.z));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.border ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    int colours = 0;
    if (style.fill) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::to_vec4(*style.fill));
        ++colours;
    }
    if (style.border) {
        ImGui::PushStyleColor(ImGuiCol_Border, theme::to_vec4(*style.border));
        ++colours;
    }
    ImGui::Begin(id, nullptr, panel_flags | extra);
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(3);
}

void end_panel() {
    ImGui::End();
}

// A drag handle over an edge between two panels; returns the pointer's movement along the axis
// while it is dragged.
float splitter(const char* id, Rect r, bool vertical_drag) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::InvisibleButton("##handle", ImVec2(r.w, r.h));
    float delta = 0;
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(vertical_drag ? ImGuiMouseCursor_ResizeNS
                                            : ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
        const ImVec2 d = ImGui::GetIO().MouseDelta;
        delta = vertical_drag ? d.y : d.x;
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    return delta;
}

bool small_button(const char* label, const char* tooltip = nullptr) {
    const bool clicked = ImGui::SmallButton(label);
    if (tooltip != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

void text_coloured(theme::Rgba colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::to_vec4(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void text_weak(const theme::Palette& palette, std::string_view text) {
    text_coloured(palette.text_dim, text);
}

constexpr std::array<std::string_view, tab_group_count> group_labels = {"FLY", "SETUP", "CONFIG",
                                                                        "COMMS"};
// Tabs of each group in strip order.
const std::vector<Tab>& group_tabs(TabGroup group) {
    static const std::array<std::vector<Tab>, tab_group_count> tabs = {
        std::vector<Tab>{Tab::Status, Tab::Map, Tab::Vistrel, Tab::Joystick},
        std::vector<Tab>{Tab::Calibration, Tab::Sensors, Tab::Pid, Tab::Servos, Tab::Relays,
                         Tab::Rcin, Tab::Vtx, Tab::Osd, Tab::DroneCan},
        std::vector<Tab>{Tab::Parameters, Tab::Presets, Tab::Serial, Tab::Ftp, Tab::Logs},
        std::vector<Tab>{Tab::Sharing, Tab::Messages}};
    return tabs[static_cast<std::size_t>(group)];
}

std::string_view level_tag(LogLevel level) {
    switch (level) {
    case LogLevel::Warn:
        return "[WARN]";
    case LogLevel::Error:
        return "[ERR]";
    case LogLevel::Info:
        break;
    }
    return "[INFO]";
}

theme::Rgba level_colour(LogLevel level) {
    switch (level) {
    case LogLevel::Warn:
        return amber;
    case LogLevel::Error:
        return red;
    case LogLevel::Info:
        break;
    }
    return info_grey;
}

theme::Rgba feedback_colour(protocol::FeedbackLevel level) {
    switch (level) {
    case protocol::FeedbackLevel::Warn:
        return amber;
    case protocol::FeedbackLevel::Error:
        return red;
    case protocol::FeedbackLevel::Ok:
        break;
    }
    return green;
}

} // namespace

void App::draw_panels(Frame& frame) {
    const ImGuiIO& io = ImGui::GetIO();
    const theme::Palette& pal = theme::palette(theme);
    const PanelStyle chrome{pal.bg_widget, pal.border, ImVec4(8, 8, 6, 6)};
    const float frame_h = ImGui::GetFrameHeight();
    float top = 0;
    float bottom = io.DisplaySize.y;
    float left = 0;
    const float width = io.DisplaySize.x;

    // 1. Header: the program, the link and its controls, the theme and the version.
    {
        const float h = frame_h + 12 + 2;
        begin_panel("##header", {0, top, width, h}, chrome);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (frame_h - ImGui::GetTextLineHeight()) / 2);
        text_coloured(pal.accent, "SKARNVELDE");
        ImGui::SameLine(0, 16);
        if (!backend) {
            text_weak(pal, "No link");
            ImGui::SameLine();
            if (small_button("Demo", "Start the simulated vehicle")) {
                start_demo();
                log(LogLevel::Info, "Demo mode started");
            }
        } else {
            const bool up = state.connected;
            text_coloured(up ? green : amber,
                          fmt::format("{} {}", name(link_mode), up ? "connected" : "waiting"));
            if (up && !state.firmware.empty()) {
                ImGui::SameLine();
                text_weak(pal, fmt::format("{} {}", state.firmware, state.board));
            }
            ImGui::SameLine();
            if (small_button("Disconnect")) disconnect();
        }
        const std::string version_text = fmt::format("v{}", version::number);
        const std::string theme_text(theme::name(theme));
        const float right_w = ImGui::CalcTextSize(version_text.c_str()).x +
                              ImGui::CalcTextSize(theme_text.c_str()).x +
                              ImGui::GetStyle().FramePadding.x * 2 + 10;
        ImGui::SameLine(
            std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - right_w));
        if (small_button(theme_text.c_str(), "Cycle theme: Light / Dark / Red (night)")) {
            theme = static_cast<theme::Theme>((static_cast<int>(theme) + 1) % 3);
            apply_look();
        }
        ImGui::SameLine(0, 8);
        text_weak(pal, version_text);
        end_panel();
        top += h;
    }

    // 2. Tab strip.
    {
        const float h = frame_h + 4 + 2;
        begin_panel("##tabs", {0, top, width, h}, {pal.bg_widget, pal.border, ImVec4(8, 8, 2, 2)});
        if (!left_panel_open) {
            if (small_button(">> HUD", "Show HUD panel")) left_panel_open = true;
            ImGui::SameLine(0, 6);
            ImGui::TextUnformatted("|");
            ImGui::SameLine(0, 6);
        }
        TabGroup group = group_of(active_tab);
        for (std::size_t g = 0; g < tab_group_count; ++g) {
            if (g > 0) ImGui::SameLine(0, 2);
            if (theme::tab_group_pick_button(pal, group == static_cast<TabGroup>(g),
                                             group_labels[g]) &&
                group != static_cast<TabGroup>(g)) {
                group = static_cast<TabGroup>(g);
                active_tab = last_tab_of_group[g];
            }
        }
        ImGui::SameLine(0, 12);
        for (Tab tab : group_tabs(group_of(active_tab))) {
            const bool usable = !state.telemetry_only ||
                                (telemetry_only_mask >> static_cast<unsigned>(tab) & 1u) != 0;
            ImGui::BeginDisabled(!usable);
            theme::tab_underline_dot(pal, active_tab, tab, tab_label(tab));
            ImGui::EndDisabled();
            ImGui::SameLine();
        }
        ImGui::NewLine();
        end_panel();
        last_tab_of_group[static_cast<std::size_t>(group_of(active_tab))] = active_tab;
        top += h;
    }

    // 3. Status bar: the status message while it is fresh, else the link's activity.
    {
        bottom -= status_bar_height;
        const bool visible = status_visible(frame.now);
        begin_panel("##status", {0, bottom, width, status_bar_height},
                    {std::nullopt, std::nullopt, ImVec4(8, 8, 4, 0)});
        if (visible) {
            const theme::Rgba colour = feedback_colour(status.level);
            const ImVec2 min = ImGui::GetWindowPos();
            ImGui::GetWindowDrawList()->AddRectFilled(
                min, ImVec2(min.x + width, min.y + status_bar_height),
                theme::to_u32(theme::Rgba{colour.r, colour.g, colour.b, 25}));
            text_coloured(colour, status.text);
        } else if (!state.activity.empty()) {
            text_weak(pal, state.activity);
        }
        if (!console_open) {
            const float w =
                ImGui::CalcTextSize("Console ^").x + ImGui::GetStyle().FramePadding.x * 2;
            ImGui::SameLine(
                std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
            if (small_button("Console ^")) console_open = true;
        }
        end_panel();
        if (visible) frame.request_repaint_after(repaint_status_message);
    }

    // 4. Console, resizable from its top edge.
    if (console_open) {
        const float max_h = std::max(console_min_height, bottom - top - 40);
        console_height = std::clamp(console_height, console_min_height, max_h);
        bottom -= console_height;
        begin_panel("##console", {0, bottom, width, console_height},
                    {std::nullopt, pal.border, ImVec4(8, 8, 4, 4)});
        {
            theme::ScopedFont small(theme::Family::Proportional, 11);
            text_weak(pal, fmt::format("Console ({} lines)", console.size()));
        }
        const float buttons_w = ImGui::CalcTextSize("Clear").x +
                                ImGui::CalcTextSize("Console v").x +
                                ImGui::GetStyle().FramePadding.x * 4 + 8;
        ImGui::SameLine(
            std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons_w));
        if (small_button("Clear")) console.clear();
        ImGui::SameLine();
        if (small_button("Console v")) console_open = false;
        ImGui::Separator();
        ImGui::BeginChild("##console_lines");
        {
            theme::ScopedFont mono(theme::Family::Monospace, 12);
            for (const LogLine& line : console) {
                text_coloured(level_colour(line.level), level_tag(line.level));
                ImGui::SameLine();
                ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
            }
            if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
        }
        ImGui::EndChild();
        end_panel();
        console_height -=
            splitter("##console_split",
                     {0, bottom - splitter_thickness / 2, width, splitter_thickness}, true);
    }

    // 5. HUD side panel, resizable from its right edge.
    if (left_panel_open) {
        const float max_w = std::max(hud_min_width, width - 200);
        hud_width = std::clamp(hud_width, hud_min_width, max_w);
        begin_panel("##hud", {0, top, hud_width, bottom - top},
                    {std::nullopt, pal.border, ImVec4(6, 6, 6, 6)});
        if (small_button("<< HUD", "Hide HUD panel")) left_panel_open = false;
        hud::draw_horizon(state, theme, ImGui::GetContentRegionAvail().x);
        end_panel();
        hud_width += splitter(
            "##hud_split",
            {hud_width - splitter_thickness / 2, top, splitter_thickness, bottom - top}, false);
        left = hud_width;
    }

    // 6. Telemetry-only banner.
    if (state.telemetry_only) {
        const float h = ImGui::GetTextLineHeight() + 6;
        begin_panel("##telemetry_only", {left, top, width - left, h},
                    {banner_fill, std::nullopt, ImVec4(8, 8, 3, 3)});
        {
            theme::ScopedFont font(theme::Family::Proportional, 12);
            text_coloured(amber, "CRSF telemetry (read-only)");
            ImGui::SameLine();
            text_weak(pal,
                      "— monitoring the RC link; control, parameters and FTP are unavailable.");
        }
        end_panel();
        top += h;
    }

    // 7. Central area: the active tab (the tab views arrive with their subsystems).
    begin_panel("##central", {left, top, width - left, bottom - top}, {});
    end_panel();

    if (backend) frame.request_repaint_after(repaint_with_link);
    if (services.web && services.web->ws_running())
        frame.request_repaint_after(repaint_with_viewers);
}

} // namespace app
