// The Map tab's rules for the replay bar and the video inset.
#include "views/map/model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace views::map {
namespace {

// These divisors let the time helpers below stay in whole microseconds, so nothing is rounded
// until the text is built.
constexpr std::uint64_t us_per_s = 1'000'000;
constexpr std::uint64_t us_per_hour = 3'600'000'000;
constexpr std::uint64_t us_per_day = 86'400'000'000;

float clamp01(float f) {
    // std::clamp hands NaN back unchanged, since every comparison with it is false, and turning
    // NaN into an integer in `fraction_of` would be undefined.
    if (std::isnan(f)) return 0.0f;
    return std::clamp(f, 0.0f, 1.0f);
}

// Microseconds covered by a fraction of the log, truncated.
std::uint64_t fraction_of(std::uint64_t total, float fraction) {
    return static_cast<std::uint64_t>(static_cast<double>(total) *
                                      static_cast<double>(clamp01(fraction)));
}

// An axis of a move: the new coordinate inside [lo, hi], or the previous one when the range is
// empty (the inset is larger than the area on that axis).
float move_axis(float previous, float wanted, float lo, float hi) {
    // std::clamp needs lo <= hi, so an empty range has to be caught before the call. A NaN
    // coordinate also leaves the inset where it was.
    if (hi < lo || std::isnan(wanted)) return previous;
    return std::clamp(wanted, lo, hi);
}

} // namespace

// --- Replay bar ----------------------------------------------------------------------------------

ReplayTimes replay_times(const protocol::ReplayStatus& r) {
    ReplayTimes t;
    // The test before the subtraction keeps the unsigned difference from wrapping when the end is
    // not after the start. The minimum of 1 lets `shown_fraction` divide by the total without a
    // zero check.
    t.total = std::max<std::uint64_t>(r.end_us > r.start_us ? r.end_us - r.start_us : 0, 1);
    // A position before the start counts as 0. There is no upper limit here, so elapsed may exceed
    // total, and `shown_fraction` caps the ratio itself.
    t.elapsed = r.pos_us > r.start_us ? r.pos_us - r.start_us : 0;
    t.at_end = r.pos_us >= r.end_us || r.finished;
    return t;
}

bool replay_narrow(float width) {
    return width < replay_narrow_below;
}

std::string duration_text(std::uint64_t us) {
    const std::uint64_t s = us / us_per_s;
    // Hours appear from exactly one hour on: 125 s gives "2:05" and 3,725 s gives "1:02:05".
    // Fractions of a second are cut off, not rounded.
    if (us < us_per_hour) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string utc_hms(std::uint64_t us) {
    using namespace std::chrono;
    // The last day the calendar names (31 December 32767).
    static const std::uint64_t last_day = static_cast<std::uint64_t>(
        sys_days{year{32767} / December / 31}.time_since_epoch().count());
    if (us / us_per_day > last_day) return {};
    // The remainder drops the whole days since the epoch: 90,061 s leaves 3,661 s, which reads
    // "01:01:01Z".
    const std::uint64_t s = us / us_per_s % 86'400;
    return fmt::format("{:02}:{:02}:{:02}Z", s / 3600, s / 60 % 60, s % 60);
}

std::string replay_label(const protocol::ReplayStatus& r) {
    const ReplayTimes t = replay_times(r);
    return fmt::format("{} / {}  {}", duration_text(t.elapsed), duration_text(t.total),
                       utc_hms(r.pos_us));
}

std::string_view play_label(const protocol::ReplayStatus& r) {
    return r.paused || replay_times(r).at_end ? "PLAY" : "PAUSE";
}

PlayClick play_click(const protocol::ReplayStatus& r) {
    // At the end, toggling pause would leave the log where it stopped, so the click resumes and
    // also returns the start as a seek target. Otherwise it flips the pause state and seeks
    // nowhere.
    if (replay_times(r).at_end)
        return {protocol::Command{protocol::Command::ReplayPause{false}}, r.start_us};
    return {protocol::Command{protocol::Command::ReplayPause{!r.paused}}, std::nullopt};
}

bool speed_current(const protocol::ReplayStatus& r, float factor) {
    // The tolerance absorbs float differences in the reported speed: 2.005 counts as 2, while 2.02
    // does not.
    return std::fabs(r.speed - factor) < 0.01f;
}

std::optional<protocol::Command> speed_click(const protocol::ReplayStatus& r, float factor) {
    if (speed_current(r, factor)) return std::nullopt;
    return protocol::Command{protocol::Command::ReplaySetSpeed{factor}};
}

float shown_fraction(const protocol::ReplayStatus& r, std::optional<float> drag_fraction) {
    // The dragged position wins over the log's own, so the mark follows the pointer while playback
    // goes on. Without a drag, 30 s elapsed of 120 s gives 0.25.
    if (drag_fraction) return clamp01(*drag_fraction);
    const ReplayTimes t = replay_times(r);
    return static_cast<float>(
        std::min(1.0, static_cast<double>(t.elapsed) / static_cast<double>(t.total)));
}

std::uint64_t seek_target(const protocol::ReplayStatus& r, float fraction) {
    // The fraction is clamped on the way, so a pointer beyond either end of the bar gives the
    // start or the end of the log. With start 1,000,000, end 5,000,000 and fraction 0.25 the
    // target is 2,000,000.
    return r.start_us + fraction_of(replay_times(r).total, fraction);
}

std::string scrub_tooltip(const protocol::ReplayStatus& r, float fraction) {
    const std::uint64_t rel = fraction_of(replay_times(r).total, fraction);
    return fmt::format("{}  ({})", duration_text(rel), utc_hms(r.start_us + rel));
}

// --- Video inset ---------------------------------------------------------------------------------

bool pip_available(const video::VideoUi& video) {
    return video.frame_texture.has_value() || video.stream_open;
}

void toggle_pip(video::VideoUi& video) {
    if (pip_available(video)) video.pip_swapped = !video.pip_swapped;
}

ImVec2 pip_top_left(const video::VideoUi& video, ImVec2 area_min, bool swapped) {
    // A stored position is used as it is: neither the area's corner nor the swapped state shifts
    // it.
    if (video.pip_pos) return *video.pip_pos;
    const ImVec2 offset = swapped ? pip_offset_swapped : pip_offset_plain;
    return {area_min.x + offset.x, area_min.y + offset.y};
}

std::optional<std::uint8_t> pip_corner_at(ImVec2 tl, ImVec2 size, ImVec2 p) {
    const float c = pip_corner_size;
    // Corners are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, and
    // `pip_resized` relies on this order. If the squares overlap on a tiny inset, the lowest
    // number wins.
    const float xs[4] = {tl.x, tl.x + size.x - c, tl.x, tl.x + size.x - c};
    const float ys[4] = {tl.y, tl.y, tl.y + size.y - c, tl.y + size.y - c};
    for (std::uint8_t i = 0; i < 4; ++i)
        if (p.x >= xs[i] && p.x < xs[i] + c && p.y >= ys[i] && p.y < ys[i] + c) return i;
    return std::nullopt;
}

std::optional<InsetBox> pip_resized(const InsetBox& box, std::uint8_t corner, float pointer_x,
                                    float area_width) {
    // The comparison is negated so that a NaN width is refused as well.
    const float hi = area_width - pip_edge_margin;
    // A narrow area leaves no width that satisfies both limits: keep the inset as it is.
    if (!(hi >= pip_min_width) || corner > 3) return std::nullopt;
    const float left = box.pos.x;
    const float top = box.pos.y;
    const float right = box.pos.x + box.size.x;
    const float bottom = box.pos.y + box.size.y;
    const bool held_left = corner == 0 || corner == 2;
    // The edge opposite the held corner stays put and the pointer sets the other one. With left
    // 100, right 300, corner 0 and the pointer at 50, the raw width is 250 and, if the limits
    // allow it, the new left edge is 50.
    const float raw = held_left ? right - pointer_x : pointer_x - left;
    if (!std::isfinite(raw)) return std::nullopt;
    const float w = std::clamp(raw, pip_min_width, hi);
    // Height follows from width alone, so moving the pointer vertically has no effect and the
    // aspect ratio holds.
    const float h = pip_aspect * w;
    const bool held_top = corner == 0 || corner == 1;
    return InsetBox{{held_left ? right - w : left, held_top ? bottom - h : top}, {w, h}};
}

ImVec2 pip_moved(ImVec2 previous, ImVec2 pointer, ImVec2 grab, ImVec2 size, ImVec2 area_min,
                 ImVec2 area_max) {
    // `grab` is the pointer's offset inside the inset, so subtracting it gives the wanted top-left
    // corner. The upper limit leaves room for the inset's own size, and each axis is decided
    // separately.
    return {move_axis(previous.x, pointer.x - grab.x, area_min.x, area_max.x - size.x),
            move_axis(previous.y, pointer.y - grab.y, area_min.y, area_max.y - size.y)};
}

} // namespace views::map
