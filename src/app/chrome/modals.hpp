#pragma once
// The confirmation and progress windows the frame loop draws over the UI: the rules that decide
// when they show and what they say, kept apart from the drawing so they can be checked without a
// window.
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace app::modals
