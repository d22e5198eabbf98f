/*
 * Builds the status labels from one vehicle state and works out where they go. status_strip adds
 * labels in a fixed order and returns early when the socket is down or no vehicle is connected, so
 * no readings show then. strip_layout knows only widths, not labels, and returns one place per
 * width in the same order.
 */
#include "strip.hpp"

#include "rules.hpp"
#include "ui/hud.hpp"

#include <fmt/format.h>

namespace webmap {

std::vector<StripLabel> status_strip(const protocol::FcState& s, StripMode mode) {
    std::vector<StripLabel> out;
    // Tested first, so the demo goes on to the readings whatever backend_active says.
    if (mode.demo) {
        out.push_back({"DEMO", amber});
    } else if (!mode.backend_active) {
        if (mode.refused) {
            out.push_back({*mode.refused, red});
            out.push_back({"RETRYING…", amber});
        } else {
            out.push_back({"CONNECTING…", amber});
        }
        return out;
    }
    if (!s.connected) {
        out.push_back({"NO VEHICLE", amber});
        return out;
    }
    out.push_back(s.armed ? StripLabel{"ARMED", red} : StripLabel{"DISARMED", green});
    out.push_back({s.flight_mode, std::nullopt});
    out.push_back({fmt::format("ALT {:.0f} m", s.alt_rel), std::nullopt});
    if (rules::show_msl(s.ahrs_lat, s.ahrs_lon))
        out.push_back({fmt::format("MSL {:.0f} m", s.ahrs_alt), std::nullopt});
    out.push_back({fmt::format("GS {:.1f} m/s", s.groundspeed), std::nullopt});
    // The remaining charge the vehicle does not report reads as unknown.
    const int pct = s.battery_pct.value_or(-1);
    // An unknown charge leaves the voltage alone; 20 shows in red, 21 without a colour of its own.
    if (!rules::battery_known(pct))
        out.push_back({fmt::format("{:.1f} V", s.voltage), std::nullopt});
    else
        out.push_back({fmt::format("{:.1f} V {}%", s.voltage, pct),
                       rules::battery_low(pct) ? std::optional(red) : std::nullopt});
    // A receiver whose reports stopped has no fix to show, only how long it has been silent.
    if (s.gps_raw_secs_ago && !protocol::age_live(s.gps_raw_secs_ago))
        out.push_back({fmt::format("GPS SILENT {:.0f}s", *s.gps_raw_secs_ago), red});
    else
        out.push_back({fmt::format("GPS {} {}★", hud::fix_name(s.gps_fix), s.gps_sats),
                       rules::fix_amber(s.gps_fix) ? std::optional(amber) : std::nullopt});
    // Added after the readings rather than in their place: the last received values stay visible
    // beside the warning.
    if (rules::link_lost(s.link_stats.last_rx_secs_ago))
        out.push_back({fmt::format("LINK LOST {:.0f}s", s.link_stats.last_rx_secs_ago), red});
    return out;
}

std::vector<StripPlace> strip_layout(std::span<const float> widths, float width, float margin,
                                     float gap) {
    std::vector<StripPlace> out;
    out.reserve(widths.size());
    float x = margin;
    int line = 0;
    for (const float w : widths) {
        if (x > margin && x + w > width - margin) {
            x = margin;
            ++line;
        }
        out.push_back({x, line});
        x += w + gap;
    }
    return out;
}

} // namespace webmap
