#pragma once
// The decisions of the wizard's step panels, kept out of the draw code: checklist cells and the
// write their "Set" makes, the phone source's label, the origin read-out, and what the manual
// buttons (source set, GPS enable/disable) send.
#include "model/protocol.hpp"
#include "proxy/formats/tracks.hpp"
#include "views/ekf_takeoff/eval.hpp"

#include <optional>
#include <string>

namespace views::ekf_takeoff {

// A parameter value as the panels show it: an integer when whole, else the shortest decimal.
std::string value_text(float value);

// One checklist row as the Parameters panel shows it.
enum class CellStatus : std::uint8_t { Any, Missing, Ok, NoSensor, NeedsSet };
struct ChecklistCell {
    std::string want;  // "any" or the want's label
    std::string value; // "—" for a missing parameter of an "any" row, "missing" for others
    CellStatus status = CellStatus::Any;
    bool operator==(const ChecklistCell&) const = default;
};
ChecklistCell checklist_cell(const ChecklistRow& row, const protocol::ParamTable& params);
// "Set" on a row that needs it: the parameter write and its console line.
void set_row(const ChecklistRow& row, const protocol::ParamTable& params, Outcomes& out);

// The label of the phone source's radio button.
std::string phone_label(const std::optional<proxy::AgedFix>& phone);

// How a read-out line is drawn.
enum class Tone : std::uint8_t { Weak, Plain, Green, Amber, Red, Flash, Spinner };
struct Line {
    Tone tone = Tone::Plain;
    std::string text;
    bool operator==(const Line&) const = default;
};
inline constexpr float origin_query_wait_secs = 2;
// The "FC origin" row of the GPS feed panel: red once the origin has not come back within
// `origin_echo_wait_secs` of START, as step 3 is then not done.
Line origin_line(const EkfTakeoffState& st, const protocol::FcState& fc, const LaunchEval& e,
                 timebase::SteadyTime now);

// Source set `k` clicked: nothing for the active set, else the command and its line.
void choose_source_set(std::uint8_t k, std::uint8_t active, Outcomes& out);
// GPS ENABLE (`cmd_high`: the GPS is disabled now) or GPS DISABLE clicked.
void toggle_gps(bool cmd_high, Outcomes& out);

} // namespace views::ekf_takeoff
