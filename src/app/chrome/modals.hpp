#pragma once
// The confirmation and progress windows the frame loop draws over the UI: the rules that decide
// when they show and what they say, kept apart from the drawing so they can be checked without a
// window, and the windows themselves. A window draws over the areas it edits (the dialog flags,
// the map's pending actions) and read-only inputs; what the operator asks for beyond them comes
// back as outcomes, which the application applies in order right after the window drew
// (`App::apply_modal_outcomes`).
#include "app/areas.hpp"
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "tiles/tiles.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::modals {

using namespace std::chrono_literals;

// The fly-to altitude: the empty field means the hint, anything else must be a finite decimal
// number inside the range.
inline constexpr double fly_to_default_alt = 100;
inline constexpr double fly_to_min_alt = 5;
inline constexpr double fly_to_max_alt = 500;
inline constexpr int fly_to_quick_alts[] = {10, 80, 120, 180, 300, 500};

// A companion on the bus is offered for adoption once the heartbeat wait lasted longer than this.
inline constexpr auto peripheral_offer_after = 2s;
// The progress windows keep their elapsed-time text moving.
inline constexpr auto progress_repaint = 250ms;

// The altitude of the fly-to field's text (taken unchanged), when it is a valid one.
std::optional<double> fly_to_altitude(std::string_view text);
// Whether a quick altitude label shows selected: the field holds exactly its decimal text.
bool quick_alt_selected(std::string_view field, int metres);

// Nearest whole number, a tie going to the even one (2.5 → 2, 3.5 → 4).
long long nearest_even(double value);
// Whole seconds from `from` to `to` by the rule above.
long long elapsed_seconds(timebase::SteadyTime from, timebase::SteadyTime to);

// The heartbeat wait: a link of a kind that expects a MAVLink vehicle is open and no vehicle
// answered yet.
bool heartbeat_wait_shown(bool has_backend, ConnMode link_mode, const protocol::FcState& state);

struct Peripheral {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::string description;
    bool operator==(const Peripheral&) const = default;
};
// The component offered while waiting: the first one on the bus (smallest system id, then
// component id), once the wait lasted longer than `peripheral_offer_after`.
std::optional<Peripheral> offered_peripheral(const protocol::BusMap& bus,
                                             timebase::SteadyTime started,
                                             timebase::SteadyTime now);

// The parameter download window: a download runs on a live link, the operator did not send it to
// the background, the Parameters tab (which shows its own progress) is not active and the heartbeat
// wait is not on screen.
bool param_progress_shown(bool has_backend, const protocol::FcState& state, bool heartbeat_shown,
                          bool backgrounded, Tab active_tab);
// Backgrounding, evaluated while the window is hidden: it lasts until the download ends.
bool still_backgrounded(bool backgrounded, bool params_loading);

// --- Texts ---------------------------------------------------------------------------------------

// Staged parameter edits not yet written, as the disconnect confirmation counts them.
std::string disconnect_text(std::size_t unsaved_edits);
// The progress line of the parameter download ("…" alone while the count is unknown).
std::string fetching_text(std::size_t received, std::uint16_t count);
// The console line of a confirmed protocol change: the value as a whole number (toward zero).
std::string protocol_change_line(std::string_view name, float value);
std::string fly_to_line(double lat, double lon, double alt);

// --- The windows ---------------------------------------------------------------------------------

// Take a component of the bus as the target: the command that forces it, the link's, the
// Parameters and the FTP tab's target, a console line.
struct Adopt {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    bool operator==(const Adopt&) const = default;
};
// The heartbeat wait was cancelled: a console line, then the link closes.
struct CancelConnect {
    bool operator==(const CancelConnect&) const = default;
};
// The disconnect was confirmed: the staged parameter edits go, then the link closes.
struct ClearEditsAndDisconnect {
    bool operator==(const ClearEditsAndDisconnect&) const = default;
};
// The ELRS link-mode fix was confirmed.
struct StartElrsFix {
    bool operator==(const StartElrsFix&) const = default;
};
// The fly-to was confirmed: the command, the map's fly target, a console line.
struct FlyTo {
    tiles::LatLon point;
    double alt = 0;
    bool operator==(const FlyTo&) const = default;
};
// A command goes out as it is (dropped without a link); a line goes to the console.
using Outcome = std::variant<protocol::Command, protocol::ConsoleLine, Adopt, CancelConnect,
                             ClearEditsAndDisconnect, StartElrsFix, FlyTo>;
using Outcomes = std::vector<Outcome>;

// What the windows read of the rest of the application, prepared by the frame loop.
struct Inputs {
    bool has_backend = false;
    ConnMode link_mode = ConnMode::Serial;
    std::string_view link_label; // the open link's name ("" when it has none)
    Tab active_tab = Tab::Status;
    std::size_t unsaved_edits = 0; // staged parameter edits and writes not yet confirmed
};

// The heartbeat wait, while `heartbeat_wait_shown`; returns whether it showed.
bool waiting_heartbeat(DialogArea& dialogs, const Inputs& inputs, const protocol::FcState& state,
                       Frame& frame, Outcomes& out);
// The parameter download, while `param_progress_shown`.
void fetching_params(DialogArea& dialogs, const Inputs& inputs, const protocol::FcState& state,
                     Frame& frame, bool heartbeat_shown, Outcomes& out);
// The confirmations: each shows while its flag or pending value is set, and clears it when the
// operator answers.
void confirm_serial_proto(DialogArea& dialogs, const Inputs& inputs, Outcomes& out);
void confirm_disconnect(DialogArea& dialogs, const Inputs& inputs, Outcomes& out);
void confirm_elrs_fix(DialogArea& dialogs, Outcomes& out);
void confirm_arm(DialogArea& dialogs, Outcomes& out);
void fly_to(MapArea& map, Outcomes& out);
void set_home_origin(MapArea& map, const protocol::FcState& state, Outcomes& out);
void confirm_reboot(DialogArea& dialogs, Outcomes& out);

} // namespace app::modals
