#pragma once
// The CRSF RC rows: the gamepad's 16 channel values (`ProxyHandle::set_rc`) as 26-byte
// RC_CHANNELS_PACKED frames at the row's rate, as datagrams to host:port (CRSF RC (UDP)) or out
// of a serial adapter (CRSF RC (Serial); transmit only, at any baud rate the driver takes, such as
// 420000).
//
// Frames go out only while the values are younger than 400 ms: when the gamepad stops, the air
// side stops receiving within 0.4 s instead of repeating the last frame, so the flight
// controller's RC failsafe can act. The pace follows an advancing deadline (a late cycle does not
// send a burst to catch up); the count figure is the frames written in the last whole second.
//
// Failures: "open {}: {}" (serial), "resolve: {}", "address resolves to no IPs", "connect: {}"
// (UDP), "write: {}"; each is retried after a second.
#include "proxy/shared_slots.hpp"
#include "proxy/worker_frame.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr std::uint16_t min_crsf_rate_hz = 10;
inline constexpr std::uint16_t max_crsf_rate_hz = 150;
inline constexpr auto rc_value_lifetime = 400ms;
inline constexpr auto serial_write_timeout = 50ms;

// The row's rate limited to 10 ... 150 Hz, and the frame period at that rate.
std::uint16_t crsf_rate(std::uint16_t rate_hz);
std::chrono::nanoseconds crsf_period(std::uint16_t rate_hz);

// The values while they are younger than 400 ms.
std::optional<RcValues> fresh_rc(RcSlot& slot, timebase::SteadyTime now);

// The cadence of a CRSF row: deadlines one period apart and the frames of the current one-second
// window.
class CrsfPace {
public:
    CrsfPace(timebase::SteadyTime now, std::chrono::nanoseconds period)
        : deadline_(now), window_(now), period_(period) {}
    void sent() { ++frames_; }
    // The frames of the window when a whole second has passed since it began (it then starts
    // again at `now`).
    std::optional<std::uint64_t> close_window(timebase::SteadyTime now);
    // How long to wait before the next cycle: up to the next deadline, or none when it has
    // already passed (the deadline then moves to `now`).
    std::chrono::nanoseconds next_wait(timebase::SteadyTime now);

private:
    timebase::SteadyTime deadline_;
    timebase::SteadyTime window_;
    std::chrono::nanoseconds period_;
    std::uint64_t frames_ = 0;
};

void crsf_worker(WorkerContext& context);

} // namespace proxy
