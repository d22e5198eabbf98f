// Tile pictures in the browser build: the same decoding contract as the station's (image/image.hpp)
// over stb_image instead of libpng and libjpeg-turbo, which the browser build does not have.
// Only the decoding half is here; the browser client encodes nothing.
#include "image/image.hpp"

#include <algorithm>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace image {

Result<RgbaImage> decode_image(std::string_view bytes, std::uint32_t max_side) {
    max_side = std::min(max_side, max_decoded_side);
    if (detect_image_format(bytes) == ImageFormat::Unknown)
        return fail("not a PNG or JPEG picture");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    int w = 0, h = 0, channels = 0;
    // The header first: an oversized picture is refused before its pixels are allocated.
    if (!stbi_info_from_memory(data, size, &w, &h, &channels))
        return fail("picture: {}", stbi_failure_reason());
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > max_side ||
        static_cast<std::uint32_t>(h) > max_side)
        return fail("picture of {} × {} is larger than {} a side", w, h, max_side);
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
    if (pixels == nullptr) return fail("picture: {}", stbi_failure_reason());
    RgbaImage image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    std::memcpy(image.pixels.data(), pixels, image.pixels.size());
    stbi_image_free(pixels);
    return image;
}

bool is_decodable_image(std::string_view bytes, std::uint32_t max_side) {
    return decode_image(bytes, max_side).has_value();
}

} // namespace image
