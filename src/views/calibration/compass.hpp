#pragma once
// The Compass section of the Calibration tab: each configured compass with its device and stored
// offsets, the onboard calibration's buttons, progress and direction coverage (as the vehicle
// reports them), the fixed-yaw calibration and the compass priority order. The decisions are
// pure functions below; `draw_compass` only draws them and turns clicks into actions.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/calibration/model.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::calibration {

inline constexpr int compasses = 3;

// "COMPASS_OFS{}_X" and friends: no suffix for compass 1, the digit for 2 and 3.
std::string compass_param(std::string_view stem, int compass, std::string_view tail = {});

struct CompassGroup {
    int compass = 1;                       // 1 ... 3
    std::optional<std::uint32_t> dev_id{}; // present when the device-id parameter is
    std::array<std::optional<float>, 3> offsets{};
};
// The compasses to show: a device-id parameter with a non-zero id, or no device-id parameter and
// at least one offset.
std::vector<CompassGroup> compass_groups(const protocol::ParamTable& params);

// "DEV_ID 0x{:08X}"
std::string dev_id_text(std::uint32_t id);
// "{:>8.1}", or seven spaces and "—" when absent.
std::string offset_text(std::optional<float> value);
// The offsets' length when all three are present.
std::optional<float> offset_magnitude(const CompassGroup& group);
// Below 400 good, below 600 a warning, else a fault.
toolkit::Severity magnitude_severity(float magnitude);
// "None" for 0, else "{decoded} (0x{:X})".
std::string device_label(std::uint32_t id);

// The label shown instead of the groups when none is shown.
std::string no_compass_text(const protocol::FcState& fc);

// Set bits of an 80-bit coverage mask.
int coverage(const std::array<std::uint8_t, 10>& mask);

struct ProgressRow {
    int compass = 1;
    std::uint8_t pct = 0;
    std::optional<int> directions{}; // the coverage, while the calibration runs
};
// While active every compass with its coverage; afterwards the compasses with a non-zero
// percentage, without coverage.
std::vector<ProgressRow> progress_rows(const protocol::FcState& fc);

inline constexpr std::string_view fixed_yaw_tooltip =
    "Compute offsets from the world magnetic model at this heading";
inline constexpr std::string_view fixed_yaw_disarm_text = "Disarm to calibrate";
inline constexpr std::string_view fixed_yaw_gps_text =
    "Requires GPS 3D fix (position needed for the magnetic model)";
// The hover text of the disabled Apply; none while it is enabled. It needs a 3D fix or better from
// a live GPS 1 report as of `now`, the frame's time (protocol::report_live), and a disarmed
// vehicle.
std::optional<std::string_view> fixed_yaw_blocked(const protocol::FcState& fc,
                                                  timebase::SteadyTime now);
// The heading field's range.
float clamp_yaw(float yaw_deg);

// The non-zero ids of the present device-id parameters, compass 1 first.
std::vector<std::uint32_t> detected_ids(const protocol::ParamTable& params);

struct PriorityRow {
    std::uint8_t slot = 1;
    std::string param{};
    std::uint32_t current = 0;
};
// The priority rows; none when COMPASS_PRIO1_ID is missing or no id is detected.
std::optional<std::vector<PriorityRow>> priority_rows(const protocol::ParamTable& params);

// Draws the section as of `now` (the frame's time) and appends the actions of its clicks.
void draw_compass(CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
                  const theme::Palette& palette, std::vector<Action>& actions);

} // namespace views::calibration
