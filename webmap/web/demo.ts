import type { Backend } from "./backend.js";
import { empty_state, type VehicleState } from "./model.js";

// The demo vehicle: the station's demo flight (a slow circle near Kyiv, heading turning half a
// degree per snapshot, battery draining), one snapshot every 100 ms.
const base_lat = 50.4501;
const base_lon = 30.5234;
const circle_radius_deg = 0.001;
const emit_interval_ms = 100;

export class DemoBackend implements Backend {
    private readonly start = performance.now();
    private last_emit = -Infinity;
    private heading = 0;
    private readonly state: VehicleState;

    constructor() {
        const s = empty_state();
        s.connected = true;
        s.protocol = "MAVLink (mock)";
        s.flight_mode = "LOITER";
        s.armed = false;
        s.voltage = 25.2;
        s.battery_pct = 85;
        s.gps_fix = 3;
        s.gps_sats = 18;
        s.gps2_fix = 3;
        s.gps_lat = s.gps2_lat = s.ahrs_lat = s.home_lat = base_lat;
        s.gps_lon = s.gps2_lon = s.ahrs_lon = s.home_lon = base_lon;
        s.ahrs_alt = 120;
        s.home_alt = 105;
        s.home_valid = true;
        s.groundspeed = 5;
        s.alt_rel = 15;
        this.state = s;
    }

    recv_states(): VehicleState[] {
        const now = performance.now();
        if (now - this.last_emit < emit_interval_ms) return [];
        this.last_emit = now;
        const e = (now - this.start) / 1000;
        const m = e / 60;
        const s = this.state;
        this.heading = (this.heading + 0.5) % 360;
        s.heading = this.heading;
        const lat = base_lat + circle_radius_deg * Math.sin(0.05 * e);
        const lon = base_lon + circle_radius_deg * Math.cos(0.05 * e);
        s.gps_lat = lat;
        s.gps_lon = lon;
        s.gps2_lat = lat - 0.00012;
        s.gps2_lon = lon + 0.00015;
        s.ahrs_lat = lat + 0.00003;
        s.ahrs_lon = lon - 0.00004;
        s.gps2_fix = e % 40 < 30 ? 3 : 1;
        s.battery_pct = Math.trunc(Math.max(85 - 0.5 * m, 0));
        s.voltage = 25.2 - 0.02 * m;
        const alt = 120 + 5 * Math.sin(0.1 * e);
        s.ahrs_alt = alt;
        s.alt_rel = alt - 105;
        s.groundspeed = 3 + 2 * Math.sin(0.15 * e);
        s.link_stats = { ...s.link_stats, packets_rx: s.link_stats.packets_rx + 1, rx_rate: 48, uptime_secs: e };
        return [{ ...s }];
    }

    is_active(): boolean {
        return true;
    }
}
