// Prints the station's WebSocket messages that the browser map client's browser check feeds the
// page (webmap/tools/check_browser.mjs), written by the station's own writer: line 1 a fast
// message, line 2 a full message with non-finite floats (written as null).
#include "model/protocol.hpp"
#include "model/protocol_json.hpp"

#include <cstdio>
#include <limits>

int main() {
    protocol::FcState fast;
    fast.connected = true;
    fast.armed = false;
    fast.flight_mode = "LOITER";
    fast.battery_pct = -1;
    fast.voltage = 12.0f;

    protocol::FcState full;
    full.connected = true;
    full.armed = true;
    full.flight_mode = "GUIDED";
    full.firmware = "ArduCopter";
    full.alt_rel = 10.2f;
    full.ahrs_lat = 50.1;
    full.ahrs_lon = 30.2;
    full.ahrs_alt = 180.4f;
    full.groundspeed = 3.26f;
    full.voltage = 22.2f;
    full.battery_pct = 20;
    full.gps_fix = 2;
    full.gps_sats = 9;
    full.nav_roll = std::numeric_limits<float>::quiet_NaN();
    full.link_stats.uptime_secs = std::numeric_limits<float>::infinity();
    full.link_stats.last_rx_secs_ago = 4.4f;

    std::printf("%s\n%s\n", protocol::to_json(protocol::WsMessage(fast.to_fast())).c_str(),
                protocol::to_json(protocol::WsMessage(full)).c_str());
    return 0;
}
