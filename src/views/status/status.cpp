/*
 * Turns the flight controller state into a dashboard, rebuilt from scratch on each draw. `draw`
 * makes one StatusModel, paints the banner from it and then hands the tiles to `tile_inner`, which
 * runs a tile's body callback while that tile is open. Bodies print mostly through `rows` and
 * `summary_row`, and the sensor tile also reads the parameters for its detail blocks. Nothing is
 * kept between frames except open flags in ImGui's storage, so the ids used here must stay stable.
 * Much of the painting goes straight to the draw list, which does not move the layout cursor, so a
 * Dummy of the same size reserves the space.
 */
#include "views/status/status.hpp"

#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>

namespace views::status {
namespace {

using theme::Family;
using theme::Rgba;
using theme::ScopedFont;
using toolkit::grey;
using toolkit::separator_spacing;

// Banner.
constexpr float banner_margin_x = 10;
constexpr float banner_margin_y = 6;
constexpr float banner_border = 2;
constexpr float state_size = 18;
constexpr float mode_size = 16;
constexpr float after_banner = 6;
// Tiles.
constexpr float tile_margin = 8;
constexpr float tile_rounding = 2;
constexpr float tile_border = 1;
constexpr float tile_header_size = 14;
constexpr float dot_area = 10;
constexpr float dot_radius = 5;
// Bodies.
constexpr float summary_line_size = 11;
constexpr float section_header_size = 12;
constexpr float summary_line_gap = 2;
constexpr float bar_width = 120;
constexpr float bar_height = 14;
constexpr float bar_rounding = 2;
constexpr float bar_text_size = 11;

ImU32 u32(Rgba c) {
    return theme::to_u32(c);
}

// Measures without wrapping in the given font, which need not be the current one. The end pointer
// is passed because a string_view may lack a terminating zero.
ImVec2 text_size(std::string_view text, Family family, float size) {
    return theme::font(family, size)
        ->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

// The font stays pushed until the function returns, so it covers the text call. Without a colour
// the current style's text colour applies.
void sized_text(std::string_view text, Family family, float size, std::optional<Rgba> colour) {
    ScopedFont font(family, size);
    toolkit::coloured_text(text, colour);
}

// A collapsing section of a tile body: the header in grey at size 12 (readable on its hover fill
// too), closed at first, open state remembered under `id`.
bool section(std::string_view header, std::string_view id) {
    // ImGui hashes only what follows "###" into the id, so a header whose text changes, such as a
    // count going from 3 to 4, keeps its open state.
    const std::string label = fmt::format("{}###{}", header, id);
    ScopedFont font(Family::Proportional, section_header_size);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::hoverable_text_vec4(grey));
    // NoTreePushOnOpen means callers owe no TreePop; they indent the content themselves.
    const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen);
    ImGui::PopStyleColor();
    return open;
}

// --- Banner -------------------------------------------------------------------------------------

// Lays out one row of items left to right, each centred vertically on the row.
class BannerRow {
public:
    // `fill`: the banner's translucent fill, which every text must stay readable on.
    BannerRow(ImVec2 origin, float height, Rgba fill)
        : x_(origin.x), top_(origin.y), height_(height), fill_(fill) {}

    // Places the item by absolute position and then advances `x_`, so calls must come in
    // left-to-right order. In a row 18 high, text 14 high starts 2 below the top.
    void text(std::string_view text, Family family, float size, std::optional<Rgba> colour) {
        const ImVec2 extent = text_size(text, family, size);
        ImGui::SetCursorScreenPos(ImVec2(x_, top_ + (height_ - extent.y) * 0.5f));
        sized_text(text, family, size,
                   colour ? std::optional(theme::readable_over(*colour, fill_)) : std::nullopt);
        x_ += extent.x + ImGui::GetStyle().ItemSpacing.x;
    }
    // A vertical line with `separator_spacing` on both sides.
    void separator() {
        // `text` has already left one item spacing behind it, which is taken back here so that the
        // gap is exactly `separator_spacing`. With item spacing 8 and separator spacing 6, text
        // ending at 100 leaves `x_` at 108 and the line lands at 106.
        x_ += separator_spacing - ImGui::GetStyle().ItemSpacing.x;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x_, top_), ImVec2(x_, top_ + height_),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        // The 1 is the thickness of the line itself.
        x_ += 1 + separator_spacing;
    }
    // `text` against the right edge `right` (never over the items before it).
    void right_text(std::string_view text, float right, Rgba colour) {
        const ImVec2 extent = text_size(text, Family::Proportional, theme::body_size);
        // When the row is already too full, the text follows the last item and may run past
        // `right` instead of overlapping.
        x_ = std::max(x_, right - extent.x);
        this->text(text, Family::Proportional, theme::body_size, colour);
    }

private:
    float x_;
    float top_;
    float height_;
    Rgba fill_;
};

void draw_banner(const Banner& b) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Measured on a fixed sample with an ascender and a descender, so the banner height does not
    // change with the state text.
    const float row_height = text_size("Ag", Family::Proportional, state_size).y;
    const ImVec2 max(min.x + width, min.y + row_height + 2 * banner_margin_y);

    // One look serves both the painted fill and the row's readability adjustment, so the text
    // colours match the background of the same frame.
    const BannerLook look = banner_look(b, ImGui::GetTime());
    dl.AddRectFilled(min, max, u32(look.fill));
    // A stroke is centred on its path, so moving it in by half its width keeps the border within
    // the filled rectangle.
    const float inset = banner_border / 2;
    dl.AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
               u32(look.border), 0, 0, banner_border);

    BannerRow row(ImVec2(min.x + banner_margin_x, min.y + banner_margin_y), row_height, look.fill);
    row.text(b.text, Family::Proportional, state_size, b.colour);
    // The separator is skipped together with an empty mode; otherwise two lines would stand side
    // by side.
    if (!b.flight_mode.empty()) {
        row.separator();
        row.text(b.flight_mode, Family::Proportional, mode_size, std::nullopt);
    }
    row.separator();
    row.text(b.battery, Family::Proportional, theme::body_size, b.battery_colour);
    row.separator();
    row.text(b.gps, Family::Proportional, theme::body_size, b.gps_colour);
    row.separator();
    row.text(b.link, Family::Proportional, theme::body_size, b.link_colour);
    // Must come last, since its position is limited by where the preceding items ended.
    row.right_text(b.uptime, max.x - banner_margin_x, grey);

    // The row items left the cursor somewhere inside the banner. Going back and reserving the full
    // rectangle makes the next item start below it.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
}

// --- Tile bodies --------------------------------------------------------------------------------

void rows(const std::vector<Row>& list) {
    for (const Row& r : list)
        summary_row(r);
}

void draw_prearm_tile(const std::vector<std::string>& failures) {
    for (const std::string& failure : failures) {
        toolkit::coloured_text("!", toolkit::red);
        ImGui::SameLine();
        toolkit::coloured_text(failure, toolkit::amber);
    }
}

void draw_sensors_tile(const StatusModel& m, const protocol::FcState& fc) {
    rows(m.sensor_rows);
    ImGui::Dummy(ImVec2(0, summary_line_gap));
    sized_text(m.sensors_line, Family::Proportional, summary_line_size, grey);
    if (!m.show_details) return;
    // The id is hashed within the tile's own id scope, so the section's state belongs to this
    // tile.
    if (section("Show details", "sensors_details")) {
        ImGui::Indent();
        draw_imu_details(fc);
        draw_compass_details(fc);
        draw_baro_details(fc);
        draw_airspeed_details(fc);
        ImGui::Unindent();
    }
}

void quality_bar(const StatusModel& m) {
    toolkit::coloured_text("Quality", grey);
    ImGui::SameLine();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Reserves the bar's place in the line; the track and the fill are then painted over that
    // rectangle.
    ImGui::Dummy(ImVec2(bar_width, bar_height));
    const ImVec2 max(min.x + bar_width, min.y + bar_height);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, max, u32(bar_background), bar_rounding);
    // The fill is proportional to the fraction: 0.5 gives 60 of the 120 units. At zero just the
    // track is drawn.
    if (m.quality_fraction > 0)
        dl.AddRectFilled(min, ImVec2(min.x + bar_width * m.quality_fraction, max.y),
                         u32(m.quality_colour), bar_rounding);
    // The figure beside the bar: on the bar it would cross from the fill to the dark track.
    ImGui::SameLine();
    sized_text(m.quality_text, Family::Monospace, bar_text_size, m.quality_colour);
}

void draw_link_tile(const StatusModel& m) {
    quality_bar(m);
    rows(m.link_rows);
    if (m.components.empty()) return;
    if (section(fmt::format("Components ({})", m.components.size()), "link_components")) {
        ImGui::Indent();
        // Stays pushed to the end of this block, so it covers all the component lines but not the
        // section header above.
        ScopedFont font(Family::Monospace, theme::body_size);
        for (const Component& c : m.components)
            toolkit::coloured_text(c.text, c.colour);
        ImGui::Unindent();
    }
}

void draw_tile(const Tile& tile, const std::function<void()>& body) {
    tile_inner(tile.header, tile.id, tile.default_open, tile.dot, body);
}

// A block's heading appears even when all its rows are empty, because the skipping happens per row
// in `summary_row`.
void draw_blocks(const std::vector<DetailBlock>& blocks) {
    for (const DetailBlock& b : blocks) {
        ImGui::Dummy(ImVec2(0, b.space));
        ImGui::TextUnformatted(b.heading.data(), b.heading.data() + b.heading.size());
        rows(b.rows);
    }
}

} // namespace

void summary_row(const Row& row) {
    if (row.value.empty()) return;
    toolkit::coloured_text(row.label, grey);
    ImGui::SameLine();
    sized_text(row.value, Family::Monospace, theme::body_size, row.colour);
}

void tile_inner(std::string_view header, std::string_view id, bool default_open, Rgba dot,
                const std::function<void()>& body) {
    // Scopes the fixed names "##open" and "##toggle" to this tile; two tiles with the same id in
    // one window would share their open state.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID open_id = ImGui::GetID("##open");
    // The default applies until the first click stores a value, after which the stored one wins.
    bool open = storage.GetBool(open_id, default_open);

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    dl.ChannelsSplit(2); // the frame goes under the content, once its height is known
    // Content goes to the upper channel. The body must not split this draw list's channels again,
    // as ImGui does not support nested splits.
    dl.ChannelsSetCurrent(1);

    ImGui::SetCursorScreenPos(ImVec2(min.x + tile_margin, min.y + tile_margin));
    // The group gathers the header and the body into one item, whose rectangle gives the tile's
    // height below.
    ImGui::BeginGroup();
    const float header_height = text_size("Ag", Family::Proportional, tile_header_size).y;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // InvisibleButton needs a non-zero size, hence the minimum of 1 in very narrow windows.
    // Toggling before the arrow is drawn makes arrow and body follow the click in the same frame.
    if (ImGui::InvisibleButton("##toggle",
                               ImVec2(std::max(1.0f, width - 2 * tile_margin), header_height))) {
        open = !open;
        storage.SetBool(open_id, open);
    }
    const float mid = row.y + header_height * 0.5f;
    const float arrow = ImGui::GetFontSize();
    ImGui::RenderArrow(&dl, ImVec2(row.x, mid - arrow * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                       open ? ImGuiDir_Down : ImGuiDir_Right, 1.0f);
    const float dot_x = row.x + arrow + ImGui::GetStyle().FramePadding.x;
    dl.AddCircleFilled(ImVec2(dot_x + dot_area * 0.5f, mid), dot_radius, u32(dot));
    const float text_x = dot_x + dot_area + ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 header_extent = text_size(header, Family::Proportional, tile_header_size);
    dl.AddText(theme::font(Family::Proportional, tile_header_size), tile_header_size,
               ImVec2(text_x, mid - header_extent.y * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
               header.data(), header.data() + header.size());
    if (open) {
        ImGui::Indent();
        body();
        ImGui::Unindent();
    }
    ImGui::EndGroup();

    // The group's bottom plus a margin matches the margin above the header.
    const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + tile_margin);
    dl.ChannelsSetCurrent(0);
    // The theme's widget fill and weak text colour, as the active style has them.
    dl.AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_TableHeaderBg), tile_rounding);
    dl.AddRect(min, max, ImGui::GetColorU32(ImGuiCol_TextDisabled), tile_rounding, 0, tile_border);
    // Merging puts channel 0 first, so the frame ends up beneath the content although it was drawn
    // later.
    dl.ChannelsMerge();
    // Reserves the whole frame including its margins, which the group did not cover, so that the
    // next tile does not overlap it.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    ImGui::PopID();
}

Outcomes draw(const protocol::FcState& fc, std::uint8_t forced_target_sysid,
              timebase::SteadyTime now) {
    // Returns before any model is built, so no tiles or old values show while disconnected.
    if (!fc.connected) {
        toolkit::centred_label(not_connected_text);
        return {};
    }
    const StatusModel m = make_model(fc, forced_target_sysid, now);
    draw_banner(m.banner);
    // The banner's Dummy already added one item spacing. Subtracting it makes the gap exactly 6;
    // with a spacing of 4 the cursor moves by 2.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + after_banner - ImGui::GetStyle().ItemSpacing.y);

    // The tiles scroll inside their own child window while the banner stays in place. Their open
    // flags live in this child's storage.
    ImGui::BeginChild("status_tiles");
    // The callbacks capture locals by reference, which holds because `tile_inner` calls them
    // before it returns.
    if (m.prearm) draw_tile(*m.prearm, [&] { draw_prearm_tile(m.prearm_failures); });
    draw_tile(m.vehicle, [&] { rows(m.vehicle_rows); });
    draw_tile(m.power, [&] { rows(m.power_rows); });
    draw_tile(m.gps, [&] { rows(m.gps_rows); });
    draw_tile(m.sensors, [&] { draw_sensors_tile(m, fc); });
    draw_tile(m.link, [&] { draw_link_tile(m); });
    draw_tile(m.system, [&] { rows(m.system_rows); });
    ImGui::EndChild();
    return {};
}

void draw_imu_details(const protocol::FcState& fc) {
    draw_blocks(imu_details(fc.params));
}
void draw_compass_details(const protocol::FcState& fc) {
    draw_blocks(compass_details(fc.params));
}
void draw_baro_details(const protocol::FcState& fc) {
    draw_blocks(baro_details(fc.params));
}
// Unlike the other three, this one also needs the current health and reading, not just the
// parameters.
void draw_airspeed_details(const protocol::FcState& fc) {
    draw_blocks(airspeed_details(fc.params, fc.health_airspeed, fc.airspeed));
}

} // namespace views::status
