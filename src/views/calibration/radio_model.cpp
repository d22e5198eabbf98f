// The Radio section's decisions (see radio.hpp).
#include "views/calibration/radio.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::calibration {
namespace {

// 2200 − 800 = 1400 µs, the pulse width that the whole bar covers.
constexpr float bar_span = static_cast<float>(pulse_max - pulse_min);

} // namespace

std::string_view rc_state_text(RcCalState state) {
    switch (state) {
    case RcCalState::Capturing:
        return "CAPTURING — move every stick/switch to its full range, then click 'Capture trim'";
    case RcCalState::Ready:
        return "READY — review values below, then click Commit";
    case RcCalState::Idle:
        break;
    }
    return "Idle";
}

// Both ends are included. A channel reading 0 is rejected, so it cannot pull a captured minimum
// down.
bool valid_pulse(std::uint16_t us) {
    return us >= pulse_min && us <= pulse_max;
}

// The initial minimum of 65535 and maximum of 0 let the first valid pulse set both ends: 1500
// gives 1500/1500, and a following 1100 moves only the minimum. A range never narrows here.
void capture(CalibrationUi& cal, const protocol::Channels16& live) {
    if (cal.rc_state != RcCalState::Capturing) return;
    for (std::size_t ch = 0; ch < rc_channels; ++ch) {
        const std::uint16_t v = live[ch];
        if (!valid_pulse(v)) continue;
        cal.rc_seen[ch] = true;
        cal.rc_min[ch] = std::min(cal.rc_min[ch], v);
        cal.rc_max[ch] = std::max(cal.rc_max[ch], v);
    }
}

// 1400/1500/1600 passes with a span of exactly 200, while 1400/1500/1599 fails with 199.
bool passes(std::uint16_t min, std::uint16_t trim, std::uint16_t max) {
    return min < trim && trim < max && max - min >= min_range;
}

// Needs no check of `rc_seen`: an untouched channel has minimum 65535 and trim 0, which fails min
// < trim. For the same reason no channel passes while its trim is still 0.
std::vector<std::size_t> valid_channels(const CalibrationUi& cal) {
    std::vector<std::size_t> out;
    for (std::size_t ch = 0; ch < rc_channels; ++ch)
        if (passes(cal.rc_min[ch], cal.rc_trim[ch], cal.rc_max[ch])) out.push_back(ch);
    return out;
}

std::string commit_label(std::size_t count) {
    return fmt::format("Commit {} channels", count);
}

// 1500 gives 700 ÷ 1400 = 0.5; a live pulse of 700 would be negative and is held at 0.
float bar_fraction(std::uint16_t us) {
    return std::clamp((static_cast<float>(us) - pulse_min) / bar_span, 0.0f, 1.0f);
}

std::vector<RadioRow> radio_rows(const CalibrationUi& cal, const protocol::Channels16& live) {
    std::vector<RadioRow> out;
    for (std::size_t ch = 0; ch < rc_channels; ++ch) {
        // One test serves both ends, because `capture` sets minimum and maximum together.
        const bool captured = cal.rc_min[ch] != rc_min_none;
        // A live value of 0 counts as no signal. A nonzero pulse outside the valid range still
        // gets a row, with dashes for its limits.
        if (!cal.rc_seen[ch] && !captured && live[ch] == 0) continue;
        RadioRow row;
        row.index = ch;
        row.min = captured ? fmt::format("{}", cal.rc_min[ch]) : "—";
        row.live = live[ch];
        row.max = captured ? fmt::format("{}", cal.rc_max[ch]) : "—";
        row.trim = cal.rc_trim[ch] != 0 ? fmt::format("{}", cal.rc_trim[ch]) : "—";
        if (captured) row.range = {bar_fraction(cal.rc_min[ch]), bar_fraction(cal.rc_max[ch])};
        if (cal.rc_trim[ch] != 0) row.trim_at = bar_fraction(cal.rc_trim[ch]);
        if (live[ch] != 0) row.live_at = bar_fraction(live[ch]);
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace views::calibration
