#pragma once
// Decisions of the status bar and the console panel, kept apart from the drawing so they can be
// checked without a window.
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace app::status_console {

inline constexpr float status_bar_height = 24;
inline constexpr float status_text_size = 13;
inline constexpr float console_header_size = 11;
inline constexpr float console_line_size = 12;

// How a console line's level is tagged.
struct LevelStyle {
    std::string_view tag;
    theme::Rgba colour;
};
LevelStyle level_style(LogLevel level);

// How a status message of a level is shown: its text colour and the bar's background tint.
struct FeedbackStyle {
    theme::Rgba text;
    theme::Rgba tint;
};
FeedbackStyle feedback_style(protocol::FeedbackLevel level);

// What the left part of the status bar shows.
enum class StatusContent : std::uint8_t { Message, Activity, Nothing };
StatusContent status_content(bool status_visible, std::string_view activity);

std::string console_header(std::size_t lines);

// The status message as it fits in `width`: the whole text when `measure` finds it narrow enough,
// else its longest start of whole characters followed by "…" that fits (the bar shows the whole
// text on hover).
std::string fitted_status(std::string_view text, float width,
                          const std::function<float(std::string_view)>& measure);

} // namespace app::status_console
