// The proxy's inputs in the running application: a Home Position GPS row and a CAT-062 Server row
// saved in the preferences and started by `--share` turn a phone's NMEA datagram and another
// system's CAT-062 track, sent over loopback, into the map layers "homegps" and "cat062".
#include "../proxy/proxy_rig.hpp"
#include "app/prefs.hpp"
#include "app/services/proxy_service.hpp"
#include "app/startup.hpp"
#include "overlay/overlay_store.hpp"
#include "proxy/formats/asterix.hpp"
#include "proxy/start.hpp"
#include "whole_window.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace app_proxy_inputs_test {

namespace {

using namespace std::chrono_literals;

struct InputPorts {
    std::uint16_t nmea = proxy_test::free_port(SOCK_DGRAM);
    std::uint16_t cat062 = proxy_test::free_port(SOCK_DGRAM);
};

class ProxyInputs : protected InputPorts, public app_test::WholeWindow {
protected:
    ProxyInputs() : WholeWindow([this](app_test::AppFixture& f) { prepare(f); }) {}

    void prepare(app_test::AppFixture& f) {
        auto router = proxy::start_proxy();
        f.services.proxy = app::router_proxy_service([router] { return router; });
        f.proxy = nullptr;
        app::AppPrefs prefs;
        prefs.proxy_outputs.resize(2);
        prefs.proxy_outputs[0].kind = "nmeain";
        prefs.proxy_outputs[0].host = "127.0.0.1";
        prefs.proxy_outputs[0].port = nmea;
        prefs.proxy_outputs[0].enabled = true;
        prefs.proxy_outputs[1].kind = "AsterixIn";
        prefs.proxy_outputs[1].host = "";
        prefs.proxy_outputs[1].port = cat062;
        prefs.proxy_outputs[1].track_id = 0x1234;
        prefs.proxy_outputs[1].enabled = true;
        prefs.proxy_running = false;
        f.store.set(std::string(app::prefs_key), app::encode_prefs(prefs));
    }
};

TEST_F(ProxyInputs, PhoneFixAndTracksFromTheNetworkBecomeMapLayers) {
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--share"});
    ASSERT_TRUE(a.sharing.proxy_running);

    const std::string gga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n";
    proxy::asterix::Record track;
    track.source = proxy::asterix::DataSource{0x0a, 0x0b};
    track.track_number = 0x1234;
    track.position = proxy::asterix::Position{50.45, 30.52};
    const auto block = *proxy::asterix::encode_block(std::span(&track, 1));

    proxy_test::Socket phone(SOCK_DGRAM);
    proxy_test::Socket radar(SOCK_DGRAM);
    const auto has = [&](std::string_view layer, std::string_view text) {
        const auto json = overlay_api::layer_content_json(a.sharing.overlays, layer);
        return json && json->find(text) != std::string::npos;
    };
    ASSERT_TRUE(wait_for([&] {
        phone.send_to(nmea,
                      std::span(reinterpret_cast<const std::uint8_t*>(gga.data()), gga.size()));
        radar.send_to(cat062, block);
        f.clock.advance(1s); // the layers are refreshed once a second
        return has(overlay_api::homegps_layer_id, R"("lat":48.1173)") &&
               has(overlay_api::cat062_layer_id, "trk-0a0b-4660");
    }));

    // The rows' status names the phone's satellites and where the fix and the own track came from.
    const auto row = [&](proxy::ProxyKind kind) {
        for (const auto& output : a.services.proxy->status().outputs)
            if (output.kind == kind) return std::optional(output);
        return std::optional<proxy::ProxyOutputState>();
    };
    ASSERT_TRUE(wait_for([&] {
        const auto gps = row(proxy::ProxyKind::HomeGps);
        return gps && gps->count == 8;
    }));
    const auto gps = row(proxy::ProxyKind::HomeGps);
    const auto server = row(proxy::ProxyKind::Cat062Server);
    ASSERT_TRUE(gps && server);
    EXPECT_TRUE(gps->detail && gps->detail->starts_with("fix from 127.0.0.1:"))
        << gps->detail.value_or("");
    EXPECT_TRUE(server->detail && server->detail->starts_with("track 1234 from 127.0.0.1:"));
}

// A phone sentence whose altitude and HDOP have 40 digits (infinite as floats) gives a fix without
// them: the Sharing row shows no accuracy, and the launch wizard, told to take the phone's
// altitude, takes none from it rather than plant an infinite origin.
TEST_F(ProxyInputs, PhoneFixWithEndlessNumbersKeepsOnlyItsPosition) {
    app::apply_options(
        a, std::vector<std::string>{"skarnvelde", "--share", "--tab", "sharing", "--ekf-takeoff"});
    ASSERT_TRUE(a.sharing.proxy_running);
    a.map.takeoff.location_source = views::ekf_takeoff::LocationSource::HomeGps;
    a.map.takeoff.use_nmea_alt = true;

    const std::string digits(40, '9');
    const std::string body =
        fmt::format("GNGGA,123519,4807.038,N,01131.000,E,1,08,{}.5,{},M,46.9,M,,", digits, digits);
    const unsigned sum = std::accumulate(body.begin(), body.end(), 0u,
                                         [](unsigned x, char c) { return x ^ std::uint8_t(c); });
    const std::string gga = fmt::format("${}*{:02X}\r\n", body, sum);
    proxy_test::Socket phone(SOCK_DGRAM);
    ASSERT_TRUE(wait_for([&] {
        phone.send_to(nmea,
                      std::span(reinterpret_cast<const std::uint8_t*>(gga.data()), gga.size()));
        return a.services.proxy->nmea_fix().has_value() && drew("Home GPS · 48.11730");
    })) << f.ui.text();
    const proxy::NmeaFix fix = a.services.proxy->nmea_fix()->fix;
    EXPECT_EQ(fix.sats, 8);
    EXPECT_EQ(fix.alt_m, std::nullopt);
    EXPECT_EQ(fix.hdop, std::nullopt);

    frames();
    EXPECT_TRUE(drew("Home GPS · 48.11730, 11.51667 · 0 m (unknown)")) << f.ui.text();
    EXPECT_TRUE(drew("fix 8 sats")) << f.ui.text();
    EXPECT_FALSE(drew("inf m"));
    EXPECT_FALSE(drew("±inf"));
}

} // namespace

} // namespace app_proxy_inputs_test
