// GPS-share discovery: which datagrams are beacons, what of their text is shown, the order and
// lifetime of the phones heard, and the listener on a loopback port.
#include "../proxy_rig.hpp"
#include "proxy/formats/discovery.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace proxy_formats_discovery_test {

namespace {

using namespace proxy_test;
using proxy::discovery::Announcement;
// The map is given its times by the caller, so the tests below need no waiting and use offsets
// from this instant.
const timebase::SteadyTime t0{std::chrono::hours(24)};

std::optional<Announcement> beacon(const std::string& text) {
    // The size comes from the string, so no terminating zero is included. The span only views
    // `text`.
    return proxy::discovery::parse_beacon(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(GpsShareBeacon, WhichDatagramsAreBeacons) {
    // The 13 characters are the 11 of `{"device":"` and the 2 of `"}`. The check below guards that
    // count, as the size limit cases depend on it.
    const std::string padded_1024 = R"({"device":")" + std::string(1024 - 13, 'x') + R"("})";
    ASSERT_EQ(padded_1024.size(), 1024u);
    struct Case {
        const char* name;
        std::string text;
        std::optional<Announcement> want;
    };
    // `std::nullopt` means not a beacon, while `Announcement{}` is a beacon that says nothing
    // about itself. The array form is positional and needs both places, though each may be null. A
    // port of 65536 is refused, not wrapped to 0. White space after the object is legal, so the
    // 1,025-byte case fails by its size alone.
    const Case cases[] = {
        {"both keys", R"({"device":"Pixel 7","nmea_tcp":10110})", Announcement{"Pixel 7", 10110}},
        {"empty object", "{}", Announcement{}},
        {"white space around", " \n{ } \r\n", Announcement{}},
        {"null is absent", R"({"device":null,"nmea_tcp":null})", Announcement{}},
        {"other keys ignored", R"({"v":[1,{"a":2}],"nmea_tcp":0})", Announcement{std::nullopt, 0}},
        {"array form", R"(["Pixel 7", 10110])", Announcement{"Pixel 7", 10110}},
        {"array of nulls", "[null,null]", Announcement{}},
        {"array of one", R"(["Pixel 7"])", std::nullopt},
        {"a key twice", R"({"device":"a","device":"b"})", std::nullopt},
        {"a key twice deeper down", R"({"v":{"a":1,"a":2}})", std::nullopt},
        {"port past 65535", R"({"nmea_tcp":65536})", std::nullopt},
        {"port 65535", R"({"nmea_tcp":65535})", Announcement{std::nullopt, 65535}},
        {"negative port", R"({"nmea_tcp":-1})", std::nullopt},
        {"fractional port", R"({"nmea_tcp":10110.5})", std::nullopt},
        {"port as text", R"({"nmea_tcp":"10110"})", std::nullopt},
        {"device as a number", R"({"device":7})", std::nullopt},
        {"text after the object", "{} x", std::nullopt},
        {"two objects", "{}{}", std::nullopt},
        {"a bare string", R"("Pixel")", std::nullopt},
        {"not JSON", "hello", std::nullopt},
        {"1,024 bytes", padded_1024, Announcement{std::string(1024 - 13, 'x'), std::nullopt}},
        {"1,025 bytes", padded_1024 + " ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(beacon(c.text), c.want);
    }
}

TEST(GpsShareBeacon, DeviceTextIsShownWithoutControlsAndCut) {
    using proxy::discovery::display_text;
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // Control characters go, but the printable rest of an escape sequence stays, so `[2J` is shown
    // as text. A byte that is not UTF-8 becomes U+FFFD (EF BF BD). Some literals are split because
    // a hex escape takes in every hex digit after it: `\x7fb` would be read as a single character.
    const Case cases[] = {
        {"plain", "Pixel 7", "Pixel 7"},
        {"escape sequence", "Pixel\x1b[2J 7\r\n", "Pixel[2J 7"},
        {"DEL and a C1 control",
         "a\x7f"
         "b\xc2\x9b"
         "c",
         "abc"},
        {"invalid bytes",
         "a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"forty characters kept", std::string(40, 'x'), std::string(40, 'x')},
        {"longer cut", std::string(41, 'x'), std::string(40, 'x') + "…"},
        {"multi-byte characters count once", std::string(20, 'x') + "ü",
         std::string(20, 'x') + "ü"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_text(c.text), c.want);
    }
}

TEST(GpsShareBeacon, PhonesAreListedByAddressForFifteenSeconds) {
    proxy::discovery::BeaconMap map;
    using proxy::discovery::store;
    store(map, "192.168.1.20", Announcement{"Pixel 7", 10110}, t0);
    store(map, "fe80::1", Announcement{}, t0);
    store(map, "::1", Announcement{}, t0);
    store(map, "192.168.1.3", Announcement{"Tab", std::nullopt}, t0 + 1s);
    store(map, "10.0.0.9", Announcement{}, t0 + 1s);

    auto addresses = [&](timebase::SteadyTime now) {
        std::vector<std::string> out;
        for (const proxy::Beacon& b : proxy::discovery::fresh(map, now))
            out.push_back(b.address);
        return out;
    };
    EXPECT_EQ(
        addresses(t0 + 14999ms),
        (std::vector<std::string>{"10.0.0.9", "192.168.1.3", "192.168.1.20", "::1", "fe80::1"}));
    const auto first = proxy::discovery::fresh(map, t0)[2];
    EXPECT_EQ(first.device, "Pixel 7");
    EXPECT_EQ(first.nmea_tcp, 10110);
    EXPECT_EQ(proxy::discovery::fresh(map, t0)[1].device, "Tab");
    EXPECT_EQ(proxy::discovery::fresh(map, t0)[0].device, "phone") << "no device: a phone";

    // At exactly 15 s an entry is gone. The two left were heard a second later and are 14 s old.
    EXPECT_EQ(addresses(t0 + 15s), (std::vector<std::string>{"10.0.0.9", "192.168.1.3"}));
    store(map, "192.168.1.20", Announcement{"Pixel 8", std::nullopt}, t0 + 16s);
    // At t0 + 16s the entries from t0 + 1s are exactly 15 s old and go as well. The Pixel is
    // replaced under its address, not added a second time.
    EXPECT_EQ(map.size(), 1u) << "a beacon stored sweeps out the old ones";
    EXPECT_EQ(proxy::discovery::fresh(map, t0 + 16s)[0].device, "Pixel 8");
}

// The addresses of the phones listed at `now`, in the list's order.
std::vector<std::string> listed(const proxy::discovery::BeaconMap& map, timebase::SteadyTime now) {
    std::vector<std::string> out;
    for (const proxy::Beacon& b : map.fresh(now))
        out.push_back(b.address);
    return out;
}

TEST(GpsShareBeacon, AFloodOfSendersKeepsOnlyTheNewestUpToTheCap) {
    proxy::discovery::BeaconMap map;
    ASSERT_EQ(map.capacity(), proxy::discovery::max_senders);
    store(map, "192.168.1.20", Announcement{"Pixel 7", 10110}, t0);
    // 100,000 forged senders in one second: each beacon costs a look-up, not a sweep of all.
    auto fake = [](int i) {
        // The number is spread over the last three parts of the address, so each `i` gives its own
        // sender: 70,000 is 10.1.17.112.
        return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
               std::to_string(i & 255);
    };
    constexpr int flood = 100000;
    // All forged beacons carry the same time, so which of them is oldest can only follow from the
    // order they were stored in.
    for (int i = 0; i < flood; ++i)
        store(map, fake(i), Announcement{"fake", std::nullopt}, t0 + 1s);
    EXPECT_EQ(map.size(), proxy::discovery::max_senders);
    std::vector<std::string> newest;
    for (int i = flood - static_cast<int>(proxy::discovery::max_senders); i < flood; ++i)
        newest.push_back(fake(i));
    std::vector<std::string> kept = listed(map, t0 + 1s);
    // Both lists are sorted as text, so the comparison is about which senders are kept and not
    // about the list's own order.
    std::sort(kept.begin(), kept.end());
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(kept, newest) << "the phone heard first went first";
}

TEST(GpsShareBeacon, TheSenderHeardLongestAgoGoesFirst) {
    proxy::discovery::BeaconMap map(3);
    store(map, "10.0.0.1", Announcement{}, t0);
    store(map, "10.0.0.2", Announcement{}, t0 + 1s);
    store(map, "10.0.0.3", Announcement{}, t0 + 2s);
    store(map, "10.0.0.1", Announcement{"again", std::nullopt}, t0 + 3s); // heard again: newest
    store(map, "10.0.0.4", Announcement{}, t0 + 4s);
    EXPECT_EQ(listed(map, t0 + 4s), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
    store(map, "10.0.0.5", Announcement{}, t0 + 5s);
    EXPECT_EQ(listed(map, t0 + 5s), (std::vector<std::string>{"10.0.0.1", "10.0.0.4", "10.0.0.5"}));
    EXPECT_EQ(map.fresh(t0 + 5s)[0].device, "again");

    // Expired senders make room before anyone fresh is pushed out.
    store(map, "10.0.0.6", Announcement{}, t0 + 18s + 500ms); // 10.0.0.1 was heard 15.5 s ago
    EXPECT_EQ(listed(map, t0 + 18s + 500ms),
              (std::vector<std::string>{"10.0.0.4", "10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(map.size(), 3u);
}

TEST(GpsShareListener, HearsBeaconsOnItsPort) {
    // This clock moves only when told to, so no beacon can expire however long the sockets take.
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    proxy::discovery::Listener listener("127.0.0.1", port, clock);
    Socket phone(SOCK_DGRAM);
    const std::string text = R"({"device":"Pixel 7","nmea_tcp":10110})";
    const std::string junk = "not a beacon";
    // A datagram sent before the listener has bound its port is lost, so each round sends both
    // again.
    ASSERT_TRUE(eventually([&] {
        phone.send_to(port,
                      std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
        phone.send_to(port,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return !listener.fresh().empty();
    }));
    const auto phones = listener.fresh();
    // Repeated beacons from one address make one entry, and the junk makes none.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].address, "127.0.0.1");
    EXPECT_EQ(phones[0].device, "Pixel 7");
    EXPECT_EQ(phones[0].nmea_tcp, 10110);
}

TEST(GpsShareListener, ASpoofedFloodOfSendersKeepsTheListCapped) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    constexpr std::size_t cap = 16;
    proxy::discovery::Listener listener("127.0.0.1", port, clock, cap);
    const std::string text = R"({"device":"Pixel 7"})";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // Real datagrams from 40 loopback addresses, one after the other.
    auto send_from = [&](int host) {
        Socket sender(SOCK_DGRAM);
        sockaddr_in from = Socket::loopback(0);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(host - 1));
        // Binding before sending sets the source address, which is what the listener tells phones
        // apart by. Port 0 lets the system choose one.
        EXPECT_EQ(::bind(sender.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sender.send_to(port, bytes);
    };
    auto has = [&](const std::string& address) {
        for (const proxy::Beacon& b : listener.fresh())
            if (b.address == address) return true;
        return false;
    };
    // The listener may still be binding: the first sender repeats until it is heard.
    ASSERT_TRUE(eventually([&] {
        send_from(10);
        return has("127.0.0.10");
    }));
    // Hosts 11 to 49 are 39 more senders, 40 with the first, well over the cap of 16.
    for (int host = 11; host < 50; ++host)
        send_from(host);
    ASSERT_TRUE(eventually([&] { return has("127.0.0.49"); })); // heard in order, so all heard
    std::vector<std::string> want;
    // The newest 16 are hosts 34 to 49, already in the order of the list. The clock has stood
    // still, so only the cap can have removed the others.
    for (int host = 50 - static_cast<int>(cap); host < 50; ++host)
        want.push_back("127.0.0." + std::to_string(host));
    EXPECT_EQ(listed(*listener.map(), clock.steady()), want);
}

TEST(GpsShareListener, ATakenPortIsTriedAgainAndTheListenerStillStops) {
    timebase::ManualClock clock;
    // Declared before the listener and so destroyed after it: the port stays taken for the
    // listener's whole life.
    Socket holder(SOCK_DGRAM);
    const std::uint16_t port = holder.bind_loopback();
    {
        proxy::discovery::Listener listener("127.0.0.1", port, clock);
        // A port in use does not make the constructor throw; the list is just empty.
        EXPECT_TRUE(listener.fresh().empty());
    } // joins: a listener deaf to its stop in the 10 s wait would hang here
}

} // namespace

} // namespace proxy_formats_discovery_test
