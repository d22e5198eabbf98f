// The six step panels of the launch wizard, drawn under the shown step's row.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/ekf_takeoff/draw_parts.hpp"
#include "views/ekf_takeoff/feed.hpp"
#include "views/ekf_takeoff/window.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <fmt/format.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace views::ekf_takeoff::parts {
namespace {

namespace tk = views::toolkit;
using widgets::ActionButton;
using widgets::ButtonKind;
// Distance from the start of a caption to its value, so that values line up whatever the caption's
// length.
constexpr float caption_width = 130;
constexpr float spinner_size = 13;
// A mapped switch counts as high only above this; 1800 µs itself still reads as LOW.
constexpr std::uint16_t switch_high_pwm = 1800;

void same_line() {
    ImGui::SameLine();
}

// The table pointer is dereferenced unchecked, so it must point to a table, an empty one while
// nothing is loaded.
bool has_params(const protocol::FcState& fc) {
    return !fc.params->empty();
}

// Set 2 and axis "YAW" read EK3_SRC2_YAW; a dash stands for a parameter the table does not hold.
std::string src_text(const protocol::ParamTable& params, std::uint8_t set, std::string_view axis) {
    const auto v = tk::param_i32(params, fmt::format("EK3_SRC{}_{}", set, axis));
    return v ? ekf_src_name(axis, *v) : "—";
}

std::string set_sources(const protocol::ParamTable& params, std::uint8_t set) {
    std::string text;
    for (std::string_view axis : src_axes) {
        if (!text.empty()) text += " / ";
        text += src_text(params, set, axis);
    }
    return text;
}

using hint::tooltip_on_hover;

// --- Step 1 -------------------------------------------------------------------------------------

void checklist_grid(const PanelInputs& p, Outcomes& out) {
    const protocol::ParamTable& params = *p.fc.params;
    // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable("checklist", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
        return;
    for (const ChecklistRow& row : p.eval.rows) {
        const ChecklistCell cell = checklist_cell(row, params);
        ImGui::TableNextRow();
        // The "Set" buttons share one label, so the row name has to make their ids distinct;
        // otherwise ImGui could not tell their clicks apart.
        ImGui::PushID(row.name.c_str());
        ImGui::TableNextColumn();
        tk::mono_text(row.name);
        ImGui::TableNextColumn();
        tk::weak_text(cell.want);
        ImGui::TableNextColumn();
        switch (cell.status) {
        case CellStatus::Any:
            tk::text(cell.value);
            // Moves on to the fourth column and leaves it empty, as there is no verdict or button
            // for this row.
            ImGui::TableNextColumn();
            break;
        case CellStatus::Missing:
            tk::coloured_text("missing", tk::red);
            ImGui::TableNextColumn();
            break;
        case CellStatus::Ok:
            tk::coloured_text(cell.value, tk::green);
            ImGui::TableNextColumn();
            tk::coloured_text("OK", tk::green);
            break;
        case CellStatus::NoSensor:
            tk::coloured_text(cell.value, tk::red);
            ImGui::TableNextColumn();
            tk::coloured_text("no sensor", tk::red);
            break;
        case CellStatus::NeedsSet:
            tk::coloured_text(cell.value, tk::red);
            ImGui::TableNextColumn();
            // The click only queues the write. The status comes from the parameter table, so the
            // row stays red until the table holds the new value.
            if (ActionButton{.label = "Set", .kind = ButtonKind::Amber}.show().clicked)
                set_row(row, params, out);
            break;
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void compass_details(const PanelInputs& p) {
    const protocol::ParamTable& params = *p.fc.params;
    // ImGui takes the id from the part after ###, so the visible title can be reworded without the
    // header losing its open state.
    if (!ImGui::CollapsingHeader("compass slots · EKF source sets###ekf_to_details")) return;
    if (ImGui::BeginTable("compass", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        for (int slot = 1; slot <= 3; ++slot) {
            // The first slot's parameters carry no number: COMPASS_DEV_ID, then COMPASS_DEV_ID2
            // and COMPASS_DEV_ID3.
            const std::string suffix = slot == 1 ? "" : fmt::format("{}", slot);
            // A parameter that is absent counts as 0, that is as no device, and likewise as not in
            // use below.
            const auto dev = tk::param_i32(params, "COMPASS_DEV_ID" + suffix).value_or(0);
            const auto use = tk::param_i32(params, "COMPASS_USE" + suffix).value_or(0);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            tk::text(fmt::format("compass {}", slot));
            ImGui::TableNextColumn();
            if (dev != 0) {
                tk::text(fmt::format("id {}", dev));
                ImGui::TableNextColumn();
                if (use == 0)
                    tk::coloured_text("USE=0 — disabled", tk::amber);
                else
                    tk::coloured_text("in use", tk::green);
            } else {
                tk::weak_text("no device");
                ImGui::TableNextColumn();
                // Tells a slot that is enabled but found no device from one that is simply empty.
                tk::weak_text(use != 0 ? "USE=1, nothing detected" : "—");
            }
        }
        ImGui::EndTable();
    }
    // One column for the set's name and one for each axis. TableNextColumn wraps after the sixth,
    // so a list of more than five axes needs a wider table.
    if (ImGui::BeginTable("sources", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        // Leaves the corner cell empty so that the axis names stand above their values.
        ImGui::TableNextColumn();
        for (std::string_view axis : src_axes) {
            ImGui::TableNextColumn();
            tk::weak_text(axis);
        }
        for (std::uint8_t set = 1; set <= 3; ++set) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The star marks the active set as well as the colour does.
            if (set == p.eval.active_set.set)
                tk::coloured_text(fmt::format("SRC{}*", set), tk::green);
            else
                tk::text(fmt::format("SRC{}", set));
            for (std::string_view axis : src_axes) {
                ImGui::TableNextColumn();
                tk::text(src_text(params, set, axis));
            }
        }
        ImGui::EndTable();
    }
}

void parameters_panel(const PanelInputs& p, Outcomes& out) {
    const LaunchEval& e = p.eval;
    // The read-outs below rest on parameter values, so until these are loaded the panel offers the
    // fetch alone.
    if (!e.params_loaded) {
        // While a load runs the button is not drawn, so a second fetch cannot be started from
        // here.
        if (p.fc.params_loading) {
            spinner_text("Loading parameters…", std::nullopt);
        } else if (ActionButton{.label = "Fetch Parameters", .kind = ButtonKind::Green}
                       .show()
                       .clicked) {
            out.push_back(Send{protocol::Command::FetchParams{}});
        }
        return;
    }
    // The proposal takes the parameter name from the first two checklist rows, row 0 for GPS1 and
    // row 1 for GPS2. Reordering the rows would name the wrong parameter, and at() throws if the
    // row is not there.
    if (e.has_mav_gps)
        tk::weak_text(
            fmt::format("feeding {} (MAVLink) — must be primary, autoswitch off", e.gps_name));
    else
        tk::coloured_text(fmt::format("no MAVLink GPS configured — proposing {} (set {}=14 below)",
                                      e.gps_name, e.rows.at(e.gps_name == "GPS2" ? 1 : 0).name),
                          tk::amber);
    checklist_grid(p, out);

    caption("Airspeed sensor");
    // When not healthy, sensor_airspeed separates a sensor that is present but failing from one
    // that is absent.
    if (e.airspeed_ok)
        tk::coloured_text(fmt::format("healthy · {:.1f} m/s", p.fc.airspeed), tk::green);
    else
        flash_label(p.fc.sensor_airspeed ? "UNHEALTHY — EKF needs real airspeed after release"
                                         : "NOT PRESENT — EKF needs real airspeed after release",
                    out);

    caption("Compass");
    // The cases go from most to least urgent: a missing compass comes first, then a yaw source of
    // None, which needs action before power-on, and only then the two harmless states.
    if (e.compass_problem)
        flash_label("YAW SOURCE NEEDS COMPASS — NONE USABLE", out);
    else if (e.yaw_source == 0)
        tk::coloured_text("yaw source None — point the nose at the launch bearing before power-on",
                          tk::amber);
    else if (!e.yaw_needs_compass)
        tk::weak_text("yaw not from compass");
    else
        tk::coloured_text("yaw compass OK", tk::green);
    if (e.compass_problem)
        tk::text(fmt::format(
            "active set {} yaw = {} but no compass is present+enabled; EKF yaw freezes at boot "
            "heading",
            e.active_set.set, ekf_src_name("YAW", e.yaw_source.value_or(-1))));
    compass_details(p);
}

// --- Step 2 -------------------------------------------------------------------------------------

void location_panel(EkfTakeoffState& st, const PanelInputs& p) {
    const protocol::FcState& fc = p.fc;
    const LaunchEval& e = p.eval;
    // Disabling a button does not change the choice: a source that was picked and then lost stays
    // selected, and the text further down says what is missing.
    const auto radio = [&](const char* label, LocationSource source, bool enabled) {
        ImGui::BeginDisabled(!enabled);
        if (ImGui::RadioButton(label, st.location_source == source)) st.location_source = source;
        ImGui::EndDisabled();
    };
    radio("FC home", LocationSource::FcHome, fc.home_valid);
    same_line();
    radio("AHRS origin", LocationSource::AhrsOrigin, fc.origin_valid);
    same_line();
    // The label holds the fix's age and changes as it grows. The fixed id after ### keeps it one
    // widget, so that a click spanning such a change is not lost.
    const std::string phone = phone_label(p.in.phone) + "###phone";
    radio(phone.c_str(), LocationSource::HomeGps, p.in.phone.has_value());
    // A disabled item reports no hover by default, and this hint matters most while no fix has
    // enabled the button.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip("Live NMEA fix (e.g. a phone GPS app) — enable the Home Position GPS "
                           "row in the Sharing tab and start the proxy");

    const bool phone_alt = p.in.phone && p.in.phone->fix.alt_m;
    // A ticked box stays visible after the altitude is gone, so that it can still be unticked.
    if (phone_alt || st.use_nmea_alt) {
        ImGui::Checkbox("use external NMEA altitude", &st.use_nmea_alt);
        tooltip_on_hover(
            "Origin altitude from the received GGA sentence (MSL) instead of the "
            "terrain/home chain. Phone-grade vertical accuracy is ±10–20 m — terrain DEM is "
            "usually better.");
    }
    if (e.location_valid) {
        tk::text(fmt::format("{:.6f}, {:.6f}", e.lat, e.lon));
        tk::text(fmt::format("alt {} m ({})", e.location_alt, e.alt_label));
    } else {
        // Indexed by LocationSource, so the entries must follow its enumerators; a new source
        // without a text would read past the end.
        static constexpr std::string_view why[] = {
            "home position not set by FC", "origin not reported by FC",
            "no fresh NMEA fix — check the Home Position GPS row in Sharing"};
        tk::coloured_text(why[static_cast<std::size_t>(st.location_source)], tk::amber);
    }
    // Shown when the vehicle already holds an origin elsewhere, since START cannot move it then.
    if (fc.origin_valid && !e.origin_is_ours)
        tk::text("the origin is set once per boot; reboot the FC to move it, or select the "
                 "location it already has");
}

// --- Step 3 -------------------------------------------------------------------------------------

void feed_row(EkfTakeoffState& st, const PanelInputs& p, Outcomes& out) {
    const LaunchEval& e = p.eval;
    // The buttons make three of the feed's transitions: START from Idle, STOP from Feeding and
    // RESET from Released. The fourth, from Feeding to Released, belongs to tick.
    switch (st.feed_state) {
    case FeedState::Idle:
        // The release text must be valid as well as the location, so a feed is not started from
        // here on an unusable threshold.
        if (ActionButton{.label = "START GPS FEED",
                         .tooltip = "Origin+home at the location, position estimate, then static "
                                    "GPS_INPUT at 5 Hz",
                         .enabled = e.location_valid && e.release_valid,
                         .kind = ButtonKind::Green}
                .show()
                .clicked)
            start_feed(st, p.fc, e.location(), e.active_set.set, e.gps_name, p.in.now, out);
        if (!e.location_valid) {
            same_line();
            tk::weak_text("needs a takeoff location");
        }
        break;
    case FeedState::Feeding:
        if (ActionButton{.label = "STOP FEED",
                         .tooltip = "Stop the GPS_INPUT stream and reset the sequence",
                         .kind = ButtonKind::Amber}
                .show()
                .clicked)
            stop_feed(st, out);
        same_line();
        tk::text(fmt::format("{} · 5 Hz · {:.1f} s", e.gps_name, e.feed_secs));
        break;
    case FeedState::Released:
        if (ActionButton{.label = "RESET"}.show().clicked) reset_feed(st);
        break;
    }
}

void feed_panel(EkfTakeoffState& st, const PanelInputs& p, Outcomes& out) {
    const protocol::FcState& fc = p.fc;
    const LaunchEval& e = p.eval;
    // A click changes `st` at once, but `e` was evaluated before it, so the echo rows below follow
    // only when a new evaluation is passed in.
    feed_row(st, p, out);
    if (e.echo.state != EchoState::NotFeeding) {
        caption("FC echo");
        switch (e.echo.state) {
        case EchoState::NoReport:
            // With a known silence the length is shown as an alarm; without one the row just waits
            // for a report.
            if (e.echo.silent_secs)
                flash_label(fmt::format("{} SILENT FOR {:.0f} s — NO REPORT FROM FC", e.gps_name,
                                        *e.echo.silent_secs),
                            out);
            else
                spinner_text(fmt::format("waiting for {} report", e.gps_name), std::nullopt);
            break;
        case EchoState::NoFix:
            flash_label(fmt::format("{} FIX {} — NOT ACCEPTING FEED", e.gps_name, e.echo.fix), out);
            break;
        case EchoState::NotOurs:
            // Both offsets are given because either can fail the echo; the altitude keeps its sign
            // to show the direction.
            flash_label(fmt::format("{} POSITION IS NOT OURS — off {:.1f} m / alt {:+.1f} m",
                                    e.gps_name, e.echo.distance_m, e.echo.alt_diff),
                        out);
            break;
        case EchoState::Echoing:
            tk::coloured_text(fmt::format("{} echoes feed — FIX {} / SAT {}", e.gps_name,
                                          e.echo.fix, e.echo.sats),
                              tk::green);
            break;
        // Ruled out by the test around the switch; listed so that the switch names this state too.
        case EchoState::NotFeeding:
            break;
        }
        caption("Fix accuracy");
        // Computed afresh for the display, so the altitude part can run ahead of the last fix
        // sent. 12 m flown and 8 m climbed while armed read as 12.5 and 9.0.
        const Accuracy acc = feed_accuracy(st, fc);
        const std::string text = fmt::format("hAcc {:.1f} m / vAcc {:.1f} m", acc.h, acc.v);
        // These are the lower bounds that feed_accuracy applies in feed.cpp and must change with
        // them; amber means that flight has already widened the fix.
        if (acc.h <= 0.5f && acc.v <= 1)
            tk::weak_text(text);
        else
            tk::coloured_text(text, tk::amber);
        tooltip_on_hover(
            "The injected fix never moves, so its error is bounded by the distance flown "
            "since launch (airspeed integrated while armed) and the baro altitude change. "
            "EKF3 turns hAcc into the position observation noise, so this de-weights the "
            "stale fix instead of claiming 0.5 m forever.");
    }

    caption("Position estimate");
    // No result alone does not tell "not sent" from "not answered"; feed_started decides between
    // them.
    if (!fc.ext_pos_result) {
        if (!st.feed_started)
            tk::weak_text("not sent");
        else
            spinner_text("waiting for ack…", std::nullopt);
    } else if (*fc.ext_pos_result == "accepted") {
        tk::coloured_text("FC accepted", tk::green);
    } else if (e.ekf_state == EkfState::Navigating) {
        tk::text(fmt::format("FC: {} (normal — GPS aiding active)", *fc.ext_pos_result));
    } else {
        tk::coloured_text(fmt::format("FC: {}", *fc.ext_pos_result), tk::amber);
    }

    caption("FC origin");
    line(origin_line(st, fc, e, p.in.now), out);
}

// --- Step 4 -------------------------------------------------------------------------------------

// The rows "Flags" and "Variance" of a live EKF report.
void ekf_readouts(const protocol::FcState& fc) {
    ImGui::PushTextWrapPos(-1); // the read-outs of one row stay on it
    caption("Flags");
    // The numbers are bit positions, not masks: "pos H abs" at 4 tests the value 16. The order
    // here is that of display, which puts bit 4 before bit 3.
    static constexpr std::pair<const char*, int> flag_words[] = {{"attitude", 0},  {"vel H", 1},
                                                                 {"vel V", 2},     {"pos H abs", 4},
                                                                 {"pos H rel", 3}, {"pos V", 5}};
    for (const auto& [word, bit] : flag_words) {
        if ((fc.ekf_flags & (1u << bit)) != 0)
            tk::coloured_text(word, tk::green);
        else
            tk::weak_text(word);
        same_line();
    }
    // The two states from here on are abnormal, so they appear only when set, whereas the words
    // above turn grey when clear.
    if ((fc.ekf_flags & (1u << 7)) != 0) {
        tk::coloured_text("const-pos", tk::amber);
        same_line();
    }
    if ((fc.ekf_flags & (1u << 10)) != 0) {
        tk::coloured_text("uninitialised", tk::red);
        same_line();
    }
    // Each word ended with same_line, so the row has to be closed before the next caption.
    ImGui::NewLine();

    caption("Variance");
    const std::pair<const char*, float> variances[] = {{"vel {:.2f}", fc.ekf_vel_variance},
                                                       {"pos H {:.2f}", fc.ekf_pos_horiz_variance},
                                                       {"pos V {:.2f}", fc.ekf_pos_vert_variance},
                                                       {"compass {:.2f}", fc.ekf_compass_variance}};
    for (const auto& [format, value] : variances) {
        // The format comes from the table and is unknown at compile time, hence fmt::runtime; an
        // entry must take exactly one float, or formatting throws.
        const std::string text = fmt::format(fmt::runtime(format), value);
        // A variance exactly at the limit is already red.
        if (value >= variance_limit)
            tk::coloured_text(text, tk::red);
        else
            tk::text(text);
        same_line();
    }
    // Has no same_line after it, which ends the row.
    tk::weak_text(fmt::format("(limit {:.1f})", variance_limit));
    ImGui::PopTextWrapPos();
}

void ekf_panel(EkfTakeoffState& st, const PanelInputs& p, Outcomes& out) {
    const protocol::FcState& fc = p.fc;
    const LaunchEval& e = p.eval;
    // Steps count from 0, so index 3 is the step that this panel belongs to.
    const Step& step = e.steps[3];
    switch (step.state) {
    case StepState::Working:
        spinner_text(step.text, tk::amber);
        break;
    case StepState::Done:
    // Drawn like Done; here only the step's text can tell the two apart.
    case StepState::DoneWarn:
        tk::coloured_text(step.text, tk::green);
        break;
    case StepState::Problem:
        flash_label(step.text, out);
        break;
    case StepState::Pending:
        tk::weak_text(step.text);
        break;
    }
    // The advice fits only a live EKF that did not latch; other problems show the step's text
    // alone.
    if (step.state == StepState::Problem && e.ekf_state == EkfState::NotNavigating)
        tk::text("EKF3 did not latch on the injected fix within 10 s: check the FC echo and fix "
                 "accuracy above; a stale GPS-disable or bad accuracies keep it in "
                 "constant-position mode");

    if (e.ekf_live) {
        ekf_readouts(fc);
    } else {
        // The flags and variances of a report that stopped coming are not the EKF's now.
        caption("Flags");
        if (e.ekf_silent_secs)
            tk::coloured_text(fmt::format("no report for {:.0f} s", *e.ekf_silent_secs), tk::amber);
        else
            tk::weak_text("no report");
    }

    caption("Aiding");
    // Indexed by EkfState, so the texts must keep the order of its enumerators.
    static constexpr std::string_view aiding[] = {"no report",
                                                  "constant position — GPS not fused (AID_NONE)",
                                                  "absolute — GPS fused (AID_ABSOLUTE)"};
    tk::text(aiding[static_cast<std::size_t>(e.ekf_state)]);
    // A live report is required here too, so that an old variance is not shown as current.
    if (e.ekf_live && fc.ekf_airspeed_variance > 0) {
        same_line();
        tk::text(fmt::format("TAS var {:.2f}", fc.ekf_airspeed_variance));
        tooltip_on_hover(
            "EKF_STATUS_REPORT.airspeed_variance — non-zero only while airspeed is fused (in "
            "flight, aided)");
    }

    caption("Source set");
    // Without a link the sets can be read but not clicked.
    ImGui::BeginDisabled(!fc.connected);
    for (std::uint8_t k = 1; k <= 3; ++k) {
        const std::string label = fmt::format(" {} ", k);
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        // The explicit size keeps the item as wide as its text; by default a Selectable fills the
        // rest of the row and would leave no room for the next set.
        if (ImGui::Selectable(label.c_str(), k == e.active_set.set, 0, size))
            choose_source_set(k, e.active_set.set, out);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // The sources can be named only once parameters are there; before that the tooltip
            // falls back to the command.
            const std::string tip = has_params(fc)
                                        ? fmt::format("set {}: {}", k, set_sources(*fc.params, k))
                                        : fmt::format("SET_EKF_SOURCE_SET {}", k);
            hint::show_tooltip(tip);
        }
        same_line();
    }
    ImGui::EndDisabled();
    // Follows the last set on the same row, thanks to the same_line that ends the loop body.
    tk::weak_text(fmt::format("({})", e.active_set.source));
    tooltip_on_hover(
        "How the active set is known: GCS = last SET_EKF_SOURCE_SET we sent, RC = EKF Pos "
        "Source switch (RCx_OPTION 90), boot default = set 1. The FC never reports it. A "
        "switch whose yaw source differs triggers an EKF yaw reset.");
    if (has_params(fc)) {
        same_line();
        tk::text(set_sources(*fc.params, e.active_set.set));
    }
    (void)st;
}

// --- Step 5 -------------------------------------------------------------------------------------

void release_panel(EkfTakeoffState& st, const PanelInputs& p, Outcomes& out) {
    const protocol::FcState& fc = p.fc;
    const LaunchEval& e = p.eval;
    ImGui::AlignTextToFramePadding();
    tk::text("Release feed at");
    same_line();
    ImGui::SetNextItemWidth(36);
    char buffer[32] = {};
    // Copies at most 31 characters into the zeroed buffer, so a terminator remains whatever the
    // length of the stored text.
    const std::size_t n = std::min(st.release_text.size(), sizeof buffer - 1);
    std::copy_n(st.release_text.data(), n, buffer);
    // The state is written only on an edit, so drawing the panel does not cut a longer stored
    // text.
    if (ImGui::InputTextWithHint("##release", "10", buffer, sizeof buffer))
        st.release_text = buffer;
    same_line();
    tk::text("m/s airspeed (armed)");

    // tick reads this box and the next at the moment of release, so both can still be changed
    // while the feed runs.
    ImGui::Checkbox("disable GPS on release (AUX 65 over MAVLink)", &st.aux65_on_release);
    tooltip_on_hover(
        "MAV_CMD_DO_AUX_FUNCTION 65 → high at release. Stays disabled until GPS ENABLE or a "
        "reboot.");
    ImGui::Checkbox("switch EKF to source set 1", &st.set1_on_release);
    tooltip_on_hover(
        "SET_EKF_SOURCE_SET 1 at release — only when real nav data will flow (e.g. a real "
        "GPS). Otherwise the EKF stays on its set and only the static feed stops.");

    caption("AUX 65");
    // Without a mapped switch there are two cases: parameters that show none, and parameters that
    // are not loaded and so prove nothing.
    if (e.disable_switch) {
        const auto [ch, pwm] = *e.disable_switch;
        // The order matters for the wording: above 1800 is high, 0 means no signal, and what
        // remains is taken as low, so 1500 µs reads LOW.
        if (pwm > switch_high_pwm)
            flash_label(fmt::format("RC{} SWITCH HIGH ({} µs) — GPS DISABLED", ch, pwm), out);
        else if (pwm == 0)
            tk::coloured_text(fmt::format("RC{} mapped, no RC signal", ch), tk::amber);
        else
            tk::coloured_text(fmt::format("RC{} mapped, switch LOW ({} µs)", ch, pwm), tk::amber);
        tk::text("a mapped switch overrides the MAVLink state whenever it moves — keep it LOW, or "
                 "flip it HIGH yourself at release instead of the checkbox");
    } else if (e.params_loaded) {
        tk::coloured_text("no RC switch mapped — MAVLink only", tk::green);
    } else {
        tk::weak_text("unknown — params not loaded");
    }

    caption("Commanded");
    // Shows what was last commanded; the answer beside it tells whether the vehicle took it, with
    // a dash while there is none.
    tk::text(fc.aux65_cmd_high ? "GPS disabled" : "GPS enabled");
    same_line();
    if (!fc.aux65_ack)
        tk::weak_text("—");
    else if (*fc.aux65_ack == "accepted")
        tk::coloured_text("accepted", tk::green);
    else
        tk::coloured_text(*fc.aux65_ack, tk::amber);
    same_line();
    // Label, tooltip, colour and the command sent all follow this one value, so the button cannot
    // announce one action and send the other.
    const bool high = fc.aux65_cmd_high;
    if (ActionButton{.label = high ? "GPS ENABLE" : "GPS DISABLE",
                     .tooltip = high ? "MAV_CMD_DO_AUX_FUNCTION 65 → low"
                                     : "MAV_CMD_DO_AUX_FUNCTION 65 → high: EKF stops using GPS "
                                       "(same as the RC GPS Disable switch)",
                     .enabled = fc.connected,
                     .kind = high ? ButtonKind::Plain : ButtonKind::Red}
            .show()
            .clicked)
        toggle_gps(high, out);
    tk::weak_text("the FC accepting the command proves the MAVLink path; with the feed running, "
                  "GPS DISABLE must drop the FC echo to NO FIX within a second — press GPS "
                  "ENABLE right after");
}

// --- Step 6 -------------------------------------------------------------------------------------

void launch_panel(EkfTakeoffState& st, const PanelInputs& p) {
    const protocol::FcState& fc = p.fc;
    // After the release the arming and airspeed rows no longer matter, so the result replaces
    // them.
    if (st.feed_state == FeedState::Released) {
        const char* what = st.aux65_on_release && st.set1_on_release
                               ? ", GPS disabled, EKF on set 1"
                           : st.aux65_on_release ? ", GPS disabled"
                           : st.set1_on_release  ? ", EKF on set 1"
                                                 : "";
        tk::coloured_text(
            fmt::format("RELEASED at {:.1f} m/s — feed stopped{}", st.released_airspeed, what),
            tk::green);
        tk::text("position is now dead-reckoned; the FC will not warn when it drifts");
        return;
    }
    tk::text("Arm in TAKEOFF, FBWA or STABILIZE and launch. The feed stops by itself once armed "
             "airspeed passes the release threshold.");
    caption("Armed");
    if (fc.armed)
        tk::coloured_text("yes", tk::green);
    else
        tk::text("no");
    caption("Airspeed");
    // Present airspeed against the release threshold from the evaluation.
    tk::text(fmt::format("{:.1f} / {} m/s", fc.airspeed, p.eval.release));
}

} // namespace

// Without a colour, nullopt is passed on to coloured_text.
void spinner_text(std::string_view text, std::optional<theme::Rgba> colour) {
    widgets::spinner(spinner_size);
    same_line();
    tk::coloured_text(text, colour);
}

// Maps the tones that panel_model.cpp chooses to widgets, which keeps that code free of drawing.
// `out` is needed for Flash alone, as flash_label adds to the outcomes.
void line(const Line& l, Outcomes& out) {
    switch (l.tone) {
    case Tone::Weak:
        tk::weak_text(l.text);
        break;
    case Tone::Plain:
        tk::text(l.text);
        break;
    case Tone::Green:
        tk::coloured_text(l.text, tk::green);
        break;
    case Tone::Amber:
        tk::coloured_text(l.text, tk::amber);
        break;
    case Tone::Red:
        tk::coloured_text(l.text, tk::red);
        break;
    case Tone::Flash:
        flash_label(l.text, out);
        break;
    case Tone::Spinner:
        spinner_text(l.text, std::nullopt);
        break;
    }
}

void caption(std::string_view text) {
    // Lowers the text to the height of framed widgets, so that a button on the same row lines up
    // with it.
    ImGui::AlignTextToFramePadding();
    tk::weak_text(text);
    // After the text the cursor is back at the start of the next line, so adding the width
    // measures from the row's left edge and not from the end of the caption. The caller then draws
    // the value on the caption's row.
    ImGui::SameLine(ImGui::GetCursorPosX() + caption_width);
}

// `step` counts from 0 while the section headings in this file count from 1: step 3 draws the
// panel under "Step 4". A number past the last step draws nothing.
void panel(std::size_t step, EkfTakeoffState& st, const PanelInputs& p, Outcomes& out) {
    switch (step) {
    case 0:
        parameters_panel(p, out);
        break;
    case 1:
        location_panel(st, p);
        break;
    case 2:
        feed_panel(st, p, out);
        break;
    case 3:
        ekf_panel(st, p, out);
        break;
    case 4:
        release_panel(st, p, out);
        break;
    case 5:
        launch_panel(st, p);
        break;
    default:
        break;
    }
}

} // namespace views::ekf_takeoff::parts
