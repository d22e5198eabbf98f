// The vehicle state as the station writes it (the JSON form of its state record), the part of it
// the client reads. Non-finite floats arrive as null and read as NaN; a missing member keeps its
// value.
export interface LinkStats {
    packets_rx: number;
    packets_lost: number;
    rx_rate: number;
    uptime_secs: number;
    last_rx_secs_ago: number;
}

export interface VehicleState {
    connected: boolean;
    armed: boolean;
    flight_mode: string;
    voltage: number;
    battery_pct: number;
    gps_fix: number;
    gps_sats: number;
    gps_lat: number;
    gps_lon: number;
    gps2_fix: number;
    gps2_lat: number;
    gps2_lon: number;
    groundspeed: number;
    ahrs_lat: number;
    ahrs_lon: number;
    ahrs_alt: number;
    alt_rel: number;
    heading: number;
    home_lat: number;
    home_lon: number;
    home_valid: boolean;
    link_stats: LinkStats;
    [name: string]: unknown;
}

export function empty_state(): VehicleState {
    return {
        connected: false, armed: false, flight_mode: "", voltage: 0, battery_pct: 0, gps_fix: 0,
        gps_sats: 0, gps_lat: 0, gps_lon: 0, gps2_fix: 0, gps2_lat: 0, gps2_lon: 0, groundspeed: 0,
        ahrs_lat: 0, ahrs_lon: 0, ahrs_alt: 0, alt_rel: 0, heading: 0, home_lat: 0, home_lon: 0,
        home_valid: false,
        link_stats: { packets_rx: 0, packets_lost: 0, rx_rate: 0, uptime_secs: 0, last_rx_secs_ago: 0 },
    };
}

// The 47 members of a fast message; each replaces the same-named member of the held state.
export const fast_fields: readonly string[] = [
    "connected", "protocol", "armed", "flight_mode", "activity", "roll", "pitch", "yaw", "roll_rate",
    "pitch_rate", "yaw_rate", "des_roll_rate", "des_pitch_rate", "des_yaw_rate", "voltage", "current",
    "battery_pct", "mah_drawn", "gps_fix", "gps_sats", "gps_lat", "gps_lon", "gps_alt", "gps_speed",
    "airspeed", "groundspeed", "alt_msl", "climb", "throttle_pct", "ahrs_lat", "ahrs_lon", "ahrs_alt",
    "alt_rel", "heading", "home_lat", "home_lon", "home_alt", "home_valid", "servo_raw", "rc_raw",
    "rc_rssi", "cpu_load", "cycle_time", "link_stats", "prearm_failures", "feedback", "log_messages",
];

const defaults: VehicleState = empty_state();

// A float the station could not write (NaN or infinite) arrives as null and reads as NaN; so do
// the floats of the link statistics. Other members are taken as they are.
function read_member(name: string, value: unknown): unknown {
    if (value === null) return typeof defaults[name] === "number" ? NaN : null;
    if (name === "link_stats" && typeof value === "object" && !Array.isArray(value)) {
        const stats: Record<string, unknown> = { ...defaults.link_stats };
        for (const [k, v] of Object.entries(value as Record<string, unknown>)) stats[k] = v === null ? NaN : v;
        return stats;
    }
    return value;
}

// Applies one text message to `state`: a full one ("t":"s") replaces it, a fast one ("t":"f")
// overwrites the fast members. Returns the new state, or an error text (and the state is kept).
export function apply_message(state: VehicleState, text: string): VehicleState | string {
    let parsed: unknown;
    try {
        parsed = JSON.parse(text);
    } catch (e) {
        return String(e);
    }
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return "expected an object";
    const message = parsed as Record<string, unknown>;
    if (message.t === "s") {
        const next = empty_state();
        for (const [k, v] of Object.entries(message)) if (k !== "t") next[k] = read_member(k, v);
        return next;
    }
    if (message.t === "f") {
        const next: VehicleState = { ...state };
        for (const name of fast_fields) if (name in message) next[name] = read_member(name, message[name]);
        return next;
    }
    return `unknown message kind ${JSON.stringify(message.t)}`;
}
