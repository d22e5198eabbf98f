#pragma once
// The handle of the MAVLink proxy router: what the rest of the program sees of it.
//
// The vehicle link offers every frame it receives (`broadcast_from_fc`) and writes the frames the
// router queued for the vehicle (`poll_inject`); the application applies the output rows
// (`set_outputs`, `set_running`) and reads the rows' status, the received CAT-062 tracks and the
// phone GPS fix; the gamepad's CRSF channel values go in through `set_rc`. Every operation takes
// at most a short lock and never waits for the router.
//
// The program has one router: the process-wide handle, created by the application when it first
// applies its rows (`handle()`) and never dropped; until then `existing()` is empty and the link
// skips both steps. Tests and benchmarks start routers of their own with `start_proxy`
// (proxy/start.hpp).
#include "mavlink/received.hpp"
#include "proxy/formats/tracks.hpp"
#include "proxy/mav_frame.hpp"
#include "proxy/output_config.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace proxy {

struct SharedSlots;
struct ProxyOptions;

class ProxyHandle {
public:
    // A handle without a router: frames offered go nowhere, nothing is ever injected, the status
    // is empty. The link's tests stand in for the router by overriding the two link operations.
    ProxyHandle();
    // Stops the router's workers and ends the router.
    virtual ~ProxyHandle();
    ProxyHandle(const ProxyHandle&) = delete;
    ProxyHandle& operator=(const ProxyHandle&) = delete;

    // Hands the record of a frame received from the vehicle to the router (shared, not copied).
    // Never blocks for long, never fails.
    virtual void broadcast_from_fc(mavlink::ReceivedPtr frame);
    // One frame a proxy input queued for the vehicle (MAVLink 2 bytes with the header it came
    // with), or nothing; never waits.
    virtual std::optional<mavlink::SharedBytes> poll_inject();

    // Replaces the row list (applied in order with `set_running`).
    void set_outputs(std::vector<ProxyOutputConfig> rows);
    // Starts or stops every enabled row.
    void set_running(bool running);
    // The status the router published last (every 100 ms); empty and not running before the first.
    ProxyStatus status() const;
    // CAT-062 tracks younger than 10 s (at most 512), ordered by (sac, sic, track number).
    std::vector<Cat062Track> cat062_tracks() const;
    // The phone GPS fix with its age while younger than 10 s.
    std::optional<AgedFix> nmea_fix() const;
    // The CRSF channel values the CRSF RC rows send, or none: they stop sending.
    void set_rc(std::optional<std::array<std::uint16_t, 16>> channels);

    // The slots the workers fill, for the inputs of later row kinds.
    SharedSlots* shared() const;

    struct Running;

private:
    friend std::shared_ptr<ProxyHandle> start_proxy(ProxyOptions options);
    std::unique_ptr<Running> running_;
};

// The process-wide handle, started on the first call.
std::shared_ptr<ProxyHandle> handle();
// The process-wide handle when it has been started, else null. Safe on any thread.
std::shared_ptr<ProxyHandle> existing();

} // namespace proxy
