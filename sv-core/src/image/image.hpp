#pragma once
// Pictures for the map: decoding of downloaded tiles (PNG or JPEG, recognised by their content)
// into 8-bit RGBA, PNG encoding of the track image, and a few pixel operations.
#include "util/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// Row-major RGBA, 4 bytes per pixel, top row first.
struct RgbaImage {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::vector<std::uint8_t> pixels;

    RgbaImage() = default;
    RgbaImage(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), pixels(std::size_t(width) * height * 4, 0) {}
    bool empty() const { return w == 0 || h == 0; }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return &pixels[(std::size_t(y) * w + x) * 4];
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &pixels[(std::size_t(y) * w + x) * 4];
    }
};

enum class ImageFormat { Unknown, Png, Jpeg };

// The format of encoded bytes, from their signature.
ImageFormat detect_image_format(std::string_view bytes);

// Decoded pictures larger than this on either side are refused: a tiny malicious file must not
// make us allocate gigabytes.
inline constexpr std::uint32_t max_decoded_side = 4096;
// Map tiles and terrarium height tiles are 256 or 512 pixels a side. A larger one is refused
// before it is decoded: a 73 KB file of 4096 × 4096 would cost 64 MiB decoded and as much again
// as a texture, for every tile a server sends.
inline constexpr std::uint32_t max_tile_side = 512;

// Decodes PNG or JPEG bytes into RGBA (grey, palette and RGB are expanded, 16-bit samples are
// reduced to 8; sample values are kept as stored, without gamma conversion, because terrarium
// tiles carry heights in their colours). A picture wider or taller than `max_side` is refused
// from its header, before anything is allocated for its pixels.
Result<RgbaImage> decode_image(std::string_view bytes, std::uint32_t max_side = max_decoded_side);

// True when the bytes decode as a picture of at most `max_side` a side (the check downloads make
// before writing the cache).
bool is_decodable_image(std::string_view bytes, std::uint32_t max_side = max_decoded_side);

// PNG bytes of an RGBA picture.
Result<std::string> encode_png(const RgbaImage& image);
// PNG bytes of the picture's colours alone (8-bit RGB, alpha dropped).
Result<std::string> encode_png_rgb(const RgbaImage& image);

// Draws `src` over `dst` with its top-left corner at (left, top) with alpha blending (straight
// alpha in both); parts outside `dst` are clipped.
void composite_over(RgbaImage& dst, const RgbaImage& src, std::int64_t left, std::int64_t top);

// A copy of the rectangle (left, top, width, height), which must lie inside the picture.
RgbaImage crop(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height);

} // namespace image
