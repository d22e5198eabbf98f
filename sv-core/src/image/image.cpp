#include "image/image.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace image {
namespace {

struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t offset;
};

struct PngError {
    std::jmp_buf jump;
    char message[128];
};

void png_read_from_memory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > src->size - src->offset) png_error(png, "unexpected end of data");
    std::memcpy(out, src->data + src->offset, count);
    src->offset += count;
}

[[noreturn]] void png_on_error(png_structp png, png_const_charp message) {
    auto* err = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Everything that libpng may jump out of lives in this function: it holds no object with a
// destructor, and every local read after a jump is set before setjmp or volatile. `out` is
// resized only through the pre-allocated rows.
bool png_decode_raw(const unsigned char* data, std::size_t size, std::uint32_t max_side,
                    RgbaImage* out, PngError* err) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, err, png_on_error, png_on_warning);
    if (png == nullptr) {
        std::snprintf(err->message, sizeof err->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(err->message, sizeof err->message, "out of memory");
        return false;
    }
    PngSource source{data, size, 0};
    png_bytep* volatile rows = nullptr;
    if (setjmp(err->jump)) {
        png_free(png, rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, png_read_from_memory);
    png_set_user_limits(png, max_side, max_side);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (w != out->w || h != out->h) png_error(png, "inconsistent header");
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4)
        png_error(png, "unsupported pixel layout");
    rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * h));
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = out->pixels.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Reads only the header, to size the output before the jump-guarded decode.
bool png_dimensions(std::string_view bytes, std::uint32_t& w, std::uint32_t& h) {
    // Signature (8), IHDR length (4) and type (4), then width and height big-endian.
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
               (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    };
    w = be32(16);
    h = be32(20);
    return true;
}

Result<RgbaImage> decode_png(std::string_view bytes, std::uint32_t max_side) {
    std::uint32_t w = 0, h = 0;
    if (!png_dimensions(bytes, w, h)) return fail("PNG: missing header");
    if (w == 0 || h == 0) return fail("PNG: empty picture");
    if (w > max_side || h > max_side)
        return fail("PNG: picture of {} x {} pixels is too large", w, h);
    RgbaImage out(w, h);
    PngError err{};
    if (!png_decode_raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        max_side, &out, &err))
        return fail("PNG: {}", err.message);
    return out;
}

// A decompressor of its own for every picture. libjpeg keeps the quantisation and Huffman tables
// that one picture defines for the pictures after it (so that an abbreviated stream may leave them
// out), and leaves its handle in its error state after a failed call: with a handle kept from one
// picture to the next, a picture that lacks a table would decode with the previous picture's (or
// be refused on a fresh handle), and a damaged picture would spoil the next one. A picture's
// verdict and pixels depend on its own bytes alone. Making a handle costs well under a
// microsecond; decoding a 256-pixel tile, about 300.
class TjDecompressor {
public:
    TjDecompressor() : handle_(tjInitDecompress()) {}
    TjDecompressor(const TjDecompressor&) = delete;
    TjDecompressor& operator=(const TjDecompressor&) = delete;
    ~TjDecompressor() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    // Null when libjpeg-turbo cannot make one.
    tjhandle get() const { return handle_; }

private:
    tjhandle handle_;
};

Result<RgbaImage> decode_jpeg(std::string_view bytes, std::uint32_t max_side) {
    const TjDecompressor decompressor;
    const tjhandle tj = decompressor.get();
    if (tj == nullptr) return fail("JPEG: decoder unavailable");
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, data, size, &w, &h, &subsamp, &colorspace) != 0)
        return fail("JPEG: {}", tjGetErrorStr2(tj));
    if (w <= 0 || h <= 0) return fail("JPEG: empty picture");
    if (std::uint32_t(w) > max_side || std::uint32_t(h) > max_side)
        return fail("JPEG: picture of {} x {} pixels is too large", w, h);
    RgbaImage out(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (tjDecompress2(tj, data, size, out.pixels.data(), w, w * 4, h, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) == 0)
        return out;
    // Warnings (for example a truncated but displayable file) still leave a usable picture.
    if (tjGetErrorCode(tj) != TJERR_WARNING) return fail("JPEG: {}", tjGetErrorStr2(tj));
    return out;
}

} // namespace

Result<RgbaImage> decode_image(std::string_view bytes, std::uint32_t max_side) {
    max_side = std::min(max_side, max_decoded_side);
    switch (detect_image_format(bytes)) {
    case ImageFormat::Png:
        return decode_png(bytes, max_side);
    case ImageFormat::Jpeg:
        return decode_jpeg(bytes, max_side);
    case ImageFormat::Unknown:
        break;
    }
    return fail("not a PNG or JPEG picture");
}

bool is_decodable_image(std::string_view bytes, std::uint32_t max_side) {
    return decode_image(bytes, max_side).has_value();
}

namespace {

// `pixels` holds `channels` bytes a pixel, rows of the picture's width without padding.
Result<std::string> encode_png_as(const RgbaImage& image, const std::uint8_t* pixels,
                                  png_uint_32 format, png_int_32 channels) {
    if (image.empty()) return fail("PNG: empty picture");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.w;
    png.height = image.h;
    png.format = format;
    png_alloc_size_t size = 0;
    const auto stride = static_cast<png_int_32>(image.w) * channels;
    if (!png_image_write_get_memory_size(png, size, 0, pixels, stride, nullptr))
        return fail("PNG: {}", png.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels, stride, nullptr))
        return fail("PNG: {}", png.message);
    out.resize(size);
    return out;
}

} // namespace

Result<std::string> encode_png(const RgbaImage& image) {
    return encode_png_as(image, image.pixels.data(), PNG_FORMAT_RGBA, 4);
}

Result<std::string> encode_png_rgb(const RgbaImage& image) {
    std::vector<std::uint8_t> rgb(std::size_t(image.w) * image.h * 3);
    for (std::size_t p = 0, n = rgb.size() / 3; p < n && p * 4 + 2 < image.pixels.size(); ++p)
        for (std::size_t c = 0; c < 3; ++c)
            rgb[p * 3 + c] = image.pixels[p * 4 + c];
    return encode_png_as(image, rgb.data(), PNG_FORMAT_RGB, 3);
}

void composite_over(RgbaImage& dst, const RgbaImage& src, std::int64_t left, std::int64_t top) {
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + src.w, dst.w);
    const std::int64_t y1 = std::min<std::int64_t>(top + src.h, dst.h);
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::uint8_t* s = src.at(std::uint32_t(x - left), std::uint32_t(y - top));
            std::uint8_t* d = dst.at(std::uint32_t(x), std::uint32_t(y));
            const unsigned a = s[3];
            if (a == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            if (a == 0) continue;
            // Straight-alpha "over": colour weighted by both alphas, divided by the result alpha.
            const unsigned da = d[3];
            const unsigned out_a255 = a * 255 + da * (255 - a); // alpha scaled by 255
            for (int c = 0; c < 3; ++c) {
                const unsigned num = s[c] * a * 255 + d[c] * da * (255 - a);
                d[c] = static_cast<std::uint8_t>((num + out_a255 / 2) / out_a255);
            }
            d[3] = static_cast<std::uint8_t>((out_a255 + 127) / 255);
        }
    }
}

RgbaImage crop(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height) {
    RgbaImage out(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(out.at(0, y), image.at(left, top + y), std::size_t(width) * 4);
    return out;
}

} // namespace image
