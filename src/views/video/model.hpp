#pragma once
// The Video tab's decisions, without a window: what the Rec button, the picture settings and
// Screenshot allow, the status line, the picture's size choices and its corner resize.
#include "ui/theme.hpp"
#include "video/engine.hpp"

#include <array>
#include <chrono>
#include <imgui.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::video {

inline constexpr float min_picture_width = 160;
inline constexpr float max_picture_width = 1920;
inline constexpr float corner_square = 20;

struct RecButton {
    bool enabled = false;
    std::string_view tooltip;
};
RecButton rec_button(const ::video::Status& status);

// A control that cannot always act: whether it can now, and why not (its hover text while off).
struct Gate {
    bool enabled = false;
    std::string_view why;
    bool operator==(const Gate&) const = default;
};
// Brightness, contrast and saturation act on a device's picture: off without a device.
Gate picture_settings(const ::video::Status& status);
// Screenshot saves the picture on screen: off without one.
Gate screenshot_button(const ::video::Status& status, bool has_picture);
// The hover text of the ffmpeg row's "✗": recording is disabled, and why the check refused the
// path when it said.
std::string ffmpeg_missing_text(const ::video::Status& status);

// The size dropdown's entries, fill last.
inline constexpr std::array<std::pair<float, float>, 5> size_choices = {
    {{320, 240}, {480, 360}, {640, 480}, {960, 720}, {0, 0}}};
// "{}×{}", or "Full" for the fill mode.
std::string size_label(ImVec2 size);

// One piece of the status line.
struct StatusPiece {
    enum class Kind : std::uint8_t { Text, Spinner, Mono, Separator, Screenshot };
    Kind kind = Kind::Text;
    std::string text;
    std::optional<theme::Rgba> colour;
    bool operator==(const StatusPiece&) const = default;
};
std::vector<StatusPiece> status_line(const ::video::Status& status, ImVec2 display_size,
                                     timebase::SteadyTime now);

// "{h}:{mm}:{ss}" of whole seconds.
std::string elapsed_text(std::chrono::seconds elapsed);

// The rating of a measured frame rate and its colour.
std::pair<std::string_view, theme::Rgba> quality(float fps);

// The corner (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) whose 20-point square
// inside the picture holds `at`, if any.
std::optional<std::uint8_t> corner_at(ImVec2 picture_min, ImVec2 picture_max, ImVec2 at);
// The picture's new size while `corner` follows the pointer's x: the width from the opposite
// edge, clamped to 160..1920, the height three quarters of it.
ImVec2 resized(std::uint8_t corner, ImVec2 picture_min, ImVec2 picture_max, float pointer_x);

// The picture's rectangle in an area that starts at `origin` and is `available` large.
std::pair<ImVec2, ImVec2> picture_rect(ImVec2 display_size, ImVec2 origin, ImVec2 available);

} // namespace views::video
