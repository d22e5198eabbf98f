/*
 * Turns one vehicle-state snapshot into the texts, colours and rows of the Status tab.
 * make_model() first calls derive() for the battery, link and GPS values with their severities,
 * then passes the result to the banner and row builders, so that banner and tiles work from the
 * same numbers. Severities become colours through colour_of(), while a lost link or a silent GPS
 * sets red directly. Nothing is kept between calls: the caller supplies the time that ages the GPS
 * report and the time that drives the blinking.
 */
#include "views/status/model.hpp"

#include "util/saturate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace views::status {
namespace {

using toolkit::amber;
using toolkit::colour_of;
using toolkit::dim_grey;
using toolkit::green;
using toolkit::grey;
using toolkit::red;
using toolkit::silent_text;

constexpr std::string_view em_dash = "—";
// Placeholder names that sensor_summary_row() leaves out; the match is exact and case-sensitive.
constexpr std::array<std::string_view, 3> hidden_hardware = {"NONE", "AUTO", "DEFAULT"};

// "{title}  —  {summary}", or the bare title without a summary.
std::string header(std::string_view title, std::string_view summary) {
    if (summary.empty()) return std::string(title);
    return fmt::format("{}  {}  {}", title, em_dash, summary);
}

// A cell voltage of 0 stands for an unknown cell count and must not raise an alarm, so it comes
// out Good. The lower limit is tested first because a value under it is under the other as well:
// 3.2 V is a Fault, 3.4 V a Warning.
Severity voltage_severity(float cell_voltage) {
    if (cell_voltage > 0 && cell_voltage < cell_low) return Severity::Fault;
    if (cell_voltage > 0 && cell_voltage < cell_warn) return Severity::Warning;
    return Severity::Good;
}

Severity remaining_severity(int pct) {
    if (pct < remaining_low) return Severity::Fault;
    if (pct < remaining_warn) return Severity::Warning;
    return Severity::Good;
}

Severity quality_severity(float quality) {
    if (quality >= quality_good) return Severity::Good;
    if (quality >= quality_warn) return Severity::Warning;
    return Severity::Fault;
}

// Callers test this before link_lost(), so a link that has delivered no packet reads "NO LINK"
// whatever its age value says.
bool no_packets(const protocol::FcState& fc) {
    return fc.link_stats.packets_rx == 0;
}
bool link_lost(const protocol::FcState& fc) {
    return fc.link_stats.last_rx_secs_ago > link_lost_secs;
}

// "{:.1} V · {}%", or "{:.1} V" without a known capacity.
std::string voltage_summary(const protocol::FcState& fc, const Derived& d) {
    if (d.remaining_pct) return fmt::format("{:.1f} V · {}%", fc.voltage, *d.remaining_pct);
    return fmt::format("{:.1f} V", fc.voltage);
}

// "OK", "FAIL" or "--" of a sensor with a health flag; green only when present and healthy.
Row health_row(std::string_view label, bool present, bool healthy) {
    // A missing sensor is red like a failed one; only the word tells them apart.
    const char* word = !present ? "--" : (healthy ? "OK" : "FAIL");
    return {std::string(label), word, present && healthy ? green : red};
}

// A missing accelerometer or gyro is a Fault, a missing compass or barometer only a Warning.
// Airspeed, RC and AHRS count only when present and unhealthy, so a vehicle without an airspeed
// sensor can keep a green dot although that row shows a red "--".
Severity sensors_severity(const protocol::FcState& fc) {
    if (!fc.sensor_acc || !fc.sensor_gyro) return Severity::Fault;
    const bool unhealthy = (fc.sensor_airspeed && !fc.health_airspeed) ||
                           (fc.sensor_rc_receiver && !fc.health_rc_receiver) ||
                           (fc.sensor_ahrs && !fc.health_ahrs);
    if (unhealthy || !fc.sensor_mag || !fc.sensor_baro) return Severity::Warning;
    return Severity::Good;
}

// The limits belong to the milder grade: 60 is still Good, 80 still a Warning, 81 a Fault.
Severity cpu_value_severity(int load) {
    if (load > cpu_overload) return Severity::Fault;
    if (load > cpu_busy) return Severity::Warning;
    return Severity::Good;
}

std::vector<Row> vehicle_rows(const protocol::FcState& fc) {
    std::vector<Row> rows;
    // Drops empty values, so the calls below need no test of their own for unknown texts.
    auto add = [&](std::string_view label, std::string value) {
        if (!value.empty()) rows.push_back({std::string(label), std::move(value), std::nullopt});
    };
    add("Autopilot", fc.firmware);
    add("Version", fc.fw_version);
    add("ChibiOS", fc.os_version);
    add("Git hash", fc.git_hash);
    add("Board", fc.board);
    // Zero counts as unknown. Shorter values are padded to 16 hexadecimal digits.
    if (fc.uid != 0) add("UID", fmt::format("{:016X}", fc.uid));
    if (const auto serial = toolkit::param_i32(fc.params, "BRD_SERIAL_NUM"); serial && *serial != 0)
        add("Serial #", fmt::format("{}", *serial));
    add("Craft", fc.craft_name);
    add("Frame", fc.frame_string);
    add("RC out", fc.rcout_string);
    add("Board ID", fc.board_id);
    for (const std::string& imu : fc.imu_strings)
        add("IMU", imu);
    return rows;
}

std::vector<Row> power_rows(const protocol::FcState& fc, const Derived& d) {
    const theme::Rgba volt_colour = colour_of(d.voltage);
    std::vector<Row> rows;
    rows.push_back({"Voltage", fmt::format("{:.2f} V", fc.voltage), volt_colour});
    if (fc.battery_cells != 0)
        rows.push_back({"Per cell", fmt::format("{:.2f} V ({}S)", d.cell_voltage, fc.battery_cells),
                        volt_colour});
    rows.push_back({"Current", fmt::format("{:.1f} A", fc.current), std::nullopt});
    // The mAh figure comes from the charge drawn, while the percentage may be the vehicle's own
    // estimate, so the two need not agree: "1800 / 5000 mAh (42%)" is possible.
    if (d.remaining_pct)
        rows.push_back({"Remaining",
                        fc.battery_capacity != 0
                            ? fmt::format("{} / {} mAh ({}%)", d.remaining_mah, fc.battery_capacity,
                                          *d.remaining_pct)
                            : fmt::format("{}%", *d.remaining_pct),
                        colour_of(d.remaining)});
    if (fc.sensor_battery)
        rows.push_back(
            {"FC monitor", fc.health_battery ? "OK" : "FAIL", fc.health_battery ? green : red});
    if (fc.power_status_seen) {
        if (fc.vcc_v > 0) rows.push_back({"Board Vcc", fmt::format("{:.2f} V", fc.vcc_v), {}});
        if (fc.vservo_v > 0)
            rows.push_back({"Servo rail", fmt::format("{:.2f} V", fc.vservo_v), {}});
        constexpr std::uint16_t overcurrent_flags = 0x18; // peripheral, high-power peripheral
        // The mask joins 0x08 and 0x10; either bit alone raises the row.
        if ((fc.power_flags & overcurrent_flags) != 0)
            rows.push_back({"Periph", "OVERCURRENT", red});
    }
    return rows;
}

std::vector<Row> gps_rows(const protocol::FcState& fc, const Derived& d) {
    std::vector<Row> rows;
    // The snapshot keeps the last fix after reports stop, so silence is tested first; otherwise an
    // old fix would pass for a current one.
    if (d.gps_silent)
        rows.push_back({"Fix", fmt::format("no report — {}", silent_text(d.gps_silent_secs)), red});
    else
        rows.push_back({"Fix", fmt::format("{} ({} sats)", d.fix.word, d.satellites),
                        colour_of(d.fix.severity)});
    if (fc.gps_fix != 0 && !d.gps_silent) {
        rows.push_back({"Position", fmt::format("{:.7f}, {:.7f}", fc.gps_lat, fc.gps_lon), {}});
        rows.push_back({"Altitude", fmt::format("{:.1f} m MSL", fc.gps_alt), {}});
        constexpr float moving = 0.1f; // m/s
        if (fc.gps_speed > moving)
            rows.push_back({"Speed", fmt::format("{:.1f} m/s", fc.gps_speed), {}});
    }
    if (fc.home_valid)
        rows.push_back({"Home", fmt::format("{:.7f}, {:.7f}", fc.home_lat, fc.home_lon), {}});
    return rows;
}

} // namespace

Row sensor_summary_row(std::string_view label, bool present, std::string_view hardware) {
    std::string value = present ? "OK" : "--";
    // The name does not depend on presence: an absent sensor with a known name reads "-- · name"
    // in red.
    const bool named =
        !hardware.empty() && std::ranges::find(hidden_hardware, hardware) == hidden_hardware.end();
    if (named) value = fmt::format("{} · {}", value, hardware);
    return {std::string(label), std::move(value), present ? green : red};
}

FixLabel fix_label(std::uint8_t gps_fix) {
    switch (gps_fix) {
    case 0:
        return {"No Fix", Severity::Fault};
    case 1:
        return {"No Fix", Severity::Warning};
    case 2:
        return {"2D", Severity::Warning};
    case 3:
        return {"3D", Severity::Good};
    case 4:
        return {"DGPS", Severity::Good};
    case 5:
        return {"RTK Flt", Severity::Good};
    case 6:
        return {"RTK Fix", Severity::Good};
    default:
        return {"?", Severity::Fault};
    }
}

std::string format_uptime(float secs) {
    // The fraction is cut, not rounded: 59.9 gives "0m 59s", and 3725.9 gives "1h 02m 05s".
    const auto s = numeric::saturating_cast<std::uint64_t>(secs); // NaN and negative: 0
    constexpr std::uint64_t hour = 3600;
    if (s < hour) return fmt::format("{}m {:02}s", s / 60, s % 60);
    return fmt::format("{}h {:02}m {:02}s", s / hour, (s % hour) / 60, s % 60);
}

Derived derive(const protocol::FcState& fc, timebase::SteadyTime now) {
    Derived d;
    // An unknown cell count gives 0 instead of a division by zero, and voltage_severity() grades
    // that Good. 22.2 V over 6 cells gives 3.7 V.
    d.cell_voltage =
        fc.battery_cells == 0 ? 0.0f : fc.voltage / static_cast<float>(fc.battery_cells);
    d.voltage = voltage_severity(d.cell_voltage);
    d.power = d.voltage;
    if (fc.battery_capacity != 0) {
        const std::uint32_t capacity = fc.battery_capacity;
        // The subtraction is unsigned, so a drawn charge at or above the capacity is caught first
        // and yields 0 instead of wrapping. With 3200 of 5000 mAh drawn, 1800 remain; 1800 * 100 /
        // 5000 gives 36 %, a Warning.
        d.remaining_mah = fc.mah_drawn < capacity ? capacity - fc.mah_drawn : 0;
        d.remaining_pct =
            static_cast<int>(std::min<std::uint32_t>(d.remaining_mah * 100 / capacity, 100));
    }
    // The vehicle's own estimate (SYS_STATUS) wins over the one from the capacity.
    if (fc.battery_pct) d.remaining_pct = std::clamp<int>(*fc.battery_pct, 0, 100);
    // Must follow the override above, so that the grade fits the percentage shown. The power grade
    // is the worse of the two: a Good voltage with 15 % left gives a Fault.
    if (d.remaining_pct) {
        d.remaining = remaining_severity(*d.remaining_pct);
        d.power = toolkit::most_severe(d.voltage, d.remaining);
    }
    const std::uint64_t rx = fc.link_stats.packets_rx;
    const std::uint64_t total = rx + fc.link_stats.packets_lost;
    // With nothing counted yet the quality is 0, graded Fault, instead of 0 / 0. 950 received and
    // 50 lost give 95 %, just Good.
    d.link_quality =
        total == 0
            ? 0.0f
            : static_cast<float>(100.0 * static_cast<double>(rx) / static_cast<double>(total));
    d.quality = quality_severity(d.link_quality);
    d.fix = fix_label(fc.gps_fix);
    d.satellites = fc.gps_raw_seen ? fmt::format("{}", fc.gps_sats) : std::string(em_dash);
    // A GPS that has not reported at all is not silent: it shows its fix word and a dash for the
    // satellites.
    if (fc.gps_raw_seen && !protocol::report_live(fc, protocol::Report::Gps1, now)) {
        d.gps_silent = true;
        d.gps_silent_secs = protocol::report_age(fc, protocol::Report::Gps1, now);
    }
    return d;
}

Banner make_banner(const protocol::FcState& fc, const Derived& d) {
    Banner b;
    const float ago = fc.link_stats.last_rx_secs_ago;
    // The order sets the priority. Link alarms come first because the armed flag and pre-arm
    // failures are only as fresh as the last packet; after 2 s without one, an armed vehicle reads
    // "LINK STALE". Armed in turn hides pre-arm failures.
    if (no_packets(fc)) {
        b.text = "NO LINK";
        b.colour = red;
    } else if (ago > link_lost_secs) {
        b.text = fmt::format("LINK LOST {:.0f}s", ago);
        b.colour = red;
    } else if (ago > link_stale_secs) {
        b.text = fmt::format("LINK STALE {:.0f}s", ago);
        b.colour = amber;
    } else if (fc.armed) {
        b.text = "ARMED";
        b.colour = red;
        b.blinking = true;
    } else if (!fc.prearm_failures.empty()) {
        b.text = "NOT READY";
        b.colour = amber;
    } else {
        b.text = "READY";
        b.colour = green;
    }
    b.flight_mode = fc.flight_mode;

    if (fc.voltage <= no_voltage) {
        b.battery = "-- V";
        b.battery_colour = grey;
    } else {
        b.battery = voltage_summary(fc, d);
        // Follows the voltage grade only. A low percentage colours the POWER tile's dot but not
        // this text.
        b.battery_colour = colour_of(d.voltage);
    }
    if (d.gps_silent) {
        b.gps = fmt::format("GPS {}", silent_text(d.gps_silent_secs));
        b.gps_colour = red;
    } else {
        b.gps = fmt::format("GPS {} · {}", d.fix.word, d.satellites);
        b.gps_colour = colour_of(d.fix.severity);
    }
    // A merely stale link keeps its percentage here; the warning is then in the state text alone.
    if (no_packets(fc)) {
        b.link = "-- NO LINK";
        b.link_colour = red;
        b.link_strong = true;
    } else if (link_lost(fc)) {
        b.link = fmt::format("-- LINK LOST {:.0f}s", ago);
        b.link_colour = red;
        b.link_strong = true;
    } else {
        b.link = fmt::format("Link {:.0f}%", d.link_quality);
        b.link_colour = colour_of(d.quality);
    }
    b.uptime = format_uptime(fc.link_stats.uptime_secs);
    return b;
}

BannerLook banner_look(const Banner& banner, double t) {
    constexpr float fill_alpha = 30.0f / 255;
    constexpr float blink_alpha = 40.0f / 255;
    if (!banner.blinking) return {theme::scaled(banner.colour, fill_alpha), banner.colour};
    // Each phase lasts 0.25 s: t = 0.1 gives 0 and is lit, t = 0.3 gives 1 and is dark.
    const bool lit = static_cast<std::int64_t>(std::floor(4 * t)) % 2 == 0;
    if (lit) return {theme::scaled(banner.colour, blink_alpha), banner.colour};
    return {theme::Rgba{0, 0, 0, 0}, theme::Rgba{0, 0, 0, 0}};
}

StatusModel make_model(const protocol::FcState& fc, std::uint8_t forced_target_sysid,
                       timebase::SteadyTime now) {
    const Derived d = derive(fc, now);
    StatusModel m;
    m.banner = make_banner(fc, d);

    const protocol::TextSet& failures = fc.prearm_failures;
    if (!failures.empty()) {
        const std::size_t n = failures.size();
        // This text is also the tile's id, so a change in the number of failures gives the tile a
        // new id and with it a fresh open state. The other tiles keep a fixed id while their
        // headers change.
        std::string h = fmt::format("PRE-ARM ({} issue{})", n, n == 1 ? "" : "s");
        m.prearm = Tile{h, h, amber, true};
        m.prearm_failures.assign(failures.begin(), failures.end());
    }

    m.vehicle = {"VEHICLE", "VEHICLE", green, false};
    m.vehicle_rows = vehicle_rows(fc);

    m.power = {header("POWER", voltage_summary(fc, d)), "POWER", colour_of(d.power), false};
    m.power_rows = power_rows(fc, d);

    m.gps = d.gps_silent
                ? Tile{header("GPS", silent_text(d.gps_silent_secs)), "GPS", red, false}
                : Tile{header("GPS", fmt::format("{} · {} sats", d.fix.word, d.satellites)), "GPS",
                       colour_of(d.fix.severity), false};
    m.gps_rows = gps_rows(fc, d);

    m.sensors = {"SENSORS", "SENSORS", colour_of(sensors_severity(fc)), false};
    m.sensor_rows = {
        sensor_summary_row("GYRO", fc.sensor_gyro, fc.gyro_hw),
        sensor_summary_row("ACC", fc.sensor_acc, fc.acc_hw),
        sensor_summary_row("MAG", fc.sensor_mag, fc.mag_hw),
        sensor_summary_row("BARO", fc.sensor_baro, fc.baro_hw),
        health_row("AIRSPD", fc.sensor_airspeed, fc.health_airspeed),
        health_row("RC", fc.sensor_rc_receiver, fc.health_rc_receiver),
        health_row("AHRS", fc.sensor_ahrs, fc.health_ahrs),
    };
    auto presence = [](bool present) { return present ? "OK" : "--"; };
    // The first four use bare presence to keep hardware names out of the line. Indices 4, 5 and 6
    // are the AIRSPD, RC and AHRS rows built above, so a change to that order must be made here
    // too.
    m.sensors_line =
        fmt::format("GYRO {} · ACC {} · MAG {} · BARO {} · AIRSPD {} · RC {} · AHRS {}",
                    presence(fc.sensor_gyro), presence(fc.sensor_acc), presence(fc.sensor_mag),
                    presence(fc.sensor_baro), m.sensor_rows[4].value, m.sensor_rows[5].value,
                    m.sensor_rows[6].value);
    // `fc.params` is dereferenced, so it must point to a table, even if an empty one.
    m.show_details = !fc.params->empty();

    std::string link_summary;
    theme::Rgba link_dot = colour_of(d.quality);
    // The quality comes from packet counts, which stand still when packets stop, so a dead link
    // could keep a high percentage and a green dot. The alarms therefore override the colour,
    // which the quality bar takes over as well.
    if (no_packets(fc)) {
        link_summary = "NO LINK";
        link_dot = red;
    } else if (link_lost(fc)) {
        link_summary = fmt::format("LINK LOST {:.0f}s", fc.link_stats.last_rx_secs_ago);
        link_dot = red;
    } else {
        link_summary = fmt::format("{:.0f}%", d.link_quality);
    }
    m.link = {header("LINK", link_summary), "LINK", link_dot, false};
    m.quality_fraction = std::clamp(d.link_quality / 100.0f, 0.0f, 1.0f);
    m.quality_colour = link_dot;
    m.quality_text = fmt::format("{:.1f}%", d.link_quality);
    const protocol::LinkStats& ls = fc.link_stats;
    m.link_rows = {
        {"Packets",
         ls.packets_lost != 0 ? fmt::format("{} rx · {} lost", ls.packets_rx, ls.packets_lost)
                              : fmt::format("{} rx", ls.packets_rx),
         std::nullopt},
        {"Rate", fmt::format("{:.1f} pkt/s", ls.rx_rate), std::nullopt},
        {"Uptime", format_uptime(ls.uptime_secs), std::nullopt},
    };
    for (const auto& [key, text] : fc.bus_systems) {
        // With 0 no system is adopted; the first test keeps an entry with system id 0 from being
        // highlighted then.
        const bool adopted = forced_target_sysid != 0 && key.first == forced_target_sysid;
        m.components.push_back({text, adopted ? green : dim_grey});
    }

    const int load = fc.cpu_load;
    const Severity cpu = cpu_value_severity(load);
    // I2C errors raise a Good dot to Warning and leave a worse one as it is. The CPU load row
    // keeps the colour of the load itself.
    const Severity cpu_dot = cpu == Severity::Good && fc.i2c_errors != 0 ? Severity::Warning : cpu;
    m.system = {header("SYSTEM", fmt::format("CPU {}%", load)), "SYSTEM", colour_of(cpu_dot),
                false};
    m.system_rows = {
        {"CPU load", fmt::format("{}%", load), colour_of(cpu)},
        {"Cycle time", fc.cycle_time ? fmt::format("{} µs", *fc.cycle_time) : std::string(em_dash),
         std::nullopt},
    };
    // The scheduler's set rate; ArduPilot sends no measured cycle time.
    if (const auto rate = toolkit::param_i32(fc.params, "SCHED_LOOP_RATE"); rate && *rate > 0)
        m.system_rows.push_back(
            {"Loop rate", fmt::format("{} Hz ({} µs)", *rate, 1'000'000 / *rate), std::nullopt});
    if (fc.i2c_errors != 0)
        m.system_rows.push_back({"I2C errors", fmt::format("{}", fc.i2c_errors), amber});
    return m;
}

} // namespace views::status
