#pragma once
// The HUD side panel's inputs and outcomes, and its decisions, kept apart from the drawing so they
// can be checked without a window: the stream-rate presets, what a preset click or a rate edit
// leaves behind, and the pre-arm line.
//
// The panel draws over the window's layout (`ShellArea`: its own hide button and the theme) and
// returns the quick actions and stream changes as outcomes; the application applies them in
// order right after drawing (`App::process_hud_outcomes`).
#include "model/command.hpp"
#include "model/protocol.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::hud_panel {

using Rates = std::array<std::uint16_t, 5>;

// Row labels of the five stream rates, in the order of `App::stream_rates`.
inline constexpr std::array<std::string_view, 5> rate_labels = {"Attitude", "VFR HUD", "Position",
                                                                "Status", "RC/Servo"};
inline constexpr std::uint16_t rate_min = 0;
inline constexpr std::uint16_t rate_max = 50;
// Change of a rate per point of dragging.
inline constexpr float rate_drag_speed = 0.2f;

// The presets offered as buttons, with their labels.
struct PresetButton {
    protocol::StreamPreset preset;
    std::string_view label;
};
inline constexpr std::array<PresetButton, 3> preset_buttons = {
    PresetButton{protocol::StreamPreset::Low, "LOW"},
    PresetButton{protocol::StreamPreset::Med, "MED"},
    PresetButton{protocol::StreamPreset::High, "HIGH"}};

// The rates a preset stands for; none for Custom.
std::optional<Rates> preset_rates(protocol::StreamPreset preset);

// The preset and rates after an operator action, and the command that sends them.
struct StreamChoice {
    protocol::StreamPreset preset = protocol::StreamPreset::Custom;
    Rates rates{};
    bool operator==(const StreamChoice&) const = default;
};
// A click on a preset button (Custom keeps `current`).
StreamChoice choose_preset(protocol::StreamPreset preset, const Rates& current);
// Rate `index` set to `value` (clamped to 0..50): the preset becomes Custom.
StreamChoice edit_rate(const Rates& current, std::size_t index, int value);
protocol::Command rates_command(const Rates& rates);

// What the panel reads besides its area; prepared by the frame loop.
struct Inputs {
    const protocol::FcState& vehicle;
    timebase::SteadyTime now{}; // the frame's time: it ages the GPS report
    bool mavlink_link = false;  // a link that carries MAVLink: arming and the stream rates
    protocol::StreamPreset stream_preset = protocol::StreamPreset::Med;
    Rates stream_rates{};
};

// What the operator asked for, applied by the application in the order produced. A changed
// stream choice is a `StreamChoice`: it becomes the link's preset and rates and is sent.
struct Disarm { // sent at once
    bool operator==(const Disarm&) const = default;
};
struct AskArm { // raise the arming confirmation
    bool operator==(const AskArm&) const = default;
};
struct Calibrate { // accelerometer level calibration, sent at once
    bool operator==(const Calibrate&) const = default;
};
struct AskReboot { // raise the reboot confirmation
    bool operator==(const AskReboot&) const = default;
};
using Outcome = std::variant<Disarm, AskArm, Calibrate, AskReboot, StreamChoice>;
using Outcomes = std::vector<Outcome>;

// "PreArm: {n} issue(s)" while the vehicle is not armed and reports pre-arm failures.
std::optional<std::string> prearm_text(const protocol::FcState& state);

} // namespace app::hud_panel
