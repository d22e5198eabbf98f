#pragma once
// The CAT-062 rows: Client (the own track to one address), Publish (the own track to every
// consumer that sends the heartbeat "VTPING") and Server (tracks from other systems into the
// track map, from which the map layer "cat062" and the EKF aid are built).
//
// The senders take the own vehicle from the router's queue and send at most one block a second,
// dropping the states between. A Publish row serves at most 64 consumers, each for 30 s after its
// last heartbeat: a heartbeat from a new address while 64 are live registers nothing (the
// received counter still counts it). A Server row's tracks are kept 10 s after their last
// reception, at most 512 of them for every Server row together (`max_tracks`; a new track past
// that pushes out the one updated longest ago); a datagram costs one look-up per track it carries,
// whatever is kept. When the row has an own track number, its detail text names the address the
// track last came from, since anyone who can reach the port can send it.
//
// Failures: "connect: {}" (Client), "bind: {}" (Publish, Server), "encode: {}", "send: {}",
// "recv: {}" (Server).
#include "link/net_address.hpp"
#include "proxy/worker_frame.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr std::string_view publish_heartbeat = "VTPING";
inline constexpr auto consumer_lifetime = 30s;
inline constexpr std::size_t max_consumers = 64;
inline constexpr auto cat062_send_period = 1s;
inline constexpr std::size_t publish_read_size = 64;
inline constexpr std::size_t server_read_size = 4096;

// The consumers of a Publish row.
class ConsumerTable {
public:
    enum class Heard { New, Again, Full };
    explicit ConsumerTable(std::size_t capacity = max_consumers) : capacity_(capacity) {}
    Heard heard(const transport::SocketAddress& from, timebase::SteadyTime now);
    // Removes the consumers last heard 30 whole seconds ago or earlier; their addresses.
    std::vector<transport::SocketAddress> expire(timebase::SteadyTime now);
    std::vector<transport::SocketAddress> addresses() const;
    std::size_t size() const { return consumers_.size(); }

private:
    struct Consumer {
        transport::SocketAddress address;
        timebase::SteadyTime heard;
    };
    std::vector<Consumer> consumers_;
    std::size_t capacity_;
};

// Whether a sender that last sent at `last` may send again at `now` (one whole second later).
bool send_due(const std::optional<timebase::SteadyTime>& last, timebase::SteadyTime now);

void cat062_client_worker(WorkerContext& context);
void cat062_publish_worker(WorkerContext& context);
void cat062_server_worker(WorkerContext& context);

} // namespace proxy
