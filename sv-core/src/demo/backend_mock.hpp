#pragma once
// The demo vehicle: a simulated ArduCopter that needs no link and no threads. It produces vehicle
// snapshots with slowly moving attitude, position, battery and servo values, a full parameter
// table (with four OSD screens) and three DroneCAN nodes, and only logs the commands it receives:
// a parameter write is refused, answered in the next snapshot by a failed verdict with the value
// the demo keeps (no answer for a name it lacks).
// The shell drives it like a real link: `recv_states` once per frame.
#include "model/backend.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <vector>

namespace demo {

// At most one snapshot per this interval (whole milliseconds since the last one).
inline constexpr std::chrono::milliseconds mock_emit_interval{20};
// Centre of the circle the demo vehicle flies on.
inline constexpr double mock_base_lat = 50.4501;
inline constexpr double mock_base_lon = 30.5234;

class MockBackend final : public backend::Backend {
public:
    // The simulation time runs from the clock's reading at construction.
    explicit MockBackend(timebase::Clock& clock = timebase::system());

    // Logs "MockBackend: received command: {text form}" and drops the command; a SetParam's
    // refusal goes out with the next snapshot (`param_writes`).
    void send_command(protocol::Command command) override;
    // Empty when less than 20 whole milliseconds have passed since the last snapshot; otherwise
    // advances the simulation once and returns exactly one snapshot.
    std::vector<protocol::FcState> recv_states() override;
    bool is_active() const override { return true; }

private:
    void step(timebase::SteadyTime now);

    timebase::Clock& clock_;
    protocol::FcState state_;
    timebase::SteadyTime start_;
    timebase::SteadyTime last_emit_;
    double yaw_acc_ = 0; // heading accumulator, degrees
};

// The demo vehicle's parameter table: 672 parameters, no defaults, `index` equal to the position
// in which the autopilot lists them.
protocol::ParamTable mock_parameters();

} // namespace demo
