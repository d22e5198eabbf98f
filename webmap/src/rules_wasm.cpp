// The WebAssembly face of rules.hpp: plain C entry points the page's script calls. Built
// freestanding (no C or C++ library); text comes in and goes out through one static buffer.
#include "rules.hpp"

namespace {

constexpr int buffer_size = 4096;
char buffer[buffer_size];
int span_start = 0;
int span_length = 0;

} // namespace

extern "C" {

// The buffer the script writes the query text into and reads label texts from.
__attribute__((export_name("wm_buffer"))) char* wm_buffer() {
    return buffer;
}

__attribute__((export_name("wm_buffer_size"))) int wm_buffer_size() {
    return buffer_size;
}

// Looks for the "ws=" value in the first `length` bytes of the buffer; 1 when found, after which
// wm_span_start / wm_span_length give its place in the buffer.
__attribute__((export_name("wm_ws_value"))) int wm_ws_value(int length) {
    if (length < 0 || length > buffer_size) return 0;
    const auto span = webmap::rules::ws_value(buffer, length);
    span_start = span.start;
    span_length = span.length;
    return span.found ? 1 : 0;
}

__attribute__((export_name("wm_span_start"))) int wm_span_start() {
    return span_start;
}

__attribute__((export_name("wm_span_length"))) int wm_span_length() {
    return span_length;
}

__attribute__((export_name("wm_has_ws_scheme"))) int wm_has_ws_scheme(int start, int length) {
    if (start < 0 || length < 0 || start > buffer_size - length) return 0;
    return webmap::rules::has_ws_scheme(buffer + start, length) ? 1 : 0;
}

__attribute__((export_name("wm_zoom_in"))) int wm_zoom_in(int zoom, int terrain) {
    return webmap::rules::zoom_in(zoom, terrain != 0);
}

__attribute__((export_name("wm_zoom_out"))) int wm_zoom_out(int zoom) {
    return webmap::rules::zoom_out(zoom);
}

__attribute__((export_name("wm_battery_known"))) int wm_battery_known(int pct) {
    return webmap::rules::battery_known(pct) ? 1 : 0;
}

__attribute__((export_name("wm_battery_low"))) int wm_battery_low(int pct) {
    return webmap::rules::battery_low(pct) ? 1 : 0;
}

__attribute__((export_name("wm_show_msl"))) int wm_show_msl(double lat, double lon) {
    return webmap::rules::show_msl(lat, lon) ? 1 : 0;
}

__attribute__((export_name("wm_link_lost"))) int wm_link_lost(float secs) {
    return webmap::rules::link_lost(secs) ? 1 : 0;
}

__attribute__((export_name("wm_fix_amber"))) int wm_fix_amber(int fix) {
    return webmap::rules::fix_amber(fix) ? 1 : 0;
}

// Copies the fix label into the buffer (NUL-terminated) and returns its length in bytes.
__attribute__((export_name("wm_fix_label"))) int wm_fix_label(int fix) {
    const char* label = webmap::rules::fix_label(fix);
    int n = 0;
    while (label[n] != '\0' && n < buffer_size - 1) {
        buffer[n] = label[n];
        ++n;
    }
    buffer[n] = '\0';
    return n;
}

} // extern "C"
