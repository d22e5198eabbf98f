#pragma once
// Small pieces shared by the set-up tabs (Status, Calibration, Sensors, RC input, Servo outputs,
// OSD, VTX ...): parameter values read the way every tab reads them, the status colours with
// their "most severe wins" rule and the fixed greys beside them, the separators and the space
// around them, the tick cell of the sensor tables, the centred label of a tab that cannot work,
// the gate of a tab that needs the vehicle's parameters, and text kept per widget while a field
// is being edited.
//
// The spinner is `widgets::spinner` (sv-core); the value decisions here are pure and safe on any
// thread, the drawing helpers run on the UI thread inside a frame.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/outcome.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <imgui.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace views::toolkit {

// --- Parameter values ---------------------------------------------------------------------------

// The value of the parameter `name` (exact name), if the vehicle reported it.
std::optional<float> param_value(const protocol::ParamTable& params, std::string_view name);

// A parameter value read as an integer: truncated toward zero and saturated to the signed 32-bit
// range; NaN reads 0.
std::int32_t as_i32(float value);
std::optional<std::int32_t> param_i32(const protocol::ParamTable& params, std::string_view name);

// A bitmask parameter read as an unsigned 32-bit mask: truncated toward zero, negative values 0,
// values past the range all bits set; NaN reads 0.
std::uint32_t as_u32_mask(float value);
std::optional<std::uint32_t> param_u32_mask(const protocol::ParamTable& params,
                                            std::string_view name);

// --- Status colours -----------------------------------------------------------------------------

inline constexpr theme::Rgba green = theme::rgb(60, 180, 60);  // good, on, current, staged
inline constexpr theme::Rgba amber = theme::rgb(220, 180, 40); // warning, off, input hints
inline constexpr theme::Rgba red = theme::rgb(220, 50, 50);    // fault

// Fixed greys and the error text beside the status colours.
inline constexpr theme::Rgba grey = theme::rgb(180, 180, 180);      // labels, absent, read-only
inline constexpr theme::Rgba dim_grey = theme::rgb(160, 160, 160);  // off, stopped, not in use
inline constexpr theme::Rgba hint_grey = theme::rgb(140, 140, 140); // hints, small captions
inline constexpr theme::Rgba error_red = theme::rgb(220, 80, 80);   // a form's error message

// Ordered by severity: where several indications combine, the most severe wins.
enum class Severity : std::uint8_t { Good = 0, Warning = 1, Fault = 2 };

constexpr theme::Rgba colour_of(Severity severity) {
    switch (severity) {
    case Severity::Warning:
        return amber;
    case Severity::Fault:
        return red;
    case Severity::Good:
        break;
    }
    return green;
}

constexpr Severity most_severe(Severity a, Severity b) {
    return std::max(a, b);
}
constexpr Severity most_severe(std::initializer_list<Severity> all) {
    Severity worst = Severity::Good;
    for (Severity s : all)
        worst = most_severe(worst, s);
    return worst;
}

// --- Report freshness ---------------------------------------------------------------------------
//
// A GPS or EKF report counts only while it is live (protocol::report_live); the views show a source
// whose reports stopped as silent, never with its last values.

// Seconds since the newest report of `report` while that report is too old to count, as of `now`
// (the frame's time); none while it is live and before the first report.
std::optional<float> silent_for(const protocol::FcState& fc, protocol::Report report,
                                protocol::Instant now);
// "silent 42s" (the seconds since the last report, when known, else "silent").
std::string silent_text(std::optional<float> secs);

// --- Drawing helpers ----------------------------------------------------------------------------

// A tick cell's mark: "✔" in green for true, "—" in red for false, an empty text for no value.
struct Mark {
    std::string_view text{};
    std::optional<theme::Rgba> colour{};
    bool operator==(const Mark&) const = default;
};
Mark tick_mark(std::optional<bool> value);
// Draws the mark as one text item (in the current table cell, or at the cursor).
void tick_cell(std::optional<bool> value);

// A small button whose frame leaves room for descenders (ImGui's own small button clips them).
bool small_button(const char* label);

// One text item in the theme's text colour (no formatting, no copy of the text).
void text(std::string_view text);
// One text item in `colour`, or in the theme's text colour when none is given.
void coloured_text(std::string_view text, std::optional<theme::Rgba> colour);

// Text in the theme's weak (disabled-text) colour: dimmed captions and "no value" dashes.
void weak_text(std::string_view text);
// Strong text: labels and headers in the theme's full text colour (there is no bold face).
void strong_text(std::string_view text);
// Monospace text at the body size, weak when asked: numbers, codes and identifiers.
void mono_text(std::string_view text, bool weak = false);

// `text` as it fits in `width` by `measure`: whole when it fits, else its longest beginning (cut
// between characters, trailing blanks dropped) that fits with "…" after it; "…" alone when not
// even one character does.
std::string fit_width(std::string_view text, float width,
                      const std::function<float(std::string_view)>& measure);
// One text item in `colour` (or the theme's text colour), cut by `fit_width` to the width left on
// the line (a table cell's width in a table). True when it was cut: the caller shows the whole text
// on hover.
bool fitted_text(std::string_view text, std::optional<theme::Rgba> colour);

// `points` of vertical space beyond the usual item spacing.
void space(float points);

// The space between a separator line and the items on either side of it (points).
inline constexpr float separator_spacing = 6;
// A horizontal line across the window, the usual item spacing below the item before it and
// `separator_spacing` above the item after it.
void spaced_separator();
// A vertical line between two items of one row, at the usual item spacing from each.
void vertical_separator();

// Enter (either key) went down in this frame: with `ImGui::IsItemDeactivated`, a field that the
// operator left by pressing Enter.
bool enter_pressed();

// Whether the link's protocol text names MAVLink ("MAVLink (TCP)", not "CRSF (RC Radio)").
bool carries_mavlink(std::string_view protocol);
// The text a tab that talks to a vehicle shows instead of its body: `no_backend` without a link,
// `not_mavlink` on a link that does not carry MAVLink; nothing when the tab can be drawn.
std::optional<std::string_view> link_gate(bool has_backend, std::string_view protocol,
                                          std::string_view no_backend,
                                          std::string_view not_mavlink);

// The whole remaining area as one centred layout holding `text`: the look of a tab that cannot
// work (no vehicle, wrong link).
void centred_label(std::string_view text);

// "Loading parameters… {received}/{announced}", without numbers before a count is announced.
std::string params_loading_text(std::size_t received, std::uint16_t announced);
// A spinner and that text, centred across the available width: the row of a tab that waits for
// the parameter download.
void params_loading_row(std::size_t received, std::uint16_t announced);

// --- The parameter gate -------------------------------------------------------------------------
//
// A tab that cannot work without the vehicle's parameters (VTX, Serial ports) shows the gate in
// their place: the download's progress while it runs, else a prompt with "Fetch Parameters".

// What the gate shows: nothing once parameters are held.
enum class GateView : std::uint8_t { Open, Loading, Fetch };
GateView gate_view(const protocol::FcState& fc);
// How far the gate's content sits below the top: a third of the height, on a 1/32-point grid.
float gate_offset(float available_height);

inline constexpr std::string_view params_gate_prompt = "Parameters required for this tab";

// Draws the gate in the tab's place. `Open`: nothing drawn (parameters are held); `Shown`: the
// gate was drawn; `FetchClicked`: drawn, and its "Fetch Parameters" was clicked.
enum class ParamsGate : std::uint8_t { Open, Shown, FetchClicked };
ParamsGate params_gate(const protocol::FcState& fc);

// The gate for a tab's draw function: true when it was drawn in the tab's place (the tab draws
// nothing else); a click on "Fetch Parameters" appends the request for the parameters to `out`.
template <class... Own>
bool params_gate_shown(const protocol::FcState& fc, Outcomes<Own...>& out) {
    switch (params_gate(fc)) {
    case ParamsGate::Open:
        return false;
    case ParamsGate::FetchClicked:
        out.push_back(Send{protocol::Command::FetchParams{}});
        break;
    case ParamsGate::Shown:
        break;
    }
    return true;
}

// --- Editors that write parameters -------------------------------------------------------------

// A drag field over `current` that reports the edited value only when the edit ends (the pointer
// is released, or Enter leaves typed text), so a drag writes once instead of on every frame. While
// it is held the field keeps its own value under its id. `min`/`max` clamp when given.
std::optional<std::int32_t> drag_i32_on_release(const char* label, std::int32_t current,
                                                std::optional<std::int32_t> min,
                                                std::optional<std::int32_t> max);
std::optional<float> drag_f32_on_release(const char* label, float current);

// A button showing `summary` that toggles a popup of checkboxes, one per bit of `bits`. The popup
// hangs below the button, is at least 280 points and the button wide, holds `caption` in small text
// and closes on a click outside. Its working mask starts from `current` at each click on the button
// and lives in the toolkit's per-widget memory under `id`; a toggle returns the new working mask.
struct BitmaskPopup {
    std::string_view id;      // unique in the current id scope
    std::string_view summary; // the button's text (monospace)
    std::string_view caption;
    std::span<const std::pair<std::uint8_t, std::string>> bits;
    std::uint32_t current = 0;
    bool numbered = false;           // checkbox labels "{bit}: {name}", else the name alone
    std::optional<float> wrap_width; // the button's text wraps within this width
};
std::optional<std::uint32_t> bitmask_popup(const BitmaskPopup& popup);

// --- Text kept per widget -----------------------------------------------------------------------
//
// ImGui's per-widget storage holds numbers only. A field that shows a live value but must keep
// what the operator types while it has focus keeps the typed text here, under its widget id in
// the current ImGui context, until it is dropped (typically when the field loses focus).

// The kept text of `id`, or null when none is kept.
std::string* find_text_buffer(ImGuiID id);
// The kept text of `id`, created with `initial` when none is kept.
std::string& text_buffer(ImGuiID id, std::string_view initial);
void drop_text_buffer(ImGuiID id);

} // namespace views::toolkit
