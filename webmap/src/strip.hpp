#pragma once
// The status strip along the top of the browser map client: one line of labels, left to right.
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace webmap {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb amber{220, 180, 40};
inline constexpr Rgb red{220, 50, 50};
inline constexpr Rgb green{60, 180, 60};

struct StripLabel {
    std::string text;
    std::optional<Rgb> color; // none: the theme's text colour
    bool operator==(const StripLabel&) const = default;
};

struct StripMode {
    bool demo = false;           // running the demo vehicle
    bool backend_active = false; // the WebSocket is open
    // Why the station refused the socket (it serves no more viewers), while it does.
    std::optional<std::string> refused;
};

// Demo mode: "DEMO", then the vehicle labels. Otherwise a closed (or never opened) socket shows
// "CONNECTING…" alone, or the station's refusal in red and "RETRYING…". No vehicle: "NO VEHICLE".
// Else armed state, mode, altitudes, ground speed, battery, GPS (its fix, or "GPS SILENT" when its
// report the station sent is more than 3 s old) and, after more than 3 s without a frame,
// "LINK LOST".
std::vector<StripLabel> status_strip(const protocol::FcState& state, StripMode mode);

// Where a label of the strip goes: its left edge and its line (from 0).
struct StripPlace {
    float x = 0;
    int line = 0;
    bool operator==(const StripPlace&) const = default;
};

// Places labels of the given widths left to right from `margin`, `gap` apart, on a strip `width`
// wide. A label that would pass the right edge starts the next line, so that a narrow screen (a
// phone held upright) still shows every label, "LINK LOST" included; a label wider than the
// strip stands alone on its line.
std::vector<StripPlace> strip_layout(std::span<const float> widths, float width, float margin = 10,
                                     float gap = 16);

} // namespace webmap
