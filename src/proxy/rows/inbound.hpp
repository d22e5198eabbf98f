#pragma once
// What a row's peer sends, turned into frames for the router.
//
// A datagram is read from its start, frame after frame, until the rest is no MAVLink frame (the
// rest is dropped: a datagram is one unit, so nothing later can complete it). A stream goes
// through the codec's buffered parser, which skips what it rejects and goes on. Signed frames are
// skipped either way: the router re-frames what it forwards, which would strip the signature.
#include "mavlink/frame.hpp"
#include "proxy/mav_frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace proxy {

MavFrame to_mav_frame(const mavlink::Frame& frame);

// The frames at the start of one datagram, in order.
std::vector<MavFrame> datagram_frames(std::span<const std::uint8_t> datagram);

} // namespace proxy
