// Telling a PNG from a JPEG by its first bytes; shared by the station's decoders and the browser
// build's.
#include "image/image.hpp"

#include <cstring>

namespace image {
namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

} // namespace

ImageFormat detect_image_format(std::string_view bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0)
        return ImageFormat::Png;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xd8 &&
        static_cast<unsigned char>(bytes[2]) == 0xff)
        return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

} // namespace image
