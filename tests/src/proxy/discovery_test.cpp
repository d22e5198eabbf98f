// GPS-share discovery: which datagrams are beacons, what of their text is shown, the order and
// lifetime of the phones heard, and the listener on a loopback port.
#include "proxy/discovery.hpp"
#include "proxy_rig.hpp"

#include <gtest/gtest.h>
#include <string>

namespace proxy_discovery_test {

namespace {

using namespace proxy_test;
using proxy::discovery::Announcement;
// Times are passed in by hand, counted from here, so no test of the lifetime has to wait.
const timebase::SteadyTime t0{std::chrono::hours(24)};

std::optional<Announcement> beacon(const std::string& text) {
    return proxy::discovery::parse_beacon(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(GpsShareBeacon, WhichDatagramsAreBeacons) {
    // The text around the name takes 13 bytes, 11 before it and 2 after, so the whole datagram has
    // exactly 1,024.
    const std::string padded_1024 = R"({"device":")" + std::string(1024 - 13, 'x') + R"("})";
    ASSERT_EQ(padded_1024.size(), 1024u);
    struct Case {
        const char* name;
        std::string text;
        std::optional<Announcement> want;
    };
    // An empty Announcement is a beacon that names nothing, while nullopt is no beacon at all. A
    // datagram holds one JSON value: an object, or an array of exactly two entries, device then
    // port. A key given twice spoils it at any depth. White space at the end is allowed otherwise,
    // so the last case fails on size alone.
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
    // Only the control characters go: the escape byte is dropped and the "[2J" after it stays as
    // plain text. An invalid byte becomes U+FFFD. Some literals are split because a hex escape
    // takes in every hex digit after it, so "\x7fb" would be read as one number.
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
    // Stored out of order on purpose, with two stored a second later, so that both the sorting and
    // the expiry can be seen.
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
    // Addresses sort by number, not as text, so .3 comes before .20, and IPv4 comes before IPv6.
    // At 14,999 ms the phones heard at t0 are still listed; at exactly 15 s they are gone.
    EXPECT_EQ(
        addresses(t0 + 14999ms),
        (std::vector<std::string>{"10.0.0.9", "192.168.1.3", "192.168.1.20", "::1", "fe80::1"}));
    const auto first = proxy::discovery::fresh(map, t0)[2];
    EXPECT_EQ(first.device, "Pixel 7");
    EXPECT_EQ(first.nmea_tcp, 10110);
    EXPECT_EQ(proxy::discovery::fresh(map, t0)[1].device, "Tab");
    EXPECT_EQ(proxy::discovery::fresh(map, t0)[0].device, "phone") << "no device: a phone";

    EXPECT_EQ(addresses(t0 + 15s), (std::vector<std::string>{"10.0.0.9", "192.168.1.3"}));
    // The others were last heard at t0 + 1s, which is 15 s ago, so storing this one removes them.
    // The phone's own old entry is replaced, not kept beside the new one.
    store(map, "192.168.1.20", Announcement{"Pixel 8", std::nullopt}, t0 + 16s);
    EXPECT_EQ(map.beacons.size(), 1u) << "a beacon stored sweeps out the old ones";
    EXPECT_EQ(proxy::discovery::fresh(map, t0 + 16s)[0].device, "Pixel 8");
}

TEST(GpsShareListener, HearsBeaconsOnItsPort) {
    // Never moved forward, so a phone once heard cannot expire during the test.
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    proxy::discovery::Listener listener("127.0.0.1", port, clock);
    Socket phone(SOCK_DGRAM);
    const std::string text = R"({"device":"Pixel 7","nmea_tcp":10110})";
    const std::string junk = "not a beacon";
    // Datagrams sent before the listener has its port are lost, so both are sent again until one
    // is heard. The junk goes first, so a listener that stopped at a bad datagram would not get to
    // the beacon.
    ASSERT_TRUE(eventually([&] {
        phone.send_to(port,
                      std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
        phone.send_to(port,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return !listener.fresh().empty();
    }));
    const auto phones = listener.fresh();
    // The beacon may have arrived several times, but a phone is listed once per address.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].address, "127.0.0.1");
    EXPECT_EQ(phones[0].device, "Pixel 7");
    EXPECT_EQ(phones[0].nmea_tcp, 10110);
}

TEST(GpsShareListener, ATakenPortIsTriedAgainAndTheListenerStillStops) {
    timebase::ManualClock clock;
    // Holds the port until the test ends, so the listener cannot get it at any time in its life.
    Socket holder(SOCK_DGRAM);
    const std::uint16_t port = holder.bind_loopback();
    {
        proxy::discovery::Listener listener("127.0.0.1", port, clock);
        EXPECT_TRUE(listener.fresh().empty());
    } // joins: a listener deaf to its stop in the 10 s wait would hang here
}

} // namespace

} // namespace proxy_discovery_test
