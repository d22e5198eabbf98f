/*
 * Draws the window that moves a parameter file's values to the names and scales of the vehicle's
 * firmware version, and stages the result. draw runs per frame on ui.review, whose optional plan
 * and selected ticks are matched by index; choosing another source version rebuilds the review
 * before the plan is shown. status judges a plan row against the vehicle's table, and both the
 * STATUS column and the need-review count use it. Pressing Stage hands over to stage, which
 * consumes the review, turns the ticked rows into pending edits and returns a console line.
 */
#include "views/parameters/migrate_review.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/text_case.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/param_kit/param_kit.hpp"
#include "views/parameters/session.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <unordered_map>

namespace views::migrate_review {
namespace {

using param_kit::Tone;
using param_kit::tone_text;
using param_migrate::RenameKind;

constexpr float scale_epsilon = 1.1920929e-7f;
constexpr float default_width = 860;
constexpr float default_height = 520;
constexpr float gap = 6;
constexpr float small_gap = 4;
constexpr float search_gap = 12;
constexpr float search_width = 160;
constexpr float table_reserve = 64;
constexpr float table_min_height = 120;
constexpr float header_height = 18;
constexpr std::string_view unverified_text =
    "Unverified: no firmware conversion code backs this mapping. Check the new value before you "
    "stage it.";
constexpr std::string_view check_safe_tooltip =
    "Firmware-backed renames the FC has, and removed params. Unverified and not-on-FC rows stay "
    "unchecked.";

std::string file_name(const std::filesystem::path& path) {
    return text_parse::lossy_utf8(path.filename().string());
}

} // namespace

// The order of the tests matters: a removed parameter needs no review, a name the vehicle lacks
// does, and after those two the kind of conversion is described. A removal with no recorded
// version reads "removed in ?".
RowStatus status(const param_migrate::PlanRow& row, const protocol::ParamTable& vehicle_params) {
    if (!row.new_name) return {fmt::format("removed in {}", row.removed_in.value_or("?")), false};
    if (!vehicle_params.contains(*row.new_name)) return {"not on FC", true};
    std::string text;
    const auto has = [&](RenameKind kind) {
        return std::any_of(row.steps.begin(), row.steps.end(),
                           [kind](const auto& step) { return step.first == kind; });
    };
    if (has(RenameKind::ArmingCheckToSkipchk)) {
        text = "firmware rule";
    } else if (has(RenameKind::InvertBool)) {
        text = "inverted";
    } else {
        // Factors multiply along the chain: steps of 2 and 0.5 cancel to 1 and read as "rename",
        // while a lone 100 reads as "×100".
        float product = 1.0f;
        for (const auto& step : row.steps)
            product *= step.second;
        text = std::fabs(product - 1.0f) > scale_epsilon
                   ? fmt::format("×{}", text::shortest_f32(product))
                   : std::string("rename");
    }
    if (row.verified) return {std::move(text), false};
    return {fmt::format("{} · unverified", text), true};
}

// Prints six decimals, then trims zeros first and the dot after. 1.500000 becomes 1.5. For
// 100.000000 the zero loop stops at the dot, which protects the zeros of the whole number, and the
// second loop drops the dot. A value such as 0.0000001 shows as 0.
std::string fmt_value(float value) {
    std::string text = fmt::format("{:.6f}", value);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Joins the notes with blank lines and adds the warning for unverified rows that have a new name.
// An empty result tells draw_table to show no tooltip.
std::string status_tooltip(const param_migrate::PlanRow& row) {
    std::string text;
    for (const auto& note : row.notes) {
        if (!text.empty()) text += "\n\n";
        text += note;
    }
    if (row.new_name && !row.verified) {
        if (!text.empty()) text += "\n\n";
        text += unverified_text;
    }
    return text;
}

// The filter must already be upper case, as draw_table passes it; the names are compared as
// stored. A dropped row can match by its old name alone.
bool row_matches(const param_migrate::PlanRow& row, std::string_view upper_filter) {
    if (upper_filter.empty()) return true;
    if (row.old_name.find(upper_filter) != std::string::npos) return true;
    return row.new_name && row.new_name->find(upper_filter) != std::string::npos;
}

// checked follows the ticks, while need_review goes through the whole plan whether ticked or not.
// Without a plan the counts stay at their defaults.
Counts counts(const MigrateReview& review, const protocol::ParamTable& vehicle_params) {
    Counts c;
    if (!review.plan) return c;
    c.touched = review.plan->size();
    c.checked =
        static_cast<std::size_t>(std::count(review.selected.begin(), review.selected.end(), true));
    for (const auto& row : *review.plan)
        if (status(row, vehicle_params).needs_review) ++c.need_review;
    return c;
}

std::string window_title(const MigrateReview& review) {
    return fmt::format("Migrate parameters {} → {}", review.from_version, review.fc_version);
}

std::string intro_text(const MigrateReview& review) {
    return fmt::format("{} looks like {} {}. The FC runs {}.", file_name(review.path),
                       review.vehicle, review.detected_version, review.fc_version);
}

std::string no_plan_text(const MigrateReview& review) {
    if (review.from_version == review.fc_version) return "Same version as FC — nothing to migrate";
    return "No forward migration path (downgrade or no table for this vehicle)";
}

// Replaces the current ticks, including ones set by hand. The resize comes first so that each plan
// index has a tick to write to.
void check_safe(MigrateReview& review, const protocol::ParamTable& vehicle_params) {
    if (!review.plan) return;
    review.selected.resize(review.plan->size());
    for (std::size_t i = 0; i < review.plan->size(); ++i)
        review.selected[i] = is_safe((*review.plan)[i], vehicle_params);
}

void set_all(MigrateReview& review, bool checked) {
    std::fill(review.selected.begin(), review.selected.end(), checked);
}

// The new version must be stored before rebuild runs on the review. detected_version is left as it
// was, so the intro still names what was detected.
void choose_source(MigrateReview& review, std::string_view version,
                   const protocol::ParamTable& vehicle_params) {
    review.from_version = std::string(version);
    review.rebuild(vehicle_params);
}

Outcomes stage(parameters::ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
               const param_meta::ParamDefs& definitions) {
    if (!ui.review) return {};
    // The review is moved out and the optional cleared at once, so the window is gone next frame
    // while the plan remains usable here.
    const MigrateReview review = std::move(*ui.review);
    ui.review.reset();
    // New values are gathered apart and applied after the loop. If one row renames A to B and a
    // later one B to C, erasing the edit for B would otherwise discard the value just staged for
    // it.
    parameters::ValueMap renamed;
    std::size_t dropped = 0;
    if (review.plan) {
        for (std::size_t i = 0; i < review.plan->size(); ++i) {
            if (i >= review.selected.size() || !review.selected[i]) continue;
            const auto& row = (*review.plan)[i];
            ui.edits.erase(row.old_name);
            // A dropped parameter has no new value to stage; erasing its edit above is its whole
            // effect in this loop.
            if (row.new_name)
                renamed[*row.new_name] = row.new_value;
            else
                ++dropped;
        }
    }
    parameters::apply_loaded_params(ui, vehicle_params, definitions, renamed);
    ui.migration.reset();
    return {protocol::ConsoleLine{
        protocol::LogLevel::Info,
        fmt::format("Migration {} → {} staged: {} renamed, {} dropped. Review them in Write.",
                    review.from_version, review.fc_version, renamed.size(), dropped)}};
}

namespace {

// The caller must have checked that review.plan is set.
void draw_table(MigrateReview& review, const protocol::ParamTable& vehicle_params) {
    const std::string upper = text::to_upper(review.filter);
    // Holds plan indices rather than rows, so a tick made under a filter reaches the right entry
    // of selected.
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < review.plan->size(); ++i)
        if (row_matches((*review.plan)[i], upper)) listed.push_back(i);

    // Leaves 64 pixels for the controls below: with 400 available the table gets 336, and with 150
    // it gets the 120 minimum instead of 86.
    const float height =
        std::max(ImGui::GetContentRegionAvail().y - table_reserve, table_min_height);
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("##migrate_plan", 8, flags, ImVec2(0, height))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                            22);
    ImGui::TableSetupColumn("OLD NAME", ImGuiTableColumnFlags_WidthFixed, 170);
    ImGui::TableSetupColumn("FILE", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("##arrow",
                            ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 16);
    ImGui::TableSetupColumn("NEW NAME", ImGuiTableColumnFlags_WidthFixed, 170);
    ImGui::TableSetupColumn("NEW VALUE", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("FC NOW", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("STATUS", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
    for (int c = 0; c < 8; ++c) {
        ImGui::TableSetColumnIndex(c);
        theme::ScopedFont small(theme::Family::Proportional, theme::small_size + 2);
        ImGui::TableHeader(c == 3 ? "" : ImGui::TableGetColumnName(c));
    }

    // Submits just the rows in view, which relies on rows of equal height. DisplayStart and
    // DisplayEnd count positions in listed, so each position is mapped back to a plan index.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(listed.size()));
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            const std::size_t i = listed[static_cast<std::size_t>(k)];
            const auto& row = (*review.plan)[i];
            // The plan index keeps a row's widget ids the same when the filter moves it.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            bool checked = i < review.selected.size() && review.selected[i];
            if (ImGui::Checkbox("##sel", &checked) && i < review.selected.size())
                review.selected[i] = checked;
            ImGui::TableSetColumnIndex(1);
            {
                theme::ScopedFont mono(theme::Family::Monospace, ImGui::GetFontSize());
                ImGui::TextUnformatted(row.old_name.c_str());
            }
            ImGui::TableSetColumnIndex(2);
            tone_text(Tone::Weak, fmt_value(row.old_value));
            ImGui::TableSetColumnIndex(3);
            ImGui::TextUnformatted("→");
            ImGui::TableSetColumnIndex(4);
            {
                theme::ScopedFont mono(theme::Family::Monospace, ImGui::GetFontSize());
                ImGui::TextUnformatted(row.new_name ? row.new_name->c_str() : "(dropped)");
            }
            ImGui::TableSetColumnIndex(5);
            tone_text(Tone::Weak, fmt_value(row.new_value));
            ImGui::TableSetColumnIndex(6);
            // A dropped row has no name to look up; end() sends it down the same path as a name
            // the vehicle lacks, shown as a dash.
            const auto on_fc =
                row.new_name ? vehicle_params.find(*row.new_name) : vehicle_params.end();
            tone_text(Tone::Weak, on_fc != vehicle_params.end() ? fmt_value(on_fc->second.value)
                                                                : std::string("—"));
            ImGui::TableSetColumnIndex(7);
            const RowStatus st = status(row, vehicle_params);
            tone_text(st.needs_review ? Tone::Amber : Tone::Green, st.text);
            if (!st.text.empty() && ImGui::IsItemHovered()) {
                const std::string tip = status_tooltip(row);
                if (!tip.empty()) hint::show_tooltip(tip);
            }
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

} // namespace

Outcomes draw(parameters::ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
              const param_meta::ParamDefs& definitions) {
    if (!ui.review) return {};
    MigrateReview& review = *ui.review;
    bool open = true;
    bool close = false;
    bool stage_pressed = false;
    ImGui::SetNextWindowSize(ImVec2(default_width, default_height), ImGuiCond_FirstUseEver);
    // ImGui takes the window's identity from the part after ###, so the position and size survive
    // a change of version in the title.
    const std::string title = window_title(review) + "###migrate_review";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(intro_text(review).c_str());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Migrate from:");
        ImGui::SameLine();
        widgets::Dropdown<std::string> versions("migrate_src_version", review.from_version);
        for (const auto release : param_migrate::releases)
            versions.item(std::string(release), release);
        const auto shown = versions.show();
        if (shown.face.hovered)
            hint::show_tooltip("Override the autodetected source version if it's wrong");
        // Runs before the plan is tested, so the rest of this frame already shows the rebuilt
        // review.
        if (shown.picked) choose_source(review, *shown.picked, vehicle_params);

        if (!review.plan) {
            ImGui::Dummy(ImVec2(0, gap));
            tone_text(Tone::Amber, no_plan_text(review));
            ImGui::Dummy(ImVec2(0, gap));
            close = widgets::ActionButton{.label = "Close"}.show().clicked;
        } else {
            // Taken before the buttons, so a tick changed below reaches the counts and the Stage
            // label on the next frame.
            const Counts c = counts(review, vehicle_params);
            tone_text(Tone::Weak, fmt::format("{} params touched · {} checked · {} need review",
                                              c.touched, c.checked, c.need_review));
            if (toolkit::small_button("Check safe")) check_safe(review, vehicle_params);
            if (ImGui::IsItemHovered()) hint::show_tooltip(check_safe_tooltip);
            ImGui::SameLine();
            if (toolkit::small_button("Check all")) set_all(review, true);
            ImGui::SameLine();
            if (toolkit::small_button("Uncheck all")) set_all(review, false);
            ImGui::SameLine(0, search_gap);
            ImGui::TextUnformatted("Search:");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(search_width);
            ImGui::InputText("##migrate_filter", &review.filter);
            ImGui::Dummy(ImVec2(0, small_gap));
            draw_table(review, vehicle_params);
            ImGui::Dummy(ImVec2(0, small_gap));
            tone_text(
                Tone::Weak,
                "Staging only edits the pending changes. Nothing goes to the FC until Write.");
            const std::string stage_label = fmt::format("Stage {} changes###stage", c.checked);
            stage_pressed = widgets::ActionButton{.label = stage_label,
                                                  .enabled = c.checked != 0,
                                                  .kind = widgets::ButtonKind::Green}
                                .show()
                                .clicked;
            ImGui::SameLine();
            close = widgets::ActionButton{.label = "Close"}.show().clicked;
        }
    }
    ImGui::End();

    // These wait until End because review refers into ui.review, which both stage and reset
    // destroy. Closing discards the ticks and the plan but leaves the staged edits alone.
    if (stage_pressed) return stage(ui, vehicle_params, definitions);
    if (close || !open) ui.review.reset();
    return {};
}

} // namespace views::migrate_review
