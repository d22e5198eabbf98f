#pragma once
// What the proxy's inputs receive for the application: the CAT-062 tracks of the surveillance
// feeds, the phone GPS fix of the Home Position GPS input and the phones heard announcing
// themselves; and the own vehicle as the CAT-062 senders get it.
#include "model/command.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proxy {

// One received CAT-062 track.
struct Cat062Track {
    std::uint16_t track_number = 0;
    std::uint8_t sac = 0;
    std::uint8_t sic = 0;
    double lat = 0;
    double lon = 0;
    std::optional<double> accuracy_m; // the larger of the reported X and Y position accuracies
    std::optional<double> alt_m;      // geometric altitude, else barometric
    bool operator==(const Cat062Track&) const = default;
};

// The phone GPS fix of the Home Position GPS input (GGA or RMC sentences).
struct NmeaFix {
    double lat = 0; // degrees, north positive
    double lon = 0; // degrees, east positive
    std::optional<float> alt_m;
    std::optional<float> hdop;
    std::optional<std::uint8_t> sats;
    std::uint8_t quality = 1; // GGA fix quality; 1 for a fix from RMC alone
    bool operator==(const NmeaFix&) const = default;
};

// A fix with the time since it was received.
struct AgedFix {
    NmeaFix fix;
    std::chrono::steady_clock::duration age{};
    bool operator==(const AgedFix&) const = default;
};

// One phone heard announcing itself on the GPS-share beacon port.
struct Beacon {
    std::string address;                   // the sender's IP address
    std::string device = "phone";          // the beacon's "device"
    std::optional<std::uint16_t> nmea_tcp; // the TCP port on which the phone serves NMEA
    std::chrono::steady_clock::time_point seen{};
    bool operator==(const Beacon&) const = default;
};

// The own vehicle as the router hands it to the CAT-062 senders.
struct TargetState {
    double lat = 0;     // degrees
    double lon = 0;     // degrees
    double alt = 0;     // metres above mean sea level
    double v_east = 0;  // m/s
    double v_north = 0; // m/s
    double climb = 0;   // m/s, positive up
    bool operator==(const TargetState&) const = default;
};

} // namespace proxy
