#pragma once
// The browser map client's decisions over plain numbers and bytes: which "ws=" value the page
// address names, the zoom steps of the touch buttons and which labels of the status strip show
// and in which colour.

namespace webmap::rules {

inline constexpr int max_zoom = 20;
inline constexpr int max_zoom_terrain = 15;
inline constexpr float link_lost_after_secs = 3.0f;

// One step in, capped at 20 (15 on the terrain map); a zoom already above the cap comes back to it.
constexpr int zoom_in(int zoom, bool terrain) {
    const int cap = terrain ? max_zoom_terrain : max_zoom;
    return zoom + 1 < cap ? zoom + 1 : cap;
}

// One step out, not below 0.
constexpr int zoom_out(int zoom) {
    return zoom > 0 ? zoom - 1 : 0;
}

// A negative percentage means the autopilot does not know it.
constexpr bool battery_known(int pct) {
    return pct >= 0;
}

// Red at 20 % and below.
constexpr bool battery_low(int pct) {
    return battery_known(pct) && pct <= 20;
}

// The AHRS altitude above sea level means nothing before the AHRS has a position; exactly 0, 0
// is how the autopilot reports "none".
constexpr bool show_msl(double ahrs_lat, double ahrs_lon) {
    return !(ahrs_lat == 0.0 && ahrs_lon == 0.0);
}

constexpr bool link_lost(float last_rx_secs_ago) {
    return last_rx_secs_ago > link_lost_after_secs;
}

// The GPS fix types whose label ("NO FIX", "2D") shows in amber.
constexpr bool fix_amber(int fix) {
    return fix >= 0 && fix <= 2;
}

// Where the value of the first "ws=" piece of a page address's query text lies. A leading "?"
// is skipped, the text is split at "&" and the first piece that begins with "ws=" wins; its
// value is the rest of the piece, not percent-decoded. `found` is false when no piece has it.
struct Span {
    bool found;
    int start;
    int length;
};

constexpr Span ws_value(const char* query, int length) {
    int i = length > 0 && query[0] == '?' ? 1 : 0;
    while (i <= length) {
        int end = i;
        while (end < length && query[end] != '&')
            ++end;
        if (end - i >= 3 && query[i] == 'w' && query[i + 1] == 's' && query[i + 2] == '=')
            return Span{true, i + 3, end - i - 3};
        i = end + 1;
    }
    return Span{false, 0, 0};
}

// Whether the value already names the scheme; otherwise the client puts "ws://" in front.
constexpr bool has_ws_scheme(const char* value, int length) {
    return length >= 5 && value[0] == 'w' && value[1] == 's' && value[2] == ':' &&
           value[3] == '/' && value[4] == '/';
}

} // namespace webmap::rules
