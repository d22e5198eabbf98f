#pragma once
// GPS-share discovery: phone apps announce themselves with small JSON beacons on UDP port 10112,
// and the Sharing tab offers the phones heard in the last 15 s when a Home Position GPS row is set
// up.
//
// A beacon is one JSON object, with white space around it allowed, of at most 1,024 bytes: the
// optional "device" (a string) and "nmea_tcp" (a whole number 0 ... 65535, the TCP port on which
// the phone serves NMEA). Other keys are ignored, null counts as absent, a key given twice makes
// the beacon invalid; the array [device, nmea_tcp] is read like the object. The device text comes
// from anyone on the network: it is kept without control characters and cut to 40 characters.
//
// The listener (thread "gps-share discovery") keeps one beacon per sender address, for at most 64
// senders: anyone on the network can send beacons from as many addresses as they like, so a new
// sender past that pushes out the one heard longest ago, and a beacon costs the same however many
// were heard (a map by address beside a list by age). It sleeps on its socket until a datagram or
// its stop comes. A failed bind is logged once per series and tried again every 10 s; a failed
// receive rebinds at once.
#include "link/socket.hpp"
#include "proxy/formats/tracks.hpp"
#include "util/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace proxy::discovery {

using namespace std::chrono_literals;

inline constexpr std::uint16_t beacon_port = 10112;
inline constexpr std::size_t max_beacon_bytes = 1024;
inline constexpr std::size_t max_device_chars = 40;
inline constexpr auto beacon_lifetime = 15s;
inline constexpr auto rebind_wait = 10s;

// What one beacon says.
struct Announcement {
    std::optional<std::string> device;
    std::optional<std::uint16_t> nmea_tcp;
    bool operator==(const Announcement&) const = default;
};

// The beacon in a datagram, or none when it is not one.
std::optional<Announcement> parse_beacon(std::span<const std::uint8_t> datagram);

// Untrusted text made fit to show: invalid UTF-8 replaced, control characters (C0, DEL, C1)
// removed, cut to `max_chars` characters with "…" in place of the rest.
std::string display_text(std::string_view text, std::size_t max_chars = max_device_chars);

inline constexpr std::size_t max_senders = 64;

// The phones heard, by sender address, at most `capacity` of them.
class BeaconMap {
public:
    explicit BeaconMap(std::size_t capacity = max_senders) : capacity_(capacity) {}

    // Removes the beacons seen 15 whole seconds ago or earlier, then stores the sender's; a new
    // sender when `capacity` are kept pushes out the one heard longest ago. Each removal is paid
    // once, so a beacon costs a map look-up however many senders there are.
    void store(std::string address, const Announcement& beacon, timebase::SteadyTime now);
    // The beacons seen less than 15 s ago, IPv4 addresses before IPv6, each in numeric order.
    std::vector<Beacon> fresh(timebase::SteadyTime now) const;
    // The senders kept, fresh or not yet swept out.
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    using ByAge = std::list<Beacon>; // heard longest ago first
    void drop_oldest();              // the lock is held

    mutable std::mutex mutex_;
    ByAge by_age_;
    std::unordered_map<std::string, ByAge::iterator> by_address_;
    std::size_t capacity_;
};

inline void store(BeaconMap& map, std::string address, const Announcement& beacon,
                  timebase::SteadyTime now) {
    map.store(std::move(address), beacon, now);
}
inline std::vector<Beacon> fresh(const BeaconMap& map, timebase::SteadyTime now) {
    return map.fresh(now);
}

// The listener thread and the map it fills; it runs until the listener is dropped.
class Listener {
public:
    // Binds `host`:`port` (the program: 0.0.0.0:10112).
    Listener(std::string host, std::uint16_t port, const timebase::Clock& clock,
             std::size_t capacity = max_senders);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::vector<Beacon> fresh() { return discovery::fresh(*map_, clock_.steady()); }
    const std::shared_ptr<BeaconMap>& map() const { return map_; }

private:
    void run();

    std::string host_;
    std::uint16_t port_;
    const timebase::Clock& clock_;
    std::shared_ptr<BeaconMap> map_;
    std::atomic<bool> stop_{false};
    transport::Wake wake_; // signalled to stop
    std::thread thread_;
};

} // namespace proxy::discovery
