/*
 * Converts positions between latitude/longitude, plane grid coordinates and geocentric
 * coordinates, taking and returning degrees but computing in radians. The transverse Mercator
 * passes through the conformal latitude: forward applies taupf and then the alp_ series, reverse
 * applies the bet_ series and then tauf. The constructor computes both series once and the two
 * projection methods only read them, so one instance can be shared. The UTM functions wrap such a
 * shared instance, adding the false offsets on the way out and removing them on the way back.
 */
#include "geo/coords_projection.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace coords::projection {
namespace {

constexpr double deg = std::numbers::pi / 180;

double eccentricity(const Ellipsoid& e) {
    return std::sqrt(e.f * (2 - e.f));
}

// Longitude brought into [-180, 180].
double normalize_lon(double lon) {
    // Ties go to the even multiple, so 180 stays 180 while 540 gives -180; the next line makes
    // both 180.
    double r = std::remainder(lon, 360.0);
    return r == -180 ? 180 : r;
}

} // namespace

double taupf(double tau, double e) {
    // An infinite tangent maps to itself; the formula below would turn it into NaN.
    if (!std::isfinite(tau)) return tau;
    const double tau1 = std::hypot(1.0, tau);
    // tau / tau1 is sin(lat). With e = 0 this term vanishes and taup equals tau, the spherical
    // case.
    const double sig = std::sinh(e * std::atanh(e * tau / tau1));
    return std::hypot(1.0, sig) * tau - sig * tau1;
}

// Inverts taupf by Newton's method, since taupf has no closed inverse.
double tauf(double taup, double e) {
    if (!std::isfinite(taup)) return taup;
    constexpr int max_iterations = 5;
    // About 1.5e-9. Newton's error shrinks quadratically near the root, so after a step this small
    // the result is already at about double precision.
    const double tol = std::sqrt(std::numeric_limits<double>::epsilon()) / 10;
    const double e2m = 1 - e * e;
    // Large |taup| starts from the pole's asymptote, else from the spherical guess.
    double tau = std::fabs(taup) > 70 ? taup * std::exp(e * std::atanh(e)) : taup / e2m;
    const double stol = tol * std::max(1.0, std::fabs(taup));
    for (int i = 0; i < max_iterations; ++i) {
        const double taupa = taupf(tau, e);
        // The residual divided by the slope of taupf at tau, which is e2m * hypot(1, tau) *
        // hypot(1, taupa) / (1 + e2m * tau * tau).
        const double dtau = (taup - taupa) * (1 + e2m * tau * tau) /
                            (e2m * std::hypot(1.0, tau) * std::hypot(1.0, taupa));
        tau += dtau;
        // Negated so that a NaN step ends the loop as well.
        if (!(std::fabs(dtau) >= stol)) break;
    }
    return tau;
}

TransverseMercator::TransverseMercator(Ellipsoid ellipsoid, double k0)
    : e_(eccentricity(ellipsoid)) {
    // The third flattening, about 0.00168 for WGS84, is small enough for the series to converge
    // quickly.
    const double n = ellipsoid.f / (2 - ellipsoid.f);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    // The meridian's circumference divided by 2 pi; it scales the dimensionless series to metres.
    const double rectifying = ellipsoid.a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    k0a_ = k0 * rectifying;
    // clang-format off
    alp_[1] = n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 + 7891 * n6 / 37800;
    alp_[2] = 13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 - 1983433 * n6 / 1935360;
    alp_[3] = 61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440;
    alp_[4] = 49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600;
    alp_[5] = 34729 * n5 / 80640 - 3418889 * n6 / 1995840;
    alp_[6] = 212378941 * n6 / 319334400;
    bet_[1] = n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360 - 81 * n5 / 512 + 96199 * n6 / 604800;
    bet_[2] = n2 / 48 + n3 / 15 - 437 * n4 / 1440 + 46 * n5 / 105 - 1118711 * n6 / 3870720;
    bet_[3] = 17 * n3 / 480 - 37 * n4 / 840 - 209 * n5 / 4480 + 5569 * n6 / 90720;
    bet_[4] = 4397 * n4 / 161280 - 11 * n5 / 504 - 830251 * n6 / 7257600;
    bet_[5] = 4583 * n5 / 161280 - 108847 * n6 / 3991680;
    bet_[6] = 20648693 * n6 / 638668800;
    // clang-format on
}

Plane TransverseMercator::forward(double lon0, double lat, double lon) const {
    // Folds the difference across the antimeridian: lon0 = 177 and lon = -179 give 4 degrees, not
    // -356.
    const double lam = std::remainder(lon - lon0, 360.0) * deg;
    double xip = 0, etap = 0;
    // At a pole every longitude is the same point, so the easting stays 0 and the tangent is not
    // needed.
    if (std::fabs(lat) >= 90) {
        xip = std::copysign(std::numbers::pi / 2, lat);
    } else {
        const double taup = taupf(std::tan(lat * deg), e_);
        const double clam = std::cos(lam);
        // Transverse Mercator on the conformal sphere: xip runs north and etap east. The series
        // then corrects it so that scale is constant along the central meridian.
        xip = std::atan2(taup, clam);
        etap = std::asinh(std::sin(lam) / std::hypot(taup, clam));
    }
    const std::complex<double> zetap(xip, etap);
    std::complex<double> zeta = zetap;
    for (int j = 1; j <= 6; ++j)
        zeta += alp_[j] * std::sin(2.0 * j * zetap);
    return {k0a_ * zeta.imag(), k0a_ * zeta.real()};
}

Geographic TransverseMercator::reverse(double lon0, double easting, double northing) const {
    const std::complex<double> zeta(northing / k0a_, easting / k0a_);
    // The sines take the unchanged zeta while the sum builds up in zetap; feeding the running sum
    // back in would give a different series.
    std::complex<double> zetap = zeta;
    for (int j = 1; j <= 6; ++j)
        zetap -= bet_[j] * std::sin(2.0 * j * zeta);
    const double xip = zetap.real(), etap = zetap.imag();
    const double s = std::sinh(etap);
    // A cosine below zero would push the longitude more than 90 degrees from lon0.
    const double c = std::max(0.0, std::cos(xip));
    const double r = std::hypot(s, c);
    Geographic out;
    // Both are zero only at a pole, where longitude is undefined and the result falls back to
    // lon0.
    if (r != 0) {
        out.lon = std::atan2(s, c) / deg;
        out.lat = std::atan(tauf(std::sin(xip) / r, e_)) / deg;
    } else {
        out.lat = std::copysign(90.0, xip);
        out.lon = 0;
    }
    out.lon = normalize_lon(lon0 + out.lon);
    return out;
}

Geographic ups_reverse(bool north, double x, double y) {
    constexpr double ups_k0 = 0.994;
    const double e = eccentricity(wgs84);
    const double c = (1 - wgs84.f) * std::exp(e * std::atanh(e));
    const double rho = std::hypot(x, y);
    const double eps = std::numeric_limits<double>::epsilon();
    const double t = rho != 0 ? rho / (2 * ups_k0 * wgs84.a / c) : eps * eps;
    const double taup = (1 / t - t) / 2;
    Geographic out;
    out.lat = (north ? 1 : -1) * std::atan(tauf(taup, e)) / deg;
    // Longitude 0 points towards negative y in the north and positive y in the south.
    out.lon = std::atan2(x, north ? -y : y) / deg;
    return out;
}

Geocentric to_geocentric(const Ellipsoid& ellipsoid, double lat, double lon, double height) {
    const double e2 = ellipsoid.f * (2 - ellipsoid.f);
    const double sphi = std::sin(lat * deg), cphi = std::cos(lat * deg);
    // Distance along the surface normal to the polar axis; the part down to the equatorial plane
    // is n * (1 - e2), hence the different factor in z.
    const double n = ellipsoid.a / std::sqrt(1 - e2 * sphi * sphi);
    return {(n + height) * cphi * std::cos(lon * deg), (n + height) * cphi * std::sin(lon * deg),
            (n * (1 - e2) + height) * sphi};
}

Geographic from_geocentric(const Ellipsoid& ellipsoid, const Geocentric& point) {
    constexpr int max_iterations = 10;
    const double e2 = ellipsoid.f * (2 - ellipsoid.f);
    const double p = std::hypot(point.x, point.y);
    // Fixed-point iteration on the latitude; for points near the surface it settles to full
    // double precision in three or four steps.
    double phi = std::atan2(point.z, p * (1 - e2));
    for (int i = 0; i < max_iterations; ++i) {
        const double sphi = std::sin(phi);
        const double n = ellipsoid.a / std::sqrt(1 - e2 * sphi * sphi);
        // z = (n (1 - e2) + h) sin(phi) and p = (n + h) cos(phi) give
        // tan(phi) = z / (p - e2 n cos(phi)) without dividing by cos(phi).
        const double next = std::atan2(point.z, p - e2 * n * std::cos(phi));
        // 1e-15 radians is a few nanometres on the ground; the iteration cap covers values that
        // keep flickering in the last bits.
        const bool settled = std::fabs(next - phi) < 1e-15;
        phi = next;
        if (settled) break;
    }
    return {phi / deg, std::atan2(point.y, point.x) / deg};
}

int latitude_band(double lat) {
    const int ilat = static_cast<int>(std::floor(lat));
    // Bands are 8 degrees high, so 50.4 gives (50 + 80) / 8 - 10 = 6. The upper limit stretches
    // the last band: 80 to 84 would otherwise give 10.
    return std::max(-10, std::min(9, (ilat + 80) / 8 - 10));
}

int standard_utm_zone(double lat, double lon) {
    int ilon = static_cast<int>(std::floor(lon));
    if (ilon >= 180) ilon -= 360;
    if (ilon < -180) ilon += 360;
    // The offset keeps the dividend positive for the truncating division: -180 gives zone 1, 30
    // gives 36 and 179 gives 60.
    int zone = (ilon + 186) / 6;
    const int band = latitude_band(lat);
    constexpr int band_v = 7, band_x = 9;
    if (band == band_v && zone == 31 && ilon >= 3) {
        zone = 32; // south-west Norway
    } else if (band == band_x && ilon >= 0 && ilon < 42) {
        // Yields only odd zones, changing at 9, 21 and 33 E: 8 gives 31 and 9 gives 33.
        zone = 2 * ((ilon + 183) / 12) + 1; // Svalbard: 31X, 33X, 35X, 37X
    }
    return zone;
}

namespace {
const TransverseMercator& utm_projection() {
    // Built on first use; the language makes this initialisation thread-safe.
    static const TransverseMercator projection(wgs84, utm_k0);
    return projection;
}
} // namespace

std::optional<UtmPoint> utm_forward(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90) return std::nullopt;
    UtmPoint out;
    out.zone = standard_utm_zone(lat, lon);
    out.north = !std::signbit(lat);
    const Plane p = utm_projection().forward(central_meridian(out.zone), lat, lon);
    out.easting = p.easting + utm_false_easting;
    // Northings south of the equator are negative before the offset: -1 m becomes 9999999.
    out.northing = p.northing + (out.north ? 0 : utm_south_false_northing);
    return out;
}

// The zone and hemisphere are taken as given, so a point beyond the zone's edge is still read in
// that zone's grid.
Geographic utm_reverse(int zone, bool north, double easting, double northing) {
    return utm_projection().reverse(central_meridian(zone), easting - utm_false_easting,
                                    northing - (north ? 0 : utm_south_false_northing));
}

} // namespace coords::projection
