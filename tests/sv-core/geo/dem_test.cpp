#include "geo/dem.hpp"
#include "image/image.hpp"
#include "map_fixtures.hpp"

#include <gtest/gtest.h>

namespace core_geo_dem_test {

namespace {

TEST(Terrarium, DecodedMetres) {
    struct Case {
        std::uint8_t r, g, b;
        std::int16_t want;
    };
    const Case cases[] = {
        {128, 0, 0, 0},         {0, 0, 0, -32768},
        {255, 255, 255, 32767}, // 32767.996 rounds up and saturates
        {127, 255, 128, -1},    // -0.5 rounds away from zero
        {127, 245, 128, -11},   // -10.5
        {128, 100, 127, 100},   // 100.496
        {128, 100, 128, 101},   // 100.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        EXPECT_EQ(dem::terrarium_metres(c.r, c.g, c.b), c.want);
    }
}

TEST(DemGridDecode, DecodesPngAndRefusesOtherBytes) {
    const std::string png =
        map_test::terrarium_png(5, 3, [](auto x, auto y) { return 10.0 * x - 100.0 * y; });
    auto grid = dem::DemGrid::decode(png);
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(grid->w, 5u);
    EXPECT_EQ(grid->h, 3u);
    ASSERT_EQ(grid->data.size(), 15u);
    EXPECT_EQ(grid->data[0], 0);
    EXPECT_EQ(grid->data[4], 40);
    EXPECT_EQ(grid->data[5 * 2 + 1], 10 - 200);

    EXPECT_FALSE(dem::DemGrid::decode("<html>not found</html>"));
    EXPECT_FALSE(dem::DemGrid::decode(""));
    EXPECT_FALSE(dem::DemGrid::decode(png.substr(0, png.size() / 2)));
}

TEST(DemGridSample, NearestNeighbourAndEdges) {
    dem::DemGrid grid;
    grid.w = 4;
    grid.h = 2;
    grid.data = {0, 1, 2, 3, 10, 11, 12, 13};
    EXPECT_EQ(grid.sample(0.0, 0.0), 0.0f);
    EXPECT_EQ(grid.sample(0.49, 0.0), 1.0f);
    EXPECT_EQ(grid.sample(0.5, 0.5), 12.0f);
    EXPECT_EQ(grid.sample(0.999, 0.999), 13.0f);
    EXPECT_EQ(grid.sample(1.0, 1.0), 13.0f); // the right and bottom edges stay inside
    EXPECT_EQ(grid.sample(-0.1, 0.0), 0.0f);
}

TEST(RenderTile, ContourIntervalFromPixelSize) {
    struct Case {
        float m;
        std::uint32_t want;
    };
    const Case cases[] = {{1.0f, 10},    {12.5f, 10},   {20.0f, 20},   {62.5f, 50},
                          {125.0f, 100}, {250.0f, 200}, {625.0f, 500}, {700.0f, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        EXPECT_EQ(dem::contour_interval(c.m), c.want);
    }
}

TEST(RenderTile, RampTints) {
    using T = std::array<float, 3>;
    EXPECT_EQ(dem::ramp_tint(-5000.0f), (T{38, 70, 120}));
    EXPECT_EQ(dem::ramp_tint(-4000.0f), (T{38, 70, 120}));
    EXPECT_EQ(dem::ramp_tint(300.0f), (T{200, 212, 162})); // 0..300 segment at t = 1
    EXPECT_EQ(dem::ramp_tint(4001.0f), (T{245, 245, 245}));
    const T mid = dem::ramp_tint(150.0f);
    EXPECT_FLOAT_EQ(mid[0], 180.0f);
    EXPECT_FLOAT_EQ(mid[1], 203.0f);
    EXPECT_FLOAT_EQ(mid[2], 158.5f);
}

std::vector<std::uint8_t> render(const image::RgbaImage& img, float m) {
    return dem::render_tile(img.pixels, img.w, img.h, m);
}

TEST(RenderTile, FlatTileIsEvenlyLitWithoutContours) {
    // Flat 25 m with 10 m bands: band 2 (even), centre 25 m.
    const auto flat = map_test::terrarium_image(6, 6, [](auto, auto) { return 25.0; });
    const auto out = render(flat, 5.0f);
    ASSERT_EQ(out.size(), 6u * 6 * 4);
    const float shade = 0.70710677f * 0.65f + 0.35f;
    const auto tint = dem::ramp_tint(25.0f);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], static_cast<std::uint8_t>(tint[0] * shade));
        EXPECT_EQ(out[i + 1], static_cast<std::uint8_t>(tint[1] * shade));
        EXPECT_EQ(out[i + 2], static_cast<std::uint8_t>(tint[2] * shade));
        EXPECT_EQ(out[i + 3], 255);
    }

    // An odd band (35 m: band 3) is darkened by 0.9.
    const auto odd = render(map_test::terrarium_image(2, 2, [](auto, auto) { return 35.0; }), 5.0f);
    const auto tint_odd = dem::ramp_tint(35.0f);
    EXPECT_EQ(odd[0], static_cast<std::uint8_t>(tint_odd[0] * (shade * 0.9f)));
}

constexpr float flat_shade = 0.70710677f * 0.65f + 0.35f;

// The pixel at (x, y) of a rendered picture w wide is the tint of `band_centre` times `shade`.
// Heights in these pictures differ by hundredths of a metre, so the slope is nearly zero and the
// bytes may differ from the flat-light value by one.
void expect_pixel(const std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t x,
                  std::uint32_t y, float band_centre, float shade) {
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    const auto tint = dem::ramp_tint(band_centre);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[(std::size_t(y) * w + x) * 4 + c], tint[c] * shade, 1.01);
}

TEST(RenderTile, ContourAndIndexContourLines) {
    // Left two columns just below a band edge, right two just above; interval 50 m (m = 50).
    const float m = 50.0f;
    ASSERT_EQ(dem::contour_interval(m), 50u);
    struct Case {
        const char* name;
        double edge;
        float contour_factor;
    };
    const Case cases[] = {
        {"crossing 500 m: bands 9 and 10, an index contour", 500.0, 0.62f * 0.6f},
        {"crossing 450 m: bands 8 and 9, a normal contour", 450.0, 0.62f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = map_test::terrarium_image(
            4, 3, [&](auto x, auto) { return x < 2 ? c.edge - 0.01 : c.edge + 0.01; });
        const auto out = render(img, m);
        const int k_low = static_cast<int>(c.edge / 50.0) - 1;
        const int k_high = k_low + 1;
        const float low_centre = 50.0f * (k_low + 0.5f);
        const float high_centre = 50.0f * (k_high + 0.5f);
        const float low_odd = k_low % 2 != 0 ? 0.9f : 1.0f;
        const float high_odd = k_high % 2 != 0 ? 0.9f : 1.0f;
        for (std::uint32_t y = 0; y < 3; ++y) {
            expect_pixel(out, 4, 0, y, low_centre, flat_shade * low_odd);
            expect_pixel(out, 4, 1, y, low_centre, flat_shade * low_odd * c.contour_factor);
            expect_pixel(out, 4, 2, y, high_centre, flat_shade * high_odd);
            // The right-most column compares with itself: never a contour from the border side.
            expect_pixel(out, 4, 3, y, high_centre, flat_shade * high_odd);
        }
    }
}

TEST(RenderTile, BottomRowComparesWithItself) {
    // Rows 0 and 1 just below 30 m (band 2), row 2 just above (band 3); interval 10 m.
    const float m = 10.0f;
    ASSERT_EQ(dem::contour_interval(m), 10u);
    const auto img =
        map_test::terrarium_image(3, 3, [](auto, auto y) { return y < 2 ? 29.99 : 30.01; });
    const auto out = render(img, m);
    for (std::uint32_t x = 0; x < 3; ++x) {
        expect_pixel(out, 3, x, 0, 25.0f, flat_shade);
        expect_pixel(out, 3, x, 1, 25.0f, flat_shade * 0.62f);
        expect_pixel(out, 3, x, 2, 35.0f, flat_shade * 0.9f);
    }
}

TEST(RenderTile, EmptyAndShortInputGiveNothing) {
    EXPECT_TRUE(dem::render_tile({}, 0, 0, 10.0f).empty());
    const std::vector<std::uint8_t> short_input(10, 0);
    EXPECT_TRUE(dem::render_tile(short_input, 2, 2, 10.0f).empty());
}

TEST(RenderTile, SmallPixelSizeStillUsesOneMetreGradientScale) {
    // With m = 0.5 the gradient divides by 8 × 1 / 1.5, the same as m = 1, so both pictures match.
    const auto img =
        map_test::terrarium_image(5, 5, [](auto x, auto y) { return 3.0 * x + 2.0 * y; });
    EXPECT_EQ(render(img, 0.5f), render(img, 1.0f));
}

} // namespace

} // namespace core_geo_dem_test
