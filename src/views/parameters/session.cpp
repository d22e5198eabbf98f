/*
 * Turns the values of a parameter file into staged edits for a vehicle, or into a session edited
 * without one. Against a vehicle, `stage_loaded_file` detects the file's release, leaves out
 * calibration if asked, stages the differences through `apply_loaded_params` and may leave a
 * `MigrationPending` for review. Offline, `file_session_from` builds the session,
 * `stage_into_session` copies the staged values into it before a write, and `session_saved` clears
 * them afterwards. Both ways meet in `ui.edits`, and both ask for a release only when
 * `migration_label` finds the family in the migration tables.
 */
#include "views/parameters/session.hpp"

#include "params/param_migrate.hpp"
#include "params/same_value.hpp"
#include "views/parameters/log.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::parameters {
namespace {

// Debug forms for the load record: text in quotes, absent values as None.
std::string debug_text(std::string_view text) {
    return fmt::format("\"{}\"", text);
}
std::string debug_opt(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", debug_text(*text)) : "None";
}

// A file value is a bare float, so the other fields get fixed fillings. With type real32,
// `param_value_for_type` returns such a value unrounded.
protocol::Parameter file_parameter(float value) {
    return protocol::Parameter{
        .value = value, .param_type = param_type_real32, .index = 0, .default_ = std::nullopt};
}

struct Marker {
    std::initializer_list<std::string_view> names;
    std::string_view vehicle;
};

// The migration tables' name of a family, when they cover it.
std::optional<std::string_view> migration_label(const param_meta::VehicleFamily* family) {
    if (!family) return std::nullopt;
    const auto tables = param_migrate::table_index();
    const bool covered = std::ranges::any_of(
        tables, [&](const param_migrate::TableInfo& t) { return t.vehicle == family->label; });
    return covered ? std::optional(family->label) : std::nullopt;
}

} // namespace

// A loaded value replaces an earlier staged one of the same name when it differs from the
// reference. A missing name counts in both fields: three differing values and two names the
// reference lacks give changed 5 and missing 2.
StageCount apply_loaded_params(ParametersUiState& ui, const protocol::ParamTable& reference,
                               const param_meta::ParamDefs& defs, const ValueMap& loaded) {
    StageCount count;
    for (const auto& [name, value] : loaded) {
        if (is_param_readonly(name, defs)) continue;
        const auto on_reference = reference.find(name);
        if (on_reference == reference.end()) {
            ui.edits.insert_or_assign(name, value);
            ++count.changed;
            ++count.missing;
        } else if (!params::same_value(on_reference->second.value, value)) {
            ui.edits.insert_or_assign(name, value);
            ++count.changed;
        }
    }
    return count;
}

std::optional<std::string_view> migration_vehicle(std::uint8_t mav_type) {
    return migration_label(param_meta::family_of_type(mav_type));
}

Outcomes stage_loaded_file(ParametersUiState& ui, const protocol::FcState& vehicle,
                           const param_meta::ParamDefs& defs, const std::filesystem::path& path,
                           ValueMap loaded) {
    Outcomes out;
    const auto fc_version = param_migrate::parse_major_minor(vehicle.fw_version);
    std::optional<std::pair<std::string, std::string>> detected;
    if (const auto mig_vehicle = migration_vehicle(vehicle.vehicle_type)) {
        // Detection reads `loaded` here, while it still holds the calibration values and before it
        // is moved from below.
        detected.emplace(std::string(*mig_vehicle),
                         param_migrate::detect_version_for_vehicle(loaded, *mig_vehicle));
    }
    log()->info("param load: file={} ({} params), fc_fw_version={} → fc_ver={}, mav_type={} → "
                "detected={}",
                path.string(), loaded.size(), debug_text(vehicle.fw_version), debug_opt(fc_version),
                vehicle.vehicle_type,
                detected ? fmt::format("Some(({}, {}))", debug_text(detected->first),
                                       debug_text(detected->second))
                         : std::string("None"));
    // Without a vehicle release there is nothing to compare the file with, so the values are
    // staged all the same and this notice says so.
    if (!fc_version)
        out.push_back(
            protocol::ConsoleLine{protocol::LogLevel::Info,
                                  "FC version unknown — loaded params without migration check"});

    ValueMap kept;
    std::size_t dismissed = 0;
    if (ui.dismiss_cal_trims) {
        for (auto& [name, value] : loaded) {
            if (is_vehicle_calibration(name))
                ++dismissed;
            else
                kept.emplace(name, value);
        }
    } else {
        kept = std::move(loaded);
    }

    const auto count = apply_loaded_params(ui, vehicle.params, defs, kept);
    std::string message =
        count.missing > 0
            ? fmt::format("Loaded {} changed params ({} not on FC) from {}", count.changed,
                          count.missing, path.string())
            : fmt::format("Loaded {} changed params from {}", count.changed, path.string());
    if (dismissed > 0) message += fmt::format(", {} cal/trim params dismissed", dismissed);

    // A review belongs to the file loaded last, so what an earlier load left is dropped even when
    // this one needs no migration.
    ui.migration.reset();
    ui.review.reset();
    // Needs a known vehicle release, a family the tables cover, and releases that differ. A file
    // detected as 4.5 gets a review on a vehicle at 4.6; one detected as 4.6 does not.
    if (fc_version && detected && detected->second != *fc_version) {
        message += fmt::format(". File looks like {} {}, FC runs {}: review the migration in the "
                               "Parameters tab",
                               detected->first, detected->second, *fc_version);
        // The values are staged by now, so `kept` can be moved away; it lacks the dismissed
        // calibration values here too. Both version fields start from the detected release.
        ui.migration = MigrationPending{.from_version = detected->second,
                                        .detected_version = detected->second,
                                        .fc_version = *fc_version,
                                        .vehicle = detected->first,
                                        .path = path,
                                        .params = std::move(kept)};
    }
    out.push_back(protocol::ConsoleLine{protocol::LogLevel::Info, std::move(message)});
    return out;
}

std::string_view session_vehicle_for(const ValueMap& params) {
    static const Marker markers[] = {
        {{"Q_ENABLE", "AIRSPEED_CRUISE", "TRIM_ARSPD_CM", "LEVEL_ROLL_LIMIT"}, "ArduPlane"},
        {{"MOT_THST_HOVER", "PILOT_SPEED_UP"}, "ArduCopter"},
        {{"CRUISE_SPEED", "ATC_STR_RAT_P"}, "Rover"},
        {{"SURFACE_DEPTH", "JS_GAIN_DEFAULT"}, "ArduSub"},
        {{"SCAN_SPEED_YAW", "YAW_SLEW_TIME"}, "AntennaTracker"},
    };
    // Row order settles files that hold markers of several vehicles: with both Q_ENABLE and
    // MOT_THST_HOVER the first row wins and the answer is ArduPlane.
    for (const auto& marker : markers) {
        for (auto name : marker.names)
            if (params.contains(std::string(name))) return marker.vehicle;
    }
    // A file with no marker at all also counts as ArduPlane, so callers need no case for an
    // unknown vehicle.
    return "ArduPlane";
}

Result<FileSession> file_session_from(const std::filesystem::path& path, const ValueMap& loaded,
                                      std::span<const param_meta::BakedRow> baked) {
    if (loaded.empty()) return fail("no parameters found in {}", path.string());

    const auto vehicle = session_vehicle_for(loaded);
    std::optional<std::string> detected;
    if (const auto label = migration_label(param_meta::family_named(vehicle)))
        detected = param_migrate::detect_version_for_vehicle(loaded, *label);

    // Falls back in two steps: the nearest built-in row for the vehicle, then
    // `fallback_session_version`, so a session has a version even when nothing was detected.
    const auto version =
        param_meta::nearest_baked_version(
            baked, vehicle, detected ? std::optional<std::string_view>(*detected) : std::nullopt)
            .value_or(std::string(fallback_session_version));
    if (detected && *detected != version) {
        log()->info("{}: looks like {} {} — using nearest available {} definitions", path.string(),
                    vehicle, *detected, version);
    }

    FileSession session{
        .path = path, .vehicle = std::string(vehicle), .version = version, .params = {}};
    for (const auto& [name, value] : loaded)
        session.params.emplace(name, file_parameter(value));
    return session;
}

// Works on a copy, so the table passed in does not change. Only values are replaced, while type,
// index and default stay.
protocol::ParamTable with_staged_values(const ParametersUiState& ui,
                                        const protocol::ParamTable& params) {
    protocol::ParamTable out = params;
    for (auto& [name, param] : out) {
        if (const auto staged = ui.edits.find(name); staged != ui.edits.end())
            param.value = staged->second;
    }
    return out;
}

// An existing entry keeps its type, index and default; a new name gets those of `file_parameter`.
// `ui.edits` is left as it is, so a failed write loses no staged value.
void stage_into_session(FileSession& session, const ParametersUiState& ui) {
    for (const auto& [name, value] : ui.edits) {
        auto it = session.params.find(name);
        if (it != session.params.end())
            it->second.value = value;
        else
            session.params.emplace(name, file_parameter(value));
    }
}

// Call it only after `stage_into_session` and a successful write: the staged values are dropped
// here without being copied anywhere.
void session_saved(FileSession& session, ParametersUiState& ui, const std::filesystem::path& path) {
    session.path = path;
    ui.edits.clear();
    forget_write_failures(ui);
}

std::optional<param_meta::SessionDefs> session_defs(const std::optional<FileSession>& session) {
    if (!session) return std::nullopt;
    return param_meta::SessionDefs{session->vehicle, session->version};
}

} // namespace views::parameters
