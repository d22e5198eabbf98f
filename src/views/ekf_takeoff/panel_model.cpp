/*
 * Turns parameters, reports and clicks into texts, statuses and commands, keeping no state of its
 * own. checklist_cell is the one judge of a row: the grid draws its status and set_row asks it
 * again before writing, so display and write cannot disagree.
 */
#include "views/ekf_takeoff/panel_model.hpp"

#include "views/toolkit.hpp"

#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace views::ekf_takeoff {

std::string value_text(float value) {
    // The bound keeps the cast within long long; NaN and infinity fail the first test and are
    // formatted as floats. 14.0 shows as "14", 0.25 as "0.25".
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15f)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

ChecklistCell checklist_cell(const ChecklistRow& row, const protocol::ParamTable& params) {
    const std::optional<float> current = views::toolkit::param_value(params, row.name);
    ChecklistCell cell;
    cell.want = row.want ? row.want->label() : "any";
    // Without a want there is nothing to judge, so the status stays Any even if the parameter is
    // absent.
    if (!row.want) {
        cell.value = current ? value_text(*current) : "—";
        return cell;
    }
    if (!current) {
        cell.value = "missing";
        cell.status = CellStatus::Missing;
        return cell;
    }
    cell.value = value_text(*current);
    // An unmet NonZero want has no particular value to write, so it becomes NoSensor and gets no
    // "Set".
    if (row.want->satisfied(current))
        cell.status = CellStatus::Ok;
    else if (row.want->kind == Want::Kind::NonZero)
        cell.status = CellStatus::NoSensor;
    else
        cell.status = CellStatus::NeedsSet;
    return cell;
}

void set_row(const ChecklistRow& row, const protocol::ParamTable& params, Outcomes& out) {
    if (checklist_cell(row, params).status != CellStatus::NeedsSet) return;
    // NeedsSet implies that a current value was read from this same table, which is why `it` is
    // used without an end check.
    const auto it = params.find(row.name);
    const std::optional<float> value = row.want->fixed_value(it->second.value);
    // A row that needs a write has a want and a value.
    if (!value) return;
    out.push_back(Send{protocol::Command::SetParam{row.name, *value, it->second.param_type}});
    out.push_back(
        protocol::ConsoleLine{protocol::LogLevel::Info, fmt::format("EKF takeoff: set {} = {}",
                                                                    row.name, value_text(*value))});
}

std::string phone_label(const std::optional<proxy::AgedFix>& phone) {
    if (!phone) return "Home position GPS";
    // Whole seconds, rounded down.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(phone->age).count();
    // The error shown is four times the HDOP: 1.5 reads as ±6 m.
    if (phone->fix.hdop)
        return fmt::format("Home position GPS (±{} m, {}s)", *phone->fix.hdop * 4, secs);
    return fmt::format("Home position GPS ({}s)", secs);
}

Line origin_line(const EkfTakeoffState& st, const protocol::FcState& fc, const LaunchEval& e,
                 timebase::SteadyTime now) {
    using secs = std::chrono::duration<float>;
    // A reported origin wins over the waiting texts below; amber means it is not the chosen
    // location.
    if (fc.origin_valid)
        return {e.origin_is_ours ? Tone::Green : Tone::Amber,
                fmt::format("{:.6f}, {:.6f}", fc.origin_lat, fc.origin_lon)};
    // Once a feed has started, its wait replaces the query's, and after the limit the row stays
    // red until an origin arrives.
    if (st.feed_started) {
        if (secs(now - st.feed_started->at).count() <= origin_echo_wait_secs)
            return {Tone::Spinner, "sent — waiting for FC echo…"};
        return {Tone::Red, "no echo from FC — check link, retry START FEED"};
    }
    if (st.origin_query_at && secs(now - *st.origin_query_at).count() < origin_query_wait_secs)
        return {Tone::Spinner, "querying FC…"};
    return {Tone::Weak, "none yet — START FEED plants it"};
}

void choose_source_set(std::uint8_t k, std::uint8_t active, Outcomes& out) {
    if (k == active) return;
    out.push_back(Send{protocol::Command::SetEkfSourceSet{k}});
    out.push_back(protocol::ConsoleLine{protocol::LogLevel::Info,
                                        fmt::format("EKF takeoff: EKF source set {} (manual)", k)});
}

void toggle_gps(bool cmd_high, Outcomes& out) {
    // The click inverts the present command: high, which disables the GPS, becomes low and the
    // reverse.
    out.push_back(
        Send{protocol::Command::DoAuxFunction{aux_gps_disable, cmd_high ? aux_low : aux_high}});
    out.push_back(protocol::ConsoleLine{
        protocol::LogLevel::Info,
        fmt::format("EKF takeoff: AUX 65 -> {} (manual)", cmd_high ? "low" : "high")});
}

} // namespace views::ekf_takeoff
