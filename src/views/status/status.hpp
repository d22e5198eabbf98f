#pragma once
// The Status tab: the operator's dashboard. A state banner (link alive, armed, ready to arm, with
// flight mode, battery, GPS and link quality at a glance) over collapsible tiles: PRE-ARM (while
// the vehicle reports failures), VEHICLE, POWER, GPS, SENSORS (with the sensor details from the
// parameters), LINK and SYSTEM.
//
// Strictly read-only: it asks nothing of the application (its outcomes stay empty) and owns no
// state record. The open state of the tiles and sections is ImGui's per-widget memory. What is
// shown is decided by status_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/outcome.hpp"
#include "views/status/model.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace views::status {

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window; `now`, the frame's time, ages
// the GPS report.
Outcomes draw(const protocol::FcState& fc, std::uint8_t forced_target_sysid,
              timebase::SteadyTime now);

// One label/value row: the label in grey, then the value in monospace, in its colour when it has
// one. Nothing is drawn for an empty value.
void summary_row(const Row& row);

// One collapsible tile: a framed box whose header row holds the toggle, a status dot and the
// header text; `body` draws the content while the tile is open. The open state is remembered
// under `id` in the current ImGui id scope.
void tile_inner(std::string_view header, std::string_view id, bool default_open, theme::Rgba dot,
                const std::function<void()>& body);

// The sensor details (drawn inside the SENSORS tile's "Show details" section).
void draw_imu_details(const protocol::FcState& fc);
void draw_compass_details(const protocol::FcState& fc);
void draw_baro_details(const protocol::FcState& fc);
void draw_airspeed_details(const protocol::FcState& fc);

} // namespace views::status
