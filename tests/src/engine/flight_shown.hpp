#pragma once
// What the station showed of a simulated flight, snapshot by snapshot, and the flight itself: for
// the tests of frames that come over more than one port or path.
#include "param_sim_vehicle.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace flight_shown {

using namespace std::chrono_literals;
using test_support::ParamSimScenario;

inline constexpr std::string_view restarted_line =
    "MAVLink: sysid=1 restarted — stream rates and parameters again";
inline constexpr std::string_view loaded_line = "MAVLink: FTP param.pck — 1000 params loaded";

// What the station showed of the vehicle over a run, snapshot by snapshot: the armed state and the
// mode each time they changed, and every time the altitude or the position went back.
struct Shown {
    std::vector<bool> armed;
    std::vector<std::string> modes;
    int alt_back = 0;
    int position_back = 0;
    float alt = 0;
    double lat = 0;
    std::size_t params_most = 0;
    int params_dropped = 0; // times the list held fewer rows than it had before

    void see(const protocol::FcState& s) {
        if (armed.empty() || armed.back() != s.armed) armed.push_back(s.armed);
        if (!s.flight_mode.empty() && (modes.empty() || modes.back() != s.flight_mode))
            modes.push_back(s.flight_mode);
        alt_back += s.alt_rel < alt;
        position_back += s.ahrs_lat < lat;
        alt = s.alt_rel;
        lat = s.ahrs_lat;
        params_dropped += s.params->size() < params_most;
        params_most = std::max(params_most, s.params->size());
    }
};

inline std::size_t count(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}
inline std::size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

// A copter on a 57,600-baud radio that loads its parameters, arms at 12 s, climbs in STABILIZE,
// LOITER from 20 s and RTL from 30 s, and disarms at 40 s, its boot time streamed.
inline ParamSimScenario flight() {
    ParamSimScenario sc;
    sc.kind = engine::LinkKind::UdpOut;
    sc.bandwidth = 5760;
    sc.latency = 80ms;
    sc.heartbeat_every = 1s;
    sc.boot_time_every = 1s;
    sc.attitude_every = 200ms;
    sc.position_every = 200ms;
    sc.armed_from = 12s;
    sc.armed_until = 40s;
    sc.modes = {{0s, 0}, {20s, 5}, {30s, 6}};
    return sc;
}

// The value of one parameter in each list saved to the recording.
class SavedValues final : public engine::FrameRecorder {
public:
    explicit SavedValues(std::string name) : name_(std::move(name)) {}
    bool logging_frames() const override { return true; }
    Result<void> log_frame(std::span<const std::uint8_t>) override { return {}; }
    Result<void> flush_frames() override { return {}; }
    void drop_frame_writers() override {}
    void save_params(const protocol::ParamTable& params) override {
        if (const auto it = params.find(name_); it != params.end())
            values.push_back(it->second.value);
    }
    std::vector<float> values;

private:
    std::string name_;
};

} // namespace flight_shown
