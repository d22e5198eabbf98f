#pragma once
// The sender's clock a frame carries: the time since its boot, as most of a vehicle's state
// messages state it (ATTITUDE, GLOBAL_POSITION_INT, SYSTEM_TIME, RC_CHANNELS, SCALED_IMU, ...).
//
// A message carries it in a `time_boot_ms` field (milliseconds), or in a 64-bit `time_usec` that
// counts from the boot (microseconds; one that counts from the UNIX epoch is told by its size and
// is no boot time). Zero is a sender that does not fill the field in. A 32-bit `time_usec` wraps
// every 71 minutes and is not read.
#include "mavlink/received.hpp"

#include <cstdint>
#include <optional>

namespace mavlink {

// A `time_usec` of at least this much counts from the UNIX epoch (2001 on), not from a boot.
inline constexpr std::uint64_t epoch_usec_from = 1'000'000'000'000'000;

// The time since the sender's boot in microseconds, when the frame's message carries it.
std::optional<std::uint64_t> boot_time_us(const Received& record);

} // namespace mavlink
