#pragma once
// NMEA 0183 text from a phone (or any GPS source) turned into the station's own position fix: GGA
// and RMC sentences of any talker, each with its checksum.
//
// A datagram (or a batch of whole lines from a stream) is read line by line ("\n"; white space at
// both ends dropped, so "\r\n" works). A line counts when it starts with "$" and ends with "*" and
// exactly two hexadecimal digits (either case) equal to the XOR of the bytes between. Of the
// counted lines, GGA with a fix quality of 1 to 255 gives a whole fix; RMC with status "A" gives
// a new position that keeps the satellites, HDOP, altitude and quality of the fix before it (this
// datagram's, else the previous one, else quality 1 and nothing else), and is ignored once a GGA
// of the same datagram was taken. The fix of the last sentence taken is the result.
//
// Everything is read as bytes: a field holding anything but ASCII digits (and one point, and a
// sign where a sign belongs) does not read, and neither does a number outside its field's range
// below: the fix then has no HDOP or no altitude, as if the field were empty.
#include "proxy/formats/tracks.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace proxy::nmea {

inline constexpr std::size_t lat_degree_digits = 2;
inline constexpr std::size_t lon_degree_digits = 3;

// The ranges a GGA's numbers are taken in (the fix feeds the takeoff altitude that the launch
// wizard plants as the vehicle's origin, so a wild number must not get through as a value):
// - altitude, metres above mean sea level: -1,000 (below the lowest dry land) to 100,000 (far
//   above anything a phone on the ground reports);
// - HDOP: 0 to 99.99, the most the sentence's field can say.
// The reader takes no speed from the sentences.
inline constexpr double min_alt_m = -1000;
inline constexpr double max_alt_m = 100000;
inline constexpr double max_hdop = 99.99;

// "DDMM.mmmm" (or "DDDMM.mmmm" for three degree digits) with its hemisphere "N", "S", "E" or "W",
// in degrees (south and west negative). None when the field is shorter than the degree digits
// plus two, either part is not a plain decimal number, the minutes are 60 or more, or the
// hemisphere is anything else.
std::optional<double> parse_coord(std::string_view field, std::string_view hemisphere,
                                  std::size_t degree_digits);

struct Parsed {
    std::optional<NmeaFix> fix;
    std::size_t sentences = 0; // lines with a valid checksum, of any type
    bool operator==(const Parsed&) const = default;
};

// The fix of one datagram (see above), given the fix stored before it.
Parsed parse_datagram(std::span<const std::uint8_t> bytes, const std::optional<NmeaFix>& previous);

// The line buffer of an NMEA stream: what a read adds is kept until a "\n" completes it.
inline constexpr std::size_t max_partial_line = 8192;

class LineBuffer {
public:
    // Appends a read; returns every complete line now held (up to and including the last "\n"),
    // keeping the rest. A rest longer than 8,192 bytes is thrown away.
    std::string push(std::span<const std::uint8_t> bytes);
    void clear() { pending_.clear(); }
    std::size_t pending() const { return pending_.size(); }

private:
    std::string pending_;
};

} // namespace proxy::nmea
