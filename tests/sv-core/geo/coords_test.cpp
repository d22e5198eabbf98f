// The conversions are checked against two reference libraries: PROJ (UCS-2000 through the
// EPSG Gauss-Krüger zones and the zone definition strings) and GeographicLib (UTM/UPS and MGRS).
#include "geo/coords.hpp"
#include "geo/coords_projection.hpp"

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <proj.h>
#include <random>
#include <string>
#include <vector>

namespace core_geo_coords_test {

namespace {

// ---- PROJ oracle ------------------------------------------------------------------------------

class ProjOracle {
public:
    // Builds two transformations from WGS84 for each of the four zones, one from a hand-written
    // definition and one from the EPSG code, so an error in either source shows up against the
    // other. A failed creation is stored as null and is reported by ready(), not here.
    ProjOracle() {
        ctx_ = proj_context_create();
        // With the network off, PROJ cannot fetch grid files during the test, so the result
        // depends on local data alone.
        proj_context_set_enable_network(ctx_, 0);
        for (int i = 0; i < 4; ++i) {
            // Index i stands for zone i + 4. For i = 2 the central meridian is 21 + 12 = 33, the
            // false easting is 6500000 and the EPSG code is 5564, so the leading digit of an
            // easting is the zone number.
            const std::string def =
                fmt::format("+proj=tmerc +lat_0=0 +lon_0={} +k=1 +x_0={} +y_0=0 +ellps=krass "
                            "+towgs84=24,-121,-76,0,0,0,0 +units=m +no_defs",
                            21 + 6 * i, 4500000 + 1000000 * i);
            by_string_[i] = make("EPSG:4326", def);
            by_epsg_[i] = make("EPSG:4326", fmt::format("EPSG:{}", 5562 + i));
        }
    }
    ~ProjOracle() {
        // The transformations go before the context they were created in. PROJ accepts null here,
        // so a partly failed construction also cleans up.
        for (PJ* p : by_string_)
            proj_destroy(p);
        for (PJ* p : by_epsg_)
            proj_destroy(p);
        proj_context_destroy(ctx_);
    }
    // The object owns raw PROJ handles, and a copy would destroy them a second time.
    ProjOracle(const ProjOracle&) = delete;
    ProjOracle& operator=(const ProjOracle&) = delete;

    // Must hold before forward() or inverse() is used, because neither of them checks the handle
    // it picks.
    bool ready() const {
        return std::ranges::all_of(by_string_, [](PJ* p) { return p != nullptr; }) &&
               std::ranges::all_of(by_epsg_, [](PJ* p) { return p != nullptr; });
    }

    // (x northing, y easting) of a WGS84 position in zone index i.
    std::optional<coords::UcsPoint> forward(bool epsg, int i, double lat, double lon) const {
        // The normalized transformations take longitude first and give easting first, while the
        // system's plane point has the northing in x. Both swaps happen in this method, so callers
        // keep the system's order.
        const PJ_COORD out = proj_trans(pick(epsg, i), PJ_FWD, proj_coord(lon, lat, 0, 0));
        // PROJ marks a failed transformation with infinite coordinates, which become an empty
        // result.
        if (!std::isfinite(out.xy.x)) return std::nullopt;
        return coords::UcsPoint{out.xy.y, out.xy.x};
    }
    // Takes x as northing and y as easting, the same order as forward() returns, and swaps them
    // for PROJ.
    std::optional<coords::LatLon> inverse(bool epsg, int i, double x, double y) const {
        const PJ_COORD out = proj_trans(pick(epsg, i), PJ_INV, proj_coord(y, x, 0, 0));
        if (!std::isfinite(out.lp.lam)) return std::nullopt;
        return coords::LatLon{out.lp.phi, out.lp.lam};
    }

private:
    PJ* make(const std::string& from, const std::string& to) {
        PJ* raw = proj_create_crs_to_crs(ctx_, from.c_str(), to.c_str(), nullptr);
        if (!raw) return nullptr;
        // Normalizing creates a new object, so the first one is released whatever the outcome. If
        // normalizing fails, the null is passed on and ready() finds it. Without this step
        // EPSG:4326 would expect latitude first.
        PJ* normalized = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
        return normalized;
    }
    PJ* pick(bool epsg, int i) const { return epsg ? by_epsg_[i] : by_string_[i]; }

    PJ_CONTEXT* ctx_ = nullptr;
    std::array<PJ*, 4> by_string_{};
    std::array<PJ*, 4> by_epsg_{};
};

// ---- GeographicLib oracle ---------------------------------------------------------------------

// GeographicLib switches to UPS from 84 N on; the system letters 84 N itself in UTM, so the
// reference is asked for UTM there.
std::optional<std::string> reference_mgrs(double lat, double lon) {
    // GeographicLib throws for positions and texts it refuses. The exception becomes an empty
    // optional, so refusals can be compared like any other result.
    try {
        int zone = 0;
        bool north = false;
        double x = 0, y = 0;
        const int setzone =
            lat == 84 ? GeographicLib::UTMUPS::UTM : GeographicLib::UTMUPS::STANDARD;
        GeographicLib::UTMUPS::Forward(lat, lon, zone, north, x, y, setzone);
        std::string s;
        // Precision 5 writes five digits per axis, which is a one-metre square. The latitude is
        // passed along so that the band letter comes from the real position instead of being
        // estimated from the northing.
        GeographicLib::MGRS::Forward(zone, north, x, y, lat, 5, s);
        return s;
    } catch (const GeographicLib::GeographicErr&) {
        return std::nullopt;
    }
}

std::optional<coords::LatLon> reference_mgrs_position(const std::string& s) {
    try {
        int zone = 0, prec = 0;
        bool north = false;
        double x = 0, y = 0;
        // The last argument asks for the centre of the square instead of its south-west corner, so
        // the system's reverse conversion is held to the centre as well. The precision found in
        // the text is not used.
        GeographicLib::MGRS::Reverse(s, zone, north, x, y, prec, true);
        double lat = 0, lon = 0;
        GeographicLib::UTMUPS::Reverse(zone, north, x, y, lat, lon);
        // GeographicLib reads a text beginning with INV as an invalid position and returns NaN
        // without throwing, so that case needs its own check.
        if (!std::isfinite(lat)) return std::nullopt;
        return coords::LatLon{lat, lon};
    } catch (const GeographicLib::GeographicErr&) {
        return std::nullopt;
    }
}

// Angular difference in degrees, with longitudes compared across the antimeridian.
double angle_diff(double a, double b) {
    // The remainder lies within -180 to 180. For 179.9 and -179.9 the plain difference is 359.8,
    // its remainder is -0.2 and the result is 0.2.
    return std::fabs(std::remainder(a - b, 360.0));
}

// Keeps the largest difference seen and the point where it first occurred, so a failed limit can
// name one position to look at. The text stays empty while the differences are zero.
struct Worst {
    double value = 0;
    std::string where;
    void update(double v, double lat, double lon) {
        if (v > value) {
            value = v;
            where = fmt::format("{:.9f}, {:.9f}", lat, lon);
        }
    }
};

// Lat/lon grid points in [lat0, lat1] x [lon0, lon1) with the given steps.
template <class F>
void for_grid(double lat0, double lat1, double dlat, double lon0, double lon1, double dlon, F f) {
    // Repeated addition drifts slightly, and the 1e-9 margins absorb that: the last latitude is
    // still visited and the end longitude is still left out. From 43 to 53.5 and 18 to 42 in steps
    // of 0.05 this gives 211 x 480 points.
    for (double lat = lat0; lat <= lat1 + 1e-9; lat += dlat)
        for (double lon = lon0; lon < lon1 - 1e-9; lon += dlon)
            f(lat, lon);
}

} // namespace

// ---- UCS-2000 against PROJ --------------------------------------------------------------------

TEST(CoordsUcs2000, MatchesProjOverUkraineBothDirections) {
    ProjOracle proj;
    // A fatal check, since the loop below would otherwise hand null transformations to PROJ.
    ASSERT_TRUE(proj.ready()) << "PROJ could not build the UCS-2000 transformations";
    Worst fwd_string, fwd_epsg, inv_string, inv_epsg;
    int points = 0;
    // Ukraine and its neighbourhood, every zone edge included; 0.05 degrees between points.
    for_grid(43.0, 53.5, 0.05, 18.0, 42.0, 0.05, [&](double lat, double lon) {
        const auto ours = coords::wgs_to_ucs2000(lat, lon);
        // A fatal failure inside the lambda leaves only the lambda, so the grid goes on with the
        // next point.
        ASSERT_TRUE(ours.has_value()) << lat << ", " << lon;
        // Computed from the longitude actually used, which may have drifted to either side of an
        // edge. For 30.5 it is floor(12.5 / 6) = 2, so the easting must start with 6.
        const int zone = static_cast<int>(std::floor((lon - 18) / 6));
        ASSERT_EQ(static_cast<int>(std::floor(ours->y / 1e6)), zone + 4) << lat << ", " << lon;
        for (bool epsg : {false, true}) {
            const auto ref = proj.forward(epsg, zone, lat, lon);
            ASSERT_TRUE(ref.has_value());
            const double d = std::hypot(ours->x - ref->x, ours->y - ref->y);
            (epsg ? fwd_epsg : fwd_string).update(d, lat, lon);
            // Back from the plane: PROJ's inverse of the same plane point.
            const auto back = coords::ucs2000_to_wgs(ref->x, ref->y);
            // Both inverses start from PROJ's plane point, so an error of our forward conversion
            // cannot leak into the inverse figure or cancel it out.
            const auto ref_back = proj.inverse(epsg, zone, ref->x, ref->y);
            ASSERT_TRUE(back.has_value());
            ASSERT_TRUE(ref_back.has_value());
            // The larger of the two angular errors counts, in plain degrees and without scaling
            // the longitude by latitude.
            const double a = std::max(std::fabs(back->lat - ref_back->lat),
                                      angle_diff(back->lon, ref_back->lon));
            (epsg ? inv_epsg : inv_string).update(a, lat, lon);
        }
        ++points;
    });
    std::printf("UCS-2000 vs PROJ over %d points: forward %.3g m (string), %.3g m (EPSG); "
                "inverse %.3g deg (string), %.3g deg (EPSG)\n",
                points, fwd_string.value, fwd_epsg.value, inv_string.value, inv_epsg.value);
    // One centimetre is allowed on the plane. The 1e-8 degrees allowed for the inverse are about a
    // millimetre of latitude.
    EXPECT_LT(fwd_string.value, 0.01) << fwd_string.where;
    EXPECT_LT(fwd_epsg.value, 0.01) << fwd_epsg.where;
    EXPECT_LT(inv_string.value, 1e-8) << inv_string.where;
    EXPECT_LT(inv_epsg.value, 1e-8) << inv_epsg.where;
}

TEST(CoordsUcs2000, KnownPointsAndRoundTrip) {
    struct Case {
        double lat, lon, x, y;
    };
    // Values from PROJ with the zone definition strings.
    const Case cases[] = {
        {50.4501, 30.5234, 5593953.88, 6324225.80},
        {49.8397, 24.0297, 5527369.21, 5286468.60},
        {48.0000, 38.0000, 5319010.64, 7425484.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
        const auto p = coords::wgs_to_ucs2000(c.lat, c.lon);
        ASSERT_TRUE(p.has_value());
        // The expected values are rounded to centimetres, which alone can account for 0.005 m, so
        // the tolerance leaves one millimetre for the conversion.
        EXPECT_NEAR(p->x, c.x, 0.006);
        EXPECT_NEAR(p->y, c.y, 0.006);
        // The datum shift drops the height on either side, so the two directions are inverse
        // only to a fraction of a millimetre (PROJ behaves the same).
        const auto back = coords::ucs2000_to_wgs(p->x, p->y);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(back->lat, c.lat, 2e-8);
        EXPECT_NEAR(back->lon, c.lon, 2e-8);
    }
    // Near Kyiv: whole metres typed by the operator come back within a metre.
    const auto kyiv = coords::ucs2000_to_wgs(5593954, 6324226);
    ASSERT_TRUE(kyiv.has_value());
    const auto again = coords::wgs_to_ucs2000(kyiv->lat, kyiv->lon);
    ASSERT_TRUE(again.has_value());
    // The plane point must survive the trip to degrees and back within two millimetres.
    EXPECT_NEAR(again->x, 5593954, 0.002);
    EXPECT_NEAR(again->y, 6324226, 0.002);
    // The typed metres are up to 0.2 m away from the exact point in the table above, so the angle
    // gets a wider tolerance of 1e-5 degrees, about a metre of latitude.
    EXPECT_NEAR(kyiv->lat, 50.4501, 1e-5);
    EXPECT_NEAR(kyiv->lon, 30.5234, 1e-5);
}

TEST(CoordsUcs2000, ZoneBounds) {
    // Easting prefix picks the zone: [4000000, 8000000) only.
    for (double y : {-1.0, 0.0, 3999999.999, 8000000.0, 8500000.0, 1e12}) {
        SCOPED_TRACE(y);
        EXPECT_FALSE(coords::ucs2000_to_wgs(5500000, y).has_value());
    }
    for (double y : {4000000.0, 4500000.0, 7999999.0}) {
        SCOPED_TRACE(y);
        // 4000000 lies 500 km west of the zone 4 central meridian, far outside its six-degree
        // strip at this northing. It is still accepted, because the prefix decides and not the
        // resulting longitude.
        EXPECT_TRUE(coords::ucs2000_to_wgs(5500000, y).has_value());
    }
    for (double lon : {17.999999, -30.0, 42.0, 42.5, 179.0}) {
        SCOPED_TRACE(lon);
        // Longitudes are accepted in [18, 42): a millionth of a degree below 18 is refused, and so
        // is 42 itself.
        EXPECT_FALSE(coords::wgs_to_ucs2000(50, lon).has_value());
    }
    const auto edge = coords::wgs_to_ucs2000(50, 24.0); // the zone 5 edge belongs to zone 5
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(static_cast<int>(std::floor(edge->y / 1e6)), 5);
    ASSERT_TRUE(coords::wgs_to_ucs2000(50, 18.0).has_value());
    EXPECT_EQ(static_cast<int>(std::floor(coords::wgs_to_ucs2000(50, 18.0)->y / 1e6)), 4);
    // A northing beyond the pole names no point (the projection series would still give one).
    EXPECT_TRUE(coords::ucs2000_to_wgs(9900000, 6300000).has_value());
    // Negative northings name points south of the equator, and the limit is the same distance on
    // both sides.
    EXPECT_TRUE(coords::ucs2000_to_wgs(-5000000, 6300000).has_value());
    for (double x : {10002200.0, 12000000.0, 1e12, -10002200.0}) {
        SCOPED_TRACE(x);
        EXPECT_FALSE(coords::ucs2000_to_wgs(x, 6300000).has_value());
    }
    // Non-finite input is no position.
    EXPECT_FALSE(coords::wgs_to_ucs2000(NAN, 30).has_value());
    EXPECT_FALSE(coords::wgs_to_ucs2000(50, NAN).has_value());
    EXPECT_FALSE(coords::ucs2000_to_wgs(NAN, 6300000).has_value());
    EXPECT_FALSE(coords::ucs2000_to_wgs(5500000, INFINITY).has_value());
}

TEST(CoordsUcs2000, ParseAxis) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // White space and hyphens are dropped wherever they stand, so a leading minus is a separator
    // and not a sign, and what remains must be digits. The largest signed 64-bit value is the last
    // one accepted. Literals are split after a hex escape because following digits would otherwise
    // be read as part of it.
    const Case cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\n", std::nullopt},
        {"-", std::nullopt},
        {" - ", std::nullopt},
        {"+123", std::nullopt},
        {"1.5", std::nullopt},
        {"1,5", std::nullopt},
        {"55x96342", std::nullopt},
        {"55-96342", 5596342},
        {" 55 96342 ", 5596342},
        {"-5596342", 5596342},
        {"5596342", 5596342},
        {"5-5-9-6342", 5596342},
        {"\xC2\xA0"
         "55\xE2\x80\x83"
         "96342\xE3\x80\x80",
         5596342}, // NBSP, em space, ideographic
        {"0000042", 42},
        {"9223372036854775807", 9223372036854775807.0},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xD0\x90"
         "123",
         std::nullopt}, // a Cyrillic letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(coords::parse_ucs_axis(c.text), c.want);
    }
}

// ---- UTM core against GeographicLib ----------------------------------------------------------

TEST(CoordsUtm, ProjectionMatchesGeographicLib) {
    Worst fwd, inv;
    int points = 0;
    // The steps share no small multiple with the zone width of 6 degrees or the band height of 8,
    // so most points fall inside zones. Exactly 400 latitude steps of 0.41 lead from -80 to 84, so
    // the upper limit is visited too.
    for_grid(-80.0, 84.0, 0.41, -180.0, 180.0, 0.37, [&](double lat, double lon) {
        int zone = 0;
        bool north = false;
        double x = 0, y = 0;
        // UTM is forced because the standard choice would switch to UPS at latitude 84.
        GeographicLib::UTMUPS::Forward(lat, lon, zone, north, x, y, GeographicLib::UTMUPS::UTM);
        const auto ours = coords::projection::utm_forward(lat, lon);
        ASSERT_TRUE(ours.has_value());
        // Eastings from different zones have different origins, so the distance below means
        // something only once zone and hemisphere agree.
        ASSERT_EQ(ours->zone, zone) << lat << ", " << lon;
        ASSERT_EQ(ours->north, north) << lat << ", " << lon;
        fwd.update(std::hypot(ours->easting - x, ours->northing - y), lat, lon);
        const auto back = coords::projection::utm_reverse(zone, north, x, y);
        double rlat = 0, rlon = 0;
        GeographicLib::UTMUPS::Reverse(zone, north, x, y, rlat, rlon);
        inv.update(std::max(std::fabs(back.lat - rlat), angle_diff(back.lon, rlon)), lat, lon);
        ++points;
    });
    std::printf("UTM vs GeographicLib over %d points: forward %.3g m, inverse %.3g deg\n", points,
                fwd.value, inv.value);
    // A micrometre on the plane, and 1e-11 degrees is about the same length along a meridian.
    // Limits this tight would expose a series cut off too early.
    EXPECT_LT(fwd.value, 1e-6) << fwd.where;
    EXPECT_LT(inv.value, 1e-11) << inv.where;
}

TEST(CoordsUtm, ZoneExceptions) {
    struct Case {
        double lat, lon;
        int zone;
    };
    // The regular rule floor((lon + 180) / 6) + 1 gives 31 at longitude 3, but from latitude 56 up
    // to, not including, 64 it is 32. From 72 to 84 inclusive, zones 32, 34 and 36 give way to
    // their neighbours, with changes at 9, 21 and 33 degrees. The cases sit on both sides of these
    // edges.
    const Case cases[] = {
        {60, 2.9, 31},  {60, 3.0, 32},    {55.9, 3.5, 31}, {64.0, 3.5, 31}, {63.9, 11.9, 32},
        {72, 8.9, 31},  {72, 9.0, 33},    {78, 20.9, 33},  {78, 21.0, 35},  {80, 32.9, 35},
        {80, 33.0, 37}, {83.9, 41.9, 37}, {84, 10, 33},    {71.9, 8.9, 32}, {-60, 3.5, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
        EXPECT_EQ(coords::projection::standard_utm_zone(c.lat, c.lon), c.zone);
    }
}

// ---- MGRS against GeographicLib ----------------------------------------------------------------

TEST(CoordsMgrs, ForwardAndReverseMatchGeographicLib) {
    Worst reverse_diff;
    int points = 0;
    int mismatches = 0;
    auto check = [&](double lat, double lon) {
        const auto ours = coords::latlon_to_mgrs(lat, lon);
        const auto ref = reference_mgrs(lat, lon);
        ASSERT_TRUE(ref.has_value()) << lat << ", " << lon;
        ASSERT_TRUE(ours.has_value()) << lat << ", " << lon;
        // The counter rises for each mismatch, but only the first nine are printed, so a
        // systematic error does not flood the log. The total is checked at the end.
        if (*ours != *ref && ++mismatches < 10)
            ADD_FAILURE() << lat << ", " << lon << ": " << *ours << " vs " << *ref;
        // The reference text is parsed, not ours, so the reverse direction is tested even where
        // the forward texts differ.
        const auto pos = coords::mgrs_to_latlon(*ref);
        const auto ref_pos = reference_mgrs_position(*ref);
        ASSERT_TRUE(pos.has_value()) << *ref;
        ASSERT_TRUE(ref_pos.has_value()) << *ref;
        reverse_diff.update(
            std::max(std::fabs(pos->lat - ref_pos->lat), angle_diff(pos->lon, ref_pos->lon)), lat,
            lon);
        ++points;
    };
    // The world, then the Norway and Svalbard exception areas more densely, then exact band and
    // zone edges, the equator and the limits.
    for_grid(-80.0, 84.0, 0.31, -180.0, 180.0, 0.43, check);
    for_grid(55.5, 64.5, 0.05, 0.0, 12.5, 0.05, check);
    for_grid(71.5, 84.0, 0.05, -1.0, 43.0, 0.1, check);
    // Whole degrees hit the band edges at multiples of 8 and the zone edges at multiples of 6
    // exactly, which the uneven steps above rarely do.
    for_grid(-80.0, 84.0, 1.0, -180.0, 180.0, 1.0, check);
    // Signed zeros and tiny values around the equator test the choice of hemisphere and band,
    // where rounding could put a point on the wrong side.
    for (double lat : {0.0, -0.0, 1e-20, -1e-20, 1e-13, -1e-13, 84.0, -80.0, 83.999999999})
        for (double lon : {-180.0, -179.999, -3.0, 0.0, 3.0, 9.0, 30.5, 179.999999})
            check(lat, lon);
    std::printf("MGRS vs GeographicLib over %d points: %d text mismatches, reverse %.3g deg\n",
                points, mismatches, reverse_diff.value);
    // Texts must be identical, so the metre digits have to be cut off exactly as the reference
    // does it. A square one metre away already counts.
    EXPECT_EQ(mismatches, 0);
    EXPECT_LT(reverse_diff.value, 1e-11) << reverse_diff.where;
}

TEST(CoordsMgrs, OtherPrecisionsPolarAndBadTextMatchGeographicLib) {
    // Every precision, grid zones alone, UPS squares and malformed texts: accepted exactly when
    // GeographicLib accepts them, at the same position.
    std::vector<std::string> texts = {
        "36UUA2418291607",
        "36UUA",
        "36U",
        "36UUA2491",
        "36UUA241916",
        "36UUA24189160",
        "36UUA24182916071",
        "36UUA2418291607123456789012",
        "36UUA241829160712345678901234",
        "31V",
        "32V",
        "33X",
        "4QFJ12345678",
        "04QFJ1234567890",
        "60CWT1234567890",
        "ZBA1234567890",
        "ZAH",
        "YZG1234",
        "AJN5000050000",
        "BAN",
        "Z",
        "Y",
        "36UVA",
        "36UZA",
        "36UUZ",
        "36UUI",
        "36OUA",
        "61UUA",
        "00UUA",
        "036UUA",
        "36",
        "",
        "36UUA24182X1607",
        "36UUA2418291607X",
        "INVALID",
        "36UUA+418291607",
        "31NAA0000000000",
        "32NKF",
        "31MAV",
        "33XVJ",
        "38XME",
        "1CAJ",
        "01XEQ",
    };
    // Random well-formed-looking references from the whole alphabet.
    std::mt19937 rng(7);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        // Zone 0 writes no digits, which gives the form of a polar reference, and 61 is one beyond
        // the last valid zone.
        const int zone = std::uniform_int_distribution(0, 61)(rng);
        if (zone > 0) s += fmt::format("{:02}", zone);
        for (int k = 0; k < 3; ++k)
            s += letters[std::uniform_int_distribution(0, 25)(rng)];
        // The same number of digits for both axes, so the total is even. Odd counts come from the
        // fixed texts above.
        const int prec = std::uniform_int_distribution(0, 5)(rng);
        for (int k = 0; k < 2 * prec; ++k)
            s += static_cast<char>('0' + rng() % 10);
        texts.push_back(s);
    }
    int accepted = 0;
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const auto ours = coords::mgrs_to_latlon(t);
        // Empty text is not given to the reference; the expected outcome is set to a refusal
        // directly.
        const auto ref = t.empty() ? std::nullopt : reference_mgrs_position(t);
        // Fatal, so the values below are read only when both sides have one.
        ASSERT_EQ(ours.has_value(), ref.has_value());
        if (!ours) continue;
        ++accepted;
        EXPECT_NEAR(ours->lat, ref->lat, 1e-9);
        EXPECT_LT(angle_diff(ours->lon, ref->lon), 1e-9);
    }
    // Agreement on refusals alone would also pass the loop, so a minimum of accepted texts is
    // required.
    EXPECT_GT(accepted, 1000);
}

TEST(CoordsMgrs, ForwardLimits) {
    struct Case {
        double lat, lon;
        const char* want; // nullptr: no reference
    };
    // Latitudes -80 and 84 are both included, while longitudes are half-open: -180 has a reference
    // and 180 has none. Longitudes outside the range are refused instead of being wrapped.
    const Case cases[] = {
        {84.5, 30, nullptr},       {-80.5, 30, nullptr}, {90, 0, nullptr},
        {50, 180, nullptr},        {50, 180.5, nullptr}, {50, -180.5, nullptr},
        {NAN, 30, nullptr},        {50, NAN, nullptr},   {50.450099, 30.523404, "36UUA2418291607"},
        {21.3, -157.9, "04QFJ"}, // zone below 10 keeps its leading zero
        {-33.86, 151.21, "56HLH"}, {84, 10, "33X"},      {-80, -180, "01C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
        const auto got = coords::latlon_to_mgrs(c.lat, c.lon);
        if (!c.want) {
            // The message is evaluated only on failure, and then a value exists to print.
            EXPECT_FALSE(got.has_value()) << *got;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        // Two zone digits, one band letter, two square letters and ten metre digits make 15
        // characters.
        EXPECT_EQ(got->size(), 15u);
        // Most cases give only the leading part, so just that much of the result is compared.
        EXPECT_EQ(got->substr(0, std::string(c.want).size()), c.want);
    }
}

TEST(CoordsMgrs, ReverseToleratesCaseAndWhiteSpace) {
    const auto want = coords::mgrs_to_latlon("36UUA2418291607");
    ASSERT_TRUE(want.has_value());
    EXPECT_NEAR(want->lat, 50.450099, 1e-5);
    EXPECT_NEAR(want->lon, 30.523404, 1e-5);
    for (const char* text : {"36uua2418291607", "36U UA 24182 91607", " 36UUA\n24182\r\n91607\t",
                             "36UUA24182\xC2\xA0"
                             "91607",
                             "3 6 u u a 2 4 1 8 2 9 1 6 0 7"}) {
        SCOPED_TRACE(text);
        const auto got = coords::mgrs_to_latlon(text);
        ASSERT_TRUE(got.has_value());
        // Exact equality is intended: the variants differ only in case and white space, so they
        // must lead to the same calculation.
        EXPECT_EQ(got->lat, want->lat);
        EXPECT_EQ(got->lon, want->lon);
    }
    for (const char* text : {"", "   ", "\n\t", "\xE3\x80\x80",
                             "36UUA24182\xD0\x90"
                             "91607"}) {
        SCOPED_TRACE(text);
        // Text with nothing but white space is refused. The Cyrillic letter is not white space, so
        // it must cause a refusal and not be skipped between the digits.
        EXPECT_FALSE(coords::mgrs_to_latlon(text).has_value());
    }
}

TEST(CoordsText, TrimWhiteSpace) {
    // Only the ends are trimmed and the inner space stays. The cases below cover multi-byte
    // spaces, which must be removed as whole characters, and a two-byte letter that must come
    // through intact.
    EXPECT_EQ(coords::trim_white_space("  a b \t"), "a b");
    EXPECT_EQ(coords::trim_white_space("\xC2\xA0x\xE2\x80\xA8"), "x");
    EXPECT_EQ(coords::trim_white_space(" \xE3\x80\x80 "), "");
    EXPECT_EQ(coords::trim_white_space("\xD0\x90"), "\xD0\x90");
}

} // namespace core_geo_coords_test
