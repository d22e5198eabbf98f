#pragma once
// The status strip along the top of the browser map client: one line of labels, left to right.
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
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
};

// Demo mode: "DEMO", then the vehicle labels. Otherwise a closed (or never opened) socket shows
// "CONNECTING…" alone. No vehicle: "NO VEHICLE". Else armed state, mode, altitudes, ground
// speed, battery, GPS and, after more than 3 s without a frame, "LINK LOST".
std::vector<StripLabel> status_strip(const protocol::FcState& state, StripMode mode);

} // namespace webmap
