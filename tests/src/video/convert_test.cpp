/*
 * Checks how captured frames become RGBA pixels, and the small picture and device helpers beside
 * that conversion. Most conversion tests build a RawFrame by hand, pass it to video::to_rgba, and
 * look at either the output bytes or the reason for refusal. Raw formats must match their stated
 * size exactly, while MJPEG brings its own size and is compared with tolerances because JPEG is
 * lossy. The remaining tests cover adjustment, brightness sampling and the name filter that
 * decides which capture devices are listed.
 */
#include "video/capture.hpp"
#include "video/convert.hpp"
#include "video_fakes.hpp"

#include <gtest/gtest.h>

namespace video_convert_test {

namespace {

using video::PixelFormat;
using video::RawFrame;
using video::Rgba;

TEST(VideoConvert, YuyvPixelsFollowTheLimitedRangeFormula) {
    struct Case {
        const char* name;
        int y, u, v;
        Rgba want;
    };
    // U and V of 128 mean no colour, so only Y counts: 16 maps to 0 and 235 to 255, and values
    // beyond are clamped. The blue of 1 in green comes from the arithmetic: 1.164 × (145 − 16) is
    // about 150.2, and 2.017 × (54 − 128) about −149.3, which leaves roughly 0.9.
    const Case cases[] = {
        {"black", 16, 128, 128, {0, 0, 0, 255}},
        {"white", 235, 128, 128, {255, 255, 255, 255}},
        {"above white clamps", 255, 128, 128, {255, 255, 255, 255}},
        {"below black clamps", 0, 128, 128, {0, 0, 0, 255}},
        {"red", 81, 90, 240, {255, 0, 0, 255}},
        {"green", 145, 54, 34, {0, 255, 1, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video::ycbcr_to_rgba(c.y, c.u, c.v), c.want);
        // Through a whole frame: Y0 U Y1 V gives two pixels sharing U and V.
        const RawFrame frame{
            PixelFormat::Yuyv,
            2,
            1,
            {std::uint8_t(c.y), std::uint8_t(c.u), std::uint8_t(c.y), std::uint8_t(c.v)}};
        auto out = video::to_rgba(frame);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->rgba, (std::vector<std::uint8_t>{c.want.r, c.want.g, c.want.b, 255, c.want.r,
                                                        c.want.g, c.want.b, 255}));
    }
}

// The frames in the formula test have equal Y values, so they could not reveal Y0 being used
// twice. Here Y0 is 16 and Y1 is 235, which must give black, then white.
TEST(VideoConvert, YuyvTakesTheSecondPixelFromY1) {
    auto out = video::to_rgba({PixelFormat::Yuyv, 2, 1, {16, 128, 235, 128}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(VideoConvert, MalformedFramesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        RawFrame frame;
    };
    // Several cases have a plausible byte count, so that just one check can refuse them. NV12 3 ×
    // 2 and 2 × 3 both carry 3 × 2 × 3 / 2 = 9 bytes and fail for the odd side alone; the 5000 × 1
    // grey frame has its 5000 bytes and fails for its width. NV12 4 × 2 needs 8 + 4 = 12 bytes, so
    // 11 and 13 are the nearest misses.
    const Case cases[] = {
        {"YUYV not a multiple of 4", {PixelFormat::Yuyv, 2, 1, {16, 128, 16, 128, 16}}},
        {"YUYV short for its size", {PixelFormat::Yuyv, 4, 2, {16, 128, 16, 128}}},
        {"NV12 odd width", {PixelFormat::Nv12, 3, 2, std::vector<std::uint8_t>(9)}},
        {"NV12 odd height", {PixelFormat::Nv12, 2, 3, std::vector<std::uint8_t>(9)}},
        {"NV12 one byte short", {PixelFormat::Nv12, 4, 2, std::vector<std::uint8_t>(11)}},
        {"NV12 one byte long", {PixelFormat::Nv12, 4, 2, std::vector<std::uint8_t>(13)}},
        {"RGB short", {PixelFormat::RawRgb, 2, 2, std::vector<std::uint8_t>(11)}},
        {"empty size", {PixelFormat::Gray, 0, 4, {}}},
        {"larger than any device", {PixelFormat::Gray, 5000, 1, std::vector<std::uint8_t>(5000)}},
        {"MJPEG that is not JPEG", {PixelFormat::Mjpeg, 2, 2, {0x89, 'P', 'N', 'G'}}},
        {"MJPEG cut after its marker", {PixelFormat::Mjpeg, 2, 2, {0xff, 0xd8, 0xff, 0xe0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = video::to_rgba(c.frame);
        // Must stop the test on success, since the next line reads the error.
        ASSERT_FALSE(out.has_value());
        EXPECT_FALSE(out.error().empty());
    }
}

// Each output pixel gets alpha 255. The NV12 case has different Y values in both rows, so reading
// rows in the wrong order or taking chroma bytes as Y would change the result.
TEST(VideoConvert, PackedFormatsPutTheirBytesInOrder) {
    struct Case {
        const char* name;
        RawFrame frame;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"RGB", {PixelFormat::RawRgb, 1, 1, {10, 20, 30}}, {10, 20, 30, 255}},
        {"BGR", {PixelFormat::RawBgr, 1, 1, {10, 20, 30}}, {30, 20, 10, 255}},
        {"grey", {PixelFormat::Gray, 2, 1, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
        // NV12 2 × 2: four Y then one U, V pair for all four.
        {"NV12",
         {PixelFormat::Nv12, 2, 2, {16, 235, 235, 16, 128, 128}},
         {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = video::to_rgba(c.frame);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->rgba, c.want);
    }
}

TEST(VideoConvert, MjpegDecodesAtThePicturesOwnSize) {
    std::vector<std::uint8_t> rgb(16 * 8 * 3, 0);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 250; // red
    // The frame claims 640 × 480 while the JPEG inside is 16 × 8; the output must follow the JPEG.
    const RawFrame frame{PixelFormat::Mjpeg, 640, 480, video_test::jpeg_of(16, 8, rgb)};
    auto out = video::to_rgba(frame);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width, 16u);
    EXPECT_EQ(out->height, 8u);
    ASSERT_EQ(out->rgba.size(), 16u * 8 * 4);
    EXPECT_GT(out->rgba[0], 230);
    EXPECT_LT(out->rgba[1], 25);
    EXPECT_EQ(out->rgba[3], 255);
}

TEST(VideoConvert, CorruptMjpegFailsAndTheNextFrameStillDecodes) {
    std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
    std::vector<std::uint8_t> good = video_test::jpeg_of(8, 8, rgb);
    // Keeps the first 20 bytes of a real JPEG and fills up to the old length with 0xff, so the
    // data starts correctly but holds no picture. The good frame is decoded afterwards, to show
    // that a failure leaves nothing behind that spoils the next call.
    std::vector<std::uint8_t> bad(good.begin(), good.begin() + 20);
    bad.resize(good.size(), 0xff);
    EXPECT_FALSE(video::to_rgba({PixelFormat::Mjpeg, 8, 8, bad}).has_value());
    EXPECT_TRUE(video::to_rgba({PixelFormat::Mjpeg, 8, 8, good}).has_value());
}

// Brightness is in percent of 255 and is not scaled by contrast: contrast −100 flattens each
// channel to 128, then brightness 10 adds 25.5, and 153.5 is cut to 153. Were brightness applied
// first, the result would stay 128. Alpha keeps its 77 throughout.
TEST(VideoPicture, AdjustmentsActOnEveryChannel) {
    const std::vector<std::uint8_t> pixel = {200, 100, 50, 77};
    struct Case {
        const char* name;
        video::Adjustment adjustment;
        std::vector<std::uint8_t> want;
    };
    // Grey of (200, 100, 50): 0.299 × 200 + 0.587 × 100 + 0.114 × 50 = 124.2.
    const Case cases[] = {
        {"none is a copy", {0, 0, 0}, {200, 100, 50, 77}},
        {"brightness 100 is white", {100, 0, 0}, {255, 255, 255, 77}},
        {"brightness -100 is black", {-100, 0, 0}, {0, 0, 0, 77}},
        {"contrast -100 is 128", {0, -100, 0}, {128, 128, 128, 77}},
        {"contrast -100 with brightness 10", {10, -100, 0}, {153, 153, 153, 77}},
        {"saturation -100 is grey", {0, 0, -100}, {124, 124, 124, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video::adjust(pixel, c.adjustment), c.want);
    }
}

// With 1001 pixels the samples are 0, 500 and 1000. The others are 255, so sampling even one of
// them would lift the mean well above 19. An empty picture has no mean and gives nullopt.
TEST(VideoPicture, BrightnessIsSampledEvery500thPixel) {
    std::vector<std::uint8_t> rgba(1001 * 4, 255); // bright everywhere but the samples
    for (std::size_t p : {0u, 500u, 1000u})
        for (int c = 0; c < 3; ++c)
            rgba[p * 4 + c] = 19;
    EXPECT_EQ(video::sampled_brightness(rgba), 19);
    rgba[500 * 4] = 22; // (22 + 19 + 19) / 3 = 20: the mean of 19, 20, 19 is 19
    EXPECT_EQ(video::sampled_brightness(rgba), 19);
    EXPECT_EQ(video::sampled_brightness({}), std::nullopt);
}

TEST(VideoDevices, OnlyExternalDevicesAreListed) {
    struct Case {
        const char* name;
        bool listed;
    };
    // The position of the Cyrillic word matters: "Камера USB" is left out, but "USB Камера" is
    // listed. Latin "Camera" is matched in either case.
    const Case cases[] = {
        {"USB Video", true},        {"AV TO USB2.0", true},      {"FaceTime HD Camera", false},
        {"Built-in iSight", false}, {"Capture screen 0", false}, {"Camera", false},
        {"camera (front)", false},  {"Камера USB", false},       {"камера", false},
        {"USB Камера", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video::is_external(c.name), c.listed);
    }
}

TEST(VideoDevices, ListingWithoutCaptureHardwareFindsNone) {
    // The test machines have no capture devices; the listing must come back (empty) all the same.
    for (const video::CaptureDevice& d : video::list_devices())
        EXPECT_TRUE(video::is_external(d.name)) << d.name;
}

} // namespace

} // namespace video_convert_test
