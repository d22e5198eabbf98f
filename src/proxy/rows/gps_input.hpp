#pragma once
// The Home Position GPS row: NMEA from a phone on the local network becomes the process-wide phone
// fix (the operator's position on the map and the static position of the assisted launch).
//
// Over UDP (the default) the row binds its host (blank: every interface) and port and reads
// datagrams; with `nmea_tcp` set it connects to the phone's NMEA server at host:port and reads
// lines, reconnecting at once when the phone closes or the read fails. The received counter
// counts checksum-valid sentences, the count figure is the phone's satellites (at least 1) while
// a fix younger than 10 s exists, else 0, and the detail text names the sender of the last fix:
// anyone on the network can send NMEA, so the operator can see where the fix came from.
//
// Failures: "bind: {}", "recv: {}" (UDP); "resolve {}: failed", "connect {}: {}", "read: {}",
// "phone closed the connection" (TCP).
#include "proxy/shared_slots.hpp"
#include "proxy/worker_frame.hpp"
#include "util/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr std::size_t nmea_read_size = 2048;
inline constexpr auto nmea_connect_timeout = 3s;

// Parses one datagram or batch of lines under the slot's lock, counts its sentences in
// `received` and stores its fix, if any, with `now`. True when a fix was stored.
bool nmea_ingest(std::span<const std::uint8_t> bytes, FixSlot& slot,
                 std::atomic<std::uint64_t>& received, timebase::SteadyTime now);

// Clears the fix once it is 10 whole seconds old; then the row's count figure: 0 without a fix,
// else its satellites (at least 1), or 1 when it has none.
std::uint64_t nmea_tick(FixSlot& slot, timebase::SteadyTime now);

void home_gps_worker(WorkerContext& context);

} // namespace proxy
