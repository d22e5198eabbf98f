/*
 * Exercises the picture codec and two pixel operations: PNG and JPEG decoding, PNG encoding,
 * compositing and cropping. The codec tests build small pictures with the map fixtures or
 * TurboJPEG, damage some at known byte offsets, and mostly hold the full decoder and the quick
 * decodability check to the same verdict. Two JPEG tests also watch for state carried between
 * pictures: they take a reference result on a new thread, then repeat the work on the test's own
 * thread after another picture. The patched offsets follow the PNG and JPEG segment layouts, so a
 * fixture that laid out its bytes differently would need new ones.
 */
#include "image/image.hpp"
#include "map_fixtures.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <turbojpeg.h>
#include <vector>

namespace core_image_image_test {

namespace {

TEST(ImageCodec, PngRoundTripKeepsEveryByte) {
    image::RgbaImage img(7, 5);
    // The step 37 is odd, so the values repeat only after 256 bytes and the 7 x 5 x 4 = 140 bytes
    // here all differ. A swapped channel, a shifted row or a lost alpha value therefore shows in
    // the final comparison.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 37);
    const auto png = image::encode_png(img);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(image::detect_image_format(*png), image::ImageFormat::Png);
    const auto back = image::decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->w, 7u);
    EXPECT_EQ(back->h, 5u);
    EXPECT_EQ(back->pixels, img.pixels);
}

TEST(ImageCodec, JpegDecodesToOpaqueRgba) {
    const std::string jpeg = map_test::solid_jpeg(16, 8, 200, 100, 50);
    EXPECT_EQ(image::detect_image_format(jpeg), image::ImageFormat::Jpeg);
    const auto img = image::decode_image(jpeg);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->w, 16u);
    EXPECT_EQ(img->h, 8u);
    const auto* px = img->at(3, 3);
    // JPEG is lossy, so the colour may move by a few steps even in a solid picture. The format has
    // no alpha channel; the decoder fills it in, which is why 255 is expected exactly.
    EXPECT_NEAR(px[0], 200, 3);
    EXPECT_NEAR(px[1], 100, 3);
    EXPECT_NEAR(px[2], 50, 3);
    EXPECT_EQ(px[3], 255);
}

TEST(ImageCodec, RefusesWhatIsNotAPicture) {
    const std::string png = map_test::solid_png(4, 4, 1, 2, 3);
    const std::string jpeg = map_test::solid_jpeg(8, 8, 1, 2, 3);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cut of 20 bytes takes the 12-byte IEND chunk and the last 8 bytes of the chunk before
    // it. The 30-byte case stops inside IHDR: signature and IHDR together take 8 + 25 = 33 bytes.
    const Case cases[] = {
        {"empty", ""},
        {"html", "<html><body>404</body></html>"},
        {"truncated png", png.substr(0, png.size() - 20)},
        {"png header only", png.substr(0, 30)},
        {"truncated jpeg", jpeg.substr(0, 20)},
    };
    // Both entry points get the same bytes, because a quick check that accepted what the decoder
    // refuses would let a broken picture through to a later stage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image::decode_image(c.bytes));
        EXPECT_FALSE(image::is_decodable_image(c.bytes));
    }
}

TEST(ImageCodec, RefusesHugeDeclaredSizes) {
    // A PNG header claiming 60000 × 60000 pixels must not allocate 14 GB.
    std::string png = map_test::solid_png(2, 2, 0, 0, 0);
    // Writes a big-endian 32-bit number over four existing bytes, as PNG stores its integers:
    // 60000 is 0xEA60, so the bytes become 00 00 EA 60.
    auto put_be32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = char(v >> 24);
        png[at + 1] = char(v >> 16);
        png[at + 2] = char(v >> 8);
        png[at + 3] = char(v);
    };
    // IHDR data starts at byte 16, after the 8-byte signature and the chunk's length and type;
    // width comes first and height follows at 20. The chunk's CRC is left as it was, so the test
    // also needs the size to be reported rather than a checksum mismatch.
    put_be32(16, 60000);
    put_be32(20, 60000);
    const auto img = image::decode_image(png);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().find("too large"), std::string::npos) << img.error();
}

TEST(ImageCodec, TilesAboveTheirSideAreRefusedFromTheHeader) {
    // The hostile tile is a valid picture that the general limit lets through. With the tile
    // limit it is refused from its header: even its first 33 bytes alone are refused for their
    // size, not for the missing data.
    const std::string hostile = map_test::black_png(4096, 4096);
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // CRC. No pixel data follows, so a size error can come from the header alone.
    const std::string header_only = hostile.substr(0, 33);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: decodes
    };
    // The rows pin the limit from both sides: 512 decodes and 513 does not, for width as well as
    // height, and one side over the limit is enough even when the picture is a single pixel high.
    // The error texts are compared in full, so rewording them in the codec means changing them
    // here.
    const Case cases[] = {
        {"512 x 512", map_test::solid_png(512, 512, 1, 2, 3), ""},
        {"a 512-pixel JPEG", map_test::solid_jpeg(512, 256, 1, 2, 3), ""},
        {"513 pixels wide", map_test::solid_png(513, 1, 1, 2, 3),
         "PNG: picture of 513 x 1 pixels is too large"},
        {"520 pixels tall", map_test::solid_jpeg(8, 520, 1, 2, 3),
         "JPEG: picture of 8 x 520 pixels is too large"},
        {"4096 x 4096 in 2 KB", hostile, "PNG: picture of 4096 x 4096 pixels is too large"},
        {"its header alone", header_only, "PNG: picture of 4096 x 4096 pixels is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = image::decode_image(c.bytes, image::max_tile_side);
        EXPECT_EQ(image::is_decodable_image(c.bytes, image::max_tile_side), c.error.empty());
        if (c.error.empty()) {
            ASSERT_TRUE(img) << img.error();
            EXPECT_LE(std::max(img->w, img->h), image::max_tile_side);
        } else {
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error(), c.error);
        }
    }
    // Shows that the length of the file says nothing about the cost of decoding: under 4096 bytes
    // would unpack to 4096 x 4096 x 4 bytes, which is 64 MiB.
    EXPECT_LT(hostile.size(), 4096u);
}

// A picture with detail in every block, so that a wrong decode shows in its pixels.
std::string pattern_jpeg(int w, int h) {
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
    // The i * 7 term changes neighbouring bytes and i / 97 adds a slow drift, so the pattern does
    // not simply repeat every 256 bytes.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 97);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and no TJFLAG_NOREALLOC, TurboJPEG allocates the output itself, so it has
    // to be released with tjFree. The row pitch is w * 3 because the RGB rows are packed without
    // padding.
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    // The bytes are copied with their length before the buffer is freed, since JPEG data contains
    // zero bytes and a plain C-string copy would stop at the first one.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Where the marker 0xFF `code` first stands after the start of image.
std::size_t marker_at(const std::string& jpeg, unsigned char code) {
    // Starts at 2 to step over the start-of-image marker and stops one byte early so that i + 1
    // stays inside the string. The casts matter where char is signed: 0xFF would otherwise compare
    // as -1. Without a match the result is npos, which callers must rule out before using it as an
    // offset.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            static_cast<unsigned char>(jpeg[i + 1]) == code)
            return i;
    return std::string::npos;
}

// A damaged picture fails (or decodes as best it can) and the good picture decoded next on the
// same thread comes out exactly as on a fresh thread.
TEST(ImageCodec, DamagedJpegCostsOnlyItsOwnPicture) {
    const std::string good = pattern_jpeg(64, 48);
    constexpr unsigned char sof0 = 0xC0, dht = 0xC4, sos = 0xDA, eoi = 0xD9;
    const std::size_t start_of_scan = marker_at(good, sos);
    const std::size_t frame = marker_at(good, sof0);
    ASSERT_NE(start_of_scan, std::string::npos);
    ASSERT_NE(frame, std::string::npos);

    image::RgbaImage reference;
    // The reference comes from a thread that has decoded nothing before, so it cannot be coloured
    // by earlier tests. The join must precede the first read of reference, which the lambda fills
    // by reference.
    std::thread([&] { reference = image::decode_image(good).value(); }).join();
    ASSERT_EQ(reference.w, 64u);

    struct Case {
        const char* name;
        std::string bytes;
        bool fails; // false: the decoder may make what it can of it
    };
    std::vector<Case> cases;
    cases.push_back({"truncated before the scan", good.substr(0, start_of_scan), true});
    // Offsets from the frame marker: 2 marker bytes, 2 length bytes, 1 precision byte, 2 of
    // height, 2 of width, then the component count at 9. Keeping frame + 6 bytes therefore ends
    // the data between the two height bytes.
    cases.push_back({"truncated in the header", good.substr(0, frame + 6), true});
    cases.push_back({"truncated in the scan", good.substr(0, good.size() / 2), false});
    std::string header = good;
    // The segment length is 8 + 3 x components, so the header still says 17 bytes while nine
    // components would need 35.
    header[frame + 9] = 9; // nine components in a frame header sized for three
    cases.push_back({"corrupt frame header", header, true});
    std::string height = good;
    height[frame + 5] = height[frame + 6] = 0;
    cases.push_back({"zero height", height, true});
    std::string scan = good;
    // A three-component scan header takes 14 bytes from its marker, so the damage starts six bytes
    // into the compressed data. The bound i + 2 < size leaves the last two bytes, the end-of-image
    // marker, intact.
    for (std::size_t i = start_of_scan + 20; i + 2 < scan.size(); i += 3)
        scan[i] = static_cast<char>(scan[i] ^ 0x5A);
    cases.push_back({"corrupt scan data", scan, false});
    std::string lossless = good;
    lossless[start_of_scan + 1] = static_cast<char>(0xC3); // a lossless frame where the scan starts
    cases.push_back({"unsupported marker", lossless, true});
    std::string arithmetic = good;
    arithmetic[marker_at(good, dht) + 1] = static_cast<char>(0xCC); // Huffman tables read as DAC
    cases.push_back({"wrong table marker", arithmetic, true});
    std::string early_end = good;
    early_end[start_of_scan + 1] = static_cast<char>(eoi);
    cases.push_back({"end of image before the scan", early_end, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bad = image::decode_image(c.bytes);
        // For the lenient cases either outcome is accepted, yet the quick check below must still
        // match whatever the decoder decided.
        if (c.fails) {
            ASSERT_FALSE(bad);
            EXPECT_TRUE(bad.error().starts_with("JPEG: ")) << bad.error();
        }
        EXPECT_EQ(image::is_decodable_image(c.bytes), bad.has_value());
        // Decoding the good picture right after the damaged one, on the same thread, is the point
        // of the test: leftover tables or an unfinished decode would alter its size or pixels.
        const auto next = image::decode_image(good);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->w, reference.w);
        EXPECT_EQ(next->h, reference.h);
        EXPECT_TRUE(next->pixels == reference.pixels);
    }
}

// A tile a fuzzer found (368 bytes): its frame takes quantisation table 0, which it never defines.
std::string tile_without_its_table() {
    static constexpr char bytes[] =
        "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01"
        "\x00\x01\x00\x00\xff\xdb\x00\x43\x01\x76\x04\x05\x06\x05\x04\x06"
        "\x06\x05\x06\x07\x07\x06\x08\x0a\x10\x0a\x0a\x09\x09\x0a\x14\x0e"
        "\x0f\x0c\x10\x17\x14\x18\x18\x17\x14\x16\x16\x1a\x1d\x25\x1f\x1a"
        "\x1b\x23\x1c\x16\x16\x20\x2c\x20\x23\x26\x27\x29\x2a\x29\x19\x1f"
        "\x2d\x30\x2d\x28\x30\x25\x28\x29\x28\xff\xc0\x00\x0b\x08\x00\x08"
        "\x00\x08\x01\x01\x11\x00\xff\xc4\x00\x1f\x00\x00\x01\x05\x01\x01"
        "\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04"
        "\x05\x06\x07\x08\x09\x0a\x0b\xff\xc4\x00\xb5\x10\x00\x02\x01\x03"
        "\x03\x02\x04\x03\x05\x05\x04\x04\x00\x00\x01\x7d\x01\x02\x03\x01"
        "\x76\x11\x05\x12\x21\x31\x41\x06\x13\x51\x61\x07\x22\x71\x14\x32"
        "\x81\x91\xa1\x08\x23\x42\xb1\xc1\x15\x52\xd1\xf0\x24\x33\x62\x72"
        "\x82\x09\x0a\x16\x17\x18\x19\x1a\x25\x26\x27\x28\x29\x2a\x34\x35"
        "\x36\x37\x38\x39\x3a\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55"
        "\x56\x57\x58\x59\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75"
        "\x76\x77\x78\x79\x7a\x83\x84\x85\x86\x87\x88\x89\x8a\x92\x93\x94"
        "\x95\x96\x97\x98\x99\x9a\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2"
        "\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9"
        "\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6"
        "\xe7\xe8\xe9\xea\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xff\xda"
        "\x00\x08\x01\x01\x00\x00\x3f\x00\x86\x7b\x6b\x2d\x39\x21\x69\xed"
        "\xac\xec\xa1\x86\xf5\xa0\x8c\xdd\xd8\xcb\xa6\x45\x8f\x9b\x0b\xf6"
        "\x9b\x63\xb6\x76\xc2\x71\x81\xb4\x80\xcc\x30\x3a\xff\x00\xff\xd9";
    // The explicit length keeps the zero bytes inside the data, and the minus one drops the
    // terminator that the string literal adds.
    return {bytes, sizeof bytes - 1};
}

// A picture is judged on its own bytes. A good picture decoded before it on the same thread
// (whose tables a decoder kept from picture to picture would lend it) changes neither the
// decoder's verdict nor the quick check's: both refuse a picture that lacks a table it needs,
// with the same error as on a fresh thread.
TEST(ImageCodec, APicturesVerdictDoesNotDependOnThePictureBefore) {
    const std::string good = pattern_jpeg(64, 48);
    constexpr unsigned char dqt = 0xDB;
    std::string renumbered = pattern_jpeg(16, 16);
    const std::size_t tables = marker_at(renumbered, dqt);
    ASSERT_NE(tables, std::string::npos);
    // After the 2-byte marker and 2-byte length comes one byte with the precision in its high half
    // and the table number in its low half. Zero means 8-bit table 0, so writing 1 renumbers the
    // table while the frame header still asks for 0.
    ASSERT_EQ(renumbered[tables + 4], 0); // 8-bit table 0, the luminance's
    renumbered[tables + 4] = 1;           // defined as table 1 instead: table 0 is missing
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"found by the fuzzer", tile_without_its_table()},
        {"its one luminance table numbered 1", renumbered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<image::RgbaImage> fresh = fail_text("");
        // Starts at the wrong answer, so the false expected below can only come from the check run
        // on the new thread.
        bool fresh_check = true;
        std::thread([&] {
            fresh = image::decode_image(c.bytes, image::max_tile_side);
            fresh_check = image::is_decodable_image(c.bytes, image::max_tile_side);
        }).join();
        ASSERT_FALSE(fresh);
        EXPECT_TRUE(fresh.error().starts_with("JPEG: ")) << fresh.error();
        EXPECT_FALSE(fresh_check);

        ASSERT_TRUE(image::decode_image(good, image::max_tile_side));
        const auto after_good = image::decode_image(c.bytes, image::max_tile_side);
        ASSERT_FALSE(after_good);
        EXPECT_EQ(after_good.error(), fresh.error());
        // The good picture is decoded again so that the quick check, too, runs directly after a
        // good picture and not after the refused one.
        ASSERT_TRUE(image::decode_image(good, image::max_tile_side));
        EXPECT_FALSE(image::is_decodable_image(c.bytes, image::max_tile_side));
    }
}

TEST(ImageOps, CompositeBlendsAndClips) {
    auto dst = map_test::solid_image(4, 4, 0, 0, 0);
    const auto opaque = map_test::solid_image(2, 2, 255, 0, 0);
    // The 2 x 2 source covers x 3 to 4 and y -1 to 0, so a negative offset and an overhang on the
    // right are clipped in one call.
    image::composite_over(dst, opaque, 3, -1); // only (3, 0) is inside
    EXPECT_EQ(dst.at(3, 0)[0], 255);
    EXPECT_EQ(dst.at(2, 0)[0], 0);
    EXPECT_EQ(dst.at(3, 1)[0], 0);

    // White with alpha 128 over black gives 255 x 128 / 255 = 128; the tolerance of 1 leaves room
    // for rounding. The destination was opaque and has to stay so.
    const auto half = map_test::solid_image(1, 1, 255, 255, 255, 128);
    image::composite_over(dst, half, 0, 0);
    EXPECT_NEAR(dst.at(0, 0)[0], 128, 1);
    EXPECT_EQ(dst.at(0, 0)[3], 255);

    // Alpha 0 must leave the destination alone: its colour 9 would show at (1, 1), which the
    // earlier calls did not touch.
    const auto clear = map_test::solid_image(4, 4, 9, 9, 9, 0);
    image::composite_over(dst, clear, 0, 0);
    EXPECT_EQ(dst.at(1, 1)[0], 0);
}

TEST(ImageOps, CropCopiesTheRectangle) {
    image::RgbaImage img(3, 3);
    // The red value records where a pixel came from, as 10 * y + x. Cropping from (1, 1) puts
    // source pixel (1, 1), value 11, at the origin and source pixel (2, 2), value 22, at (1, 1).
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            img.at(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
    const auto part = image::crop(img, 1, 1, 2, 2);
    EXPECT_EQ(part.w, 2u);
    EXPECT_EQ(part.at(0, 0)[0], 11);
    EXPECT_EQ(part.at(1, 1)[0], 22);
}

} // namespace

} // namespace core_image_image_test
