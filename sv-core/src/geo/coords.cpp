/*
 * Converts WGS84 latitude and longitude to and from MGRS references and UCS-2000 plane
 * coordinates, and reads the text a user types for them. MGRS text is stripped of white space,
 * parsed into a grid point and unprojected; the other direction projects first and then derives
 * letters and digits. UCS-2000 goes through the Krassowsky ellipsoid, with a geocentric shift
 * between the two datums. Input that is out of range or malformed gives an empty optional. The
 * projection formulas themselves come from coords::projection.
 */
#include "geo/coords.hpp"

#include "geo/coords_projection.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace coords {
namespace {

namespace proj = coords::projection;

// ---- UTF-8 and white space ------------------------------------------------------------------

constexpr char32_t replacement_char = 0xFFFD;

// Decodes the code point at `pos` and advances `pos`; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    // The caller must ensure that pos is inside the text. Each call advances by at least one byte,
    // so loops over a text end.
    const auto lead = static_cast<unsigned char>(s[pos]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        ++pos;
        return replacement_char;
    }
    // The last byte needed is at pos + extra. With 2 bytes left and a three-byte lead, 0 + 2 >= 2
    // holds and only the lead is consumed.
    if (pos + extra >= s.size()) { // truncated sequence
        ++pos;
        return replacement_char;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // Skips the lead byte alone, so the byte that broke the sequence is decoded by itself
        // next: C3 41 gives U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return replacement_char;
        }
        // Each continuation byte adds six bits: C2 A0 starts with 2 and becomes 2 * 64 + 32 = A0,
        // the no-break space.
        c = (c << 6) | (b & 0x3F);
    }
    pos += extra + 1;
    return c;
}

// ---- MGRS lettering -------------------------------------------------------------------------

constexpr double tile = 100000; // 100 km squares
// Column and row limits count 100 km tiles, and the upper ones are exclusive: valid UTM eastings
// run from 100 km up to 900 km.
constexpr int min_utm_col = 1;
constexpr int max_utm_col = 9;
constexpr int min_utm_south_row = 10;
constexpr int max_utm_south_row = 100; // also the southern false northing in tiles
constexpr int max_utm_north_row = 95;
constexpr int min_ups_south = 8;
constexpr int min_ups_north = 13;
constexpr int ups_easting = 20; // also the UPS false northing in tiles
// Row letters repeat every 20 tiles, that is every 2000 km, so a letter alone does not fix the
// northing; utm_row settles it with the latitude band.
constexpr int utm_row_period = 20;
constexpr int utm_even_row_shift = 5;
constexpr int max_precision = 11; // digits per axis (micrometres)
constexpr int output_precision = 5;
// Turns metres into micrometres, the unit of the finest accepted reference: 100 km divided by
// 10^11.
constexpr double digit_scale = 1e6; // 10^(max_precision - 5)

constexpr const char* utm_cols[3] = {"ABCDEFGH", "JKLMNPQR", "STUVWXYZ"};
constexpr const char* utm_rows = "ABCDEFGHJKLMNPQRSTUV";
// Indexed by the position in ups_bands: A, B, Y, Z. The western sets (A, Y) end just before tile
// 20, where the pole lies, and the eastern ones (B, Z) start there.
constexpr const char* ups_cols[4] = {"JKLPQRSTUXYZ", "ABCFGHJKLPQR", "RSTUXYZ", "ABCFGHJ"};
constexpr const char* ups_rows[2] = {"ABCDEFGHJKLMNPQRSTUVWXYZ", "ABCDEFGHJKLMNP"};
constexpr const char* lat_bands = "CDEFGHJKLMNPQRSTUVWX";
constexpr const char* ups_bands = "ABYZ";
constexpr const char* digits = "0123456789";

int lookup(const char* set, char c) {
    // strchr also finds the terminator, so a null character in the input would otherwise return
    // the length of the set as an index.
    if (c == '\0') return -1;
    const char* p = std::strchr(set, c);
    return p ? static_cast<int>(p - set) : -1;
}

// True 100 km row number in [-90, 95) of a periodic row letter index `irow` (0..19 from the
// equator) in latitude band `iband` (-10..9) and column `icol` (0..7); max_utm_south_row when the
// row cannot occur in that band.
int utm_row(int iband, int icol, int irow) {
    // Worked example for latitudes 48 to 56 (band 6): the centre row is 57.8, the bounds are 53
    // and 62, and the base row is 47.
    const double c = 100 * (8 * iband + 4) / 90.0; // centre row of the band
    const bool north = iband >= 0;
    const int min_row = iband > -10 ? static_cast<int>(std::floor(c - 4.3 - 0.1 * north)) : -90;
    const int max_row = iband < 9 ? static_cast<int>(std::floor(c + 4.4 - 0.1 * north)) : 94;
    const int base_row = (min_row + max_row) / 2 - utm_row_period / 2;
    // Picks the one row in the 20 starting at base_row that has the given letter index. With base
    // 47, index 15 gives (15 - 47 + 100) % 20 + 47 = 55. Adding 100, a multiple of the period,
    // keeps the left side of % from going negative without changing the result.
    irow = (irow - base_row + max_utm_south_row) % utm_row_period + base_row;
    if (!(irow >= min_row && irow <= max_row)) {
        // Outside the safe bounds, the rows at northings 7100 and 8000 km straddle band edges in
        // some columns.
        const int sband = iband >= 0 ? iband : -iband - 1;
        // Folds the south onto the north and the eastern columns onto the western ones, so one set
        // of conditions covers all four cases: row -71 becomes 70, and column 7 becomes 0.
        const int srow = irow >= 0 ? irow : -irow - 1;
        const int scol = icol < 4 ? icol : -icol + 7;
        if (!((srow == 70 && sband == 8 && scol >= 2) || (srow == 71 && sband == 7 && scol <= 2) ||
              (srow == 79 && sband == 9 && scol >= 1) || (srow == 80 && sband == 8 && scol <= 1)))
            irow = max_utm_south_row;
    }
    return irow;
}

// Metres with the false easting and northing included; the hemisphere is needed to interpret y.
struct GridPoint {
    int zone = 0; // 0 for UPS
    bool north = true;
    double x = 0;
    double y = 0;
};

// Reads an upper-case MGRS reference without white space into grid coordinates of the centre of
// the referenced square.
std::optional<GridPoint> parse_mgrs(std::string_view s) {
    const int len = static_cast<int>(s.size());
    int p = 0;
    int zone = 0;
    while (p < len) {
        const int i = lookup(digits, s[p]);
        if (i < 0) break;
        zone = 10 * zone + i;
        ++p;
        // A third digit is refused here, so the zone number stays below 100.
        if (p > 2) return std::nullopt;
    }
    // Typed zones of 0 or 00 are refused, which leaves zone 0 to mean that no digits were given
    // and the reference is polar.
    if (p > 0 && !(zone >= 1 && zone <= 60)) return std::nullopt;
    if (len - p < 1) return std::nullopt;
    const bool utm = zone != 0;
    int iband = lookup(utm ? lat_bands : ups_bands, s[p++]);
    if (iband < 0) return std::nullopt;
    const bool north = iband >= (utm ? 10 : 2);
    GridPoint out{zone, north, 0, 0};
    if (p == len) {
        // Grid zone designator alone: a point in the middle of the zone.
        const double deg = max_utm_south_row * tile / (90 * tile); // 100 km tiles per degree
        if (utm) {
            constexpr int band_v = 17;
            // The part of zone 31 in band V ends at its central meridian, so its middle lies west
            // of the usual 500 km easting.
            out.x = ((zone == 31 && iband == band_v) ? 4 : 5) * tile;
            // Band U has index 16: its middle is at 8 * 6.5 = 52 degrees, or 57.8 tiles, which
            // rounds to a northing of 5800 km.
            out.y = std::floor(8 * (iband - 9.5) * deg + 0.5) * tile +
                    (north ? 0 : max_utm_south_row * tile);
        } else {
            // Odd band indices are the eastern halves. The point lies 4 tiles from the pole, at
            // tile 24 or 16.
            out.x = ((iband & 1 ? 1 : -1) * std::floor(4 * deg + 0.5) + ups_easting) * tile;
            out.y = ups_easting * tile;
        }
        return out;
    }
    if (len - p < 2) return std::nullopt;
    int icol = lookup(utm ? utm_cols[(zone - 1) % 3] : ups_cols[iband], s[p++]);
    if (icol < 0) return std::nullopt;
    int irow = lookup(utm ? utm_rows : ups_rows[north ? 1 : 0], s[p++]);
    if (irow < 0) return std::nullopt;
    if (utm) {
        // Removes the five-letter shift of the even zones, which latlon_to_mgrs adds: in zone 2
        // the letter F (5) stands for row 0.
        if ((zone - 1) & 1) irow = (irow + utm_row_period - utm_even_row_shift) % utm_row_period;
        irow = utm_row(iband - 10, icol, irow);
        if (irow == max_utm_south_row) return std::nullopt;
        // Southern rows come back negative, counted from the equator; adding 100 applies the false
        // northing, so row -1 becomes 99.
        irow = north ? irow : irow + max_utm_south_row;
        icol += min_utm_col;
    } else {
        const bool east = iband & 1;
        icol += east ? ups_easting : (north ? min_ups_north : min_ups_south);
        irow += north ? min_ups_north : min_ups_south;
    }
    const int rest = len - p;
    // Easting and northing must have equally many digits. None at all is allowed and refers to the
    // whole 100 km square.
    if (rest % 2 != 0) return std::nullopt;
    const int prec = rest / 2;
    if (prec > max_precision) return std::nullopt;
    // The tile number and digits accumulate as whole numbers, small enough for a double to hold
    // exactly; only the final division can round.
    double unit = 1, x1 = icol, y1 = irow;
    for (int i = 0; i < prec; ++i) {
        unit *= 10;
        const int ix = lookup(digits, s[p + i]);
        const int iy = lookup(digits, s[p + i + prec]);
        if (ix < 0 || iy < 0) return std::nullopt;
        x1 = 10 * x1 + ix;
        y1 = 10 * y1 + iy;
    }
    // The centre of the square the digits stand for.
    unit *= 2;
    x1 = 2 * x1 + 1;
    y1 = 2 * y1 + 1;
    // Column 3 with digits 12345 gives 312345, then 2 * 312345 + 1 = 624691 over 200000, so x is
    // 312345.5 m, the middle of a 1 m square.
    out.x = tile * x1 / unit;
    out.y = tile * y1 / unit;
    return out;
}

// ---- UCS-2000 ---------------------------------------------------------------------------------

constexpr int ucs_zone_count = 4;
constexpr double ucs_first_central_meridian = 21;
// The millions of an easting identify the zone: 4 to 7 stand for central meridians 21, 27, 33 and
// 39 degrees. The false easting puts each meridian in the middle of its million.
constexpr double ucs_first_false_easting = 4500000;
constexpr double ucs_zone_width = 6;
constexpr double ucs_west_edge = 18;
constexpr double ucs_zone_easting_step = 1000000;
constexpr double ucs_min_easting = 4000000;
// Krassowsky geocentric coordinates plus this shift give WGS84 ones.
constexpr proj::Geocentric ucs_to_wgs_shift{24, -121, -76};

const proj::TransverseMercator& ucs_projection() {
    // Built on first use and then shared by both conversion directions.
    static const proj::TransverseMercator projection(proj::krassowsky, 1.0);
    return projection;
}

// Northing of the pole. Larger northings lie on no meridian of the zone; the projection series
// would still return some far-away point for them.
double ucs_pole_northing() {
    static const double northing = ucs_projection().forward(0, 90, 0).northing;
    return northing;
}

} // namespace

bool is_white_space(char32_t c) {
    // U+FFFD is not in this set, so a malformed byte counts as content: trimming keeps it and the
    // parsers then refuse it.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Scans forward once and remembers where the first and last non-space code points begin and end,
// so inner spaces stay. The result points into the caller's text and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last non-space code point
    std::size_t pos = 0;
    bool seen = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (!is_white_space(next_code_point(text, pos))) {
            if (!seen) begin = at;
            seen = true;
            end = pos;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::optional<std::string> latlon_to_mgrs(double lat, double lon) {
    // The conditions are negated so that NaN, for which every comparison is false, is refused as
    // well.
    if (!(lat >= -80 && lat <= 84)) return std::nullopt;
    if (!(lon >= -180 && lon < 180)) return std::nullopt;
    const auto utm = proj::utm_forward(lat, lon);
    if (!utm) return std::nullopt;
    bool north = utm->north;
    double x = utm->easting;
    double y = utm->northing;

    // Keep the point inside the lettered area; a value exactly on an upper edge moves down by a
    // few nanometres, and a northing on the wrong side of the equator switches hemisphere.
    const double eps = std::ldexp(1.0, -(std::numeric_limits<double>::digits - 25));
    const int ixt = static_cast<int>(std::floor(x / tile));
    const int iyt = static_cast<int>(std::floor(y / tile));
    if (!(ixt >= min_utm_col && ixt < max_utm_col)) {
        if (ixt == max_utm_col && x == max_utm_col * tile)
            x -= eps;
        else
            return std::nullopt;
    }
    // Rows on the far side of the equator pass too: -90 to 94 for a northern point, 10 to 194 for
    // a southern one. The hemisphere switch below brings them back into the normal range.
    const int min_row = north ? min_utm_south_row - max_utm_south_row : min_utm_south_row;
    const int max_row = north ? max_utm_north_row : max_utm_north_row + max_utm_south_row;
    if (!(iyt >= min_row && iyt < max_row)) {
        if (iyt == max_row && y == max_row * tile)
            y -= eps;
        else
            return std::nullopt;
    }
    if (north && iyt < 0) {
        north = false;
        // A northern northing of -5 m becomes 9999995 m in the south, the same place with the
        // false northing applied.
        y += max_utm_south_row * tile;
    } else if (!north && iyt >= max_utm_south_row) {
        if (y == max_utm_south_row * tile) {
            y -= eps; // on the equator: stay in the south
        } else {
            north = true;
            y -= max_utm_south_row * tile;
        }
    }

    // From here on the digits come from integer arithmetic, so no decimal is changed by
    // floating-point division. An ix of 312345678901 splits into tile 3 and a remainder that gives
    // the digits 12345.
    const auto ix = static_cast<long long>(std::floor(x * digit_scale));
    const auto iy = static_cast<long long>(std::floor(y * digit_scale));
    const auto m = static_cast<long long>(digit_scale) * static_cast<long long>(tile);
    const int xh = static_cast<int>(ix / m);
    const int yh = static_cast<int>(iy / m);
    // Latitudes within rounding of the equator take the band of their hemisphere.
    const double angeps = std::ldexp(1.0, -(std::numeric_limits<double>::digits - 7));
    const int iband = std::fabs(lat) < angeps ? (north ? 0 : -1) : proj::latitude_band(lat);
    const int icol = xh - min_utm_col;
    // Runs the same row check as parse_mgrs, so a reference is issued only if its band, column and
    // row letters lead back to this row.
    if (utm_row(iband, icol, yh % utm_row_period) != yh - (north ? 0 : max_utm_south_row))
        return std::nullopt;

    const int zone = utm->zone;
    std::string out;
    // Two zone digits, three letters and five digits per axis: 15 characters.
    out.reserve(5 + 2 * output_precision);
    out += digits[zone / 10];
    out += digits[zone % 10];
    out += lat_bands[10 + iband];
    out += utm_cols[(zone - 1) % 3][icol];
    out += utm_rows[(yh + ((zone - 1) & 1 ? utm_even_row_shift : 0)) % utm_row_period];
    // Digits are truncated, not rounded: a reference names the square the point lies in.
    long long ex = (ix - m * xh) / static_cast<long long>(digit_scale);
    long long ny = (iy - m * yh) / static_cast<long long>(digit_scale);
    std::array<char, output_precision> east{}, northing{};
    // Fills from the last digit backwards, so short values keep their leading zeros: 42 becomes
    // 00042.
    for (int c = output_precision; c--;) {
        east[c] = digits[ex % 10];
        ex /= 10;
        northing[c] = digits[ny % 10];
        ny /= 10;
    }
    out.append(east.begin(), east.end());
    out.append(northing.begin(), northing.end());
    return out;
}

// Reading is lenient about spaces anywhere and about lower-case letters. The result is the centre
// of the referenced square, so a point converted to MGRS and back moves by up to half a square on
// each axis.
std::optional<LatLon> mgrs_to_latlon(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (is_white_space(next_code_point(text, pos))) continue;
        // Copies all bytes of the code point. Non-ASCII ones match no letter set, so parse_mgrs
        // refuses them.
        for (std::size_t i = at; i < pos; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            s += c;
        }
    }
    if (s.empty()) return std::nullopt;
    const auto grid = parse_mgrs(s);
    if (!grid) return std::nullopt;
    // The polar projection expects coordinates relative to the pole, so the false offset comes off
    // here; the UTM one takes them with the offsets included.
    const proj::Geographic g =
        grid->zone == 0 ? proj::ups_reverse(grid->north, grid->x - proj::ups_false_offset,
                                            grid->y - proj::ups_false_offset)
                        : proj::utm_reverse(grid->zone, grid->north, grid->x, grid->y);
    if (!std::isfinite(g.lat) || !std::isfinite(g.lon)) return std::nullopt;
    return LatLon{g.lat, g.lon};
}

// Accepts digits grouped by white space or '-', so "5590-123" reads as 5590123 and the result is
// never negative. A decimal point, a comma or a letter makes the whole text invalid.
std::optional<double> parse_ucs_axis(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool any_digit = false;
    bool overflow = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (c >= '0' && c <= '9') {
            const auto d = static_cast<std::int64_t>(c - '0');
            // Tests before multiplying, because signed overflow is undefined; if the value passes,
            // value * 10 + d fits.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) overflow = true;
            if (!overflow) value = value * 10 + d;
            any_digit = true;
        } else if (c != '-' && !is_white_space(c)) {
            return std::nullopt;
        }
    }
    if (!any_digit || overflow) return std::nullopt;
    return static_cast<double>(value);
}

// x is the northing and y the easting, the reverse of the usual plane axes.
std::optional<LatLon> ucs2000_to_wgs(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // An easting of 6500000 gives zone 2, hence central meridian 33 and false easting 6500000, so
    // the point lies on the meridian itself.
    const double zone = std::floor((y - ucs_min_easting) / ucs_zone_easting_step);
    if (!(zone >= 0 && zone < ucs_zone_count)) return std::nullopt;
    if (std::fabs(x) > ucs_pole_northing()) return std::nullopt;
    const double lon0 = ucs_first_central_meridian + ucs_zone_width * zone;
    const double x0 = ucs_first_false_easting + ucs_zone_easting_step * zone;
    const proj::Geographic k = ucs_projection().reverse(lon0, y - x0, x);
    // The shift is defined between geocentric coordinates, so the point goes from the Krassowsky
    // ellipsoid to x, y, z at height 0, is moved, and is read back on WGS84.
    proj::Geocentric g = proj::to_geocentric(proj::krassowsky, k.lat, k.lon, 0);
    g.x += ucs_to_wgs_shift.x;
    g.y += ucs_to_wgs_shift.y;
    g.z += ucs_to_wgs_shift.z;
    const proj::Geographic w = proj::from_geocentric(proj::wgs84, g);
    if (!std::isfinite(w.lat) || !std::isfinite(w.lon)) return std::nullopt;
    return LatLon{w.lat, w.lon};
}

std::optional<UcsPoint> wgs_to_ucs2000(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90) return std::nullopt;
    // Zones cover 18 up to but not including 42 degrees east: longitude 30.52 gives 2.09 and thus
    // zone 2. The WGS84 longitude decides, before the datum shift.
    const double zone = std::floor((lon - ucs_west_edge) / ucs_zone_width);
    if (!(zone >= 0 && zone < ucs_zone_count)) return std::nullopt;
    proj::Geocentric g = proj::to_geocentric(proj::wgs84, lat, lon, 0);
    // Subtracts what ucs2000_to_wgs adds; both must use the same constants for a point to survive
    // the round trip.
    g.x -= ucs_to_wgs_shift.x;
    g.y -= ucs_to_wgs_shift.y;
    g.z -= ucs_to_wgs_shift.z;
    const proj::Geographic k = proj::from_geocentric(proj::krassowsky, g);
    const double lon0 = ucs_first_central_meridian + ucs_zone_width * zone;
    const double x0 = ucs_first_false_easting + ucs_zone_easting_step * zone;
    const proj::Plane p = ucs_projection().forward(lon0, k.lat, k.lon);
    // The northing goes first, matching the x, y order that ucs2000_to_wgs takes.
    return UcsPoint{p.northing, p.easting + x0};
}

} // namespace coords
