#pragma once
// Geodesy behind the coordinate conversions: ellipsoids, the transverse Mercator projection
// (Krüger's series in n to sixth order, after Karney 2011, good to a few nanometres within
// 4000 km of the central meridian), the polar stereographic projection of UPS, geocentric
// coordinates for datum shifts, and the UTM/UPS grid with its zone rules.
//
// Plain C++ with no projection library, so the browser client can compile it too. Angles are in
// degrees, lengths in metres.
#include <optional>

namespace coords::projection {

struct Ellipsoid {
    double a = 0; // semi-major axis
    double f = 0; // flattening
};

inline constexpr Ellipsoid wgs84{6378137.0, 1 / 298.257223563};
inline constexpr Ellipsoid krassowsky{6378245.0, 1 / 298.3};

struct Geographic {
    double lat = 0;
    double lon = 0;
};

struct Plane {
    double easting = 0;
    double northing = 0;
};

class TransverseMercator {
public:
    TransverseMercator(Ellipsoid ellipsoid, double k0);

    // Easting and northing from the central meridian lon0 and the equator, without false
    // offsets. The longitude must lie within 90 degrees of lon0.
    Plane forward(double lon0, double lat, double lon) const;
    // The longitude comes back in [-180, 180].
    Geographic reverse(double lon0, double easting, double northing) const;

private:
    double e_;        // eccentricity
    double k0a_;      // k0 times the rectifying radius
    double alp_[7]{}; // forward series, index 1..6
    double bet_[7]{}; // reverse series, index 1..6
};

// UPS flavour of the polar stereographic projection on WGS84 (scale 0.994 at the pole).
// Coordinates are relative to the pole, without the 2000 km false offsets.
Geographic ups_reverse(bool north, double x, double y);

struct Geocentric {
    double x = 0;
    double y = 0;
    double z = 0;
};

Geocentric to_geocentric(const Ellipsoid& ellipsoid, double lat, double lon, double height);
// Latitude and longitude of a geocentric point (the height is dropped).
Geographic from_geocentric(const Ellipsoid& ellipsoid, const Geocentric& point);

// Conformal latitude helpers on an ellipsoid with eccentricity e: tau = tan(lat),
// taup = tan(conformal latitude).
double taupf(double tau, double e);
double tauf(double taup, double e);

// ---- UTM / UPS grid -----------------------------------------------------------------------

inline constexpr double utm_k0 = 0.9996;
inline constexpr double utm_false_easting = 500000;
inline constexpr double utm_south_false_northing = 10000000;
inline constexpr double ups_false_offset = 2000000;

// Band number of a latitude for MGRS: -10 (C, from 80 S) up to 9 (X, up to 84 N).
int latitude_band(double lat);

// The standard UTM zone of a position, with the Norway (32V) and Svalbard (31X, 33X, 35X, 37X)
// exceptions. The latitude is assumed to be in [-80, 84] and the longitude in [-180, 180).
int standard_utm_zone(double lat, double lon);

inline double central_meridian(int zone) {
    return 6.0 * zone - 183;
}

struct UtmPoint {
    int zone = 0; // 1..60
    bool north = true;
    double easting = 0;  // with the 500 km false easting
    double northing = 0; // with the 10000 km false northing in the south
};

// UTM coordinates of a WGS84 position in its standard zone (including at 84 N, where UTM is
// used rather than UPS). Absent for non-finite input or a latitude outside [-90, 90].
std::optional<UtmPoint> utm_forward(double lat, double lon);
Geographic utm_reverse(int zone, bool north, double easting, double northing);

} // namespace coords::projection
