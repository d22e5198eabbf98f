/*
 * Checks which Host and Origin headers the station accepts as its own, so that pages from
 * elsewhere can't use it through a visitor's browser. Header text is first brought to one form by
 * host_of_header() and parse_origin(), then compared with the names in StationNames. Those names
 * come from this_computer_names(), and StationNameCache gathers them again when a name is not
 * found, though not on every miss. The cache is given its time by the caller, so its test needs no
 * waiting.
 */
#include "web/station_names.hpp"

#include <gtest/gtest.h>

namespace web_station_names_test {

namespace {

using namespace std::chrono_literals;

TEST(StationNames, HostHeaderValues) {
    // Outer spaces, the port and one closing dot are dropped and letters lowered: "
    // gcs.Example.:80 " becomes "gcs.example". IPv6 addresses take their short form, so different
    // spellings compare equal. A port that is empty, above 65535 or not all digits spoils the
    // whole value.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"127.0.0.1:8580", "127.0.0.1"},
        {"LOCALHOST", "localhost"},
        {" gcs.Example.:80 ", "gcs.example"},
        {"[::1]:8580", "::1"},
        {"[0:0:0:0:0:0:0:1]", "::1"},
        {"::1", std::nullopt}, // an IPv6 address must be in brackets
        {"", std::nullopt},
        {":8580", std::nullopt},
        {"host:", std::nullopt},
        {"host:99999", std::nullopt},
        {"host:80x", std::nullopt},
        {"[::1]x", std::nullopt},
        {"ev il.example", std::nullopt},
        {"evil.example/x", std::nullopt},
        {"user@127.0.0.1", std::nullopt},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(web::host_of_header(value), want) << value;
}

TEST(StationNames, OriginValues) {
    // A missing port becomes the scheme's own, 80 or 443, so both spellings of an origin compare
    // equal. An origin has no path, which is why even a closing slash is refused.
    const std::pair<std::string_view, std::optional<web::Origin>> cases[] = {
        {"http://127.0.0.1:8580", web::Origin{"http", "127.0.0.1", 8580}},
        {"HTTP://LocalHost", web::Origin{"http", "localhost", 80}},
        {"https://gcs.example", web::Origin{"https", "gcs.example", 443}},
        {"http://[::1]:8580", web::Origin{"http", "::1", 8580}},
        {"null", std::nullopt},
        {"http://", std::nullopt},
        {"http://evil.example/", std::nullopt},
        {"http://user@127.0.0.1:8580", std::nullopt},
        {"127.0.0.1:8580", std::nullopt},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(web::parse_origin(value), want) << value;
}

TEST(StationNames, WhichHostsAndPagesAreTheStations) {
    // The names are given in mixed case and with a long IPv6 form on purpose: "fe80:0::1" must
    // match "[fe80::1]", so they are normalised like the headers.
    const web::StationNames names({"GCS-Laptop", "192.168.1.20", "fe80:0::1"});
    struct HostCase {
        std::optional<std::string_view> host;
        bool allowed;
    };
    const HostCase hosts[] = {
        {std::nullopt, true}, // no browser sends a request without one
        {"127.0.0.1:8580", true},     {"127.9.9.9", true},
        {"localhost:8580", true},     {"viewer.localhost", true},
        {"[::1]:8580", true},         {"gcs-laptop:8580", true},
        {"192.168.1.20:8580", true},  {"[fe80::1]:8580", true},
        {"0.0.0.0:8580", true}, // the Sharing tab's link for a row on every interface
        {"evil.example:8580", false}, {"localhost.evil.example", false},
        {"192.168.1.21", false},      {"", false},
    };
    for (const HostCase& c : hosts)
        EXPECT_EQ(web::host_allowed(c.host, names), c.allowed) << c.host.value_or("(none)");

    struct OriginCase {
        std::optional<std::string_view> origin;
        bool allowed;
    };
    // Scheme, host and port must all fit, the port being the one passed to origin_allowed(). An
    // absent header is let through, but an empty one is a value that can't be read and is refused.
    const OriginCase origins[] = {
        {std::nullopt, true}, // a native tool, not a browser
        {"http://127.0.0.1:8580", true},
        {"http://gcs-laptop:8580", true},
        {"http://192.168.1.20:8580", true},
        {"http://0.0.0.0:8580", true},
        {"http://127.0.0.1:3000", false}, // another page on this computer
        {"https://127.0.0.1:8580", false},
        {"http://evil.example:8580", false},
        {"http://evil.example", false},
        {"null", false},
        {"", false},
    };
    for (const OriginCase& c : origins)
        EXPECT_EQ(web::origin_allowed(c.origin, names, 8580), c.allowed)
            << c.origin.value_or("(none)");
}

TEST(StationNames, ThisComputerHasItsNameAndAddresses) {
    const auto names = web::this_computer_names("0.0.0.0");
    EXPECT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "127.0.0.1"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "0.0.0.0"), names.end()) << "not a name";
    // A configured name is added last and in lower case, while the address for every interface
    // adds no entry of its own.
    const auto configured = web::this_computer_names("GCS.Example");
    EXPECT_EQ(configured.back(), "gcs.example");
}

TEST(StationNames, CacheGathersAgainOnAMissAtMostEveryFewSeconds) {
    std::vector<std::string> current = {"first.example"};
    int gathered = 0;
    // The lambda reads `current` and `gathered` by reference, so the test can change the names
    // later and count how often they are fetched.
    web::StationNameCache cache([&] {
        ++gathered;
        return current;
    });
    const auto t0 = web::StationNameCache::Clock::time_point{} + 1h;
    EXPECT_TRUE(cache.host_allowed("first.example", t0));
    EXPECT_EQ(gathered, 1);
    current = {"first.example", "second.example"}; // an address came with a new network
    EXPECT_FALSE(cache.host_allowed("second.example", t0 + 1s)) << "gathered a moment ago";
    EXPECT_TRUE(cache.host_allowed("first.example", t0 + 10s));
    EXPECT_EQ(gathered, 1) << "a hit gathers nothing";
    // This miss comes 10 s after the first gathering, long enough for another, which finds the new
    // name and lets the same call succeed. The misses 1 s and 2 s later fall too close to it and
    // must not gather.
    EXPECT_TRUE(cache.origin_allowed("http://second.example:80", 80, t0 + 10s));
    EXPECT_EQ(gathered, 2);
    EXPECT_FALSE(cache.host_allowed("evil.example", t0 + 11s));
    EXPECT_FALSE(cache.host_allowed("evil.example", t0 + 12s));
    EXPECT_EQ(gathered, 2) << "a flood of misses gathers once per period";
}

} // namespace

} // namespace web_station_names_test
