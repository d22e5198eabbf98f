/*
 * A background thread receives beacon datagrams over UDP, parses each one and stores the result
 * under its sender's IP address, while other threads may read the map at the same time. The map
 * joins a list, ordered by when a sender was last heard, to an index of iterators into that list;
 * both change together under one mutex. The thread resolves, binds, waits and reads in a loop, and
 * a failed receive sends it back to the resolving step with a new socket.
 */
#include "proxy/formats/discovery.hpp"

#include "link/socket.hpp"
#include "link/transport.hpp"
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

// A beacon counted at exactly 15 s is already expired. Sweeping and listing share this test, so a
// beacon that the list leaves out is one the next sweep may remove.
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
    // Long enough for either family with its terminator. It starts as zeros, so a failed
    // conversion gives an empty string.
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

// The list must not be empty. The index entry goes first, because its key is read from the list
// node that the second step destroys.
void BeaconMap::drop_oldest() {
    by_address_.erase(by_age_.front().address);
    by_age_.pop_front();
}

void BeaconMap::store(std::string address, const Announcement& beacon, timebase::SteadyTime now) {
    // The entry is built before the lock is taken, so readers do not wait while the device text is
    // cleaned.
    Beacon entry;
    entry.address = address;
    // Without a device the entry keeps its default name, "phone", even if an earlier beacon from
    // this sender gave one, since the whole entry is replaced.
    if (beacon.device) entry.device = display_text(*beacon.device);
    entry.nmea_tcp = beacon.nmea_tcp;
    entry.seen = now;
    std::lock_guard lock(mutex_);
    // The list is in order of hearing, so the sweep can stop at the first beacon that is not
    // expired.
    while (!by_age_.empty() && expired(by_age_.front(), now))
        drop_oldest();
    if (const auto known = by_address_.find(address); known != by_address_.end()) {
        *known->second = std::move(entry);
        // Splicing relinks the node without copying it, so the iterator held in the index stays
        // valid.
        by_age_.splice(by_age_.end(), by_age_, known->second); // heard last now
        return;
    }
    // With a capacity of 0 the loop below would hold even for an empty list and drop from nothing.
    if (capacity_ == 0) return;
    while (by_age_.size() >= capacity_)
        drop_oldest();
    // The list comes first, because the index stores an iterator to the node just added.
    by_age_.push_back(std::move(entry));
    by_address_.emplace(std::move(address), std::prev(by_age_.end()));
}

std::vector<Beacon> BeaconMap::fresh(timebase::SteadyTime now) const {
    std::vector<Beacon> out;
    {
        // The lock covers just the copying; sorting works on the private copy. Expired beacons are
        // skipped here but stay in the map until a later store sweeps them.
        std::lock_guard lock(mutex_);
        for (const Beacon& beacon : by_age_)
            if (!expired(beacon, now)) out.push_back(beacon);
    }
    std::sort(out.begin(), out.end(), [](const Beacon& a, const Beacon& b) {
        return address_order(a.address) < address_order(b.address);
    });
    return out;
}

std::size_t BeaconMap::size() const {
    std::lock_guard lock(mutex_);
    return by_age_.size();
}

Listener::Listener(std::string host, std::uint16_t port, const timebase::Clock& clock,
                   std::size_t capacity)
    : host_(std::move(host)), port_(port), clock_(clock),
      map_(std::make_shared<BeaconMap>(capacity)) {
    // The thread starts after every member is built, and it uses the clock by reference, so the
    // clock must outlive the listener. If the thread cannot start, the object still exists and its
    // list simply gets nothing from the network.
    try {
        thread_ = std::thread([this] {
            threads::set_current_name("gps-share discovery");
            run();
        });
    } catch (const std::system_error& e) {
        log()->error("discovery: no listener thread: {}", e.what());
    }
}

Listener::~Listener() {
    // The flag is set before the signal, so that the woken thread finds it. The join keeps the
    // members alive until the thread has stopped using them.
    stop_ = true;
    wake_.signal();
    if (thread_.joinable()) thread_.join();
}

void Listener::run() {
    bool bind_reported = false;
    // One byte more than a beacon may have, so that a longer datagram shows as longer.
    std::array<std::uint8_t, max_beacon_bytes + 1> datagram{};
    while (!stop_.load()) {
        // The host is resolved again on each attempt, so a retry does not depend on an earlier
        // answer.
        auto address = transport::resolve_first(host_, port_, SOCK_DGRAM, "no address");
        auto socket = address ? transport::udp_bind(*address)
                              : Result<transport::UniqueFd>(Unexpected(address.error()));
        if (!socket) {
            if (!bind_reported)
                log()->warn("discovery: bind :{} failed: {}", port_, socket.error());
            bind_reported = true;
            // Waiting on the wake object instead of sleeping lets the destructor cut the wait
            // short.
            wake_.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(rebind_wait));
            continue;
        }
        bind_reported = false;
        const int fd = socket->get();
        log()->info("discovery: listening for gps-share beacons on :{}", port_);
        bool failed = false;
        while (!stop_.load() && !failed) {
            const transport::Input input = transport::wait_input(fd, wake_);
            if (input == transport::Input::Woken) continue;
            // Every datagram waiting, then back to sleep.
            for (int taken = 0; taken < 64 && !stop_.load(); ++taken) {
                // At most 64 datagrams are read per wait, and the stop flag is tested before each,
                // so a steady stream cannot hold off a stop.
                sockaddr_storage from{};
                socklen_t from_length = sizeof from;
                // A failed wait is turned into -1 without reading, so that it takes the same path
                // as a failed receive.
                const ssize_t n =
                    input == transport::Input::Failed
                        ? -1
                        : ::recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
                if (n < 0) {
                    // After a good wait, an idle error just means that the queue is drained; other
                    // errors lead to a rebind.
                    if (input == transport::Input::Ready && transport::is_idle(errno)) break;
                    log()->warn("discovery: recv: {} — rebinding", transport::errno_text(errno));
                    failed = true;
                    break;
                }
                const auto beacon =
                    parse_beacon(std::span(datagram.data(), static_cast<std::size_t>(n)));
                if (beacon) map_->store(ip_text(from), *beacon, clock_.steady());
            }
        }
    }
}

} // namespace proxy::discovery
