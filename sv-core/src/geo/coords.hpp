#pragma once
// Position notations used in the field: WGS84 latitude/longitude in degrees, MGRS grid
// references, and the plane coordinates of UCS-2000 (the Ukrainian state system, shown as "УСК").
//
// UCS-2000 here is its 6-degree Gauss-Krüger grid: zones 4 to 7 (central meridians 21, 27, 33 and
// 39 E), Krassowsky 1940 ellipsoid, a +24/-121/-76 m shift to WGS84, scale 1 on the central
// meridian and the zone number as the millions digit of the false easting. `x` is the northing
// and `y` the easting, in metres.
//
// Every function is pure and thread-safe, and reports any invalid input or position outside the
// supported area as an absent result.
#include <optional>
#include <string>
#include <string_view>

namespace coords {

struct LatLon {
    double lat = 0; // degrees WGS84
    double lon = 0;
};

struct UcsPoint {
    double x = 0; // northing, metres
    double y = 0; // easting with the zone prefix, metres
};

// MGRS reference at 1 m precision: two-digit zone, band letter, two 100 km square letters, five
// easting and five northing digits, no spaces (15 characters). Absent outside 80 S to 84 N and
// for longitudes outside [-180, 180).
std::optional<std::string> latlon_to_mgrs(double lat, double lon);

// Position of a typed MGRS reference (any precision from the grid zone alone down to 11 digits per
// axis; the centre of the referenced square). White space anywhere is ignored and ASCII letters
// may be lower case. Polar (UPS) references are read too.
std::optional<LatLon> mgrs_to_latlon(std::string_view text);

// One typed UCS-2000 coordinate in metres. Only digits, '-' and white space are allowed; '-' and
// white space just separate digit groups ("55-96342", "55 96342" and "-5596342" are all
// 5596342).
std::optional<double> parse_ucs_axis(std::string_view text);

// Absent unless y lies in [4000000, 8000000) and x is no farther from the equator than the pole.
std::optional<LatLon> ucs2000_to_wgs(double x, double y);
// Absent unless the longitude lies in [18, 42).
std::optional<UcsPoint> wgs_to_ucs2000(double lat, double lon);

// Unicode White_Space test on one code point, and trimming of UTF-8 text by that set.
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);

} // namespace coords
