#pragma once
// What the VTX tab shows and writes: the VTX_* values read from the vehicle's parameters, the
// edit gate, the status row, the typed frequency and power checks, and the parameter writes of a
// grid click, a typed frequency, a typed power and an option change with their console lines.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "periph/vtx.hpp"
#include "ui/theme.hpp"
#include "views/outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::vtx {

inline constexpr std::string_view no_backend_text = "Connect to a MAVLink vehicle to configure VTX";
inline constexpr std::string_view not_mavlink_text =
    "VTX configuration is only available via MAVLink";
inline constexpr std::string_view no_vtx_text =
    "This firmware reports no VTX parameters — AP_VIDEOTX is not compiled in";
inline constexpr std::string_view incomplete_text =
    "VTX params incomplete — cannot set band/channel";
inline constexpr std::string_view freq_hint = "5000–6000";
inline constexpr std::string_view power_hint = "1–1000";
inline constexpr std::uint16_t min_power_mw = 1;
inline constexpr std::uint16_t max_power_mw = 1000;

// The tab's state, kept by the application while a link lasts (emptied when it ends).
struct State {
    std::string freq_input;  // the frequency field's text
    std::string power_input; // the power field's text
};

// The tab asks only for the common kinds: parameter writes (`views::Send`) and console lines
// (`protocol::ConsoleLine`), applied in order after drawing.
using Outcomes = views::Outcomes<>;

// The gate text of the tab, or none when it may draw (a MAVLink backend exists); the parameter
// gate (`toolkit::params_gate`) comes after it.
std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol);

// The VTX_* values as integers (truncated, saturated, NaN 0; a negative VTX_OPTIONS 0), with the
// values of missing parameters: -1 for enable, band and channel, 0 for the others.
struct Values {
    std::int32_t enable = -1;
    std::int32_t band = -1;
    std::int32_t channel = -1;
    std::int32_t freq = 0;
    std::int32_t power = 0;
    std::uint32_t options = 0;
    bool operator==(const Values&) const = default;
};
Values read_values(const protocol::ParamTable& params);

// The parameters are held and have VTX_ENABLE: the firmware has the video transmitter support.
bool reports_vtx(const protocol::ParamTable& params);

// The editors work only when parameters are held and VTX_ENABLE is 1.
bool edit_enabled(const protocol::ParamTable& params, const Values& v);

// The status word after "Status:": "ENABLED" green, "DISABLED" amber, else a weak "—".
struct StatusWord {
    std::string_view text;
    std::optional<theme::Rgba> colour; // none: weak
    bool operator==(const StatusWord&) const = default;
};
StatusWord status_word(std::int32_t enable);
// The labels after "ENABLED": "Band {}", "Ch {}", "{} MHz", "{} mW", each under its condition.
std::vector<std::string> status_details(const Values& v);

// The grid cell of the current setting (band index, channel index), if both are in the table.
std::optional<std::pair<std::uint8_t, std::uint8_t>> current_cell(const Values& v);

// A typed frequency: an unsigned 16-bit decimal (optional "+", digits only) within 5000–6000.
std::optional<std::uint16_t> parse_freq(std::string_view text);
// A typed power: an unsigned 16-bit decimal within 1–1000.
std::optional<std::uint16_t> parse_power(std::string_view text);

// The bit list of VTX_OPTIONS: the definition's when it has one, else the built-in list.
using DefinedBits = std::vector<std::pair<std::uint8_t, std::string>>;
DefinedBits option_bits(const param_meta::ParamDefs& defs);

// A grid click on band `band`, channel index `channel`: VTX_BAND, VTX_CHANNEL, VTX_FREQ written in
// that order with their own types and the info line, or only the warning when one is missing.
Outcomes grid_click(const protocol::ParamTable& params, std::uint8_t band, std::uint8_t channel);
// A typed frequency applied: VTX_FREQ, then VTX_BAND and VTX_CHANNEL when the table holds the
// frequency; a missing parameter is skipped. Always the info line.
Outcomes apply_freq(const protocol::ParamTable& params, std::uint16_t mhz);
// A typed power applied: VTX_POWER and the info line, or nothing when it is missing.
Outcomes apply_power(const protocol::ParamTable& params, std::uint16_t mw);
// A changed option mask: VTX_OPTIONS and the summary line, or nothing when it is missing.
Outcomes apply_options(const protocol::ParamTable& params, std::uint32_t mask,
                       const DefinedBits& bits);

} // namespace views::vtx
