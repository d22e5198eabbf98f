#pragma once
// Decisions of the header's right side and of the tab strip, kept apart from the drawing so they
// can be checked without a window: the GUI zoom steps and label, the theme cycle, the update
// indicator, the tabs of each group, the group switch and the strip's colours.
#include "app/types.hpp"
#include "ui/theme.hpp"
#include "update/records.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app::header {

// GUI zoom one step up or down, kept within the zoom limits.
float zoom_in(float zoom);
float zoom_out(float zoom);
// The zoom as a whole percentage, rounded half away from zero ("113%" for 1.125).
std::string zoom_label(float zoom);

// Light -> Dark -> Red -> Light.
theme::Theme next_theme(theme::Theme theme);

inline constexpr std::string_view zoom_in_hover = "Zoom in";
inline constexpr std::string_view zoom_out_hover = "Zoom out";
inline constexpr std::string_view theme_hover = "Cycle theme: Light / Dark / Red (night)";

// What the update indicator shows.
enum class IndicatorKind : std::uint8_t {
    None,          // nothing
    RestartButton, // an installed update waits for a restart (amber button)
    OfferButton,   // a newer release is offered (green button)
    VersionLabel,  // the program version as a weak label
};
struct UpdateIndicator {
    IndicatorKind kind = IndicatorKind::None;
    std::string text;
    std::string_view hover;
    bool operator==(const UpdateIndicator&) const = default;
};
UpdateIndicator update_indicator(const update::UpdateStatus& status,
                                 const std::optional<update::UpdateManifest>& offer,
                                 std::string_view program_version);

// The tabs of a group in strip order.
std::span<const Tab> group_tabs(TabGroup group);
inline constexpr std::array<std::string_view, tab_group_count> group_labels = {"FLY", "SETUP",
                                                                               "CONFIG", "COMMS"};

// The active tab after the operator picked `picked` in the group selector: the tab the picked
// group was last left at, or the active tab when its own group was picked.
Tab pick_group(TabGroup picked, Tab active, const std::array<Tab, tab_group_count>& last_of_group);

// The seven colours of the tab strip (frame fill, border, label text and accent) for a theme.
const theme::Palette& strip_palette(theme::Theme theme);

// Fixed colours of the strip and the header.
inline constexpr theme::Rgba green = views::toolkit::green;
inline constexpr theme::Rgba amber = views::toolkit::amber;

// The status dot of the Joystick label: green while the gamepad output is sending, amber while a
// gamepad is connected, else none.
std::optional<theme::Rgba> joystick_dot(bool sending, bool connected);

inline constexpr std::string_view banner_title = "CRSF telemetry (read-only)";
inline constexpr std::string_view banner_text =
    "— monitoring the RC link; control, parameters and FTP are unavailable.";

} // namespace app::header
