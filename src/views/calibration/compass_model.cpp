// The Compass section's decisions (see compass.hpp).
#include "util/saturate.hpp"
#include "vehicle/vehicle_tables.hpp"
#include "views/calibration/compass.hpp"

#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace views::calibration {
namespace {

// Both limits are exclusive upper bounds: 399.9 is good, 400 is a warning and 600 is already a
// fault.
constexpr float magnitude_warn = 400;
constexpr float magnitude_fault = 600;
constexpr float yaw_max = 359.9f;
constexpr std::uint8_t fix_3d = 3;

// Keeps a missing parameter (nothing) apart from a stored 0. `compass_groups` needs the
// difference, as only a missing id lets the offsets decide.
std::optional<std::uint32_t> device_id(const protocol::ParamTable& params, int compass) {
    const auto value = toolkit::param_value(params, compass_param("COMPASS_DEV_ID", compass));
    if (!value) return std::nullopt;
    return numeric::saturating_cast<std::uint32_t>(*value);
}

} // namespace

// The digit goes between stem and tail: "COMPASS_OFS" with "_X" gives "COMPASS_OFS_X" for compass
// 1 and "COMPASS_OFS2_X" for compass 2.
std::string compass_param(std::string_view stem, int compass, std::string_view tail) {
    if (compass <= 1) return fmt::format("{}{}", stem, tail);
    return fmt::format("{}{}{}", stem, compass, tail);
}

std::vector<CompassGroup> compass_groups(const protocol::ParamTable& params) {
    std::vector<CompassGroup> out;
    for (int i = 1; i <= compasses; ++i) {
        CompassGroup g;
        g.compass = i;
        g.dev_id = device_id(params, i);
        constexpr std::array<std::string_view, 3> axes = {"_X", "_Y", "_Z"};
        for (std::size_t a = 0; a < axes.size(); ++a)
            g.offsets[a] = toolkit::param_value(params, compass_param("COMPASS_OFS", i, axes[a]));
        const bool any_offset = g.offsets[0] || g.offsets[1] || g.offsets[2];
        // A present id decides alone: id 0 hides the compass even if it has offsets. Without the
        // id parameter one offset is enough, for example only COMPASS_OFS_Y.
        if (g.dev_id ? *g.dev_id != 0 : any_offset) out.push_back(g);
    }
    return out;
}

std::string dev_id_text(std::uint32_t id) {
    return fmt::format("DEV_ID 0x{:08X}", id);
}

std::string offset_text(std::optional<float> value) {
    // Seven spaces and the dash fill the same 8 columns as a number, as in "    12.3" for 12.34,
    // so the axes stay aligned.
    if (!value) return "       —";
    return fmt::format("{:>8.1f}", *value);
}

std::optional<float> offset_magnitude(const CompassGroup& group) {
    const auto& o = group.offsets;
    if (!o[0] || !o[1] || !o[2]) return std::nullopt;
    // Offsets of 300, -400 and 0 give 500, which `magnitude_severity` rates as a warning.
    return std::sqrt(*o[0] * *o[0] + *o[1] * *o[1] + *o[2] * *o[2]);
}

// A NaN fails both comparisons and so ends as a fault.
toolkit::Severity magnitude_severity(float magnitude) {
    if (magnitude < magnitude_warn) return toolkit::Severity::Good;
    if (magnitude < magnitude_fault) return toolkit::Severity::Warning;
    return toolkit::Severity::Fault;
}

std::string device_label(std::uint32_t id) {
    if (id == 0) return "None";
    return fmt::format("{} (0x{:X})", vehicle::decode_device_id(id, vehicle::SensorClass::Compass),
                       id);
}

// Loading is tested first, because until it ends a missing compass may only mean that its
// parameters have not arrived. A total of 0 is left out of the text.
std::string no_compass_text(const protocol::FcState& fc) {
    const protocol::ParamTable& params = fc.params;
    if (fc.params_loading) {
        if (fc.param_count != 0)
            return fmt::format("Loading parameters… {} / {} received", params.size(),
                               fc.param_count);
        return fmt::format("Loading parameters… {} received", params.size());
    }
    if (!params.empty()) return "No compasses detected (all COMPASS_DEV_ID* are 0).";
    return "No parameters loaded — fetch params in the Parameters tab.";
}

// Ten bytes of eight bits give the 80 directions of the progress text. A mask of 0xFF, 0x01 and
// eight zero bytes counts 9.
int coverage(const std::array<std::uint8_t, 10>& mask) {
    int bits = 0;
    for (const std::uint8_t byte : mask)
        bits += std::popcount(byte);
    return bits;
}

std::vector<ProgressRow> progress_rows(const protocol::FcState& fc) {
    std::vector<ProgressRow> out;
    for (std::size_t i = 0; i < static_cast<std::size_t>(compasses); ++i) {
        const std::uint8_t pct = fc.mag_cal_pct[i];
        // An active calibration lists a compass even at 0 percent. Afterwards a 0 drops the row,
        // so a compass that made no progress disappears.
        if (fc.mag_cal_active)
            out.push_back({static_cast<int>(i) + 1, pct, coverage(fc.mag_cal_mask[i])});
        else if (pct != 0)
            out.push_back({static_cast<int>(i) + 1, pct, std::nullopt});
    }
    return out;
}

std::optional<std::string_view> fixed_yaw_blocked(const protocol::FcState& fc,
                                                  timebase::SteadyTime now) {
    // The fix of a report that stopped coming is no position for the magnetic model.
    const bool gps_ok =
        fc.gps_fix >= fix_3d && protocol::report_live(fc, protocol::Report::Gps1, now);
    // The missing fix is reported before the armed state; when both apply, the disarm text appears
    // only once the fix is there.
    if (!gps_ok) return fixed_yaw_gps_text;
    if (fc.armed) return fixed_yaw_disarm_text;
    return std::nullopt;
}

float clamp_yaw(float yaw_deg) {
    // Written as a negated comparison because NaN fails every ordered comparison: `yaw_deg < 0`
    // would let it through.
    if (!(yaw_deg >= 0)) return 0; // also NaN
    // The upper end is 359.9 because 360 would be the same heading as 0; an input of 400 becomes
    // 359.9.
    return std::min(yaw_deg, yaw_max);
}

// Ids come in compass order and are not made unique, so two compasses reporting the same id give
// two entries.
std::vector<std::uint32_t> detected_ids(const protocol::ParamTable& params) {
    std::vector<std::uint32_t> out;
    for (int i = 1; i <= compasses; ++i)
        if (const auto id = device_id(params, i); id && *id != 0) out.push_back(*id);
    return out;
}

std::optional<std::vector<PriorityRow>> priority_rows(const protocol::ParamTable& params) {
    // Since the first slot's parameter must exist, a returned list holds at least one row.
    if (!toolkit::param_value(params, "COMPASS_PRIO1_ID") || detected_ids(params).empty())
        return std::nullopt;
    std::vector<PriorityRow> rows;
    for (std::uint8_t slot = 1; slot <= compasses; ++slot) {
        std::string name = fmt::format("COMPASS_PRIO{}_ID", slot);
        const auto value = toolkit::param_value(params, name);
        // A missing slot is skipped without renumbering: with slots 1 and 3 present, the rows keep
        // the numbers 1 and 3, from which the parameter names are built.
        if (!value) continue;
        rows.push_back({slot, std::move(name), numeric::saturating_cast<std::uint32_t>(*value)});
    }
    return rows;
}

} // namespace views::calibration
