/*
 * Turns terrarium pixels into heights and uses them in two separate ways. DemGrid::decode stores
 * heights rounded to whole metres, which sample then looks up by position. render_tile instead
 * works on unrounded heights from an already decoded picture: it lights each pixel by its local
 * slope, colours it by its height band and darkens it where a neighbour lies in another band. The
 * contour interval sets those bands, so tints and contour lines always change at the same heights.
 */
#include "geo/dem.hpp"

#include "image/image.hpp"

#include <algorithm>
#include <cmath>

namespace dem {
namespace {

// Stops must be in strictly ascending height: ramp_tint searches them in order and divides by the
// gap between neighbours.
struct RampStop {
    float height;
    std::array<float, 3> rgb;
};

// clang-format off
constexpr std::array<RampStop, 8> ramp = {{
    {-4000.0f, {38.0f, 70.0f, 120.0f}},
    {   -1.0f, {110.0f, 150.0f, 190.0f}},
    {    0.0f, {160.0f, 194.0f, 155.0f}},
    {  300.0f, {200.0f, 212.0f, 162.0f}},
    {  800.0f, {222.0f, 212.0f, 158.0f}},
    { 1600.0f, {198.0f, 176.0f, 133.0f}},
    { 2800.0f, {168.0f, 148.0f, 128.0f}},
    { 4000.0f, {245.0f, 245.0f, 245.0f}},
}};
// clang-format on

// Light from azimuth 315° at 45° above the horizon.
constexpr float sun_altitude_cos = 0.70710677f;
constexpr float sun_altitude_sin = 0.70710677f;
// 315 degrees in radians.
constexpr float sun_azimuth_rad = 5.497787f;
// Floor and range add up to 1, so light alone keeps the shade between 0.35 and 1; the darkening
// factors below multiply onto that.
constexpr float shade_floor = 0.35f;
constexpr float shade_range = 0.65f;
constexpr float vertical_exaggeration = 1.5f;
// Each side of the kernel weighs 1 + 2 + 1 and the two sides lie two pixels apart, hence 4 * 2.
constexpr float sobel_weight_sum = 8.0f;
constexpr float odd_band_darkening = 0.9f;
constexpr float contour_darkening = 0.62f;
constexpr float index_contour_darkening = 0.6f;
constexpr int index_contour_every = 5;

// Rounds down rather than towards zero, so with a 10 m interval -3 falls in band -1 and 3 in band
// 0; truncation would merge the two.
int band_of(float height, float interval) {
    return static_cast<int>(std::floor(height / interval));
}

} // namespace

float terrarium_height(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Every step is exact, as 16 whole and 8 fractional bits fit a float's 24-bit significand:
    // (128, 100, 128) gives 32868.5 - 32768 = 100.5.
    float h = static_cast<float>(r * 256 + g);
    h += static_cast<float>(b) * (1.0f / 256.0f);
    h += -32768.0f;
    return h;
}

std::int16_t terrarium_metres(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const float rounded = std::round(terrarium_height(r, g, b)); // halves away from zero
    // The highest code, just under 32768, rounds up to 32768, which does not fit 16 bits and is
    // held at 32767.
    return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

Result<DemGrid> DemGrid::decode(std::string_view bytes) {
    auto image = image::decode_image(bytes, image::max_tile_side);
    if (!image) return fail_text(image.error());
    DemGrid grid;
    grid.w = image->w;
    grid.h = image->h;
    const std::size_t count = std::size_t(grid.w) * grid.h;
    grid.data.resize(count);
    // Pixels are four bytes wide; the alpha byte is skipped.
    const std::uint8_t* p = image->pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 4)
        grid.data[i] = terrarium_metres(p[0], p[1], p[2]);
    return grid;
}

float DemGrid::sample(double frac_x, double frac_y) const {
    // An empty or short grid answers 0, the same as sea level. The check also keeps size - 1 below
    // from wrapping.
    if (w == 0 || h == 0 || data.size() < std::size_t(w) * h) return 0.0f;
    auto index = [](double frac, std::uint32_t size) {
        // Fractions outside 0..1 (never produced by the lookup) are held to the tile.
        const double scaled = std::trunc(std::clamp(frac, 0.0, 1.0) * size);
        // With 256 columns a fraction of 0.5 gives column 128, while 1.0 scales to 256 and is held
        // at 255.
        return std::min<std::uint32_t>(size - 1, static_cast<std::uint32_t>(scaled));
    };
    const std::uint32_t px = index(frac_x, w);
    const std::uint32_t py = index(frac_y, h);
    return static_cast<float>(data[px + std::size_t(w) * py]);
}

std::uint32_t contour_interval(float pixel_size_m) {
    // Coarser pixels get wider intervals, so lines do not crowd: 30 m pixels give 24 and so a 50 m
    // interval. Above 625 m per pixel the fallback of 1000 applies.
    const float c = pixel_size_m * 0.8f;
    for (const std::uint32_t step : {10u, 20u, 50u, 100u, 200u, 500u})
        if (c <= static_cast<float>(step)) return step;
    return 1000;
}

std::array<float, 3> ramp_tint(float g) {
    // These two exits also bound the search below, which stops at the last stop at the latest.
    if (g <= ramp.front().height) return ramp.front().rgb;
    if (g > ramp.back().height) return ramp.back().rgb;
    std::size_t upper = 1;
    while (ramp[upper].height < g)
        ++upper;
    const RampStop& lo = ramp[upper - 1];
    const RampStop& hi = ramp[upper];
    // A height of 550 lies halfway between the stops at 300 and 800, so red becomes 200 + 22 * 0.5
    // = 211.
    const float t = std::clamp((g - lo.height) / (hi.height - lo.height), 0.0f, 1.0f);
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = lo.rgb[c] + (hi.rgb[c] - lo.rgb[c]) * t;
    return out;
}

std::vector<std::uint8_t> render_tile(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                      std::uint32_t h, float m) {
    const std::size_t count = std::size_t(w) * h;
    if (count == 0 || rgba.size() < count * 4) return {};

    std::vector<float> z(count);
    for (std::size_t i = 0; i < count; ++i)
        z[i] = terrarium_height(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);

    const float interval = static_cast<float>(contour_interval(m));
    const float sun_azimuth_cos = std::cos(sun_azimuth_rad);
    const float sun_azimuth_sin = std::sin(sun_azimuth_rad);
    // Turns the weighted differences into exaggerated slopes. At 30 m per pixel the scale is 160;
    // a rise of 30 m per pixel sums to 240 and gives 1.5, the true slope of 1 times the
    // exaggeration. The 1 m minimum prevents division by zero.
    const float scale = sobel_weight_sum * std::max(m, 1.0f) / vertical_exaggeration;
    // Filling with 255 sets the alpha bytes; the loop writes only the three colours.
    std::vector<std::uint8_t> out(count * 4, 255);

    for (std::uint32_t r = 0; r < h; ++r) {
        // Outside the tile the edge row or column stands in for the neighbour, so no other tile is
        // needed.
        const float* above = &z[std::size_t(r == 0 ? 0 : r - 1) * w];
        const float* row = &z[std::size_t(r) * w];
        const float* below = &z[std::size_t(std::min(r + 1, h - 1)) * w];
        for (std::uint32_t c = 0; c < w; ++c) {
            const std::uint32_t left = c == 0 ? 0 : c - 1;
            const std::uint32_t right = std::min(c + 1, w - 1);

            const float dzdx = ((above[right] + 2.0f * row[right] + below[right]) -
                                (above[left] + 2.0f * row[left] + below[left])) /
                               scale;
            const float dzdy = ((below[right] + 2.0f * below[c] + below[left]) -
                                (above[right] + 2.0f * above[c] + above[left])) /
                               scale;
            // Lambert light with slope = atan(g), g = |gradient|, and aspect = atan2(dzdy, −dzdx):
            // cos(slope) = 1 / √(1 + g²), and sin(slope) · cos(azimuth − aspect) expands to
            // (cos(azimuth) · −dzdx + sin(azimuth) · dzdy) / √(1 + g²). The same values without
            // four trigonometric calls per pixel.
            const float inv_len = 1.0f / std::sqrt(1.0f + dzdx * dzdx + dzdy * dzdy);
            const float lit =
                inv_len * sun_altitude_cos +
                (sun_azimuth_cos * -dzdx + sun_azimuth_sin * dzdy) * inv_len * sun_altitude_sin;
            // Slopes turned away from the light have a negative value and stop at the floor
            // instead of going black.
            float shade = std::max(lit, 0.0f) * shade_range + shade_floor;

            const float height = row[c];
            const int k = band_of(height, interval);
            // The band's centre, not the pixel's height, picks the tint, so a band has one flat
            // colour: 37 m at a 10 m interval uses 35 m.
            const float centre = interval * (static_cast<float>(k) + 0.5f);
            const std::array<float, 3> tint = ramp_tint(centre);
            // The remainder of a negative odd band is -1, so a test against 1 would miss bands
            // below sea level.
            if (k % 2 != 0) shade *= odd_band_darkening;

            // Comparing only rightwards and downwards marks one pixel of a crossing pair, which
            // keeps lines thin. In the last column or row the pixel is compared with itself and
            // finds no crossing there.
            const int kr = band_of(row[right], interval);
            const int kb = band_of(below[c], interval);
            if (kr != k || kb != k) {
                shade *= contour_darkening;
                // The highest band involved starts at the contour's own height. At a 20 m
                // interval, 499 m and 501 m lie in bands 24 and 25, so the 500 m line counts as an
                // index contour.
                if (std::max({k, kr, kb}) % index_contour_every == 0)
                    shade *= index_contour_darkening;
            }

            std::uint8_t* px = &out[(std::size_t(r) * w + c) * 4];
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<std::uint8_t>(std::min(tint[ch] * shade, 255.0f));
        }
    }
    return out;
}

} // namespace dem
