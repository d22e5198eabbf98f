#pragma once
// A scripted vehicle and a fake clock for the assisted launch's engine and evaluation.
#include "model/protocol.hpp"
#include "views/ekf_takeoff/eval.hpp"
#include "views/ekf_takeoff/feed.hpp"

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ekf_takeoff_test {

namespace et = views::ekf_takeoff;
using protocol::Command;
using namespace std::chrono_literals;

inline protocol::ParamTable params_of(std::initializer_list<std::pair<const char*, float>> list) {
    protocol::ParamTable table;
    for (const auto& [name, value] : list)
        table[name] = protocol::Parameter{.value = value, .param_type = 9};
    return table;
}

// A connected, disarmed plane at 47, 30 with home set.
inline protocol::FcState plane() {
    protocol::FcState fc;
    fc.connected = true;
    fc.vehicle_type = 1;
    fc.home_valid = true;
    fc.home_lat = 47;
    fc.home_lon = 30;
    fc.home_alt = 120;
    fc.alt_msl = 120;
    return fc;
}

// A vehicle that keeps reporting: every report it has sent (a GPS instance seen, an EKF report
// with flags) arrives again at `now`.
inline void reports_arrive(protocol::FcState& fc, timebase::SteadyTime now) {
    if (fc.gps_raw_seen) fc.gps_raw_at = now;
    if (fc.gps2_raw_seen) fc.gps2_raw_at = now;
    if (fc.ekf_flags != 0) fc.ekf_report_at = now;
}

// The EKF origin reported back at 47, 30: where START at home plants it.
inline void origin_echoed(protocol::FcState& fc) {
    fc.origin_valid = true;
    fc.origin_lat = 47;
    fc.origin_lon = 30;
}

inline proxy::NmeaFix phone_fix(double lat, double lon, std::optional<float> alt_m,
                                std::optional<float> hdop, std::uint8_t quality = 1) {
    proxy::NmeaFix fix;
    fix.lat = lat;
    fix.lon = lon;
    fix.alt_m = alt_m;
    fix.hdop = hdop;
    fix.quality = quality;
    return fix;
}

inline std::vector<Command> sent(const et::Outcomes& out) {
    std::vector<Command> commands;
    for (const auto& o : out)
        if (const auto* s = std::get_if<views::Send>(&o)) commands.push_back(s->command);
    return commands;
}
// The console lines among `out`, in order.
inline std::vector<std::string> lines(const et::Outcomes& out) {
    std::vector<std::string> texts;
    for (const auto& o : out)
        if (const auto* l = std::get_if<protocol::ConsoleLine>(&o)) texts.push_back(l->text);
    return texts;
}
template <class T>
std::vector<T> sent_of(const et::Outcomes& out) {
    std::vector<T> commands;
    for (const Command& c : sent(out))
        if (const T* t = std::get_if<T>(&c.value)) commands.push_back(*t);
    return commands;
}

// The engine fed from START at t0, one tick per `step`. While `reporting`, what the vehicle has
// reported arrives again with every tick.
struct Feed {
    et::EkfTakeoffState st;
    protocol::FcState fc = plane();
    timebase::SteadyTime now = timebase::SteadyTime(100s);
    bool open = true;
    bool reporting = true;

    Feed() { st.release_text = "99"; }
    et::Outcomes start(et::TakeoffLocation at = {47, 30, 120}) {
        et::Outcomes out;
        et::start_feed(st, fc, at, 1, "GPS1", now, out);
        return out;
    }
    et::Outcomes tick() {
        et::Outcomes out;
        if (reporting) reports_arrive(fc, now);
        et::tick(st, fc, open, now, out);
        return out;
    }
    et::Outcomes advance(std::chrono::nanoseconds d) {
        now += d;
        return tick();
    }
};

} // namespace ekf_takeoff_test
