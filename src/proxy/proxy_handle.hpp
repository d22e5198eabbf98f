#pragma once
// The process-wide handle of the MAVLink proxy router, as the vehicle link sees it: every frame
// received from the vehicle is offered to it, and frames that the router's inputs queued for the
// vehicle are taken from it.
//
// The handle is created on first use by the application (never by the link); until then
// `existing()` is empty and the link skips both steps. This is the link-facing surface only: the
// router, its output rows and their workers live behind it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace proxy {

// One MAVLink message with the header it travels with.
struct MavFrame {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t seq = 0;
    std::uint32_t msgid = 0;
    std::vector<std::uint8_t> payload; // as laid out by the message (may be cut short)
    bool operator==(const MavFrame&) const = default;
};

class ProxyHandle {
public:
    virtual ~ProxyHandle();
    // Hands a frame received from the vehicle to the router. Never blocks for long, never fails.
    virtual void broadcast_from_fc(const MavFrame& frame);
    // One frame a proxy input queued for the vehicle, or nothing.
    virtual std::optional<MavFrame> poll_inject();
};

// The handle when it has been created, else null. Safe on any thread.
std::shared_ptr<ProxyHandle> existing();
// The handle, created on first use.
std::shared_ptr<ProxyHandle> handle();

} // namespace proxy
