/*
 * Turns the video engine's status and a few sizes into what the tab shows: whether a control may
 * act and why not, the pieces of the status line, and the geometry of the picture. The functions
 * draw nothing and keep no state; the caller passes in the current time and the pointer position.
 * The picture's geometry forms a loop over frames: `picture_rect` places it, `corner_at` finds a
 * grabbed corner in that rectangle, and `resized` gives the size that the next placement uses.
 */
#include "views/video/model.hpp"

#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace views::video {
namespace {

constexpr theme::Rgba yellow = theme::rgb(200, 200, 0);

} // namespace

RecButton rec_button(const ::video::Status& status) {
    // The first match wins. A missing device hides any ffmpeg trouble, and a resolved ffmpeg keeps
    // Rec enabled even while another check runs.
    if (status.devices.empty()) return {false, "No capture device detected"};
    if (status.ffmpeg_resolved) return {true, "Start video capture and record to .mkv"};
    if (status.ffmpeg_checking) return {false, "Checking ffmpeg..."};
    return {false, "ffmpeg not found — set its path in Settings"};
}

Gate picture_settings(const ::video::Status& status) {
    if (status.devices.empty())
        return {false, "No capture device: brightness, contrast and saturation act on its "
                       "picture. Plug one in and press Refresh"};
    return {true, {}};
}

Gate screenshot_button(const ::video::Status& status, bool has_picture) {
    // The picture is tested before the devices, so one that is still on screen can be saved after
    // its device has gone.
    if (has_picture) return {true, {}};
    if (status.devices.empty())
        return {false, "No capture device, so no picture to save. Plug one in, press Refresh in "
                       "Settings, then Rec"};
    return {false, "No picture yet: Rec starts the preview"};
}

std::string ffmpeg_missing_text(const ::video::Status& status) {
    constexpr std::string_view missing =
        "ffmpeg not found — recording disabled (preview still works)";
    if (status.ffmpeg_problem.empty()) return std::string(missing);
    return fmt::format("{}\n{}", missing, status.ffmpeg_problem);
}

std::string size_label(ImVec2 size) {
    // Both sides must be positive, so 0×0 and a half-set size alike read "Full". Fractions are
    // rounded for display: 333×249.75 reads "333×250".
    if (size.x > 0 && size.y > 0) return fmt::format("{:.0f}×{:.0f}", size.x, size.y);
    return "Full";
}

std::string elapsed_text(std::chrono::seconds elapsed) {
    // A negative time counts as zero. Hours are not wrapped: 3725 s gives 3725 / 3600 = 1, 62 % 60
    // = 2 and 3725 % 60 = 5, so "1:02:05".
    const auto s = std::max<std::int64_t>(elapsed.count(), 0);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::pair<std::string_view, theme::Rgba> quality(float fps) {
    // Both limits belong to the better rating, and the unrounded rate is compared: 19.6 rates "OK"
    // although the status line prints it as 20fps.
    if (fps >= 20) return {"GOOD", toolkit::green};
    if (fps >= 10) return {"OK", yellow};
    return {"POOR", toolkit::amber};
}

std::vector<StatusPiece> status_line(const ::video::Status& s, ImVec2 display_size,
                                     timebase::SteadyTime now) {
    using Kind = StatusPiece::Kind;
    std::vector<StatusPiece> out;
    // A pending reconnect replaces the whole line, the Screenshot button included.
    if (s.retry_pending) {
        out.push_back({Kind::Spinner, "", {}});
        out.push_back({Kind::Text, "Reconnecting...", toolkit::amber});
        return out;
    }
    // A frame exactly `no_signal_after` old still counts; staleness starts past it. It shows as NO
    // SIGNAL only while capture is active, so an idle tab does not report a lost signal.
    const bool stale = s.signal_lost || now - s.last_frame_at > ::video::no_signal_after;
    if (stale && s.active()) {
        out.push_back({Kind::Text, "NO SIGNAL", toolkit::red});
        return out;
    }
    if (s.streaming && s.stream_status) {
        std::visit(
            [&]<class T>(const T& st) {
                if constexpr (std::is_same_v<T, ::video::StreamStatus::Connecting>) {
                    out.push_back({Kind::Spinner, "", {}});
                    out.push_back({Kind::Text, "Connecting...", toolkit::amber});
                } else if constexpr (std::is_same_v<T, ::video::StreamStatus::Streaming>) {
                    out.push_back({Kind::Text, "LIVE", toolkit::green});
                    out.push_back({Kind::Text, size_label(display_size), {}});
                } else if constexpr (std::is_same_v<T, ::video::StreamStatus::Error>) {
                    out.push_back({Kind::Text, fmt::format("ERROR: {}", st.text), toolkit::red});
                }
            },
            s.stream_status->value);
    }
    // Recording is shown beside the stream's state, not instead of it. The time is cut to whole
    // seconds, so 59.9 s still reads "0:00:59".
    if (s.recording) {
        out.push_back({Kind::Text, "⏺ REC", toolkit::red});
        if (s.recording_started)
            out.push_back({Kind::Mono,
                           elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(
                               now - *s.recording_started)),
                           toolkit::red});
    }
    if (!stale && s.active()) {
        const auto [label, colour] = quality(s.measured_fps);
        out.push_back({Kind::Text, fmt::format("{} ({:.0f}fps)", label, s.measured_fps), colour});
    }
    out.push_back({Kind::Separator, "", {}});
    out.push_back({Kind::Screenshot, "Screenshot", {}});
    return out;
}

std::optional<std::uint8_t> corner_at(ImVec2 min, ImVec2 max, ImVec2 at) {
    // The outer edges belong to the squares, the inner ones do not: in a 320-wide picture at x =
    // 0, left covers 0 up to but not including 20, and right covers above 300 up to 320.
    const bool left = at.x >= min.x && at.x < min.x + corner_square;
    const bool right = at.x <= max.x && at.x > max.x - corner_square;
    const bool top = at.y >= min.y && at.y < min.y + corner_square;
    const bool bottom = at.y <= max.y && at.y > max.y - corner_square;
    if (top && left) return 0;
    if (top && right) return 1;
    if (bottom && left) return 2;
    if (bottom && right) return 3;
    return std::nullopt;
}

ImVec2 resized(std::uint8_t corner, ImVec2 min, ImVec2 max, float pointer_x) {
    // The edge opposite the held corner is the fixed side: with max.x = 740 and a left corner
    // dragged to x = 100 the width is 640 and the height 480. A pointer past that edge gives a
    // negative width, which the clamp turns into the minimum.
    const bool left_corner = corner == 0 || corner == 2;
    const float width = std::clamp(left_corner ? max.x - pointer_x : pointer_x - min.x,
                                   min_picture_width, max_picture_width);
    return {width, width * 0.75f};
}

std::pair<ImVec2, ImVec2> picture_rect(ImVec2 display_size, ImVec2 origin, ImVec2 available) {
    const ImVec2 size = display_size.x > 0 && display_size.y > 0 ? display_size : available;
    // Centred across, flush at the top: 640 wide in 1000 available leaves 180 on the left. A
    // picture wider than the area starts at its left edge and runs over on the right.
    const float left = std::max((available.x - size.x) / 2, 0.0f);
    const ImVec2 min{origin.x + left, origin.y};
    return {min, {min.x + size.x, min.y + size.y}};
}

} // namespace views::video
