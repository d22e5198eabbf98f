// libFuzzer target for map tile pictures (PNG or JPEG bytes from a tile server or the disk cache).
//
// A tile decodes to at most 512 × 512 RGBA pixels, whatever its header claims, and the decoder
// holds memory within a stated bound meanwhile; what decodes as a tile decodes the same without
// the tile limit, and the quick check agrees with the decoder. Whatever the input did to the
// decoder, a known-good JPEG decoded next on the same thread comes out exactly as it did before
// any input was read.
#include "fuzz_support.hpp"
#include "image/image.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <turbojpeg.h>
#include <vector>

namespace {

// The decoder holds at most this much memory at once besides the input: the picture (at most
// 1 MiB), the codecs' working memory (a progressive JPEG keeps its coefficients: 1.5 MiB for
// 512 × 512 in colour) within 4 MiB, and twice the input. A header claiming more is refused
// before anything is allocated for it.
constexpr std::size_t picture_bytes = std::size_t{image::max_tile_side} * image::max_tile_side * 4;
constexpr std::size_t codec_fixed_bytes = std::size_t{4} << 20;
constexpr std::size_t decoder_bytes_per_byte = 2;

// A 24 x 16 colour JPEG with detail in every block.
std::string known_good_jpeg() {
    constexpr int w = 24, h = 16;
    std::vector<unsigned char> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 97);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

struct Reference {
    std::string jpeg = known_good_jpeg();
    image::RgbaImage picture = image::decode_image(jpeg).value();
};

// Made on the first call, before the first input is decoded, so the picture comes from a decoder no
// input has touched.
const Reference& reference() {
    static const Reference r;
    return r;
}

void check_tile(std::string_view bytes) {
    using fuzz::check;
    const std::size_t size = bytes.size();
    Result<image::RgbaImage> tile = fail_text("");
    {
        const fuzz::AllocationMeter meter;
        tile = image::decode_image(bytes, image::max_tile_side);
        check(meter.peak() <= picture_bytes + codec_fixed_bytes + decoder_bytes_per_byte * size,
              "the decoder holds memory within its bound");
    }
    check(image::is_decodable_image(bytes, image::max_tile_side) == tile.has_value(),
          "the quick check agrees with the decoder");
    if (!tile) return;
    check(tile->w > 0 && tile->h > 0, "a picture has pixels");
    check(tile->w <= image::max_tile_side && tile->h <= image::max_tile_side,
          "a tile is at most 512 pixels a side");
    check(tile->pixels.size() == std::size_t{tile->w} * tile->h * 4, "four bytes a pixel");
    const auto again = image::decode_image(bytes);
    check(again && again->w == tile->w && again->h == tile->h && again->pixels == tile->pixels,
          "the tile limit changes nothing for a tile within it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reference& r = reference();
    check_tile(fuzz::as_text(data, size));
    const auto good = image::decode_image(r.jpeg, image::max_tile_side);
    fuzz::check(good && good->w == r.picture.w && good->h == r.picture.h &&
                    good->pixels == r.picture.pixels,
                "a good JPEG after the input decodes exactly");
    return 0;
}
