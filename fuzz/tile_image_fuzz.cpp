// libFuzzer target for map tile pictures (PNG or JPEG bytes from a tile server or the disk cache).
//
// A tile decodes to at most 512 × 512 RGBA pixels, whatever its header claims, and the decoder
// holds memory within a stated bound meanwhile; what decodes as a tile decodes the same without
// the tile limit, and the quick check agrees with the decoder.
#include "fuzz_support.hpp"
#include "util/image.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// The decoder holds at most this much memory at once besides the input: the picture (at most
// 1 MiB), the codecs' working memory (a progressive JPEG keeps its coefficients: 1.5 MiB for
// 512 × 512 in colour) within 4 MiB, and twice the input. A header claiming more is refused
// before anything is allocated for it.
constexpr std::size_t picture_bytes = std::size_t{map::max_tile_side} * map::max_tile_side * 4;
constexpr std::size_t codec_fixed_bytes = std::size_t{4} << 20;
constexpr std::size_t decoder_bytes_per_byte = 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view bytes = fuzz::as_text(data, size);
    Result<map::RgbaImage> tile = fail_text("");
    {
        const fuzz::AllocationMeter meter;
        tile = map::decode_image(bytes, map::max_tile_side);
        check(meter.peak() <= picture_bytes + codec_fixed_bytes + decoder_bytes_per_byte * size,
              "the decoder holds memory within its bound");
    }
    check(map::is_decodable_image(bytes, map::max_tile_side) == tile.has_value(),
          "the quick check agrees with the decoder");
    if (!tile) return 0;
    check(tile->w > 0 && tile->h > 0, "a picture has pixels");
    check(tile->w <= map::max_tile_side && tile->h <= map::max_tile_side,
          "a tile is at most 512 pixels a side");
    check(tile->pixels.size() == std::size_t{tile->w} * tile->h * 4, "four bytes a pixel");
    const auto again = map::decode_image(bytes);
    check(again && again->w == tile->w && again->h == tile->h && again->pixels == tile->pixels,
          "the tile limit changes nothing for a tile within it");
    return 0;
}
