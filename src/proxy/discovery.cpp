/*
 * Receives UDP beacons on a background thread and keeps the latest one per sender address, to be
 * read as a sorted list. The thread resolves and binds its address, then receives, parses and
 * stores until it is told to stop; a receive error sends it back to resolving. `store` and `fresh`
 * meet in the map, each taking its mutex, and judge age by the same rule.
 */
#include "proxy/discovery.hpp"

#include "link/transport.hpp"
#include "proxy/net.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>

namespace proxy::discovery {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = logging::get("skarnvelde::proxy::discovery");
    return logger;
}

// The limit itself is already too old: a beacon whose age in whole seconds equals the lifetime has
// expired.
bool expired(const Beacon& beacon, timebase::SteadyTime now) {
    return timebase::whole_seconds(beacon.seen, now) >=
           std::chrono::duration_cast<std::chrono::seconds>(beacon_lifetime).count();
}

// The order of the list: IPv4 before IPv6, each by its bytes; text that is neither last.
std::pair<int, std::array<std::uint8_t, 16>> address_order(const std::string& text) {
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return {0, bytes};
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return {1, bytes};
    return {2, bytes};
}

// The sender's IP address as text, without the port.
std::string ip_text(const sockaddr_storage& from) {
    // Large enough for either family, and zeroed so that a failed conversion yields an empty
    // string.
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    } else {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    }
    return text;
}

} // namespace

void store(BeaconMap& map, std::string address, const Announcement& beacon,
           timebase::SteadyTime now) {
    // The entry is built before the lock is taken, which keeps the text work out of the time
    // readers may have to wait.
    Beacon entry;
    entry.address = address;
    if (beacon.device) entry.device = display_text(*beacon.device);
    entry.nmea_tcp = beacon.nmea_tcp;
    entry.seen = now;
    std::lock_guard lock(map.mutex);
    // Old entries are erased here, while `fresh` merely skips them, so senders that went silent
    // leave the map when the next beacon is stored.
    std::erase_if(map.beacons, [&](const auto& item) { return expired(item.second, now); });
    // A repeated beacon replaces the whole entry, so a device name from an earlier one is not
    // carried over.
    map.beacons[std::move(address)] = std::move(entry);
}

std::vector<Beacon> fresh(BeaconMap& map, timebase::SteadyTime now) {
    std::vector<Beacon> out;
    {
        std::lock_guard lock(map.mutex);
        for (const auto& [address, beacon] : map.beacons)
            if (!expired(beacon, now)) out.push_back(beacon);
    }
    // Sorting works on the copies, after the lock has been released.
    std::sort(out.begin(), out.end(), [](const Beacon& a, const Beacon& b) {
        return address_order(a.address) < address_order(b.address);
    });
    return out;
}

Listener::Listener(std::string host, std::uint16_t port, const timebase::Clock& clock)
    : host_(std::move(host)), port_(port), clock_(clock) {
    try {
        // The thread uses this object through `this`, so the object has to stay alive until the
        // destructor has joined it.
        thread_ = std::thread([this] {
            threads::set_current_name("gps-share discovery");
            run();
        });
    } catch (const std::system_error& e) {
        // Without a thread the listener still exists but hears nothing; this is why the destructor
        // asks `joinable` first.
        log()->error("discovery: no listener thread: {}", e.what());
    }
}

Listener::~Listener() {
    // The flag has to be set before the join, since `run` leaves its loops only when it sees it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Listener::run() {
    // Sleeps in steps of at most 200 ms so that a stop is noticed soon: 500 ms becomes 200, 200
    // and 100.
    const auto wait = [&](std::chrono::milliseconds duration) {
        for (auto left = duration; left > 0ms && !stop_.load(); left -= 200ms)
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(200)));
    };
    // Limits the warning to the first of a row of failures; a successful bind arms it again.
    bool bind_reported = false;
    // One byte more than a beacon may have, so that a longer datagram shows as longer.
    std::array<std::uint8_t, max_beacon_bytes + 1> datagram{};
    while (!stop_.load()) {
        // Resolved anew on each attempt, so a changed address is picked up. A failed lookup takes
        // the same path as a failed bind.
        auto address = net::resolve_first(host_, port_, SOCK_DGRAM, "no address");
        auto socket = address ? net::udp_bind(*address)
                              : Result<transport::UniqueFd>(Unexpected(address.error()));
        if (!socket) {
            if (!bind_reported)
                log()->warn("discovery: bind :{} failed: {}", port_, socket.error());
            bind_reported = true;
            wait(std::chrono::duration_cast<std::chrono::milliseconds>(rebind_wait));
            continue;
        }
        bind_reported = false;
        const int fd = socket->get();
        // Without a time-out `recvfrom` could block until the next datagram, and the destructor's
        // join with it.
        net::set_read_timeout(fd, net::read_timeout);
        log()->info("discovery: listening for gps-share beacons on :{}", port_);
        while (!stop_.load()) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                // An idle wait is no error; going round again is what lets the loop check the stop
                // flag.
                if (net::is_idle(errno)) continue;
                log()->warn("discovery: recv: {} — rebinding", transport::errno_text(errno));
                break;
            }
            const auto beacon =
                parse_beacon(std::span(datagram.data(), static_cast<std::size_t>(n)));
            // A datagram that does not parse is dropped without a log line. The key is the address
            // without its port, so a sender that changes ports keeps one entry.
            if (beacon) store(*map_, ip_text(from), *beacon, clock_.steady());
        }
    }
}

} // namespace proxy::discovery
